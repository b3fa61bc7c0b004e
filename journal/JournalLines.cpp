// Reading the journal's text: whole records only, line by line, nothing too long held.

#include <algorithm>
#include <chrono>
#include <charconv>
#include <iterator>

#include "Journal.h"
#include "JournalLines.h"
#include "RecordJson.h"

namespace Journal {

namespace {

constexpr std::size_t DateLength = 10;  // "2024-05-01"

int DatePart(std::string_view text, std::size_t at, std::size_t length)
{
    int value = -1;
    const char* const end = text.data() + at + length;
    const auto [stop, error] = std::from_chars(text.data() + at, end, value);
    return error == std::errc{} && stop == end ? value : -1;
}

}  // namespace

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

bool IsDate(std::string_view text)
{
    if (text.size() != DateLength || text[4] != '-' || text[7] != '-')
        return false;
    const int year = DatePart(text, 0, 4);
    const int month = DatePart(text, 5, 2);
    const int day = DatePart(text, 8, 2);
    if (year < 0 || month < 0 || day < 0)
        return false;
    return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                       std::chrono::day(static_cast<unsigned>(day)))
        .ok();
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
