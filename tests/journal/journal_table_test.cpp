// The journal as CSV for a Polish Excel and as a table for the terminal, with the time in UTC
// and in the local zone (pinned by each case).

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "JournalTable.h"
#include "SampleRecords.h"

namespace {

using Journal::Record;

// Every table's row prints as its name.
template <typename Row>
    requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<std::string> Lines(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t stop = text.find(end, start);
        lines.push_back(text.substr(start, stop - start));
        start = stop == std::string::npos ? text.size() : stop + end.size();
    }
    return lines;
}

TEST(JournalCsv, Utf8WithBomSemicolonsAndCrLf)
{
    const TimeZone zone(WarsawZone);
    const std::string csv = Journal::JournalCsv({FullRecord(), BareRecord("bare")});
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF" "Id;Czas (UTC);Czas lokalny;Program;"));
    EXPECT_TRUE(csv.ends_with("\r\n"));
    const auto lines = Lines(csv, "\r\n");
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ';'), std::count(lines[0].begin(), lines[0].end(), ';')) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    EXPECT_NE(lines[0].find("Użytkownik"), std::string::npos);
    EXPECT_TRUE(lines[1].starts_with("20240501-102233123-4f9a2c;2024-05-01T10:22:33.123Z;2024-05-01 12:22:33;kasetron-cli;"))
        << lines[1];
    EXPECT_NE(lines[1].find(";zapis;błąd komunikacji (write);COM3;/dev/ttyUSB0;"), std::string::npos) << lines[1];
}

