#pragma once

// The journal for people: a table for the terminal and a CSV file for a spreadsheet, both
// with Polish headings and words, written as the records come.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "Record.h"

namespace Journal {

// The table's columns take the width of their heading and of the longest value among its
// first rows; a later row with a longer value pushes the rest of its own line to the right.
// A journal's values come in few lengths, so the columns line up to the end.
inline constexpr std::size_t TableRowsMeasured = 1000;

// Columns aligned for a monospaced terminal (a Polish letter is one column), one record a
// line: id, time in UTC and in the local zone, action, outcome, port, device word, firmware,
// settings read and written.
class JournalTableWriter {
public:
    explicit JournalTableWriter(std::ostream& out);
    void Add(const Record& record);
    // Writes the rows still held (all of a short journal's).
    void Finish();

private:
    void WriteHeld();
    void WriteRow(const std::vector<std::string>& row);

    std::ostream& out;
    std::vector<std::vector<std::string>> held;  // the heading and the rows measured
    std::vector<std::size_t> widths;
    bool measured = false;
};

// CSV as a Polish Excel opens it by a double click: UTF-8 with a byte order mark, fields
// separated by semicolons, lines ended by CR LF, a field with a semicolon, quote or line end
// quoted. Codes that Excel would take for numbers or dates (firmware "3.2", USB id "0403",
// a fingerprint "12e4") are written as ="…" so that they stay as written; a text that would
// start a formula (=, +, -, @, tab, CR) gets a leading apostrophe, since a journal can come
// from anyone. The time is there in UTC and in the local zone.
class JournalCsvWriter {
public:
    // Writes the byte order mark and the heading.
    explicit JournalCsvWriter(std::ostream& out);
    void Add(const Record& record);

private:
    std::ostream& out;
};

std::string JournalCsv(const std::vector<Record>& records);
std::string JournalTable(const std::vector<Record>& records);

}  // namespace Journal
