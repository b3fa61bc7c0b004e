// Reading the journal's text: whole records only, line by line, nothing too long held.

#include "JournalLines.h"

#include <utility>

#include "RecordJson.h"

namespace Journal {

namespace {

// Counts a record of a newer format and keeps the span of formats met.
void CountNewer(NewerRecords& newer, const std::string& format)
{
    // With count at 0 neither end is compared, so the first format met becomes both oldest and
    // newest.
    const auto version = FormatNamed(format);
    if (newer.count == 0 || version < FormatNamed(newer.oldest))
        newer.oldest = format;
    if (newer.count == 0 || version > FormatNamed(newer.newest))
        newer.newest = format;
    ++newer.count;
}

}  // namespace

LineSplitter::LineSplitter(LineSink sink) : sink(std::move(sink)) {}

void LineSplitter::Feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // The limit counts a CR but not the LF. Once a piece does not fit, the rest of the line is
        // dropped, however short its pieces, until EndLine clears the mark.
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

void LineSplitter::Finish()
{
    // Text that ended in '\n' leaves nothing here, so no extra empty line is counted.
    if (!line.empty() || overlong)
        EndLine();
}

void LineSplitter::EndLine()
{
    // A file edited on Windows may end its lines in CR LF.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    ++number;
    // The text is a view into the buffer cleared just below: a sink that needs it later must copy
    // it.
    sink(JournalLine{number, overlong ? std::string_view() : std::string_view(line), overlong});
    line.clear();
    overlong = false;
}

JournalReader::JournalReader(RecordSink sink)
    : order(std::move(sink), ReorderWindow), lines([this](const JournalLine& line) { Take(line); })
{
}

void JournalReader::Feed(std::string_view bytes)
{
    lines.Feed(bytes);
}

JournalTally JournalReader::Finish()
{
    // The last line may still add a record, so the splitter ends before the order is emptied, and
    // the late count is taken last.
    lines.Finish();
    order.Finish();
    tally.late = order.Late();
    return tally;
}

void JournalReader::Take(const JournalLine& line)
{
    if (line.overlong) {
        ++tally.skipped;
        return;
    }
    if (line.text.empty())
        return;
    LineContents contents = ParseRecordLine(line.text);
    if (contents.record)
        order.Add(std::move(*contents.record));
    else if (!contents.newerFormat.empty())
        CountNewer(tally.newer, contents.newerFormat);
    else
        ++tally.skipped;
}

LineReader::LineReader() : reader([this](const Record& record) { records.push_back(record); }) {}

void LineReader::Feed(std::string_view bytes)
{
    reader.Feed(bytes);
}

JournalRead LineReader::Finish()
{
    // Braces evaluate left to right: Finish still pushes held records into the vector, which is
    // moved after that.
    JournalRead read{reader.Finish(), std::move(records)};
    return read;
}

JournalRead ParseJournal(std::string_view text)
{
    LineReader reader;
    reader.Feed(text);
    return reader.Finish();
}

}  // namespace Journal
