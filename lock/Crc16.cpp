/*
 * Folds one whole byte per step into the running CRC.
 */
#include "Crc16.h"

#include <bit>

std::uint16_t Crc16(std::span<const std::uint8_t> data, std::uint16_t initial)
{
    std::uint16_t crc = initial;
    for (std::uint8_t byte : data) {
        const std::uint16_t d = (byte ^ crc) & 0xFF;
        const bool oddParity = std::popcount(d) % 2 == 1;
        // For d = 1 the XORed terms make 0xC0C1.
        crc = static_cast<std::uint16_t>((crc >> 8) ^ (d << 7) ^ (d << 6) ^ (oddParity ? 0xC001 : 0));
    }
    return crc;
}
