// A record as a line of JSON and back, and the records of other formats: older ones without
// the later keys, newer minor ones with keys this program does not know, newer major ones.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Journal.h"
#include "RecordJson.h"
#include "SampleRecords.h"

namespace {

using Journal::Record;
using Json = nlohmann::json;

// Every release has written these, null where it knew nothing.
const std::vector<std::string> DocumentedKeys = {
    "id", "time", "program", "version", "user", "host", "action", "outcome", "step", "port", "device",
    "usb_vendor_id", "usb_product_id", "usb_serial", "device_word", "firmware_before", "firmware_after",
    "settings_read", "settings_written", "card1", "card2", "image_sha256"};

// Sets the fields that an interrupted upgrade adds, with values that differ from the defaults, so
// that the tests below can tell a field carried over from one that was lost.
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

// The port number goes into the device path too, so FindingOn(3, ...) is COM3 at /dev/ttyUSB3,
// which the expected JSON below spells out.
PortFinding FindingOn(int port, Verdict verdict)
{
    PortFinding finding;
    finding.port = port;
    finding.device = "/dev/ttyUSB" + std::to_string(port);
    finding.verdict = verdict;
    return finding;
}

// A search that found no lock, with every kind of evidence a port can have.
Record NoLockWithEveryEvidence()
{
    Record record = BareRecord("no-lock");
    record.outcome = Journal::Outcome::NoLock;
    PortFinding noPermission = FindingOn(1, Verdict::NoPermission);
    noPermission.systemError = 13;
    noPermission.group = "dialout";
    noPermission.groupNotInSession = true;
    PortFinding silent = FindingOn(2, Verdict::Silent);
    silent.modemLines = SerialOs::ModemLines{true, false, false, true};
    PortFinding garbage = FindingOn(3, Verdict::Garbage);
    garbage.received = {0xF0, 0x0F};
    // More bytes were counted than are kept: two in the list against a count of ten. The count
    // therefore has to be stored by itself and cannot be taken from the list's length.
    garbage.receivedCount = 10;
    // Framing, parity, overrun and break, in this order. All four numbers differ, so two counters
    // swapped in writing or reading would show.
    garbage.lineErrors = SerialOs::LineErrorCounts{4, 1, 0, 2};
    PortFinding other = FindingOn(4, Verdict::OtherDevice);
    other.received = {0x00, 0x0A};
    other.receivedCount = 2;
    other.typeCode = 0x1234;
    PortFinding held = FindingOn(5, Verdict::Held);
    // The second holder has an empty name and must still come back as a holder of its own.
    held.holders = {{1234, "minicom"}, {7, ""}};
    // The backslashes have to be escaped in JSON, so this also tests that they come back single.
    held.systemName = "\\Device\\VCP0";
    PortFinding wrongSpeed = FindingOn(32, Verdict::WrongSpeed);
    wrongSpeed.speed = 19200;
    PortFinding late = FindingOn(6, Verdict::Late);
    late.received = {0x00, 0x0A, 0xE8, 0x08, 0x41, 0x00, 0x02, 0x00, 0x09, 0xBE};
    late.receivedCount = 10;
    late.delayMs = 103;
    // The tests below pick findings by their place in this list: 0 is the missing permission, 2
    // the garbage and 5 the late answer. A new finding belongs at the end.
    record.ports = {noPermission, silent, garbage, other, held, late, wrongSpeed};
    return record;
}

TEST(RecordJson, ARecordComesBackAsItWasWritten)
{
    // The records are compared as a whole, so a field lost on either way fails the test. A field
    // that keeps its default in all four samples would pass unnoticed, so a new field needs a
    // value in one of them.
    for (const Record& record : {FullRecord(), BareRecord("bare"), InterruptedUpgradeOnCom32(), NoLockWithEveryEvidence()})
        EXPECT_EQ(Journal::RecordFromLine(Journal::RecordLine(record)), record) << Journal::RecordLine(record);
}

TEST(RecordJson, SettingsCarryTheirBytesAndTheFieldsAsReadJsonNamesThem)
{
    const auto json = Json::parse(Journal::RecordLine(FullRecord()));
    // Parsed JSON is compared, so neither the order of the keys nor the spacing matters. The
    // fields follow from the bytes: 01 sets the door sensor and clears presence_nc, 0x32 is 50,
    // 0x3C is 60, 0x12 is 18 and 02 is n.
    EXPECT_EQ(json["settings_written"],
              Json::parse(R"({"bytes": "01 32 3C 12 02 FF FF FF", "door_sensor_open": true,
                              "presence_nc": false, "t1": 50, "t2": 60, "t3": 18, "n": 2})"));
    EXPECT_EQ(json["settings_read"]["n"], nullptr);  // 7 is no number of machines
    EXPECT_EQ(json["port"], "COM3");
    EXPECT_EQ(json["action"], "write");
    EXPECT_EQ(json["outcome"], "comm_error");
    EXPECT_EQ(json["firmware_before"], 1);
    // The byte read back is 0x33 = 51 where 0x32 = 50 was written, so the two blocks cannot be
    // mixed up without a failure.
    EXPECT_EQ(json["settings_read_back"]["t1"], 51);
    // Pins the format that is written. When it is raised, the minor number in the test of a newer
    // minor format must stay above it.
    EXPECT_EQ(json["format"], "1.4");
}

TEST(RecordJson, OnlyARecordOfNoLockFoundCarriesThePorts)
{
    const auto noLock = Json::parse(Journal::RecordLine(NoLockWithEveryEvidence()));
    // The whole object is compared, so a finding must not carry keys for evidence it does not
    // have: there is no type code, no holders and no delay here.
    EXPECT_EQ(noLock["ports"][2], Json::parse(R"({"port": "COM3", "device": "/dev/ttyUSB3", "verdict": "garbage",
        "bytes": "F0 0F", "byte_count": 10, "line_errors": {"framing": 4, "parity": 1, "overrun": 0, "break": 2}})"));
    EXPECT_EQ(noLock["ports"][0]["group_not_in_session"], true);
    EXPECT_EQ(noLock["ports"][5], Json::parse(R"({"port": "COM6", "device": "/dev/ttyUSB6", "verdict": "late",
        "bytes": "00 0A E8 08 41 00 02 00 09 BE", "byte_count": 10, "delay_ms": 103})"));
    EXPECT_FALSE(Json::parse(Journal::RecordLine(FullRecord())).contains("ports"));
}

TEST(RecordJson, TheLineIsAsciiWhateverTheNames)
{
    Record record = BareRecord("names");
    record.user = "Łukasz";
    // The literal is split because a hex escape takes every hex digit after it, and the b of
    // "byte" would be read as part of it. The byte 0xFF occurs nowhere in valid UTF-8.
    record.host = std::string("bad\xFF") + "byte";
    const std::string line = Journal::RecordLine(record);
    // The range also shuts out line feeds and other control characters, so a record stays on one
    // line whatever a name holds. Where char is signed, a byte from 0x80 up is negative and fails
    // the first comparison.
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c > 0x1F && c < 0x7F; })) << line;
    const auto back = Journal::RecordFromLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->user, "Łukasz");
    // The byte that is not UTF-8 comes back as the replacement character, while the valid name
    // above survives its escaping unchanged. One bad byte does not cost the record.
    EXPECT_EQ(back->host, "bad\uFFFDbyte");
}

