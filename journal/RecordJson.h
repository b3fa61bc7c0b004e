#pragma once

// A journal record as one line of JSON and back. The line is ASCII only (\uXXXX for the rest;
// bytes that are not UTF-8 become U+FFFD), so whatever a system gives as a user or device name,
// the file stays valid JSON that any editor and grep read alike.

#include <optional>
#include <string>
#include <string_view>

#include "Record.h"

namespace Journal {

// The record as one JSON object, without the line's end. Every key is there, null where the
// record holds nothing; settings carry their bytes and the fields as `read --json` names them.
std::string RecordLine(const Record& record);
// The record a line holds, or nothing for a line that is not one whole record: torn, not
// JSON, a key missing or of the wrong type, a value out of range, settings whose named
// fields disagree with their bytes.
std::optional<Record> RecordFromLine(std::string_view line);

}  // namespace Journal
