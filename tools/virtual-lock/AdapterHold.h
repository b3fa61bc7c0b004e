#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What a USB serial adapter of the FTDI kind does with the bytes it receives from the line
// before the PC sees them: it holds them until a USB packet's worth waits, or until its
// latency timer, started by the first byte it holds, runs out; then the held bytes go to the
// PC together. Pure logic on the caller's clock.

// The data bytes of one USB packet: 64 less the adapter's two status bytes.
inline constexpr std::size_t AdapterPacketBytes = 62;
// The range of the adapter's latency timer.
inline constexpr unsigned MaxAdapterLatencyMs = 255;

class AdapterHold {
public:
    using Instant = std::chrono::nanoseconds;

    // A latency of zero holds nothing: every byte passes at once.
    explicit AdapterHold(std::chrono::nanoseconds latency);

    // Takes the bytes that came off the line at `now`; returns what goes to the PC at once:
    // bytes whose timer ran out before, then every full packet.
    std::vector<std::uint8_t> Take(std::span<const std::uint8_t> bytes, Instant now);
    // When the timer of the held bytes runs out; empty while nothing is held.
    std::optional<Instant> ReleaseAt() const;
    // The held bytes once their timer has run out by `now`; nothing before.
    std::vector<std::uint8_t> Release(Instant now);

private:
    std::chrono::nanoseconds latency_;
    std::vector<std::uint8_t> held_;
    Instant firstHeldAt_{};
};
