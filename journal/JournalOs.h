#pragma once

// What the journal needs of the operating system, from one file per platform
// (journal_posix.cpp, journal_win32.cpp), chosen by CMake.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace JournalOs {

// An environment variable as a path; nothing when it is not set.
std::optional<std::filesystem::path> PathVariable(const char* name);
// Whether the path names the system's null device (/dev/null, NUL): on Windows a variable
// cannot be set to an empty value, so pointing the journal there is how it is turned off.
bool IsNullDevice(const std::filesystem::path& path);
// The journal's place when nothing overrides it; empty when the system names no home for it.
std::filesystem::path DefaultJournalPath();
std::string UserName();
std::string HostName();
// Appends the line (which ends in '\n') to the file with one write on a descriptor opened for
// appending, then flushes it to the disk. A file whose last byte is not '\n' ends in a line
// torn by a crash: the same write then starts with '\n'. A file it creates is its owner's
// alone. Refuses anything but a regular file. Returns an empty text, or why it failed.
std::string AppendLine(const std::filesystem::path& file, std::string_view line);

}  // namespace JournalOs
