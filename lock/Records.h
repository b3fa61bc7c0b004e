#pragma once

#include <array>
#include <cstdint>

// The lock's 8-byte settings record, in the order its bytes travel.
using LockSettings = std::array<std::uint8_t, 8>;
// A service card number as the lock stores it; the tool only shows it.
using CardRecord = std::array<std::uint8_t, 10>;

inline constexpr std::size_t FlagsByte = 0;
inline constexpr std::size_t T1Byte = 1;
inline constexpr std::size_t T2Byte = 2;
inline constexpr std::size_t T3Byte = 3;
inline constexpr std::size_t NByte = 4;

inline constexpr std::uint8_t FlagDoorSensorOpen = 0x01;  // contact open while the door is closed
inline constexpr std::uint8_t FlagPresenceNc = 0x02;      // presence sensor normally closed
inline constexpr std::uint8_t UnusedSettingsByte = 0xFF;  // bytes 5–7 always go out as 0xFF

inline constexpr LockSettings StandardSettings = {0x00, 0x28, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};
