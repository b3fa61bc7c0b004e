#pragma once

#include <cstdint>
#include <span>

inline constexpr std::uint16_t Crc16Initial = 0xFFFF;

// CRC-16/MODBUS, computed bit-parallel without a table. A received frame is sound when the
// CRC over all its bytes, the two CRC bytes included, is 0.
std::uint16_t Crc16(std::span<const std::uint8_t> data, std::uint16_t initial = Crc16Initial);
