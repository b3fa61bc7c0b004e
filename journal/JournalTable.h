#pragma once

// The journal for people: a table for the terminal and a CSV file for a spreadsheet, both
// with Polish headings and words.

#include <string>
#include <vector>

#include "Record.h"

namespace Journal {

// CSV as a Polish Excel opens it by a double click: UTF-8 with a byte order mark, fields
// separated by semicolons, lines ended by CR LF, a field with a semicolon, quote or line end
// quoted. Codes that Excel would take for numbers or dates (firmware "3.2", USB id "0403",
// a fingerprint "12e4") are written as ="…" so that they stay as written; a text that would
// start a formula (=, +, -, @) gets a leading apostrophe, since a journal can come from anyone.
std::string JournalCsv(const std::vector<Record>& records);

// Columns aligned for a monospaced terminal (a Polish letter is one column), one record a
// line: id, time, action, outcome, port, device word, firmware, settings read and written.
std::string JournalTable(const std::vector<Record>& records);

}  // namespace Journal
