// The journal's file and names on Windows. Paths and names are UTF-16 there: a user named
// Łukasz has his LOCALAPPDATA under C:\Users\Łukasz.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>

#include "JournalOs.h"
#include "PathText.h"
#include "SerialPorts.h"

namespace JournalOs {

namespace {

namespace fs = std::filesystem;

constexpr DWORD AppendAccess = FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE;
constexpr DWORD ShareWithOthers = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD NameChars = 256;
constexpr std::wstring_view LocalDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view NullDeviceName = L"NUL";

std::wstring WideName(const char* name)
{
    std::wstring wide;
    for (const char* c = name; *c != '\0'; ++c)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}

std::string Utf8(const wchar_t* text, DWORD length)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string Failure(const fs::path& file, const std::string& reason)
{
    return Journal::PathText(file) + ": " + reason;
}

std::string SystemFailure(const fs::path& file)
{
    return Failure(file, SerialOs::SystemErrorText(static_cast<int>(GetLastError())));
}

// The last byte of the file is '\n', or the file is empty.
std::optional<bool> EndsWhole(HANDLE handle)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size))
        return std::nullopt;
    if (size.QuadPart == 0)
        return true;
    const ULONGLONG lastAt = static_cast<ULONGLONG>(size.QuadPart - 1);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(lastAt);
    at.OffsetHigh = static_cast<DWORD>(lastAt >> 32);
    char last = 0;
    DWORD read = 0;
    if (!ReadFile(handle, &last, 1, &read, &at) || read != 1)
        return std::nullopt;
    return last == '\n';
}

std::string AppendOpened(HANDLE handle, const fs::path& file, std::string_view line)
{
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return Failure(file, Journal::NotRegularFileText);
    const auto whole = EndsWhole(handle);
    if (!whole)
        return SystemFailure(file);
    std::string bytes(*whole ? 0 : 1, '\n');
    bytes += line;
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return SystemFailure(file);
    if (written != bytes.size())
        return Failure(file, "zapisano tylko część wpisu");
    if (!FlushFileBuffers(handle))
        return SystemFailure(file);
    return {};
}

}  // namespace

std::optional<fs::path> PathVariable(const char* name)
{
    const wchar_t* value = _wgetenv(WideName(name).c_str());
    return value != nullptr ? std::optional<fs::path>(value) : std::nullopt;
}

// "NUL" in any case, alone or as \\.\NUL.
bool IsNullDevice(const fs::path& path)
{
    std::wstring text = path.wstring();
    if (text.starts_with(LocalDevicePrefix))
        text.erase(0, LocalDevicePrefix.size());
    return text.size() == NullDeviceName.size() &&
           std::equal(text.begin(), text.end(), NullDeviceName.begin(),
                      [](wchar_t given, wchar_t expected) { return std::towupper(given) == expected; });
}

// %LOCALAPPDATA%\Kasetron\journal.jsonl. The folder is the user's own: its default access
// list keeps other users out, so the file needs none of its own.
fs::path DefaultJournalPath()
{
    const wchar_t* localAppData = _wgetenv(L"LOCALAPPDATA");
    if (localAppData == nullptr || *localAppData == L'\0')
        return {};
    return fs::path(localAppData) / L"Kasetron" / L"journal.jsonl";
}

std::string UserName()
{
    wchar_t name[NameChars + 1] = {};
    DWORD length = NameChars + 1;
    // The length GetUserNameW gives counts the terminating zero.
    return GetUserNameW(name, &length) && length > 0 ? Utf8(name, length - 1) : std::string();
}

std::string HostName()
{
    wchar_t name[NameChars + 1] = {};
    DWORD length = NameChars + 1;
    return GetComputerNameExW(ComputerNameDnsHostname, name, &length) ? Utf8(name, length) : std::string();
}

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the file's end at once, as
// O_APPEND does, whoever else appends.
std::string AppendLine(const fs::path& file, std::string_view line)
{
    const HANDLE handle = CreateFileW(file.c_str(), AppendAccess, ShareWithOthers, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return SystemFailure(file);
    std::string error = AppendOpened(handle, file, line);
    CloseHandle(handle);
    return error;
}

}  // namespace JournalOs
