/*
 * Builds the frames that go on the line and reads the numbers in them; the length is high byte
 * first, CRC and payload words low byte first.
 */
#include "LockFrames.h"

#include "Crc16.h"

std::vector<std::uint8_t> MakeFrame(std::span<const std::uint8_t> body)
{
    // The length counts itself and the CRC too: a one-byte body gives 00 05.
    const std::size_t total = body.size() + FrameOverhead;
    std::vector<std::uint8_t> frame;
    frame.reserve(total);
    frame.push_back(static_cast<std::uint8_t>(total >> 8));
    frame.push_back(static_cast<std::uint8_t>(total & 0xFF));
    frame.insert(frame.end(), body.begin(), body.end());
    // Taken over length and body, before the CRC bytes go on; the receiver's check over the whole
    // frame then comes to 0.
    const std::uint16_t crc = Crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

std::vector<std::uint8_t> MakeRequest(std::uint8_t command, std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> body{command};
    body.insert(body.end(), payload.begin(), payload.end());
    return MakeFrame(body);
}

std::size_t FrameLength(std::span<const std::uint8_t> frame)
{
    return (static_cast<std::size_t>(frame[0]) << 8) | frame[1];
}

std::uint16_t ReadLe16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
