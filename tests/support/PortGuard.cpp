// Linked into every test program. On a developer's or CI machine a real serial port may be
// the system console or someone's device: no test may ever reach one.
//   - The program starts with an empty port table (KASETRON_PORTS set and empty), so code that
//     looks for a lock before a test has mapped one finds no port at all, instead of falling
//     back to the machine's own devices.
//   - The service journal is off (KASETRON_JOURNAL set and empty): a test that checks the
//     journal names a file of its own, and no other writes to the user's home.
//   - An upgrade may send the stand-in image (KASETRON_STANDIN_UPGRADE=1): every lock here is
//     a virtual one, and the tests' builds carry the stand-in. A test of the refusal clears it.
//   - Every open() of the program's own code goes through here (the link wraps the symbol);
//     a device node other than a pseudo-terminal fails the running test and is not opened.

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

extern "C" int __real_open(const char* path, int flags, ...);

namespace {

[[maybe_unused]] const bool EmptyPortTable = setenv("KASETRON_PORTS", "", 1) == 0;
[[maybe_unused]] const bool JournalOff = setenv("KASETRON_JOURNAL", "", 1) == 0;
[[maybe_unused]] const bool StandInUpgradeAllowed = setenv("KASETRON_STANDIN_UPGRADE", "1", 1) == 0;

// Pseudo-terminals are the tests' own (virtual locks, peers); any other node under /dev
// belongs to the machine. Symbolic links count as what they point to.
bool IsMachineDevice(const char* path)
{
    std::error_code error;
    const std::string resolved = std::filesystem::weakly_canonical(path, error).string();
    const std::string_view device = error ? std::string_view(path) : std::string_view(resolved);
    return device.starts_with("/dev/") && !device.starts_with("/dev/pts/") && device != "/dev/ptmx" &&
           device != "/dev/null";
}

}  // namespace

extern "C" int __wrap_open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (IsMachineDevice(path)) {
        ADD_FAILURE() << "a test opened a device of this machine: " << path
                      << " (map the test's own pseudo-terminals with KASETRON_PORTS)";
        errno = EACCES;
        return -1;
    }
    return __real_open(path, flags, mode);
}
