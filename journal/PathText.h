#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "SystemErrorText.h"

namespace Journal {

// A path as UTF-8 text, for messages: on Windows a path is UTF-16, and string() would give it
// in the machine's code page.
inline std::string PathText(const std::filesystem::path& file)
{
    const std::u8string text = file.u8string();
    return std::string(text.begin(), text.end());
}

// "/home/jan/lock.json: nie ma takiego pliku ani katalogu": the path once, the error in Polish.
inline std::string PathErrorText(const std::filesystem::path& file, const std::error_code& error)
{
    return PathText(file) + ": " + SerialOs::SystemErrorText(error);
}

// The words for a path that is there but not a file of its own: a folder, a device.
inline constexpr const char* NotRegularFileText = "to nie jest zwykły plik";

}  // namespace Journal
