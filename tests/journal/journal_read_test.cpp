// Reading a journal as it streams past: records by the time their action started, the last
// line of an id as its record, the reorder window's bound, the filters, and the one record
// that restore looks for.

#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "Journal.h"
#include "JournalLines.h"
#include "RecordJson.h"
#include "SampleRecords.h"

namespace {

namespace fs = std::filesystem;
using Journal::Outcome;
using Journal::Record;
using Json = nlohmann::json;

// "2024-05-01T10:00:00.000Z" plus the seconds given.
std::string TimeAfter(int seconds)
{
    char text[32] = {};
    std::snprintf(text, sizeof text, "2024-05-01T%02d:%02d:%02d.000Z", 10 + seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

Record RecordAt(const std::string& id, int seconds, Outcome outcome = Outcome::Done)
{
    Record record = BareRecord(id);
    record.time = TimeAfter(seconds);
    record.outcome = outcome;
    return record;
}

std::string IdsOf(const std::vector<Record>& records)
{
    std::string ids;
    for (const Record& record : records)
        ids += record.id + (record.outcome == Outcome::Interrupted ? "(przerwano) " : " ");
    return ids;
}

// A write from another program ran while a search of every port was under way; a third run
// was killed.
TEST(JournalOrder, ListsByTimeAndTakesTheLastLineOfAnId)
{
    const std::string text = JournalText({
        RecordAt("write", 5, Outcome::Interrupted),  // before its first change to the lock
        RecordAt("identify", 7),
        RecordAt("write", 5),                        // its end
        RecordAt("search", 1),                       // started first, ended last
        RecordAt("killed", 9, Outcome::Interrupted),
    });
    const Journal::JournalRead read = Journal::ParseJournal(text);
    EXPECT_EQ(IdsOf(read.records), "search write identify killed(przerwano) ");
    EXPECT_EQ(read.late, 0u);
}

struct WindowCase {
    const char* name;
    std::size_t laterBefore;  // records that started later, in the file before the early one
    std::size_t late;
};

class ReorderWindowTest : public ::testing::TestWithParam<WindowCase> {};

// The bound docs/journal.md gives: in its place while fewer than ReorderWindow later-started
// records come before it; one more, and it is listed out of order, counted, never lost.
TEST_P(ReorderWindowTest, PutsARecordInItsPlaceWithinTheBound)
{
    std::vector<Record> records;
    for (std::size_t at = 1; at <= GetParam().laterBefore; ++at)
        records.push_back(RecordAt("later-" + std::to_string(at), static_cast<int>(at)));
    records.push_back(RecordAt("early", 0));
    const Journal::JournalRead read = Journal::ParseJournal(JournalText(records));
    ASSERT_EQ(read.records.size(), records.size());
    EXPECT_EQ(read.late, GetParam().late);
    EXPECT_EQ(read.records.front().id, GetParam().late == 0 ? "early" : "later-1");
    EXPECT_EQ(read.records[1].id, GetParam().late == 0 ? "later-1" : "early");
}

INSTANTIATE_TEST_SUITE_P(Journal, ReorderWindowTest,
                         ::testing::Values(WindowCase{"AtTheBound", Journal::ReorderWindow, 0},
                                           WindowCase{"PastTheBound", Journal::ReorderWindow + 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// An action whose end comes after the window let its first line go: both lines are listed,
// the end out of order and counted, rather than an interrupted record alone.
TEST(JournalOrder, AnEndPastTheBoundIsListedAndCounted)
{
    std::vector<Record> records{RecordAt("long", 0, Outcome::Interrupted)};
    for (std::size_t at = 1; at <= Journal::ReorderWindow; ++at)
        records.push_back(RecordAt("later-" + std::to_string(at), static_cast<int>(at)));
    records.push_back(RecordAt("long", 0));
    const Journal::JournalRead read = Journal::ParseJournal(JournalText(records));
    ASSERT_EQ(read.records.size(), records.size());
    EXPECT_EQ(read.late, 1u);
    EXPECT_EQ(IdsOf({read.records[0], read.records[1], read.records[2]}), "long(przerwano) long later-1 ");
}

// What is read is handed on while the rest is still to come: a reader holds the window, not
// the file.
TEST(JournalOrder, HoldsNoMoreThanTheWindow)
{
    constexpr std::size_t Records = 3 * Journal::ReorderWindow;
    std::size_t handedOn = 0;
    Journal::JournalReader reader([&handedOn](const Record&) { ++handedOn; });
    for (std::size_t at = 0; at < Records; ++at)
        reader.Feed(Journal::RecordLine(RecordAt("r" + std::to_string(at), static_cast<int>(at))) + "\n");
    EXPECT_EQ(handedOn, Records - Journal::ReorderWindow);
    reader.Finish();
    EXPECT_EQ(handedOn, Records);
}

struct FilterCase {
    const char* name;
    const char* zone;
    Journal::JournalFilter filter;
    const char* ids;
};

void PrintTo(const FilterCase& filterCase, std::ostream* out)
{
    *out << filterCase.name;
}

class JournalFilterTest : public ::testing::TestWithParam<FilterCase> {};

// --since is the technician's day: in Warsaw 2024-05-01 starts at 22:00 UTC the day before.
TEST_P(JournalFilterTest, ByDeviceWordAndSinceALocalDay)
{
    const TimeZone zone(GetParam().zone);
    std::vector<Record> records;
    for (const auto& [id, time, word] : {std::tuple{"d", "2024-05-02T08:00:00.000Z", 0},
                                         std::tuple{"b", "2024-04-30T22:00:00.000Z", 0x42},
                                         std::tuple{"a", "2024-04-30T21:59:59.999Z", 0x41},
                                         std::tuple{"c", "2024-05-01T00:00:00.000Z", 0x41}}) {
        Record record = BareRecord(id);
        record.time = time;
        if (word != 0)
            record.deviceWord = static_cast<std::uint16_t>(word);
        records.push_back(record);
    }
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    WriteText(file, JournalText(records));
    std::vector<Record> listed;
    const Journal::JournalTally tally =
        Journal::ListJournal(file, GetParam().filter, [&listed](const Record& record) { listed.push_back(record); });
    EXPECT_EQ(tally.error, "");
    EXPECT_EQ(IdsOf(listed), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, JournalFilterTest,
    ::testing::Values(FilterCase{"All", WarsawZone, {}, "a b c d "},
                      FilterCase{"ThisLock", WarsawZone, {0x41, ""}, "a c "},
                      FilterCase{"SinceAWarsawDay", WarsawZone, {std::nullopt, "2024-05-01"}, "b c d "},
                      FilterCase{"SinceAUtcDay", UtcZone, {std::nullopt, "2024-05-01"}, "c d "},
                      FilterCase{"ThisLockSinceAWarsawDay", WarsawZone, {0x41, "2024-05-01"}, "c "},
                      FilterCase{"SinceTheNextDay", WarsawZone, {std::nullopt, "2024-05-03"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the one record restore looks for ----

constexpr const char* Wanted = "20240501-100005000-aaaaaa";

std::string LineOf(const Record& record)
{
    return Journal::RecordLine(record) + "\n";
}

std::string WithMember(const Record& record, const std::string& key, const Json& value)
{
    auto json = Json::parse(Journal::RecordLine(record));
    json[key] = value;
    return json.dump() + "\n";
}

std::string Torn(const Record& record)
{
    return Journal::RecordLine(record).substr(0, 60) + "\n";
}

struct FindCase {
    const char* name;
    std::string text;
    std::optional<Outcome> outcome;  // the record found, or none
    std::size_t line;                // without one: the line that names the id
    const char* newerFormat;
    const char* problem;  // a part of it
};

void PrintTo(const FindCase& findCase, std::ostream* out)
{
    *out << findCase.name;
}

class FindInJournalTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindInJournalTest, TakesTheLastWholeLineOrSaysWhichLineNamesIt)
{
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    WriteText(file, LineOf(RecordAt("other", 1)) + GetParam().text + LineOf(RecordAt("another", 2)));
    const Journal::FoundRecord found = Journal::FindInJournal(file, Wanted);
    EXPECT_EQ(found.error, "");
    EXPECT_EQ(found.record ? std::optional(found.record->outcome) : std::nullopt, GetParam().outcome);
    EXPECT_EQ(found.line, GetParam().line);
    EXPECT_EQ(found.newerFormat, GetParam().newerFormat);
    EXPECT_NE(found.problem.find(GetParam().problem), std::string::npos) << found.problem;
}

const Record WantedStarted = RecordAt(Wanted, 5, Outcome::Interrupted);
const Record WantedEnded = RecordAt(Wanted, 5, Outcome::CommError);

Record UserNamedLikeTheId()
{
    Record record = RecordAt("other-user", 3);
    record.user = Wanted;
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    Journal, FindInJournalTest,
    ::testing::Values(
        FindCase{"TheEndAfterTheStart", LineOf(WantedStarted) + LineOf(WantedEnded), Outcome::CommError, 0, "", ""},
        FindCase{"AKilledRunStaysInterrupted", LineOf(WantedStarted), Outcome::Interrupted, 0, "", ""},
        FindCase{"AWholeLineBeforeATornOne", LineOf(WantedStarted) + Torn(WantedEnded), Outcome::Interrupted, 0, "", ""},
        FindCase{"ADamagedLine", WithMember(WantedEnded, "time", "2024-13-45T99:99:99.999Z"), std::nullopt, 2, "",
                 "zła wartość klucza \"time\""},
        FindCase{"ATornLine", LineOf(RecordAt("x", 4)) + Torn(WantedEnded), std::nullopt, 3, "", "obiekt JSON"},
        FindCase{"ANewerFormat", WithMember(WantedEnded, "format", "2.0"), std::nullopt, 2, "2.0", "2.0"},
        FindCase{"NotThere", "", std::nullopt, 0, "", ""},
        FindCase{"OnlyInsideAnotherRecord", LineOf(UserNamedLikeTheId()), std::nullopt, 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
