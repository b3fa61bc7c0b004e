#pragma once

#include <cstdint>
#include <functional>
#include <span>

// An optional observer of the raw bytes on the line, for the command line's --trace.
enum class LineDirection { Sent, Received };
using LineTrace = std::function<void(LineDirection, std::span<const std::uint8_t>)>;
