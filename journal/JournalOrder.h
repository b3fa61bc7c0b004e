#pragma once

// A journal's lines stand in the order their actions ended, and an action that changes a lock
// has a line from before its first change as well; a reader lists each record once, by the
// time its action started. TimeOrder does that while the lines stream past, in memory that
// does not grow with the file: it holds a window of records and hands on the earliest when
// the window is full.

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Journal.h"

namespace Journal {

class TimeOrder {
public:
    TimeOrder(RecordSink sink, std::size_t window);

    // A record as its line comes. A later line of an id still held takes the place of the
    // earlier; one that comes after the window has let its place go is handed on at once,
    // out of order, and counted.
    void Add(Record record);
    // Hands on every record still held.
    void Finish();
    // Records handed on out of order.
    std::size_t Late() const { return late; }

private:
    using Held = std::multimap<std::string, Record>;  // by time; equal times as they came

    bool IsLate(const Record& record) const;
    void HandOnEarliest();

    RecordSink sink;
    std::size_t window;
    Held held;
    std::unordered_map<std::string, Held::iterator> heldById;
    // The time of the last record handed on, and (up to a window of them) the ids handed on
    // with that time: a later line of one of those is late too, not a record of its own.
    std::string handedOnUpTo;
    std::unordered_set<std::string> handedOnAtThatTime;
    std::size_t late = 0;
};

}  // namespace Journal
