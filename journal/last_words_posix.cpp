#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "LastWordsOs.h"

namespace LastWordsOs {

// Only the journal's own regular file: a device or a pipe named as the journal (/dev/full, a
// FIFO that would block the open) gets no last words, as it gets no records.
int OpenForAppend(const std::filesystem::path& file)
{
    struct stat named {};
    if (stat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return -1;
    const int descriptor = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    struct stat opened {};
    if (descriptor >= 0 && (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

void WriteAndFlush(int descriptor, const char* bytes, std::size_t size)
{
    ssize_t written = 0;
    do {
        written = write(descriptor, bytes, size);
    } while (written < 0 && errno == EINTR);
    fsync(descriptor);
}

void Close(int descriptor)
{
    close(descriptor);
}

}  // namespace LastWordsOs