struct LineCase {
    std::string name;
    std::string key;    // the member the case changes
    std::string value;  // its JSON
};

// Names the case in a failure message instead of dumping the struct's bytes.
void PrintTo(const LineCase& lineCase, std::ostream* out)
{
    *out << lineCase.name;
}

class MalformedRecordTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(MalformedRecordTest, IsNoRecordAndSaysWhichKey)
{
    auto json = Json::parse(Journal::RecordLine(FullRecord()));
    const LineCase& lineCase = GetParam();
    // One member of a valid record is changed, so the problem reported can only come from this
    // key. The assignment adds the key when the line has none, as with "ports", which a written
    // record does not carry.
    json[lineCase.key] = Json::parse(lineCase.value);
    const Journal::LineContents contents = Journal::ParseRecordLine(json.dump());
    EXPECT_EQ(contents.record, std::nullopt) << json.dump();
    // Compared with the changed JSON and not with FullRecord, so that the case with an empty id
    // expects an empty one.
    EXPECT_EQ(contents.id, json["id"].get<std::string>()) << "the id of a record that is not whole";
    // Only the opening quote and the key are looked for, with no closing quote, so the message may
    // go on to name a member inside it.
    EXPECT_NE(contents.problem.find("\"" + lineCase.key), std::string::npos) << contents.problem;
}

