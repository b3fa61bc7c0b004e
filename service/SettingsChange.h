#pragma once

// What a write changes and what it must find: the given fields laid over the lock's own
// bytes, the checks that a lock is the one some settings came from, and the read-back's
// differences in words.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Profile.h"
#include "Records.h"

namespace Service {

// The lock's bytes with only the given fields changed, bit for bit: a flag sets or clears its
// own bit, a number replaces its own byte, and every other bit stays as the lock holds it.
LockSettings WithChanges(const LockSettings& lock, const Journal::SettingsProfile& changes);

// One thing that is not as expected: "t1: wysłano 50, w Zamku 40".
struct Difference {
    std::string what;
    std::string expected;
    std::string found;
};

// The named fields that differ, then the whole record when any byte does (bytes 5–7 have no
// name); empty when all 8 bytes agree.
std::vector<Difference> SettingsDifferences(const LockSettings& expected, const LockSettings& found);

// The fingerprints of a lock's two service cards (Journal::CardFingerprint); an empty one is
// not known: the run had no card key.
struct CardFingerprints {
    std::string card1;
    std::string card2;
};

// Where settings about to be written came from: the lock they were meant for must be the one
// on the line.
struct SettingsSource {
    std::optional<std::uint16_t> deviceWord;
    // The lock must hold exactly these (what the record left it with), …
    std::optional<LockSettings> lockHolds;
    // … with these cards. A fingerprint the source does not know cannot tell this lock from
    // another: that check fails.
    std::optional<CardFingerprints> cards;
};

// Whether the source names cards it has no fingerprint of, so that no lock can pass its checks.
bool CardsUnknown(const SettingsSource& source);

std::optional<Difference> DeviceWordDifference(const SettingsSource& source, std::uint16_t lockWord);
// What the lock's settings and cards (their fingerprints) differ in from what the source
// expects; empty when the source checks neither, or both agree.
std::vector<Difference> ContentDifferences(const SettingsSource& source, const LockSettings& settings,
                                           const CardFingerprints& cards);
// Whether the source checks anything that a read of the lock tells.
bool ChecksContents(const SettingsSource& source);

}  // namespace Service
