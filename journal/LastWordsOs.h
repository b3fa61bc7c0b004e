#pragma once

// The few file calls the last words need, from one file per platform: each usable from a
// signal handler on POSIX.

#include <cstddef>
#include <filesystem>

namespace LastWordsOs {

// A descriptor open for appending to an existing file, or -1.
int OpenForAppend(const std::filesystem::path& file);
void WriteAndFlush(int descriptor, const char* bytes, std::size_t size);
void Close(int descriptor);

}  // namespace LastWordsOs