// Ports run from COM1 to COM32, and a device word of 65536 is one more than 16 bits hold. Settings
// must agree with their bytes: t1 = 51 clashes with 0x32 = 50, and in the read-back t1 = 50
// clashes with 0x33 = 51. A field left out of them is a fault as well. A format must be a text of
// two numbers with a major number of at least 1.
INSTANTIATE_TEST_SUITE_P(
    Journal, MalformedRecordTest,
    ::testing::Values(LineCase{"EmptyId", "id", R"("")"},
                      LineCase{"TimeOfAnotherShape", "time", R"("2024-05-01 10:22:33")"},
                      LineCase{"TimeNoMoment", "time", R"("2024-13-45T99:99:99.999Z")"},
                      LineCase{"TimeNoSuchDay", "time", R"("2023-02-29T10:00:00.000Z")"},
                      LineCase{"TimeHour24", "time", R"("2024-05-01T24:00:00.000Z")"},
                      LineCase{"TimeMinute60", "time", R"("2024-05-01T10:60:00.000Z")"},
                      LineCase{"TimeSecond60", "time", R"("2024-05-01T10:00:60.000Z")"},
                      LineCase{"UnknownAction", "action", R"("erase")"}, LineCase{"OutcomeANumber", "outcome", "1"},
                      LineCase{"PortZero", "port", R"("COM0")"}, LineCase{"PortPastCom32", "port", R"("COM33")"},
                      LineCase{"PortWithoutCom", "port", R"("3")"}, LineCase{"PortANumber", "port", "3"},
                      LineCase{"DeviceWordTooLarge", "device_word", "65536"},
                      LineCase{"FirmwareNegative", "firmware_before", "-1"},
                      LineCase{"SettingsSevenBytes", "settings_read", R"({"bytes": "00 28 3C 12 01 FF FF"})"},
                      LineCase{"SettingsFieldsDisagreeWithBytes", "settings_written",
                               R"({"bytes": "01 32 3C 12 02 FF FF FF", "door_sensor_open": true,
                                   "presence_nc": false, "t1": 51, "t2": 60, "t3": 18, "n": 2})"},
                      LineCase{"SettingsWithoutAField", "settings_written",
                               R"({"bytes": "01 32 3C 12 02 FF FF FF", "door_sensor_open": true,
                                   "presence_nc": false, "t2": 60, "t3": 18, "n": 2})"},
                      LineCase{"SettingsAText", "settings_read", R"("00 28 3C 12 01 FF FF FF")"},
                      LineCase{"ReadBackFieldsDisagreeWithBytes", "settings_read_back",
                               R"({"bytes": "01 33 3C 12 02 FF FF FF", "door_sensor_open": true,
                                   "presence_nc": false, "t1": 50, "t2": 60, "t3": 18, "n": 2})"},
                      LineCase{"CardNotHex", "card1", R"("11223344556677889900zz")"},
                      LineCase{"ImageHashShort", "image_sha256", R"("abcd")"},
                      LineCase{"UserANumber", "user", "7"},
                      LineCase{"BlocksNegative", "blocks_sent", "-1"},
                      LineCase{"OverriddenAText", "checks_overridden", R"("yes")"},
                      LineCase{"FormatANumber", "format", "1.1"},
                      LineCase{"PortsAnObject", "ports", R"({"port": "COM3"})"},
                      LineCase{"PortsUnknownVerdict", "ports", R"([{"port": "COM3", "device": "", "verdict": "asleep"}])"},
                      LineCase{"PortsPortPastCom32", "ports", R"([{"port": "COM33", "device": "", "verdict": "echo"}])"},
                      LineCase{"PortsBytesNotHex", "ports",
                               R"([{"port": "COM3", "device": "", "verdict": "echo", "bytes": "0G"}])"},
                      LineCase{"PortsHolderWithoutObject", "ports",
                               R"([{"port": "COM3", "device": "", "verdict": "held", "holders": [7]}])"},
                      LineCase{"FormatWithoutMinor", "format", R"("1")"},
                      LineCase{"FormatNotDigits", "format", R"("1.x")"},
                      LineCase{"FormatZero", "format", R"("0.9")"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

class DocumentedKeyTest : public ::testing::TestWithParam<std::string> {};

// A record without one of them is not one a release wrote: a line cut and patched, or
// another program's.
TEST_P(DocumentedKeyTest, MustBeThere)
{
    auto json = Json::parse(Journal::RecordLine(FullRecord()));
    // The key is taken out, not set to null: null means that the value was not known and is
    // allowed for many of these keys, while a key that is absent makes the line no record.
    json.erase(GetParam());
    const Journal::LineContents contents = Journal::ParseRecordLine(json.dump());
    EXPECT_EQ(contents.record, std::nullopt);
    EXPECT_EQ(contents.problem, "brak klucza \"" + GetParam() + "\"");
}

// The keys serve as test names as they are, which works because GoogleTest accepts letters, digits
// and underscores. A key added in a later format must not join this list, or the older records
// would no longer be read.
INSTANTIATE_TEST_SUITE_P(Journal, DocumentedKeyTest, ::testing::ValuesIn(DocumentedKeys),
                         [](const auto& info) { return info.param; });

TEST(RecordFormats, ARecordOfTheFirstFormatHasNoLaterKeys)
{
    // This record has values under the later keys, so erasing them really changes the line, and a
    // reader that needed one of them would fail.
    auto json = Json::parse(Journal::RecordLine(InterruptedUpgradeOnCom32()));
    for (const char* later : {"format", "blocks_sent", "block_count", "checks_overridden", "settings_read_back"})
        json.erase(later);
    json["outcome"] = "comm_error";
    const auto record = Journal::RecordFromLine(json.dump());
    ASSERT_TRUE(record) << json.dump();
    EXPECT_EQ(record->blocksSent, std::nullopt);
    EXPECT_EQ(record->blockCount, std::nullopt);
    // A missing flag reads as false, while the numbers and settings above and below come back as
    // nullopt. None of them is reported as a problem.
    EXPECT_FALSE(record->checksOverridden);
    EXPECT_EQ(record->settingsReadBack, std::nullopt);
    EXPECT_EQ(record->port, 32);
}

// A later minor format adds keys, also inside the settings: the fields known are read and
// checked against the bytes, the rest is left alone.
TEST(RecordFormats, ANewerMinorFormatIsReadWithoutTheKeysItAdded)
{
    auto json = Json::parse(Journal::RecordLine(FullRecord()));
    json["format"] = "1.7";
    json["operator_badge"] = "K-17";
    // Added inside the settings, because that is where the fields are checked against the bytes: a
    // key unknown there must neither fail this check nor be taken for a field.
    json["settings_read"]["checksum"] = 4711;
    json["settings_written"]["labels"] = Json::parse(R"({"t1": "opóźnienie", "more": [1, 2]})");
    json["card1_history"] = Json::array({"3f2a", "0000"});
    // The result equals the record without the additions, so unknown keys leave no trace in it.
    EXPECT_EQ(Journal::RecordFromLine(json.dump()), FullRecord()) << json.dump();
}

TEST(RecordFormats, ANewerMajorFormatIsNotReadButNamed)
{
    auto json = Json::parse(Journal::RecordLine(FullRecord()));
    json["format"] = "2.0";
    json.erase("time");  // what a key means or whether it is there is the new format's own
    // The major number has to be judged before the required keys are. Otherwise the missing time
    // would make this a damaged line and not a record of a newer format.
    const Journal::LineContents contents = Journal::ParseRecordLine(json.dump());
    EXPECT_EQ(contents.record, std::nullopt);
    EXPECT_EQ(contents.newerFormat, "2.0");
    // The id is still given, so that a record that cannot be read can at least be named.
    EXPECT_EQ(contents.id, FullRecord().id);
}

TEST(RecordFormats, FormatsAreTwoNumbers)
{
    EXPECT_EQ(Journal::FormatNamed("1.1"), (Journal::FormatVersion{1, 1}));
    // The parts are compared as numbers, 9 before 10; as text "2.10" would come before "2.9".
    EXPECT_LT(*Journal::FormatNamed("2.9"), *Journal::FormatNamed("2.10"));
    // Both parts must be there and consist of digits alone: a sign, a third part or a trailing
    // space makes it no format.
    for (const char* notAFormat : {"", "1", "1.", ".1", "1.1.1", "a.1", "1.-1", "-1.0", "1.1 "})
        EXPECT_EQ(Journal::FormatNamed(notAFormat), std::nullopt) << notAFormat;
}

TEST(JournalText, TakesWholeRecordsAndCountsTheRest)
{
    const std::string one = Journal::RecordLine(BareRecord("one"));
    const std::string two = Journal::RecordLine(BareRecord("two"));
    // The first record ends in CR LF, and the two blank lines after it, one of them with a CR,
    // count as nothing. The line of spaces is one byte over the limit, so it counts as overlong
    // and not as blank. The second record stands behind all the damage and must still be found,
    // and the text ends inside a record, with no line feed.
    const std::string text = one + "\r\n" + "\r\n" + "\n" + "not json\n" + "[1, 2]\n" + std::string(Journal::MaxLineBytes + 1, ' ') +
                             "\n" + two + "\n" + one.substr(0, 30);
    const Journal::JournalRead read = Journal::ParseJournal(text);
    EXPECT_EQ(read.records, (std::vector<Record>{BareRecord("one"), BareRecord("two")}));
    EXPECT_EQ(read.skipped, 4u);  // not json, the array, the overlong line, the torn end
    EXPECT_EQ(read.newer.count, 0u);
}

// An overlong line is skipped as a whole, even when it holds a record after its first bytes.
TEST(JournalText, AnOverlongLineIsNotReadOnFromItsMiddle)
{
    const std::string record = Journal::RecordLine(BareRecord("hidden"));
    // The spaces fill the limit exactly. A reader that cut the line there and took the rest for a
    // new line would find a whole record in it.
    const std::string text = std::string(Journal::MaxLineBytes, ' ') + record + "\n";
    const Journal::JournalRead read = Journal::ParseJournal(text);
    EXPECT_TRUE(read.records.empty());
    EXPECT_EQ(read.skipped, 1u);
}

// Records of a newer major format are whole, only not this program's: counted apart from
// damaged lines, with the span of their formats.
TEST(JournalText, CountsRecordsOfNewerFormatsApart)
{
    std::string text = JournalText({BareRecord("ours")});
    // The order is mixed on purpose of the span: the newest stands in the middle and the oldest
    // last, so taking the first or the last seen gives a wrong answer. Compared as text, "2.10"
    // would pass for the oldest.
    for (const char* format : {"2.10", "3.1", "2.9"}) {
        auto json = Json::parse(Journal::RecordLine(BareRecord(std::string("newer-") + format)));
        json["format"] = format;
        text += json.dump() + "\n";
    }
    text += "{\"format\": \"2.0\"\n";  // torn: not a record of any format
    const Journal::JournalRead read = Journal::ParseJournal(text);
    EXPECT_EQ(read.records, std::vector<Record>{BareRecord("ours")});
    // Only the torn line counts here. Its format can be made out, but without the closing brace it
    // is not JSON, so it does not raise the count of newer records.
    EXPECT_EQ(read.skipped, 1u);
    EXPECT_EQ(read.newer.count, 3u);
    EXPECT_EQ(read.newer.oldest, "2.9");
    EXPECT_EQ(read.newer.newest, "3.1");
}

}  // namespace
