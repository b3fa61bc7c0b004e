#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "LastWordsOs.h"

namespace LastWordsOs {

int OpenForAppend(const std::filesystem::path& file)
{
    return open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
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
