#include <fcntl.h>
#include <io.h>

#include <system_error>

#include "LastWordsOs.h"

// On Windows the last words are written at exit() and std::terminate only: a process ended
// from outside runs nothing of its own.
namespace LastWordsOs {

int OpenForAppend(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return -1;
    return _wopen(file.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT);
}

void WriteAndFlush(int descriptor, const char* bytes, std::size_t size)
{
    _write(descriptor, bytes, static_cast<unsigned>(size));
    _commit(descriptor);
}

void Close(int descriptor)
{
    _close(descriptor);
}

}  // namespace LastWordsOs
