// The rules between the lock's records and the texts of the window and the command line.

#include <gtest/gtest.h>

#include <climits>

#include "RecordTexts.h"
#include "Texts.h"

namespace {

// Runs the conversions between typed texts, settings records and readout texts through tables of
// cases, with no lock or port involved. Each table row carries an input and its expected results,
// and a parameterized test checks one row at a time. In this first table one text feeds two
// conversions: value is the number read from it, and settingsByte is the low eight bits of that
// number, so "300" gives 300 and 300 - 256 = 44.
struct DecimalCase {
    const char* name;
    std::string text;
    long value;
    std::uint8_t settingsByte;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the row type's
// namespace; a failing row then prints its name.
void PrintTo(const DecimalCase& row, std::ostream* out)
{
    *out << row.name;
}

class DecimalValueTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalValueTest, ReadsLikeTheWindow)
{
    EXPECT_EQ(DecimalValue(GetParam().text), GetParam().value);
    EXPECT_EQ(SettingsByte(GetParam().text), GetParam().settingsByte);
}

// Reading stops at the first character that cannot continue the number, and with no digits the
// result is 0. Out-of-range texts clamp to LONG_MAX or LONG_MIN, whose low bytes are 0xFF and
// 0x00. The row names become test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(RecordTexts, DecimalValueTest,
                         ::testing::Values(DecimalCase{"Empty", "", 0, 0}, DecimalCase{"Plain", "40", 40, 40},
                                           DecimalCase{"LeadingWhitespace", "  \t42", 42, 42},
                                           DecimalCase{"PlusSign", "+7", 7, 7},
                                           DecimalCase{"MinusOne", "-1", -1, 255},
                                           DecimalCase{"DigitsThenLetters", "12ab3", 12, 12},
                                           DecimalCase{"Letters", "abc", 0, 0},
                                           DecimalCase{"SignThenSpace", "- 3", 0, 0},
                                           DecimalCase{"LeadingZeros", "007", 7, 7},
                                           DecimalCase{"Over255", "300", 300, 44},
                                           DecimalCase{"Exactly256", "256", 256, 0},
                                           // Too long for a long: the nearest value a long holds.
                                           DecimalCase{"LongMax", "9223372036854775807", LONG_MAX, 0xFF},
                                           DecimalCase{"OnePastLongMax", "9223372036854775808", LONG_MAX, 0xFF},
                                           DecimalCase{"FarPastLongMax", "99999999999999999999999", LONG_MAX, 0xFF},
                                           DecimalCase{"LongMin", "-9223372036854775808", LONG_MIN, 0x00},
                                           DecimalCase{"FarBelowLongMin", "-99999999999999999999999", LONG_MIN, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first option is bit 0 and the second bit 1, so both together give 1 + 2 = 3.
TEST(RecordTexts, FlagsFromTheSensorOptions)
{
    EXPECT_EQ(FlagsFrom(false, false), 0);
    EXPECT_EQ(FlagsFrom(true, false), 1);
    EXPECT_EQ(FlagsFrom(false, true), 2);
    EXPECT_EQ(FlagsFrom(true, true), 3);
}

TEST(RecordTexts, RecordFromTheFormFillsFieldsInOrderAndLeavesTheTailFF)
{
    EXPECT_EQ(SettingsFromForm({false, false, "40", "60", "18", "1"}), StandardSettings);
    // The 0xFF in byte 1 is the typed "255", while the last three are the fixed tail; the empty
    // last text becomes 0x00.
    EXPECT_EQ(SettingsFromForm({true, true, "255", "0", "7", ""}),
              (LockSettings{0x03, 0xFF, 0x00, 0x07, 0x00, 0xFF, 0xFF, 0xFF}));
}

// One round trip: a record read, the form it gives and the record that form gives back.
// writtenBack differs from read where the form cannot hold a value: a fifth byte of 0x04 shows as
// "" and returns as 0x00.
struct ShownCase {
    const char* name;
    LockSettings read;
    SettingsForm shown;
    LockSettings writtenBack;
};

void PrintTo(const ShownCase& row, std::ostream* out)
{
    *out << row.name;
}

class FormFromSettingsTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(FormFromSettingsTest, ShowsWhatTheWindowShowsAndWritesBackCleanly)
{
    const SettingsForm shown = FormFromSettings(GetParam().read);
    const SettingsForm& expected = GetParam().shown;
    EXPECT_EQ(shown.doorSensorOpen, expected.doorSensorOpen);
    EXPECT_EQ(shown.presenceNc, expected.presenceNc);
    EXPECT_EQ(shown.t1, expected.t1);
    EXPECT_EQ(shown.t2, expected.t2);
    EXPECT_EQ(shown.t3, expected.t3);
    EXPECT_EQ(shown.n, expected.n);
    // Converts back the form just produced, not the expected one, so the two conversions are
    // tested as a chain.
    EXPECT_EQ(SettingsFromForm(shown), GetParam().writtenBack);
}

INSTANTIATE_TEST_SUITE_P(
    RecordTexts, FormFromSettingsTest,
    ::testing::Values(
        ShownCase{"DoorSensorOpenTwoMachines", {0x01, 0x1E, 0x06, 0x0C, 0x02, 0xFF, 0xFF, 0xFF},
                  {true, false, "30", "6", "12", "2"}, {0x01, 0x1E, 0x06, 0x0C, 0x02, 0xFF, 0xFF, 0xFF}},
        // Every flag bit set: both options on, written back as 3; bytes 5–7 never go back as read.
        ShownCase{"EveryFlagBitSet", {0xFF, 0x00, 0xFF, 0x01, 0x03, 0x12, 0x34, 0x56},
                  {true, true, "0", "255", "1", "3"}, {0x03, 0x00, 0xFF, 0x01, 0x03, 0xFF, 0xFF, 0xFF}},
        // N outside 1…3 leaves the field empty, and an empty field writes 0.
        ShownCase{"NoMachines", {0x02, 0x28, 0x3C, 0x12, 0x00, 0xFF, 0xFF, 0xFF},
                  {false, true, "40", "60", "18", ""}, {0x02, 0x28, 0x3C, 0x12, 0x00, 0xFF, 0xFF, 0xFF}},
        ShownCase{"FourMachines", {0x00, 0x28, 0x3C, 0x12, 0x04, 0x00, 0x00, 0x00},
                  {false, false, "40", "60", "18", ""}, {0x00, 0x28, 0x3C, 0x12, 0x00, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordTexts, MachinesAcceptedOnlyOneToThree)
{
    // -1 and 255 are separate cases because the text "-1" has the value -1 but the settings byte
    // 255; both must be refused.
    for (long value : {-1L, 0L, 4L, 255L})
        EXPECT_FALSE(MachinesAccepted(value)) << value;
    for (long value : {1L, 2L, 3L})
        EXPECT_TRUE(MachinesAccepted(value)) << value;
}

TEST(RecordTexts, CardToHexIsTwentyCapitalDigits)
{
    EXPECT_EQ(CardToHex({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "00010203040506070809");
    CardRecord ab;
    ab.fill(0xAB);
    EXPECT_EQ(CardToHex(ab), "ABABABABABABABABABAB");
    // 0xF0 and 0x0F would expose swapped digits or a dropped leading zero.
    EXPECT_EQ(CardToHex({0xF0, 0x0F, 0x9A, 0, 0, 0, 0, 0, 0, 0xFF}), "F00F9A000000000000FF");
}

// The same value is read in two units: tenths of a second for t1 and tens of seconds for lockout.
// So 7 gives 0,7 sek and 70 seconds, shown as 1min 10sek.
struct ReadoutCase {
    long value;
    std::string t1;
    std::string lockout;
};

void PrintTo(const ReadoutCase& row, std::ostream* out)
{
    *out << row.value;
}

class ReadoutTest : public ::testing::TestWithParam<ReadoutCase> {};

TEST_P(ReadoutTest, FormatsTheUnits)
{
    EXPECT_EQ(T1Readout(GetParam().value), GetParam().t1);
    EXPECT_EQ(LockoutReadout(GetParam().value), GetParam().lockout);
}

// Test names are built from the value, so values must be unique and not negative, as a minus sign
// is not allowed in a name.
INSTANTIATE_TEST_SUITE_P(RecordTexts, ReadoutTest,
                         ::testing::Values(ReadoutCase{0, "= 0,0 sek", "= 0min 00sek"},
                                           ReadoutCase{7, "= 0,7 sek", "= 1min 10sek"},
                                           ReadoutCase{40, "= 4,0 sek", "= 6min 40sek"},
                                           ReadoutCase{60, "= 6,0 sek", "= 10min 00sek"},
                                           ReadoutCase{255, "= 25,5 sek", "= 42min 30sek"}),
                         [](const auto& info) { return "Value" + std::to_string(info.param.value); });

TEST(RecordTexts, ByteAndVersionTexts)
{
    EXPECT_EQ(ByteText(0), "0");
    EXPECT_EQ(ByteText(7), "7");
    EXPECT_EQ(ByteText(255), "255");
    // The number follows a fixed "3." in plain decimal, up to 65535, the largest 16-bit value.
    EXPECT_EQ(VersionText(2), "3.2");
    EXPECT_EQ(VersionText(65535), "3.65535");
}

}  // namespace
