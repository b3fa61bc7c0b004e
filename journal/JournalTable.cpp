/*
 * Turns records into text through lists of columns, each a heading, a cell kind and a function
 * that draws the value from a record. The table writer holds its first rows until it knows the
 * widths, then writes later rows straight out; the CSV writer puts out its heading when built and
 * a line with each Add. An empty value means there is nothing to show: the table prints a dash,
 * the CSV an empty cell. Both writers keep a reference to the stream, which must outlive them.
 */
#include "JournalTable.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "HexText.h"
#include "JournalTime.h"
#include "Texts.h"

namespace Journal {

namespace {

constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr char CsvSeparator = ';';
constexpr std::string_view CsvLineEnd = "\r\n";
constexpr std::string_view ColumnGap = "  ";
constexpr std::string_view NoValue = "-";
constexpr std::string_view FormulaStarts = "=+-@\t\r";
constexpr std::string_view UnknownCount = "?";

std::string ActionText(Action action)
{
    switch (action) {
    case Action::Identify: return "identyfikacja";
    case Action::Read: return "odczyt";
    case Action::Write: return "zapis";
    case Action::Standard: return "konfiguracja standardowa";
    case Action::Enrol: return "wczytanie kart";
    case Action::Upgrade: return "aktualizacja";
    }
    return {};
}

// "przerwano (upgrade, blok 5/14)": how far an upgrade got when its run was cut off;
// "blok ?/14" when the run left no count (killed outright after its first line).
std::string InterruptedText(const Record& record)
{
    std::string text = "przerwano";
    // Without a step the counts are left out too, even when the record has them.
    if (record.step.empty())
        return text;
    text += " (" + record.step;
    if (record.blockCount) {
        const std::string sent = record.blocksSent ? std::to_string(*record.blocksSent) : std::string(UnknownCount);
        text += ", blok " + sent + "/" + std::to_string(*record.blockCount);
    }
    return text + ")";
}

std::string OutcomeText(const Record& record)
{
    switch (record.outcome) {
    case Outcome::Done: return "wykonano";
    case Outcome::NoLock: return "brak Zamka";
    case Outcome::CommError: return record.step.empty() ? "błąd komunikacji" : "błąd komunikacji (" + record.step + ")";
    case Outcome::Interrupted: return InterruptedText(record);
    case Outcome::Refused: return "odmowa: inny Zamek";
    case Outcome::Unconfirmed: return "wstrzymano przed zapisem";
    }
    return {};
}

std::string PortText(int port)
{
    // Port 0 stands for no port and gives an empty text; 3 gives "COM3".
    return port == 0 ? std::string() : "COM" + std::to_string(port);
}

std::string WordText(const std::optional<std::uint16_t>& word)
{
    return word ? DeviceWordText(*word) : std::string();
}

std::string FirmwareText(const std::optional<std::uint16_t>& firmware)
{
    return firmware ? VersionText(*firmware) : std::string();
}

// "3.2", or "3.1 → 3.2" where an upgrade changed it.
std::string FirmwareChangeText(const Record& record)
{
    const std::string before = FirmwareText(record.firmwareBefore);
    const std::string after = FirmwareText(record.firmwareAfter);
    // One known version is shown alone, whichever side it is, and so are two equal ones; with
    // neither the text is empty.
    if (before.empty() || after.empty() || before == after)
        return before.empty() ? after : before;
    return before + " → " + after;
}

std::string SettingsText(const std::optional<LockSettings>& settings)
{
    return settings ? HexBytes(*settings) : std::string();
}

// How a CSV cell is kept from Excel's guesses.
enum class CellKind { Text, Code };

struct Column {
    const char* heading;
    CellKind kind;
    std::function<std::string(const Record&)> value;
};

// The columns both lists share. The lists below copy them when the program starts, and objects of
// one source file are initialised from top to bottom, so these must stay above.
const Column IdColumn{"Id", CellKind::Text, [](const Record& r) { return r.id; }};
const Column TimeColumn{"Czas (UTC)", CellKind::Text, [](const Record& r) { return r.time; }};
const Column LocalTimeColumn{"Czas lokalny", CellKind::Text, [](const Record& r) { return LocalTimeText(r.time); }};
const Column ActionColumn{"Czynność", CellKind::Text, [](const Record& r) { return ActionText(r.action); }};
const Column OutcomeColumn{"Wynik", CellKind::Text, OutcomeText};
const Column PortColumn{"Port", CellKind::Text, [](const Record& r) { return PortText(r.port); }};
const Column SettingsReadColumn{"Konfiguracja odczytana", CellKind::Text,
                                [](const Record& r) { return SettingsText(r.settingsRead); }};
const Column SettingsWrittenColumn{"Konfiguracja zapisana", CellKind::Text,
                                   [](const Record& r) { return SettingsText(r.settingsWritten); }};

// Everything a record holds.
const std::vector<Column> CsvColumns = {
    IdColumn,
    TimeColumn,
    LocalTimeColumn,
    {"Program", CellKind::Text, [](const Record& r) { return r.program; }},
    {"Wersja programu", CellKind::Code, [](const Record& r) { return r.version; }},
    {"Użytkownik", CellKind::Text, [](const Record& r) { return r.user; }},
    {"Komputer", CellKind::Text, [](const Record& r) { return r.host; }},
    ActionColumn,
    OutcomeColumn,
    PortColumn,
    {"Urządzenie", CellKind::Text, [](const Record& r) { return r.device; }},
    {"USB VID", CellKind::Code, [](const Record& r) { return r.usbVendorId; }},
    {"USB PID", CellKind::Code, [](const Record& r) { return r.usbProductId; }},
    {"Nr seryjny adaptera", CellKind::Code, [](const Record& r) { return r.usbSerial; }},
    {"Słowo urządzenia", CellKind::Text, [](const Record& r) { return WordText(r.deviceWord); }},
    {"Firmware przed", CellKind::Code, [](const Record& r) { return FirmwareText(r.firmwareBefore); }},
    {"Firmware po", CellKind::Code, [](const Record& r) { return FirmwareText(r.firmwareAfter); }},
    SettingsReadColumn,
    SettingsWrittenColumn,
    {"Konfiguracja po zapisie", CellKind::Text, [](const Record& r) { return SettingsText(r.settingsReadBack); }},
    {"Karta 1 (odcisk)", CellKind::Code, [](const Record& r) { return r.card1; }},
    {"Karta 2 (odcisk)", CellKind::Code, [](const Record& r) { return r.card2; }},
    {"SHA-256 obrazu", CellKind::Code, [](const Record& r) { return r.imageSha256; }},
};

// What a technician looks for on a screen: which lock, what happened, what it holds now.
const std::vector<Column> TableColumns = {
    IdColumn,
    TimeColumn,
    LocalTimeColumn,
    ActionColumn,
    OutcomeColumn,
    PortColumn,
    {"Słowo", CellKind::Text, [](const Record& r) { return WordText(r.deviceWord); }},
    {"Firmware", CellKind::Text, FirmwareChangeText},
    SettingsReadColumn,
    SettingsWrittenColumn,
};

// These characters include no quote, semicolon or line end, so CsvCell can wrap the value without
// escaping it. An empty value is refused and stays an empty cell rather than a formula.
bool SafeAsFormulaText(std::string_view value)
{
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
               c == '_' || c == ':';
    });
}

