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
        return PathText(directory) + ": " + error.message();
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

JournalRead ReadFailure(const fs::path& file, const std::string& reason)
{
    JournalRead failed;
    failed.error = PathText(file) + ": " + reason;
    return failed;
}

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

JournalRead ReadJournal(const fs::path& file)
{
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found)
        return {};
    if (error)
        return ReadFailure(file, error.message());
    // A device or a pipe may never end: only a file is read.
    if (status.type() != fs::file_type::regular)
        return ReadFailure(file, NotRegularFileText);
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return ReadFailure(file, "nie można otworzyć pliku");
    LineReader reader;
    std::string chunk(ReadChunkBytes, '\0');
    while (stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || stream.gcount() > 0)
        reader.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(stream.gcount())));
    JournalRead read = reader.Finish();
    if (stream.bad())
        read.error = PathText(file) + ": błąd odczytu";
    return read;
}

}  // namespace Journal
