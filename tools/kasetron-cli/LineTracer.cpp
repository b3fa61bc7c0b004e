/*
 * Buffers received pieces until a transfer in another direction, an explicit flush or destruction
 * prints them as one line, while other transfers print at once.
 */
#include "LineTracer.h"

#include <cstdio>
#include <string>

#include "HexText.h"

LineTracer::LineTracer(std::ostream& out) : out(out), start(std::chrono::steady_clock::now()) {}

LineTracer::~LineTracer()
{
    Flush();
}

void LineTracer::Record(LineDirection direction, std::span<const std::uint8_t> bytes)
{
    if (direction != LineDirection::Received) {
        // The waiting reply goes out first, so the printed lines keep the order of the transfers.
        Flush();
        Print(direction == LineDirection::Sent ? "->" : "<x", MillisecondsSinceStart(), bytes);
        return;
    }
    // The first piece stamps the whole reply; later pieces leave the time alone.
    if (received.empty())
        receivedAt = MillisecondsSinceStart();
    received.insert(received.end(), bytes.begin(), bytes.end());
}

void LineTracer::Flush()
{
    if (received.empty())
        return;
    Print("<-", receivedAt, received);
    received.clear();
}

double LineTracer::MillisecondsSinceStart() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void LineTracer::Print(const char* arrow, double milliseconds, std::span<const std::uint8_t> bytes)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%9.1f ms %s ", milliseconds, arrow);
    out << stamp << HexBytes(bytes) << '\n';
    out.flush();
}

std::unique_ptr<LineTracer> TraceLine(RS232& line, bool wanted, std::ostream& out)
{
    if (!wanted)
        return nullptr;
    auto tracer = std::make_unique<LineTracer>(out);
    // The callback keeps a bare pointer, so the caller must keep the returned tracer alive for as
    // long as the line may report transfers.
    line.SetTrace([printer = tracer.get()](LineDirection direction, std::span<const std::uint8_t> bytes) {
        printer->Record(direction, bytes);
    });
    return tracer;
}
