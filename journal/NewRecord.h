#pragma once

// Filling a journal record from what this run knows: the moment, the program, the user and
// the machine, the port the lock answered on, and a card's fingerprint in place of its number.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "CardKey.h"
#include "P40Bank.h"
#include "Record.h"
#include "SerialPorts.h"

namespace Journal {

// Hex digits of a card's fingerprint: 16 bits tell that a card changed (a change goes unseen
// once in 65,536), while a card number cannot be found from them: every fingerprint fits
// a vast number of cards.
inline constexpr std::size_t CardFingerprintDigits = 4;

// The first CardFingerprintDigits hex digits of the HMAC-SHA-256 of the card's 10 bytes under
// the journal's card key (JournalCardKey): without the key, a list of candidate numbers
// cannot be checked against it. Empty, as for a card not read, when no key can be had.
std::string CardFingerprint(const CardRecord& card);
// The same under a key given.
std::string CardFingerprint(const CardRecord& card, const CardKey& key);

// A record of an action starting now: id, time, the tool's version, the user and host names.
Record NewRecord(std::string_view program, Action action);

// The record of an upgrade of this lock with this image as it starts: cut off by a
// communication error until the lock has taken the whole image.
void StartUpgrade(Record& upgrade, const P40Bank& lock, std::span<const std::uint8_t> image);

// The port the lock answered on: its COM number, the device the last open used, and the
// USB adapter's ids and serial number where the port listing (SerialOs::ListPorts()) knows them.
void DescribePort(Record& record, int port, const SerialOs::PortListing& listing);

// "2024-05-01T10:22:33.123Z"
std::string TimeText(std::chrono::system_clock::time_point moment);
// "20240501-102233123-4f9a2c": the moment and the low 24 bits of `random`.
std::string RecordId(std::chrono::system_clock::time_point moment, std::uint32_t random);

}  // namespace Journal
