#pragma once

// A journal record as one line of JSON and back. The line is ASCII only (\uXXXX for the rest;
// bytes that are not UTF-8 become U+FFFD), so whatever a system gives as a user or device name,
// the file stays valid JSON that any editor and grep read alike.
//
// Every line carries its format, "MAJOR.MINOR" (a line without one is 1.0, as the first
// release wrote it). A minor format only adds keys, or an outcome: a reader takes the keys it
// knows and ignores the rest, at any depth, and skips a record of an outcome it does not know.
// A newer major format may change what a key means, so its records are not read at all, and
// the reader says which format it met.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "Record.h"

namespace Journal {

// What RecordLine writes: 1.1 added blocks_sent, block_count, checks_overridden and the
// outcome "interrupted" to the keys of 1.0; 1.2 the search's findings, "ports", on a record
// of no lock found; 1.3 a write's read-back, "settings_read_back"; 1.4 the outcome
// "unconfirmed".
inline constexpr std::string_view RecordFormat = "1.4";
inline constexpr unsigned RecordFormatMajor = 1;

struct FormatVersion {
    unsigned major = 0;
    unsigned minor = 0;
    auto operator<=>(const FormatVersion&) const = default;
};

// "1.0", "2.13": two numbers of digits; nothing for any other text.
std::optional<FormatVersion> FormatNamed(std::string_view text);

// The record as one JSON object, without the line's end. Every key is there, null where the
// record holds nothing; settings carry their bytes and the fields as `read --json` names them.
std::string RecordLine(const Record& record);

// What one line of a journal holds.
struct LineContents {
    std::optional<Record> record;  // a whole record of a format this program reads
    bool object = false;           // the line is one JSON object, whole or not as a record
    std::string id;                // the id an object names, also when it is not a whole record
    std::string newerFormat;       // the format of a record newer than this program reads
    std::string problem;           // why there is no record (for a person, in Polish)
};

// A line that is not one whole record holds none: torn, not JSON, a documented key missing
// or of the wrong type, a value out of range, a time that is no UTC moment, settings whose
// named fields disagree with their bytes, a record of a newer major format.
LineContents ParseRecordLine(std::string_view line);
std::optional<Record> RecordFromLine(std::string_view line);

}  // namespace Journal
