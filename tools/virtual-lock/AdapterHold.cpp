/*
 * Models an adapter's receive buffer: taking bytes fills it and passes on full packets, and the
 * caller polls for the release time to collect a partial one.
 */
#include "AdapterHold.h"

#include <utility>

AdapterHold::AdapterHold(std::chrono::nanoseconds latency) : latency_(latency) {}

std::vector<std::uint8_t> AdapterHold::Take(std::span<const std::uint8_t> bytes, Instant now)
{
    if (latency_ <= std::chrono::nanoseconds::zero()) {
        return {bytes.begin(), bytes.end()};
    }
    // Overdue bytes leave first, which keeps the byte order and lets the new bytes start a fresh
    // timer.
    std::vector<std::uint8_t> passed = Release(now);
    for (const std::uint8_t byte : bytes) {
        if (held_.empty()) {
            firstHeldAt_ = now;
        }
        held_.push_back(byte);
        // With nothing held, 130 bytes pass 124 on as two packets and leave 6 held, timed from
        // `now`.
        if (held_.size() == AdapterPacketBytes) {
            passed.insert(passed.end(), held_.begin(), held_.end());
            held_.clear();
        }
    }
    return passed;
}

std::optional<AdapterHold::Instant> AdapterHold::ReleaseAt() const
{
    if (held_.empty()) {
        return std::nullopt;
    }
    return firstHeldAt_ + latency_;
}

std::vector<std::uint8_t> AdapterHold::Release(Instant now)
{
    const std::optional<Instant> due = ReleaseAt();
    if (!due || now < *due) {
        return {};
    }
    return std::exchange(held_, {});
}
