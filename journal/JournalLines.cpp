// Reading the journal's text: whole records only, line by line, nothing too long held.

#include <algorithm>
#include <iterator>

#include "Journal.h"
#include "JournalLines.h"
#include "RecordJson.h"

namespace Journal {

void LineReader::Feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!overlong && line.size() + piece.size() <= MaxLineBytes)
            line.append(piece);
        else
            overlong = true;
        if (end == std::string_view::npos)
            return;
        EndLine();
        bytes.remove_prefix(end + 1);
    }
}

JournalRead LineReader::Finish()
{
    if (!line.empty() || overlong)
        EndLine();
    return std::move(read);
}

void LineReader::EndLine()
{
    // A file edited on Windows may end its lines in CR LF.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (overlong) {
        ++read.skipped;
    } else if (!line.empty()) {
        auto record = RecordFromLine(line);
        if (record)
            read.records.push_back(std::move(*record));
        else
            ++read.skipped;
    }
    line.clear();
    overlong = false;
}

JournalRead ParseJournal(std::string_view text)
{
    LineReader reader;
    reader.Feed(text);
    return reader.Finish();
}

// Times are ISO 8601 in UTC, all of one shape: as texts they sort as the moments do, and a
// date sorts before every time of its day.
std::vector<Record> Filtered(const std::vector<Record>& records, const JournalFilter& filter)
{
    std::vector<Record> kept;
    std::copy_if(records.begin(), records.end(), std::back_inserter(kept), [&filter](const Record& record) {
        return (!filter.deviceWord || record.deviceWord == filter.deviceWord) && record.time >= filter.since;
    });
    return kept;
}

const Record* FindRecord(const std::vector<Record>& records, std::string_view id)
{
    const auto found = std::find_if(records.rbegin(), records.rend(), [id](const Record& record) { return record.id == id; });
    return found == records.rend() ? nullptr : &*found;
}

}  // namespace Journal
