/*
 * Keeps the held records sorted by time, beside an index from each id to its place; an entry that
 * joins or leaves one does so in the other. Add hands on the earliest record once the window
 * overflows. Finish hands on the rest, so it comes after the last Add.
 */
#include "JournalOrder.h"

#include <utility>

namespace Journal {

TimeOrder::TimeOrder(RecordSink sink, std::size_t window) : sink(std::move(sink)), window(window) {}

void TimeOrder::Add(Record record)
{
    if (const auto found = heldById.find(record.id); found != heldById.end()) {
        const Held::iterator earlier = found->second;
        if (earlier->first == record.time) {
            earlier->second = std::move(record);
            return;
        }
        held.erase(earlier);
        heldById.erase(found);
    }
    if (IsLate(record)) {
        ++late;
        sink(record);
        return;
    }
    const Held::iterator placed = held.emplace(record.time, std::move(record));
    // The id is read from its place in the map, as the record was moved there.
    heldById.emplace(placed->second.id, placed);
    if (held.size() > window)
        HandOnEarliest();
}

void TimeOrder::Finish()
{
    while (!held.empty())
        HandOnEarliest();
}

bool TimeOrder::IsLate(const Record& record) const
{
    if (handedOnUpTo.empty())
        return false;
    return record.time < handedOnUpTo || (record.time == handedOnUpTo && handedOnAtThatTime.contains(record.id));
}

void TimeOrder::HandOnEarliest()
{
    const Held::iterator earliest = held.begin();
    if (earliest->first != handedOnUpTo) {
        handedOnUpTo = earliest->first;
        handedOnAtThatTime.clear();
    }
    if (handedOnAtThatTime.size() < window)
        handedOnAtThatTime.insert(earliest->second.id);
    // The id lives in the entry, so the entry itself goes last.
    heldById.erase(earliest->second.id);
    sink(earliest->second);
    held.erase(earliest);
}

}  // namespace Journal
