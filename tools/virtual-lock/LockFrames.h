#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HexText.h"
#include "P40Bank.h"

// The frame format from the lock's side of the line.

inline constexpr std::size_t MinRequest = FrameOverhead + 1;  // a command without payload

// Length (big-endian, whole frame), body, CRC low byte first.
std::vector<std::uint8_t> MakeFrame(std::span<const std::uint8_t> body);
std::vector<std::uint8_t> MakeRequest(std::uint8_t command, std::span<const std::uint8_t> payload);
// The length field of a frame that has at least its two length bytes.
std::size_t FrameLength(std::span<const std::uint8_t> frame);
std::uint16_t ReadLe16(std::span<const std::uint8_t> bytes, std::size_t offset);
