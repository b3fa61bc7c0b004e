#pragma once

// A journal's bytes as they come, in pieces of any size: split into lines, each line's
// record taken when it is whole, the records put in order by time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Journal.h"
#include "JournalOrder.h"

namespace Journal {

struct JournalLine {
    std::size_t number = 0;  // from 1, as an editor counts them
    std::string_view text;   // without its end, LF or CR LF
    bool overlong = false;   // longer than MaxLineBytes: skipped without being held, no text
};

// Splits bytes into lines; a line longer than MaxLineBytes is never held.
class LineSplitter {
public:
    using LineSink = std::function<void(const JournalLine&)>;

    explicit LineSplitter(LineSink sink);
    void Feed(std::string_view bytes);
    // The last line, even without its '\n'.
    void Finish();

private:
    void EndLine();

    LineSink sink;
    std::string line;
    bool overlong = false;
    std::size_t number = 0;
};

// Bytes in, the whole records out in the order of their time (ReorderWindow), the rest counted.
class JournalReader {
public:
    explicit JournalReader(RecordSink sink);
    void Feed(std::string_view bytes);
    JournalTally Finish();

private:
    void Take(const JournalLine& line);

    JournalTally tally;
    TimeOrder order;
    LineSplitter lines;
};

// A JournalReader that keeps every record it hands on.
class LineReader {
public:
    LineReader();
    void Feed(std::string_view bytes);
    JournalRead Finish();

private:
    std::vector<Record> records;
    JournalReader reader;
};

}  // namespace Journal
