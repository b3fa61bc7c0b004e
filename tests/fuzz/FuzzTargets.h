#pragma once

// The operations of the lock link that read bytes from the line, each run on a memory line
// made from one input and checked against LineOracle and the link's own invariants. A broken
// invariant throws BrokenInvariant; a CommErr is an expected outcome; anything else escapes.
// The fuzzers and the replay test call the same functions.
//
// Every input starts with a few parameter bytes (missing ones read as 0); the rest is the
// line script of MemoryLine::Reset. An "options" byte has bit 0: leave the port closed, and
// bits 1–3: which write (1…7, 0 for none) comes out short.
//
//   transact       command, options, payload length (2, big-endian, mod 524), reply
//                  length (2, mod 601), payload seed
//   command        operation (mod 6: Command, WriteSettings, EnableCardEnrolment,
//                  UpgradeStart, UpgradeBlock, UpgradeFinish), options, command code,
//                  payload length or block number (2), payload seed
//   identify       options, number of identifications (mod 4, plus 1), version before (2),
//                  device word before (2)
//   connect        options (short write only), port open before (1…32, else none), port
//                  mask (4), ports present (4), ports refusing their settings (4); all
//                  32-bit values big-endian
//   read_settings  options, the byte the records hold before
//
// Two targets read files that can come from anywhere, and take the input as the file's bytes:
//
//   profile        a settings profile: the fields it gives or an error, never both
//   journal        a journal's text: the whole records, each written back the same, the rest
//                  counted as skipped; the same however the bytes arrive

#include <cstdint>
#include <span>
#include <string_view>

#include "LineOracle.h"

// For the file targets: Done when the file gave a profile or a record, Refused when not.
enum class Outcome { Done, Refused, CommErr };

Outcome FuzzTransact(std::span<const std::uint8_t> input);
Outcome FuzzCommand(std::span<const std::uint8_t> input);
Outcome FuzzIdentify(std::span<const std::uint8_t> input);
Outcome FuzzConnect(std::span<const std::uint8_t> input);
Outcome FuzzReadSettings(std::span<const std::uint8_t> input);
Outcome FuzzProfile(std::span<const std::uint8_t> input);
Outcome FuzzJournal(std::span<const std::uint8_t> input);

struct FuzzTarget {
    std::string_view name;
    Outcome (*run)(std::span<const std::uint8_t> input);
};

inline constexpr FuzzTarget FuzzTargets[] = {
    {"transact", FuzzTransact}, {"command", FuzzCommand},        {"identify", FuzzIdentify},
    {"connect", FuzzConnect},   {"read_settings", FuzzReadSettings}, {"profile", FuzzProfile},
    {"journal", FuzzJournal},
};

// The target of that name, or nullptr.
const FuzzTarget* FindFuzzTarget(std::string_view name);
