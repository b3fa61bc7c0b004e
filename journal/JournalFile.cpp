// The journal's file: where it is, appending a record, reading it back.

#include <exception>
#include <fstream>
#include <system_error>

#include "Journal.h"
#include "JournalLines.h"
#include "JournalOs.h"
#include "PathText.h"
#include "RecordJson.h"

namespace Journal {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t ReadChunkBytes = 64 * 1024;
constexpr const char* NoHomeText = "nie wiadomo, gdzie zapisać dziennik: brak katalogu domowego";

std::string AppendLineTo(const fs::path& file, const Record& record)
{
    if (file.empty())
        return NoHomeText;
    const fs::path directory = file.parent_path();
    std::error_code error;
    if (!directory.empty())
        fs::create_directories(directory, error);
    if (error)
        return PathErrorText(directory, error);
    return JournalOs::AppendLine(file, RecordLine(record) + '\n');
}

// The journal must never fail the action it records: even running out of memory becomes a
// message.
template <typename Work>
std::string NeverThrowing(Work work)
{
    try {
        return work();
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

// Feeds the file's bytes to `feed` in chunks. Returns an empty text, or why the file could
// not be read (a file not there is read as empty: nothing was journalled yet).
template <typename Feed>
std::string ReadInChunks(const fs::path& file, Feed feed)
{
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found)
        return {};
    if (error)
        return PathErrorText(file, error);
    // A device or a pipe may never end: only a file is read.
    if (status.type() != fs::file_type::regular)
        return PathText(file) + ": " + NotRegularFileText;
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return PathText(file) + ": nie można otworzyć pliku";
    std::string chunk(ReadChunkBytes, '\0');
    while (stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || stream.gcount() > 0)
        feed(std::string_view(chunk.data(), static_cast<std::size_t>(stream.gcount())));
    return stream.bad() ? PathText(file) + ": błąd odczytu" : std::string();
}

// The records the filter lets through. A record's time is a UTC time of one shape, so it
// compares with the start of the local day as text.
RecordSink Filtered(const JournalFilter& filter, const RecordSink& each)
{
    return [&each, deviceWord = filter.deviceWord, since = LocalDayStartUtc(filter.since)](const Record& record) {
        if ((!deviceWord || record.deviceWord == deviceWord) && record.time >= since)
            each(record);
    };
}

// The compact form the writer gives a line's id: a torn line of the id still holds it.
std::string IdMember(std::string_view id)
{
    return "\"id\":\"" + std::string(id) + "\"";
}

// Notes a line of the journal that names the id.
class IdSearch {
public:
    explicit IdSearch(std::string_view id) : id(id), idMember(IdMember(id)) {}

    void Take(const JournalLine& line)
    {
        // Only a line that holds the id's text can be its record: the rest is not parsed.
        if (line.overlong || line.text.find(id) == std::string_view::npos)
            return;
        LineContents contents = ParseRecordLine(line.text);
        if (contents.record && contents.record->id == id) {
            found.record = std::move(contents.record);
            return;
        }
        const bool namesId = contents.object ? contents.id == id : line.text.find(idMember) != std::string_view::npos;
        if (!namesId)
            return;
        found.line = line.number;
        found.newerFormat = contents.newerFormat;
        found.problem = contents.problem;
    }

    FoundRecord Result()
    {
        if (found.record) {
            found.line = 0;
            found.newerFormat.clear();
            found.problem.clear();
        }
        return std::move(found);
    }

private:
    std::string id;
    std::string idMember;
    FoundRecord found;
};

}  // namespace

std::optional<fs::path> JournalPath()
{
    const auto variable = JournalOs::PathVariable(JournalVariable);
    if (!variable)
        return JournalOs::DefaultJournalPath();
    if (variable->empty() || JournalOs::IsNullDevice(*variable))
        return std::nullopt;
    return variable;
}

std::string Append(const Record& record)
{
    return NeverThrowing([&record] {
        const auto file = JournalPath();
        return file ? AppendLineTo(*file, record) : std::string();
    });
}

std::string AppendTo(const fs::path& file, const Record& record)
{
    return NeverThrowing([&] { return AppendLineTo(file, record); });
}

JournalTally ListJournal(const fs::path& file, const JournalFilter& filter, const RecordSink& each)
{
    JournalReader reader(Filtered(filter, each));
    std::string error = ReadInChunks(file, [&reader](std::string_view bytes) { reader.Feed(bytes); });
    JournalTally tally = reader.Finish();
    tally.error = std::move(error);
    return tally;
}

JournalRead ReadJournal(const fs::path& file)
{
    JournalRead read;
    static_cast<JournalTally&>(read) =
        ListJournal(file, {}, [&read](const Record& record) { read.records.push_back(record); });
    return read;
}

FoundRecord FindInJournal(const fs::path& file, std::string_view id)
{
    if (id.empty())
        return {};
    IdSearch search(id);
    LineSplitter lines([&search](const JournalLine& line) { search.Take(line); });
    const std::string error = ReadInChunks(file, [&lines](std::string_view bytes) { lines.Feed(bytes); });
    lines.Finish();
    FoundRecord found = search.Result();
    found.error = error;
    return found;
}

}  // namespace Journal