std::string CsvCell(const std::string& value, CellKind kind)
{
    // Firmware 3.2 comes out as "=""3.2""", which a CSV reader unquotes to ="3.2". A code with any
    // other character goes on as plain text.
    if (kind == CellKind::Code && SafeAsFormulaText(value))
        return "\"=\"\"" + value + "\"\"\"";
    // The apostrophe goes in before the quoting, so it ends up inside the quotes: =1;2 becomes
    // "'=1;2".
    std::string text = !value.empty() && FormulaStarts.find(value.front()) != std::string_view::npos ? "'" + value : value;
    if (text.find_first_of(";\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        // A quote within the field is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// The heading and the records go through this one loop, so a value stands under its own heading.
template <typename Cell>
void WriteCsvLine(std::ostream& out, Cell cell)
{
    const auto& columns = CsvColumns;
    for (std::size_t at = 0; at < columns.size(); ++at) {
        if (at > 0)
            out << CsvSeparator;
        out << cell(columns[at]);
    }
    out << CsvLineEnd;
}

// Characters as a terminal shows them: UTF-8 continuation bytes take no column.
std::size_t Columns(std::string_view text)
{
    // "błąd" is 6 bytes but counts as 4, since ł and ą have a continuation byte each.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> TableRow(const Record& record)
{
    std::vector<std::string> row;
    for (const Column& column : TableColumns) {
        std::string value = column.value(record);
        row.push_back(value.empty() ? std::string(NoValue) : std::move(value));
    }
    return row;
}

}  // namespace

// The heading is held as the first row, so it is measured like the others.
JournalTableWriter::JournalTableWriter(std::ostream& out) : out(out), widths(TableColumns.size(), 0)
{
    held.emplace_back();
    for (const Column& column : TableColumns)
        held.back().push_back(column.heading);
}

void JournalTableWriter::Add(const Record& record)
{
    if (measured) {
        WriteRow(TableRow(record));
        return;
    }
    held.push_back(TableRow(record));
    // The heading counts among the held rows: with 1000 measured, the 1000th record makes 1001 and
    // sets off the writing; the next goes straight out.
    if (held.size() > TableRowsMeasured)
        WriteHeld();
}

void JournalTableWriter::Finish()
{
    // A journal with no records still prints its heading; a second call, or one after the rows
    // went out, writes nothing.
    if (!measured)
        WriteHeld();
}

void JournalTableWriter::WriteHeld()
{
    // All held rows are measured before the first is written, as a long value in the last of them
    // widens the column in the heading too.
    for (const auto& row : held) {
        for (std::size_t at = 0; at < row.size(); ++at)
            widths[at] = std::max(widths[at], Columns(row[at]));
    }
    measured = true;
    for (const auto& row : held)
        WriteRow(row);
    held.clear();
    held.shrink_to_fit();
}

void JournalTableWriter::WriteRow(const std::vector<std::string>& row)
{
    std::string line;
    for (std::size_t at = 0; at < row.size(); ++at) {
        if (at > 0)
            line += ColumnGap;
        line += row[at];
        const std::size_t shown = Columns(row[at]);
        // Padding goes by columns shown, not bytes: "błąd" in a width of 6 gets two spaces. A
        // wider value is neither cut nor padded.
        if (shown < widths[at])
            line.append(widths[at] - shown, ' ');
    }
    // The last column's padding is dropped. For a line of spaces alone find_last_not_of gives
    // npos, and npos + 1 is 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
}

JournalCsvWriter::JournalCsvWriter(std::ostream& out) : out(out)
{
    out << Utf8ByteOrderMark;
    WriteCsvLine(out, [](const Column& column) { return CsvCell(column.heading, CellKind::Text); });
}

void JournalCsvWriter::Add(const Record& record)
{
    WriteCsvLine(out, [&record](const Column& column) { return CsvCell(column.value(record), column.kind); });
}

std::string JournalCsv(const std::vector<Record>& records)
{
    std::ostringstream csv;
    JournalCsvWriter writer(csv);
    for (const Record& record : records)
        writer.Add(record);
    return csv.str();
}

std::string JournalTable(const std::vector<Record>& records)
{
    std::ostringstream table;
    JournalTableWriter writer(table);
    for (const Record& record : records)
        writer.Add(record);
    // Up to 999 records are still held here, and would be lost from the text without this call.
    writer.Finish();
    return table.str();
}

}  // namespace Journal
