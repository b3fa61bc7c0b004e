#pragma once

// The secret that keys the journal's card fingerprints. A card number has few candidates (a
// bank's cards come from a few thousand), so a fingerprint that anyone can compute would
// confirm a guess; keyed with a secret kept beside the journal, it tells only whoever holds
// that secret that a card changed. The secret is made at first use from the system's random
// source and kept in a file its owner alone may read; a journal sent by mail goes without it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Journal {

inline constexpr std::size_t CardKeyBytes = 32;
using CardKey = std::array<std::uint8_t, CardKeyBytes>;

// The key's file, in the journal's folder.
inline constexpr const char* CardKeyFileName = "card-key";

// Where the key of this journal file is kept.
std::filesystem::path CardKeyFile(const std::filesystem::path& journal);

struct CardKeyRead {
    std::optional<CardKey> key;
    std::string error;  // one line when key is empty
};

// The key kept in `file`, made there first when there is none (its folders too). The key is
// never replaced: a file that is there but not the user's own, that others may read or write,
// or that is not a whole key (a folder, a link, another size) is refused, as the key would
// then be known to others or fingerprints already written would no longer compare. Two
// programs making the key at the same moment both get the one that was kept.
CardKeyRead CardKeyIn(const std::filesystem::path& file);

// The key for the journal in use (JournalPath()): the one beside it. With the journal off, or
// with no place for it, a key of this process alone, made once and never written: the
// fingerprints are then of use within this run only, and reach no file. No key, and why, when
// none can be had (the system gives no random bytes, the key file is refused); never throws.
CardKeyRead JournalCardKey();

}  // namespace Journal
