/*
 * Notes a file's identity and length, then hands each wrapped fsync on to the real one. The notes
 * share one mutex-guarded list, which tests clear first and then query by device and inode.
 */
#include "FsyncProbe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

struct Flush {
    dev_t device;
    ino_t inode;
    off_t size;
};

std::mutex flushesGuard;
std::vector<Flush> flushes;

}  // namespace

extern "C" int __real_fsync(int fd);

extern "C" int __wrap_fsync(int fd)
{
    struct stat file {};
    // Noted before the real flush, so a failing fsync counts too; a descriptor that fstat refuses
    // goes unnoted.
    if (fstat(fd, &file) == 0) {
        const std::lock_guard<std::mutex> lock(flushesGuard);
        flushes.push_back({file.st_dev, file.st_ino, file.st_size});
    }
    return __real_fsync(fd);
}

void ForgetFlushes()
{
    const std::lock_guard<std::mutex> lock(flushesGuard);
    flushes.clear();
}

std::vector<off_t> FlushedSizes(dev_t device, ino_t inode)
{
    const std::lock_guard<std::mutex> lock(flushesGuard);
    std::vector<off_t> sizes;
    for (const Flush& flush : flushes) {
        if (flush.device == device && flush.inode == inode)
            sizes.push_back(flush.size);
    }
    return sizes;
}
