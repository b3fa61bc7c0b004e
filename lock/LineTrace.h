#pragma once

#include <cstdint>
#include <functional>
#include <span>

// An optional observer of the raw bytes on the line, for the command line's --trace.
// Discarded: bytes that were waiting when a request was about to go out, thrown away unread.
enum class LineDirection { Sent, Received, Discarded };
using LineTrace = std::function<void(LineDirection, std::span<const std::uint8_t>)>;
