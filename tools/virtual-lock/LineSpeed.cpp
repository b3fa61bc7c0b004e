#include "LineSpeed.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace {

struct SpeedCode {
    unsigned baud;
    speed_t code;
};

constexpr SpeedCode LineSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},   {200, B200},
    {300, B300},     {600, B600},       {1200, B1200},     {1800, B1800},   {2400, B2400}, {4800, B4800},
    {9600, B9600},   {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400},
};

constexpr std::size_t DataBits = 8;
constexpr std::size_t StopBit = DataBits + 1;  // after the start bit and the data bits
constexpr std::size_t BitsPerCharacter = StopBit + 1;

// The levels of 8N1 characters sent back to back: start 0, data least significant bit first,
// stop 1.
std::vector<bool> BitStream(std::span<const std::uint8_t> bytes)
{
    std::vector<bool> bits;
    bits.reserve(bytes.size() * BitsPerCharacter);
    for (const std::uint8_t byte : bytes) {
        bits.push_back(false);
        for (std::size_t bit = 0; bit < DataBits; ++bit) {
            bits.push_back(((byte >> bit) & 1U) != 0);
        }
        bits.push_back(true);
    }
    return bits;
}

// The sender's bits on a common clock. A tick is 1 / (2 · sender · receiver) s, so that a
// sender's bit lasts 2 · receiver ticks, a receiver's bit 2 · sender ticks, and the middle of a
// receiver's bit falls on a whole tick.
class Line {
public:
    Line(std::vector<bool> bits, unsigned receiverBaud) : bits_(std::move(bits)), ticksPerBit_(2ULL * receiverBaud) {}

    // Idle (1) before the first bit and after the last.
    bool LevelAt(unsigned long long tick) const
    {
        const unsigned long long bit = tick / ticksPerBit_;
        return bit >= bits_.size() || bits_[bit];
    }

    // The tick of the first falling edge after `tick`; empty when none comes.
    std::optional<unsigned long long> FallingEdgeAfter(std::optional<unsigned long long> tick) const
    {
        for (std::size_t bit = tick ? *tick / ticksPerBit_ + 1 : 0; bit < bits_.size(); ++bit) {
            const bool before = bit == 0 || bits_[bit - 1];
            if (before && !bits_[bit]) {
                return bit * ticksPerBit_;
            }
        }
        return std::nullopt;
    }

private:
    std::vector<bool> bits_;
    unsigned long long ticksPerBit_;
};

}  // namespace

std::optional<unsigned> BaudOf(speed_t speed)
{
    const auto* found = std::ranges::find(LineSpeeds, speed, &SpeedCode::code);
    return found != std::end(LineSpeeds) ? std::optional(found->baud) : std::nullopt;
}

bool IsLineSpeed(unsigned baud)
{
    return std::ranges::find(LineSpeeds, baud, &SpeedCode::baud) != std::end(LineSpeeds);
}

std::vector<std::uint8_t> ReceivedAtSpeed(std::span<const std::uint8_t> bytes, unsigned senderBaud,
                                          unsigned receiverBaud)
{
    const Line line(BitStream(bytes), receiverBaud);
    const unsigned long long receiverBit = 2ULL * senderBaud;
    const auto middleOf = [receiverBit](unsigned long long edge, std::size_t bit) {
        return edge + bit * receiverBit + receiverBit / 2;
    };
    std::vector<std::uint8_t> received;
    std::optional<unsigned long long> stopSampled;
    while (const auto edge = line.FallingEdgeAfter(stopSampled)) {
        std::uint8_t byte = 0;
        for (std::size_t bit = 0; bit < DataBits; ++bit) {
            byte |= static_cast<std::uint8_t>(line.LevelAt(middleOf(*edge, 1 + bit)) ? 1U << bit : 0U);
        }
        received.push_back(byte);
        stopSampled = middleOf(*edge, StopBit);
    }
    return received;
}
