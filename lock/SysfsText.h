#pragma once

// Small text files of the kernel's (sysfs attributes, /proc/PID/comm) as the POSIX layer reads
// them: one line, and nothing where the file cannot be read.

#include <filesystem>
#include <string>

std::string FirstLineOf(const std::filesystem::path& file);

// A sysfs attribute as one line of text; control characters, which a USB device may put in
// its strings, become '?'.
std::string AttributeText(const std::filesystem::path& file);
