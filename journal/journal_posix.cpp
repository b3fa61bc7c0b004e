// The journal's file and names on a POSIX system.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "JournalOs.h"
#include "PathText.h"
#include "SerialPorts.h"

namespace JournalOs {

namespace {

namespace fs = std::filesystem;

// Applies only when open() creates the file; one already there keeps its mode.
constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;
constexpr std::size_t HostNameBytes = 256;
constexpr const char* NullDevice = "/dev/null";

// A variable set to nothing counts as not set, unlike in PathVariable.
const char* Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The password database's entry of the effective user, for a name or a home without the
// environment's word for them.
std::optional<passwd> UserEntry(std::vector<char>& storage)
{
    // sysconf() gives -1 where the system names no limit, hence the fixed size instead.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    storage.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user is no error to getpwuid_r(): it returns 0 and leaves found null, so both are
    // tested.
    if (getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    // The entry's texts lie in storage, so the caller must keep that vector, unchanged, as long as
    // it uses them.
    return entry;
}

fs::path HomeDirectory()
{
    if (const char* home = Variable("HOME"))
        return home;
    std::vector<char> storage;
    const auto entry = UserEntry(storage);
    return entry && entry->pw_dir != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

std::string Failure(const fs::path& file, const std::string& reason)
{
    return Journal::PathText(file) + ": " + reason;
}

// Reads errno, so it must come right after the call that failed, before another can overwrite it.
std::string SystemFailure(const fs::path& file)
{
    return Failure(file, SerialOs::SystemErrorText(errno));
}

// The last byte of the file is '\n', or the file is empty.
std::optional<bool> EndsWhole(int descriptor, off_t size)
{
    // An empty file has no last byte, and the read below would start at -1.
    if (size == 0)
        return true;
    char last = 0;
    if (pread(descriptor, &last, 1, size - 1) != 1)
        return std::nullopt;
    return last == '\n';
}

std::string AppendOpened(int descriptor, const fs::path& file, std::string_view line)
{
    struct stat opened {};
    // Asked again of the open file, since the path may have come to name something else after
    // AppendLine looked.
    if (fstat(descriptor, &opened) != 0)
        return SystemFailure(file);
    if (!S_ISREG(opened.st_mode))
        return Failure(file, Journal::NotRegularFileText);
    const auto whole = EndsWhole(descriptor, opened.st_size);
    if (!whole)
        return SystemFailure(file);
    // After a torn last line a '\n' goes first, so the new entry starts on a line of its own and
    // only the torn one stays unreadable.
    std::string bytes(*whole ? 0 : 1, '\n');
    bytes += line;
    ssize_t written = 0;
    do {
        // Break and entry go out in one write, so another program's append does not come between
        // two calls. Only a write that failed outright is repeated; a partial one is reported, as
        // repeating it would double its start.
        written = write(descriptor, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return SystemFailure(file);
    if (static_cast<std::size_t>(written) != bytes.size())
        return Failure(file, "zapisano tylko część wpisu");
    if (fsync(descriptor) != 0)
        return SystemFailure(file);
    return {};
}

}  // namespace

std::optional<fs::path> PathVariable(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty path, so a caller can tell it from one not set.
    return value != nullptr ? std::optional<fs::path>(value) : std::nullopt;
}

bool IsNullDevice(const fs::path& path)
{
    // Compares the path as written; a link that leads to the device does not match.
    return path == NullDevice;
}

// $XDG_STATE_HOME/kasetron/journal.jsonl, ~/.local/state/… without it. A relative
// XDG_STATE_HOME is ignored, as the desktop's base directory rules have it.
fs::path DefaultJournalPath()
{
    const char* stateHome = Variable("XDG_STATE_HOME");
    fs::path base = stateHome != nullptr && fs::path(stateHome).is_absolute() ? fs::path(stateHome) : fs::path();
    if (base.empty()) {
        const fs::path home = HomeDirectory();
        // Without a home the result is empty, not a path relative to the current directory.
        if (home.empty())
            return {};
        base = home / ".local" / "state";
    }
    return base / "kasetron" / "journal.jsonl";
}

// The password database goes before USER, which anyone can set for their own run; the bare user
// number is the last resort.
std::string UserName()
{
    std::vector<char> storage;
    const auto entry = UserEntry(storage);
    if (entry && entry->pw_name != nullptr)
        return entry->pw_name;
    const char* name = Variable("USER");
    return name != nullptr ? name : std::to_string(geteuid());
}

std::string HostName()
{
    // One byte more than gethostname() is told of, and zeroed: a name cut to fit may come without
    // its terminator.
    char name[HostNameBytes + 1] = {};
    if (gethostname(name, HostNameBytes) != 0)
        return {};
    return name;
}

// A device is never opened: on a serial port even an open raises the modem lines.
std::string AppendLine(const fs::path& file, std::string_view line)
{
    struct stat found {};
    // A failed stat() is passed over: open() then creates the missing file or fails with the
    // reason to report.
    if (stat(file.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
        return Failure(file, Journal::NotRegularFileText);
    // Reading is needed too, for the look at the last byte; O_APPEND puts the write at the file's
    // end as it is at that moment.
    const int descriptor = open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, OwnerOnly);
    if (descriptor < 0)
        return SystemFailure(file);
    std::string error = AppendOpened(descriptor, file, line);
    // The descriptor is closed in any case, but an earlier error is kept over that of close().
    if (close(descriptor) != 0 && error.empty())
        error = SystemFailure(file);
    return error;
}

}  // namespace JournalOs
