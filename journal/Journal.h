#pragma once

// The service journal: a JSON Lines file of the user's with one record per action on a lock.
// Appending never throws and never decides an action's outcome: a caller reports the error
// text it gets (the command line on stderr) and goes on. Reading takes the whole records of
// a file from anywhere and skips the rest.

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

struct JournalRead {
    std::vector<Record> records;  // in the file's order
    std::size_t skipped = 0;      // lines that hold no whole record (torn, malformed, too long)
    std::string error;            // the file could not be read; records and skipped say how far
};

// A file that does not exist holds no records (nothing was journalled yet): no error.
JournalRead ReadJournal(const std::filesystem::path& file);
// The records of a journal's text. Empty lines are not counted as skipped.
JournalRead ParseJournal(std::string_view text);

struct JournalFilter {
    std::optional<std::uint16_t> deviceWord;
    std::string since;  // a date "2024-05-01" (UTC): records of that day and later; empty: all
};

std::vector<Record> Filtered(const std::vector<Record>& records, const JournalFilter& filter);
// The last record with that id (ids are unique; a copied line counts once), or nullptr.
const Record* FindRecord(const std::vector<Record>& records, std::string_view id);

}  // namespace Journal
