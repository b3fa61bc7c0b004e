#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

#include "LineTrace.h"
#include "RS232.h"

// Prints the bytes on the line in hex with milliseconds since start, one line per frame
// sent (->), one per reply received (<-, the pieces of one read-out joined) and one per
// batch of bytes that waited when a request was about to go out and were thrown away (<x).
class LineTracer {
public:
    explicit LineTracer(std::ostream& out);
    ~LineTracer();
    LineTracer(const LineTracer&) = delete;
    LineTracer& operator=(const LineTracer&) = delete;

    void Record(LineDirection direction, std::span<const std::uint8_t> bytes);
    void Flush();

private:
    double MillisecondsSinceStart() const;
    void Print(const char* arrow, double milliseconds, std::span<const std::uint8_t> bytes);

    std::ostream& out;
    std::chrono::steady_clock::time_point start;
    std::vector<std::uint8_t> received;
    double receivedAt = 0;
};

// --trace: a tracer to which `line` reports every transfer; nothing when not `wanted`.
std::unique_ptr<LineTracer> TraceLine(RS232& line, bool wanted, std::ostream& out);
