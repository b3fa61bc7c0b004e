#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The speed of the line: the speeds a serial port can be set to, and what a UART set to one
// speed makes of bytes sent at another.

// The baud rate a termios speed code stands for; empty for B0 and codes we do not know.
std::optional<unsigned> BaudOf(speed_t speed);
// Whether a port can be set to this many baud.
bool IsLineSpeed(unsigned baud);

// The bytes a UART at `receiverBaud` delivers when `bytes` are sent back to back at
// `senderBaud`, 8N1, on an otherwise idle line. The receiver takes a falling edge for a start
// bit, samples the eight data bits (least significant first) in the middle of each of its
// own bit times, and delivers the byte even when the middle of the stop bit reads 0 (a
// framing error); from there it waits for the next falling edge. Deterministic: no noise, no
// clock drift.
std::vector<std::uint8_t> ReceivedAtSpeed(std::span<const std::uint8_t> bytes, unsigned senderBaud,
                                          unsigned receiverBaud);
