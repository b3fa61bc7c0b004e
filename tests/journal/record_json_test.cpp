// A record as a line of JSON and back; what a reader takes from a journal's text; the filters.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Journal.h"
#include "RecordJson.h"
#include "SampleRecords.h"

namespace {

using Journal::Record;

Record InterruptedUpgradeOnCom32()
{
    Record record = FullRecord();
    record.action = Journal::Action::Upgrade;
    record.outcome = Journal::Outcome::Interrupted;
    record.step = "upgrade";
    record.port = 32;  // the last port a search reaches
    record.blocksSent = 5;
    record.blockCount = 14;
    record.checksOverridden = true;
    return record;
}

TEST(RecordJson, ARecordComesBackAsItWasWritten)
{
    for (const Record& record : {FullRecord(), BareRecord("bare"), InterruptedUpgradeOnCom32()})
        EXPECT_EQ(Journal::RecordFromLine(Journal::RecordLine(record)), record) << Journal::RecordLine(record);
}

TEST(RecordJson, SettingsCarryTheirBytesAndTheFieldsAsReadJsonNamesThem)
{
    const auto json = nlohmann::json::parse(Journal::RecordLine(FullRecord()));
    EXPECT_EQ(json["settings_written"],
              nlohmann::json::parse(R"({"bytes": "01 32 3C 12 02 FF FF FF", "door_sensor_open": true,
                                        "presence_nc": false, "t1": 50, "t2": 60, "t3": 18, "n": 2})"));
    EXPECT_EQ(json["settings_read"]["n"], nullptr);  // 7 is no number of machines
    EXPECT_EQ(json["port"], "COM3");
    EXPECT_EQ(json["action"], "write");
    EXPECT_EQ(json["outcome"], "comm_error");
    EXPECT_EQ(json["firmware_before"], 1);
}

TEST(RecordJson, TheLineIsAsciiWhateverTheNames)
{
    Record record = BareRecord("names");
    record.user = "Łukasz";
    record.host = std::string("bad\xFF") + "byte";
    const std::string line = Journal::RecordLine(record);
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c > 0x1F && c < 0x7F; })) << line;
    const auto back = Journal::RecordFromLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->user, "Łukasz");
    EXPECT_EQ(back->host, "bad\uFFFDbyte");
}

struct LineCase {
    std::string name;
    std::string key;    // the member the case changes
    std::string value;  // its JSON; empty: the member is removed
};

void PrintTo(const LineCase& lineCase, std::ostream* out)
{
    *out << lineCase.name;
}

class MalformedRecordTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(MalformedRecordTest, IsNoRecord)
{
    auto json = nlohmann::json::parse(Journal::RecordLine(FullRecord()));
    const LineCase& lineCase = GetParam();
    if (lineCase.value.empty())
        json.erase(lineCase.key);
    else
        json[lineCase.key] = nlohmann::json::parse(lineCase.value);
    EXPECT_EQ(Journal::RecordFromLine(json.dump()), std::nullopt) << json.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Journal, MalformedRecordTest,
    ::testing::Values(LineCase{"NoId", "id", ""}, LineCase{"EmptyId", "id", R"("")"},
                      LineCase{"NoTime", "time", ""}, LineCase{"TimeOfAnotherShape", "time", R"("2024-05-01 10:22:33")"},
                      LineCase{"UnknownAction", "action", R"("erase")"}, LineCase{"OutcomeANumber", "outcome", "1"},
                      LineCase{"PortZero", "port", R"("COM0")"}, LineCase{"PortPastCom32", "port", R"("COM33")"},
                      LineCase{"PortWithoutCom", "port", R"("3")"}, LineCase{"PortANumber", "port", "3"},
                      LineCase{"DeviceWordTooLarge", "device_word", "65536"},
                      LineCase{"FirmwareNegative", "firmware_before", "-1"},
                      LineCase{"SettingsSevenBytes", "settings_read", R"({"bytes": "00 28 3C 12 01 FF FF"})"},
                      LineCase{"SettingsFieldsDisagreeWithBytes", "settings_written",
                               R"({"bytes": "01 32 3C 12 02 FF FF FF", "door_sensor_open": true,
                                   "presence_nc": false, "t1": 51, "t2": 60, "t3": 18, "n": 2})"},
                      LineCase{"SettingsAText", "settings_read", R"("00 28 3C 12 01 FF FF FF")"},
                      LineCase{"CardNotHex", "card1", R"("11223344556677889900zz")"},
                      LineCase{"ImageHashShort", "image_sha256", R"("abcd")"},
                      LineCase{"UserANumber", "user", "7"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(JournalText, TakesWholeRecordsAndCountsTheRest)
{
    const std::string one = Journal::RecordLine(BareRecord("one"));
    const std::string two = Journal::RecordLine(BareRecord("two"));
    const std::string text = one + "\r\n" + "\r\n" + "\n" + "not json\n" + "[1, 2]\n" + std::string(Journal::MaxLineBytes + 1, ' ') +
                             "\n" + two + "\n" + one.substr(0, 30);
    const Journal::JournalRead read = Journal::ParseJournal(text);
    EXPECT_EQ(read.records, (std::vector<Record>{BareRecord("one"), BareRecord("two")}));
    EXPECT_EQ(read.skipped, 4u);  // not json, the array, the overlong line, the torn end
}

// An overlong line is skipped as a whole, even when it holds a record after its first bytes.
TEST(JournalText, AnOverlongLineIsNotReadOnFromItsMiddle)
{
    const std::string record = Journal::RecordLine(BareRecord("hidden"));
    const std::string text = std::string(Journal::MaxLineBytes, ' ') + record + "\n";
    const Journal::JournalRead read = Journal::ParseJournal(text);
    EXPECT_TRUE(read.records.empty());
    EXPECT_EQ(read.skipped, 1u);
}

std::vector<Record> Visits()
{
    std::vector<Record> records;
    for (const auto& [id, time, word] : {std::tuple{"a", "2024-04-30T23:59:59.999Z", 0x41},
                                         std::tuple{"b", "2024-05-01T00:00:00.000Z", 0x42},
                                         std::tuple{"c", "2024-05-02T08:00:00.000Z", 0x41}}) {
        Record record = BareRecord(id);
        record.time = time;
        record.deviceWord = static_cast<std::uint16_t>(word);
        records.push_back(record);
    }
    records.push_back(BareRecord("no-lock"));
    return records;
}

std::string IdsOf(const std::vector<Record>& records)
{
    std::string ids;
    for (const Record& record : records)
        ids += record.id + " ";
    return ids;
}

TEST(JournalFilter, ByDeviceWordAndSinceADay)
{
    EXPECT_EQ(IdsOf(Journal::Filtered(Visits(), {})), "a b c no-lock ");
    EXPECT_EQ(IdsOf(Journal::Filtered(Visits(), {0x41, ""})), "a c ");
    EXPECT_EQ(IdsOf(Journal::Filtered(Visits(), {std::nullopt, "2024-05-01"})), "b c no-lock ");
    EXPECT_EQ(IdsOf(Journal::Filtered(Visits(), {0x41, "2024-05-01"})), "c ");
}

TEST(JournalFilter, ADateIsADayThatExists)
{
    EXPECT_TRUE(Journal::IsDate("2024-02-29"));
    for (const char* notADate : {"2023-02-29", "2024-13-01", "2024-5-01", "2024-05-01T00:00", "", "abcd-ef-gh", "2024-05-+1"})
        EXPECT_FALSE(Journal::IsDate(notADate)) << notADate;
}

TEST(JournalFind, FindsARecordById)
{
    const std::vector<Record> records = Visits();
    const Record* found = Journal::FindRecord(records, "b");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->time, "2024-05-01T00:00:00.000Z");
    EXPECT_EQ(Journal::FindRecord(records, "d"), nullptr);
    EXPECT_EQ(Journal::FindRecord(records, ""), nullptr);
}

}  // namespace
