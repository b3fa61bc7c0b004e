#pragma once

// The service journal: a JSON Lines file of the user's with one record per action on a lock.
// Appending never throws and never decides an action's outcome: a caller reports the error
// text it gets (the command line on stderr) and goes on. Reading streams: it takes the whole
// records of a file from anywhere, skips the rest, and holds no more than a window of records
// whatever the file's size.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JournalTime.h"
#include "Record.h"

namespace Journal {

// KASETRON_JOURNAL=PATH puts the journal there; set and empty, it turns the journal off.
inline constexpr const char* JournalVariable = "KASETRON_JOURNAL";
// A line longer than this is not one of ours: a reader skips it without holding it.
inline constexpr std::size_t MaxLineBytes = 64 * 1024;
// A line is appended when its action ends, so an action that ran long stands after shorter
// ones that started later; readers list by the time an action started, holding this many
// records to sort them. A record is in its place when fewer than this many records that
// started after it come before it in the file. The longest action, an upgrade with the
// searches around it, takes under a minute, and in a minute a script of the shortest actions
// appends some 500 records. Held, 1000 records take about a megabyte.
inline constexpr std::size_t ReorderWindow = 1000;

// Where the journal goes: KASETRON_JOURNAL, else $XDG_STATE_HOME/kasetron/journal.jsonl
// (~/.local/state/… without it) on Linux, %LOCALAPPDATA%\Kasetron\journal.jsonl on Windows.
// Nothing when the journal is off; an empty path when the system names no home for it.
std::optional<std::filesystem::path> JournalPath();

// Appends the record to JournalPath() (nothing and no error when the journal is off), or to
// the file given: its directories are created as needed, the file readable by its owner
// alone; one write of one line, flushed to the disk before it returns. Returns an empty text
// when the record is on the disk, or one line that says why not.
std::string Append(const Record& record);
std::string AppendTo(const std::filesystem::path& file, const Record& record);

// Records of a format newer than this program reads, left out: how many, and the oldest and
// the newest of their formats.
struct NewerRecords {
    std::size_t count = 0;
    std::string oldest;
    std::string newest;
};

// What a reader met beside the records it handed on.
struct JournalTally {
    std::size_t skipped = 0;  // lines that hold no whole record (torn, malformed, too long)
    NewerRecords newer;
    std::size_t late = 0;     // records that came too late for the reorder window: out of order
    std::string error;        // the file could not be read; the rest says how far it got
};

struct JournalFilter {
    std::optional<std::uint16_t> deviceWord;
    // A date "2024-05-01" of the local zone: records from that day's start on; empty: all.
    std::string since;
};

using RecordSink = std::function<void(const Record&)>;

// Hands on the records of the file that pass the filter, by the time their action started,
// the last whole line of an id as its record. A file that does not exist holds no records
// (nothing was journalled yet): no error.
JournalTally ListJournal(const std::filesystem::path& file, const JournalFilter& filter, const RecordSink& each);

struct JournalRead : JournalTally {
    std::vector<Record> records;  // as ListJournal hands them on
};

// Every record at once, for a small journal (and the tests).
JournalRead ReadJournal(const std::filesystem::path& file);
// The records of a journal's text. Empty lines are not counted as skipped.
JournalRead ParseJournal(std::string_view text);

struct FoundRecord {
    std::optional<Record> record;  // the last whole line of the id
    // Without a record: the last line that names the id, and why it holds no record.
    std::size_t line = 0;
    std::string newerFormat;  // that line's format, newer than this program reads
    std::string problem;
    std::string error;  // the file could not be read
};

// One record of the file, holding no other. Ids are unique; a record appended again (its
// action's end after its start) is its last line.
FoundRecord FindInJournal(const std::filesystem::path& file, std::string_view id);

}  // namespace Journal
