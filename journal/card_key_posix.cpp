// The card key's file and random source on a POSIX system.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "CardKeyOs.h"
#include "PathText.h"
#include "SerialPorts.h"

namespace CardKeyOs {

namespace {

namespace fs = std::filesystem;

constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;
constexpr mode_t OthersAccess = S_IRWXG | S_IRWXO;
constexpr mode_t PermissionBits = 07777;

std::string Failure(const fs::path& file, const std::string& reason)
{
    return Journal::PathText(file) + ": " + reason;
}

std::string SystemFailure(const fs::path& file)
{
    return Failure(file, SerialOs::SystemErrorText(errno));
}

KeyFileRead Refused(std::string error)
{
    return {KeyFileState::Refused, {}, std::move(error)};
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & PermissionBits));
    return text;
}

// Whether the file found can be the key: the user's own, nobody else's to read or write, and
// exactly a key long.
std::string Unfit(const fs::path& file, const struct stat& found)
{
    if (!S_ISREG(found.st_mode))
        return Failure(file, Journal::NotRegularFileText);
    if (found.st_uid != geteuid())
        return Failure(file, "należy do innego użytkownika");
    if ((found.st_mode & OthersAccess) != 0)
        return Failure(file, "inni mogą go czytać lub zmieniać (tryb " + ModeText(found.st_mode) +
                                 "); klucz kart musi być tylko właściciela (0600)");
    if (found.st_size != static_cast<off_t>(Journal::CardKeyBytes))
        return Failure(file, "to nie jest klucz kart: " + std::to_string(found.st_size) + " bajtów zamiast " +
                                 std::to_string(Journal::CardKeyBytes));
    return {};
}

KeyFileRead ReadOpened(int descriptor, const fs::path& file)
{
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0)
        return Refused(SystemFailure(file));
    if (std::string unfit = Unfit(file, opened); !unfit.empty())
        return Refused(std::move(unfit));
    KeyFileRead read{KeyFileState::Read, {}, {}};
    ssize_t got = 0;
    do {
        got = pread(descriptor, read.key.data(), read.key.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return Refused(SystemFailure(file));
    if (static_cast<std::size_t>(got) != read.key.size())
        return Refused(Failure(file, "odczytano tylko część klucza kart"));
    return read;
}

std::string WriteWhole(int descriptor, const fs::path& file, const Journal::CardKey& key)
{
    // The mode asked of open() is cut by the umask; the key's is exact.
    if (fchmod(descriptor, OwnerOnly) != 0)
        return SystemFailure(file);
    ssize_t written = 0;
    do {
        written = write(descriptor, key.data(), key.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return SystemFailure(file);
    if (static_cast<std::size_t>(written) != key.size())
        return Failure(file, "zapisano tylko część klucza kart");
    if (fsync(descriptor) != 0)
        return SystemFailure(file);
    return {};
}

int CreateDraft(const fs::path& draft)
{
    constexpr int Flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int descriptor = open(draft.c_str(), Flags, OwnerOnly);
    // A draft of a run with this process id that ended before its link.
    if (descriptor < 0 && errno == EEXIST && unlink(draft.c_str()) == 0)
        descriptor = open(draft.c_str(), Flags, OwnerOnly);
    return descriptor;
}

}  // namespace

bool RandomBytes(std::span<std::uint8_t> bytes)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// Looked at before it is opened: a device is never opened (on a serial port even an open
// raises the modem lines), nor a FIFO, which would hold the open until a writer came.
KeyFileRead ReadKeyFile(const fs::path& file)
{
    struct stat found {};
    if (lstat(file.c_str(), &found) != 0)
        return {errno == ENOENT ? KeyFileState::Missing : KeyFileState::Refused, {}, SystemFailure(file)};
    if (std::string unfit = Unfit(file, found); !unfit.empty())
        return Refused(std::move(unfit));
    const int descriptor = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return Refused(SystemFailure(file));
    KeyFileRead read = ReadOpened(descriptor, file);
    close(descriptor);
    return read;
}

// The key is written whole under a draft name of this process's, then linked under its own
// name: link() never replaces a file, so of two programs making a key at once one wins, and
// the other reads the winner's.
KeyFileMade MakeKeyFile(const fs::path& file, const Journal::CardKey& key)
{
    const fs::path draft = fs::path(file).concat(".new-" + std::to_string(getpid()));
    const int descriptor = CreateDraft(draft);
    if (descriptor < 0)
        return {false, SystemFailure(draft)};
    KeyFileMade made{false, WriteWhole(descriptor, draft, key)};
    if (close(descriptor) != 0 && made.error.empty())
        made.error = SystemFailure(draft);
    if (made.error.empty()) {
        made.made = link(draft.c_str(), file.c_str()) == 0;
        if (!made.made && errno != EEXIST)
            made.error = SystemFailure(file);
    }
    unlink(draft.c_str());
    return made;
}

}  // namespace CardKeyOs
