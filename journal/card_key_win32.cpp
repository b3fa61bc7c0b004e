// The card key's file and random source on Windows. The key lives in the journal's folder,
// by default the user's own %LOCALAPPDATA%\Kasetron, whose access list keeps other users out.

#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "CardKeyOs.h"
#include "PathText.h"
#include "SerialPorts.h"

namespace CardKeyOs {

namespace {

namespace fs = std::filesystem;

constexpr DWORD NotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

std::string Failure(const fs::path& file, const std::string& reason)
{
    return Journal::PathText(file) + ": " + reason;
}

std::string SystemFailure(const fs::path& file, DWORD error)
{
    return Failure(file, SerialOs::SystemErrorText(static_cast<int>(error)));
}

KeyFileRead Refused(std::string error)
{
    return {KeyFileState::Refused, {}, std::move(error)};
}

KeyFileRead ReadOpened(HANDLE handle, const fs::path& file)
{
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return Refused(Failure(file, Journal::NotRegularFileText));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size))
        return Refused(SystemFailure(file, GetLastError()));
    if (size.QuadPart != static_cast<LONGLONG>(Journal::CardKeyBytes))
        return Refused(Failure(file, "to nie jest klucz kart: " + std::to_string(size.QuadPart) + " bajtów zamiast " +
                                         std::to_string(Journal::CardKeyBytes)));
    KeyFileRead read{KeyFileState::Read, {}, {}};
    DWORD got = 0;
    if (!ReadFile(handle, read.key.data(), static_cast<DWORD>(read.key.size()), &got, nullptr))
        return Refused(SystemFailure(file, GetLastError()));
    if (got != read.key.size())
        return Refused(Failure(file, "odczytano tylko część klucza kart"));
    return read;
}

std::string WriteWhole(HANDLE handle, const fs::path& file, const Journal::CardKey& key)
{
    DWORD written = 0;
    if (!WriteFile(handle, key.data(), static_cast<DWORD>(key.size()), &written, nullptr))
        return SystemFailure(file, GetLastError());
    if (written != key.size())
        return Failure(file, "zapisano tylko część klucza kart");
    if (!FlushFileBuffers(handle))
        return SystemFailure(file, GetLastError());
    return {};
}

HANDLE CreateDraft(const fs::path& draft)
{
    const auto create = [&draft] {
        return CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE handle = create();
    // A draft of a run with this process id that ended before its move.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(draft.c_str()))
        handle = create();
    return handle;
}

}  // namespace

bool RandomBytes(std::span<std::uint8_t> bytes)
{
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// Looked at before it is opened: a device is never opened.
KeyFileRead ReadKeyFile(const fs::path& file)
{
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return {missing ? KeyFileState::Missing : KeyFileState::Refused, {}, SystemFailure(file, error)};
    }
    if ((attributes & NotAFile) != 0)
        return Refused(Failure(file, Journal::NotRegularFileText));
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Refused(SystemFailure(file, GetLastError()));
    KeyFileRead read = ReadOpened(handle, file);
    CloseHandle(handle);
    return read;
}

// The key is written whole under a draft name of this process's, then moved under its own
// name; a move without MOVEFILE_REPLACE_EXISTING never replaces a file, so of two programs
// making a key at once one wins, and the other reads the winner's.
KeyFileMade MakeKeyFile(const fs::path& file, const Journal::CardKey& key)
{
    const fs::path draft = fs::path(file).concat(L".new-" + std::to_wstring(GetCurrentProcessId()));
    const HANDLE handle = CreateDraft(draft);
    if (handle == INVALID_HANDLE_VALUE)
        return {false, SystemFailure(draft, GetLastError())};
    KeyFileMade made{false, WriteWhole(handle, draft, key)};
    CloseHandle(handle);
    if (made.error.empty()) {
        made.made = MoveFileExW(draft.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        const DWORD error = made.made ? ERROR_SUCCESS : GetLastError();
        if (!made.made && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            made.error = SystemFailure(file, error);
    }
    if (!made.made)
        DeleteFileW(draft.c_str());
    return made;
}

}  // namespace CardKeyOs
