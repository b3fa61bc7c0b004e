#pragma once

// The lock link's rules on the line, written a second time and independently of lock/: a
// bitwise reference CRC, the request frames, and the order of writes and reads that a frame
// exchange, an identification and a scan of the ports must leave in the memory line's log.
// Each walk reads the log call by call and throws BrokenInvariant at the first call that the
// rules do not allow.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemoryLine.h"

using Bytes = std::vector<std::uint8_t>;

struct BrokenInvariant : std::logic_error {
    using std::logic_error::logic_error;
};

void Require(bool holds, const char* what);

// CRC-16/MODBUS bit by bit, the textbook way.
std::uint16_t ReferenceCrc(std::span<const std::uint8_t> bytes);
Bytes RequestFrame(std::uint8_t command, std::span<const std::uint8_t> payload);
bool IsIdentifyReply(std::span<const std::uint8_t> bytes);
// What the caller's reply buffer must hold after `frame` was accepted: its data, cut to
// `replyLength` or followed by zeros up to it.
Bytes ReplyData(std::span<const std::uint8_t> frame, std::size_t replyLength);
std::uint16_t LittleEndianAt(std::span<const std::uint8_t> bytes, std::size_t offset);

class LogWalk {
public:
    // Starts at event `from` of the log; `openPort` is the port open there (0: none).
    LogWalk(std::size_t from, int openPort);

    // One request and its reply as the frame exchange must run it; the frame that had to be
    // accepted, or nothing when all attempts had to fail. With `dataBytes`, only a reply of
    // that many data bytes is accepted.
    std::optional<Bytes> Exchange(std::span<const std::uint8_t> request, std::size_t replyLength,
                                  std::optional<std::size_t> dataBytes = std::nullopt);
    // One identification; the reply that had to be accepted, if any.
    std::optional<Bytes> Identify();
    struct Found {
        int port = 0;
        Bytes reply;
    };
    // A scan of the ports in `portMask`; where the lock had to be found, if anywhere. A lock
    // whose answers come late is not found.
    std::optional<Found> Connect(std::uint32_t portMask, const MemoryLine::Faults& faults);

    // Every call in the log was one the rules asked for.
    void RequireEnd() const;
    int OpenPort() const { return openPort; }

private:
    std::string Describe(const char* step) const;
    const MemoryLine::Event& Expect(MemoryLine::EventKind kind, int port, const char* step);
    const MemoryLine::Event& ExpectRead(std::size_t asked, const char* step);
    bool Send(std::span<const std::uint8_t> request);
    void ExpectClose(const char* step);
    bool OpenForScan(int port, const MemoryLine::Faults& faults);
    std::size_t ListenForIdentifyReplies(std::size_t most);
    std::optional<Bytes> AnswerInTime(Bytes answer, bool firstSilent, int identification);

    std::size_t next;
    int openPort;
    Bytes identifyRead;  // what the last identification's read brought
};
