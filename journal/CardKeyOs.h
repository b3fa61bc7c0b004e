#pragma once

// What the card key needs of the operating system, from one file per platform
// (card_key_posix.cpp, card_key_win32.cpp), chosen by CMake.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "CardKey.h"

namespace CardKeyOs {

// Fills `bytes` from the system's random source. False when it gives none.
bool RandomBytes(std::span<std::uint8_t> bytes);

enum class KeyFileState {
    Read,     // the key was read
    Missing,  // there is no file of that name
    Refused,  // a file is there but cannot be the key, or cannot be read
};

struct KeyFileRead {
    KeyFileState state = KeyFileState::Missing;
    Journal::CardKey key{};
    std::string error;  // why it was refused
};

// The key from a regular file of exactly CardKeyBytes that is the user's own and that no one
// else may read or write (on Windows, the user's own folder keeps others out). A link is not
// followed and a device is never opened.
KeyFileRead ReadKeyFile(const std::filesystem::path& file);

struct KeyFileMade {
    bool made = false;  // false without an error: another program's key came first
    std::string error;
};

// Puts the key under `file` only if there is no file of that name, readable and writable by
// its owner alone, written whole and flushed before it appears there: a reader never finds
// half a key.
KeyFileMade MakeKeyFile(const std::filesystem::path& file, const Journal::CardKey& key);

}  // namespace CardKeyOs