// Codes stay as written: Excel would read "0403" as 403 and "3.2" as a date.
TEST(JournalCsv, CodesAreKeptFromExcelsGuesses)
{
    const std::string row = Lines(Journal::JournalCsv({FullRecord()}), "\r\n")[1];
    for (const char* code : {R"(;"=""0403""";)", R"(;"=""6001""";)", R"(;"=""3.1""";"=""3.2""";)", R"(;"=""3f2a""";)"})
        EXPECT_NE(row.find(code), std::string::npos) << code << " in " << row;
}

TEST(JournalCsv, QuotesWhatWouldBreakAFieldAndDisarmsFormulas)
{
    Record record = BareRecord("quoted");
    record.user = "Kowalski; Jan";
    record.host = "the \"big\" one";
    record.device = "=HYPERLINK(\"http://x\")";
    record.step = "line\nbreak";
    record.outcome = Journal::Outcome::CommError;
    record.usbSerial = "A;1";
    const std::string row = Journal::JournalCsv({record});
    EXPECT_NE(row.find(R"(;"Kowalski; Jan";"the ""big"" one";)"), std::string::npos) << row;
    EXPECT_NE(row.find(";\"błąd komunikacji (line\nbreak)\";"), std::string::npos) << row;
    EXPECT_NE(row.find(R"csv(;"'=HYPERLINK(""http://x"")";)csv"), std::string::npos) << row;
    EXPECT_NE(row.find(R"(;"A;1";)"), std::string::npos) << row;
}

// The settings as read, as written and as the read-back found them, side by side.
TEST(JournalCsv, HoldsTheSettingsReadWrittenAndReadBack)
{
    const std::string row = Lines(Journal::JournalCsv({FullRecord()}), "\r\n")[1];
    EXPECT_NE(row.find(";03 28 3C 12 07 FF FF FF;01 32 3C 12 02 FF FF FF;01 33 3C 12 02 FF FF FF;"), std::string::npos)
        << row;
}

struct InterruptedCase {
    const char* name;
    const char* step;
    std::optional<std::uint16_t> blocksSent;
    std::optional<std::uint16_t> blockCount;
    const char* shown;
};

class InterruptedTextTest : public ::testing::TestWithParam<InterruptedCase> {};

// A run cut off says how far it got where its record knows; an upgrade whose run was killed
// outright knows its block count but not how many the lock had taken.
TEST_P(InterruptedTextTest, TheTableAndTheCsvSayHowFarItGot)
{
    Record record = BareRecord("cut-off");
    record.outcome = Journal::Outcome::Interrupted;
    record.step = GetParam().step;
    record.blocksSent = GetParam().blocksSent;
    record.blockCount = GetParam().blockCount;
    const std::string shown = GetParam().shown;
    EXPECT_NE(Journal::JournalTable({record}).find("  " + shown + "  "), std::string::npos) << shown;
    EXPECT_NE(Journal::JournalCsv({record}).find(";" + shown + ";"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Journal, InterruptedTextTest,
    ::testing::Values(InterruptedCase{"UpgradeWithItsCount", "upgrade", 5, 14, "przerwano (upgrade, blok 5/14)"},
                      InterruptedCase{"UpgradeKilledOutright", "upgrade", std::nullopt, 14,
                                      "przerwano (upgrade, blok ?/14)"},
                      InterruptedCase{"Enrolment", "enrol", std::nullopt, std::nullopt, "przerwano (enrol)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormulaCase {
    const char* name;
    std::string value;
    std::string cell;  // as the CSV must hold it
};

class CsvFormulaTest : public ::testing::TestWithParam<FormulaCase> {};

// Excel starts a formula at any of these; an adapter's serial number is whatever its EEPROM
// says, and a journal may come from another machine.
TEST_P(CsvFormulaTest, ATextThatWouldStartAFormulaGetsAnApostrophe)
{
    Record record = BareRecord("formula");
    record.user = GetParam().value;
    const std::string row = Lines(Journal::JournalCsv({record}), "\r\n")[1];
    EXPECT_NE(row.find(";" + GetParam().cell + ";"), std::string::npos) << row;
}

INSTANTIATE_TEST_SUITE_P(Journal, CsvFormulaTest,
                         ::testing::Values(FormulaCase{"Equals", "=1+2", "'=1+2"},
                                           FormulaCase{"Plus", "+48 600 100 200", "'+48 600 100 200"},
                                           FormulaCase{"Minus", "-2+3", "'-2+3"},
                                           FormulaCase{"At", "@SUM(A1)", "'@SUM(A1)"},
                                           FormulaCase{"Tab", "\t=cmd", "'\t=cmd"},
                                           FormulaCase{"CarriageReturn", "\r=cmd", "\"'\r=cmd\""},
                                           FormulaCase{"Harmless", "technik", "technik"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lone CR ends a row for Excel as a line feed does: the field is quoted.
TEST(JournalCsv, ALoneCarriageReturnIsQuoted)
{
    Record record = BareRecord("cr");
    record.host = "laptop\rserwis";
    const std::string csv = Journal::JournalCsv({record});
    EXPECT_NE(csv.find(";\"laptop\rserwis\";"), std::string::npos) << csv;
}

// A line as the characters a terminal shows, a Polish letter or an arrow each one.
std::vector<std::string> Characters(const std::string& line)
{
    std::vector<std::string> characters;
    for (char c : line) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            characters.emplace_back();
        characters.back() += c;
    }
    return characters;
}

// Where the heading line's columns start: after a gap of two spaces.
std::vector<std::size_t> ColumnStarts(const std::vector<std::string>& heading)
{
    std::vector<std::size_t> starts{0};
    for (std::size_t at = 2; at < heading.size(); ++at) {
        if (heading[at] != " " && heading[at - 1] == " " && heading[at - 2] == " ")
            starts.push_back(at);
    }
    return starts;
}

TEST(JournalTable, ColumnsLineUpInCharacters)
{
    const TimeZone zone(UtcZone);
    Record upgrade = FullRecord();
    upgrade.action = Journal::Action::Upgrade;
    upgrade.outcome = Journal::Outcome::Done;
    const auto lines = Lines(Journal::JournalTable({upgrade, BareRecord("bare")}), "\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("Id  "));
    EXPECT_NE(lines[0].find("Czynność"), std::string::npos);
    EXPECT_NE(lines[1].find("  aktualizacja "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("  3.1 → 3.2  "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("  0x0041  "), std::string::npos) << lines[1];
    const auto starts = ColumnStarts(Characters(lines[0]));
    EXPECT_EQ(starts.size(), 10u);
    for (const std::string& line : {lines[1], lines[2]}) {
        const auto characters = Characters(line);
        for (std::size_t start : starts) {
            ASSERT_LT(start, characters.size()) << line;
            EXPECT_NE(characters[start], " ") << start << " in " << line;
            EXPECT_EQ(start == 0 ? " " : characters[start - 1], " ") << start << " in " << line;
        }
    }
}

struct TableCase {
    const char* name;
    const char* zone;
    Journal::Action action;
    std::uint16_t firmwareBefore;
    const char* firmware;   // the column's text
    const char* localTime;  // of 2024-05-01T10:22:33.123Z
};

class JournalTableCellTest : public ::testing::TestWithParam<TableCase> {};

// An upgrade stands out by its arrow; every other action shows the one version. The local
// time stands beside the UTC one.
TEST_P(JournalTableCellTest, ShowsTheFirmwareAndTheLocalTime)
{
    const TimeZone zone(GetParam().zone);
    Record record = FullRecord();
    record.action = GetParam().action;
    record.firmwareBefore = GetParam().firmwareBefore;
    record.firmwareAfter = 2;
    const auto lines = Lines(Journal::JournalTable({record}), "\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("  " + std::string(GetParam().firmware) + "  "), std::string::npos) << lines[1];
    const std::string times = "  2024-05-01T10:22:33.123Z  " + std::string(GetParam().localTime) + "  ";
    EXPECT_NE(lines[1].find(times), std::string::npos) << lines[1];
    EXPECT_NE(lines[0].find("  Czas (UTC)                Czas lokalny  "), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Journal, JournalTableCellTest,
    ::testing::Values(TableCase{"ReadInWarsaw", WarsawZone, Journal::Action::Read, 2, "3.2", "2024-05-01 12:22:33"},
                      TableCase{"UpgradeInWarsaw", WarsawZone, Journal::Action::Upgrade, 1, "3.1 → 3.2",
                                "2024-05-01 12:22:33"},
                      TableCase{"ReadInUtc", UtcZone, Journal::Action::Read, 2, "3.2", "2024-05-01 10:22:33"}),
    [](const auto& info) { return std::string(info.param.name); });

// Widths are measured on the first rows only, so the table streams; a longer value later
// pushes the rest of its own line right and never runs into the next column.
TEST(JournalTable, ALongerValueAfterTheMeasuredRowsKeepsItsGap)
{
    std::vector<Record> records(Journal::TableRowsMeasured, BareRecord("short"));
    Record longer = BareRecord("a-much-longer-id-than-any-before-it");
    longer.port = 32;
    records.push_back(longer);
    const auto lines = Lines(Journal::JournalTable(records), "\n");
    ASSERT_EQ(lines.size(), records.size() + 1);
    EXPECT_EQ(lines[1].find("short  2024-05-01T10:22:33.123Z"), 0u) << lines[1];
    EXPECT_EQ(lines.back().find("a-much-longer-id-than-any-before-it  2024-05-01T10:22:33.123Z"), 0u) << lines.back();
}

}  // namespace
