// Settings profiles: what a file gives, the errors that name the key or the line, and the
// comparison with a lock's settings.

#include <gtest/gtest.h>

#include "Profile.h"
#include "SampleRecords.h"

namespace {

using Journal::SettingsProfile;

// What `kasetron-cli read --json` prints for a lock with the standard settings.
const std::string ReadJsonOutput =
    R"({"port": "COM3", "device": "/dev/pts/4", "version": "3.2", "firmware": 2, "device_word": 65, )"
    R"("door_sensor_open": false, "presence_nc": true, "t1": 40, "t1_readout": "= 4,0 sek", )"
    R"("t2": 60, "t2_readout": "= 10min 00sek", "t3": 18, "t3_readout": "= 3min 00sek", "n": 1, )"
    R"("card1": "11223344556677889900", "card2": "00000000000000000000", )"
    R"("settings_bytes": "02 28 3C 12 01 FF FF FF"})";

struct ProfileCase {
    std::string name;
    std::string text;
    std::optional<SettingsProfile> profile;  // the fields given, or nothing: an error
    std::string error;                       // a part of the error
};

// GoogleTest finds this by the argument's type and prints a failing case by its name; without it
// the struct would be shown as raw bytes.
void PrintTo(const ProfileCase& profileCase, std::ostream* out)
{
    *out << profileCase.name;
}

// All other fields stay as a new profile has them, so comparing a parsed profile with this one
// also shows that nothing but t1 was taken from the file.
SettingsProfile OnlyT1(long value)
{
    SettingsProfile profile;
    profile.t1 = value;
    return profile;
}

// ReadJsonOutput with one text replaced.
std::string ReadJsonWith(const std::string& from, const std::string& to)
{
    std::string text = ReadJsonOutput;
    // Only the first match is replaced, and the text to replace must occur in ReadJsonOutput: if
    // it does not, find gives npos and replace throws std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The bytes of settings_bytes in ReadJsonOutput, which agree with its fields: bit 0 of the first
// byte is the door sensor and bit 1 presence_nc, so 0x02 is false and true; then t1 is 0x28 = 40,
// t2 is 0x3C = 60, t3 is 0x12 = 18 and n is 1.
const LockSettings ReadJsonBytes = {0x02, 0x28, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};

class ProfileParseTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileParseTest, GivesTheFieldsOrNamesTheFault)
{
    const ProfileCase& profileCase = GetParam();
    const Journal::ProfileRead read = Journal::ParseProfile(profileCase.text);
    // An error case expects nullopt here, so a file with one bad field must not give a profile of
    // its good ones.
    EXPECT_EQ(read.profile, profileCase.profile);
    // A failing case needs some error text of its own, because an empty one is found in every
    // string and would let any message pass.
    if (profileCase.profile)
        EXPECT_EQ(read.error, "");
    else
        EXPECT_NE(read.error.find(profileCase.error), std::string::npos) << read.error;
}

INSTANTIATE_TEST_SUITE_P(
    Journal, ProfileParseTest,
    ::testing::Values(
        ProfileCase{"ReadJsonOutput", ReadJsonOutput, SettingsProfile{false, true, 40, 60, 18, 1, 0x0041, ReadJsonBytes}, ""},
        ProfileCase{"SomeFields", R"({"t1": 50, "door_sensor_open": true})",
                    SettingsProfile{true, {}, 50, {}, {}, {}, {}, {}}, ""},
        ProfileCase{"BytesAgreeWithTheFieldsGiven", R"({"t1": 40, "settings_bytes": "02 28 3c 12 07 00 00 00"})",
                    SettingsProfile{{}, {}, 40, {}, {}, {}, {}, LockSettings{0x02, 0x28, 0x3C, 0x12, 0x07, 0, 0, 0}}, ""},
        ProfileCase{"NullDeviceWordAndBytes", R"({"t1": 0, "device_word": null, "settings_bytes": null})", OnlyT1(0), ""},
        ProfileCase{"FieldEditedAndNotTheBytes", ReadJsonWith("\"t1\": 40", "\"t1\": 50"), std::nullopt,
                    "settings_bytes nie zgadza się z polem t1: w bajtach 40, w polu 50"},
        ProfileCase{"BytesEditedAndNotTheField", ReadJsonWith("02 28 3C 12 01", "02 28 3C 12 03"), std::nullopt,
                    "settings_bytes nie zgadza się z polem n: w bajtach 3, w polu 1"},
        ProfileCase{"FlagEditedAndNotTheBytes", ReadJsonWith("\"presence_nc\": true", "\"presence_nc\": false"),
                    std::nullopt, "settings_bytes nie zgadza się z polem presence_nc"},
        ProfileCase{"SevenBytes", R"({"t1": 40, "settings_bytes": "02 28 3C 12 01 FF FF"})", std::nullopt,
                    "settings_bytes: wymaga 8 bajtów szesnastkowo"},
        ProfileCase{"BytesNotHex", R"({"t1": 40, "settings_bytes": "02 28 3C 12 01 FF FF GG"})", std::nullopt,
                    "settings_bytes: wymaga 8 bajtów"},
        ProfileCase{"BytesAsNumber", R"({"t1": 40, "settings_bytes": 2})", std::nullopt, "settings_bytes: wymaga 8 bajtów"},
        ProfileCase{"DeviceWordAsText", R"({"t1": 40, "device_word": "0x0041"})", std::nullopt,
                    "device_word: wymaga liczby całkowitej 0..65535"},
        ProfileCase{"DeviceWordPast16Bits", R"({"t1": 40, "device_word": 65536})", std::nullopt, "device_word: wymaga"},
        ProfileCase{"DeviceWordNegative", R"({"t1": 40, "device_word": -1})", std::nullopt, "device_word: wymaga"},
        ProfileCase{"OnlyDeviceWordAndBytes", R"({"device_word": 65, "settings_bytes": "02 28 3C 12 01 FF FF FF"})",
                    std::nullopt, "nie podaje żadnego pola"},
        ProfileCase{"NullGivesNoValue", R"({"t1": 0, "n": null})", OnlyT1(0), ""},
        ProfileCase{"ByteOrderMark", "\xEF\xBB\xBF{\"t1\": 255}", OnlyT1(255), ""},
        ProfileCase{"UnknownKey", R"({"t1": 5, "t4": 5})", std::nullopt, "nieznany klucz \"t4\""},
        ProfileCase{"T1Above255", R"({"t1": 256})", std::nullopt, "t1: wymaga liczby całkowitej 0..255"},
        ProfileCase{"T3Negative", R"({"t3": -1})", std::nullopt, "t3: wymaga liczby całkowitej 0..255"},
        ProfileCase{"NZero", R"({"n": 0})", std::nullopt, "n: wymaga liczby całkowitej 1..3"},
        ProfileCase{"NFour", R"({"n": 4})", std::nullopt, "n: wymaga liczby całkowitej 1..3"},
        ProfileCase{"HugeNumber", R"({"t2": 18446744073709551615})", std::nullopt, "t2: wymaga liczby"},
        ProfileCase{"Fraction", R"({"t2": 40.5})", std::nullopt, "t2: wymaga liczby"},
        ProfileCase{"NumberAsText", R"({"t1": "40"})", std::nullopt, "t1: wymaga liczby"},
        ProfileCase{"FlagAsNumber", R"({"presence_nc": 1})", std::nullopt, "presence_nc: wymaga true lub false"},
        ProfileCase{"KeyTwice", R"({"t1": 5, "t1": 6})", std::nullopt, "klucz \"t1\" podany dwa razy"},
        ProfileCase{"MalformedOnLine3", "{\n  \"t1\": 5,\n  \"t2\" 6\n}", std::nullopt, "w wierszu 3"},
        ProfileCase{"CutShort", "{\n\"t1\": 5,\n", std::nullopt, "w wierszu 3"},
        ProfileCase{"Empty", "", std::nullopt, "w wierszu 1"},
        ProfileCase{"AnArray", "[1, 2]", std::nullopt, "nie jest obiektem"},
        ProfileCase{"NoSettingsField", R"({"port": "COM3", "version": "3.2"})", std::nullopt, "nie podaje żadnego pola"}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

TEST(ProfileFile, ReadsAFileAndRefusesWhatIsNoProfile)
{
    TempFolder folder;
    WriteText(folder.Path() / "profile.json", R"({"t1": 50})");
    EXPECT_EQ(Journal::ReadProfile(folder.Path() / "profile.json").profile, OnlyT1(50));
    // JSON allows spaces after the closing brace, so this is the same valid profile as above and
    // only its size, ten bytes over the limit, can be the reason to refuse it.
    WriteText(folder.Path() / "large.json", R"({"t1": 50})" + std::string(Journal::MaxProfileBytes, ' '));
    EXPECT_NE(Journal::ReadProfile(folder.Path() / "large.json").error.find("za duży"), std::string::npos);
    // A missing file, a folder and a device. /dev/zero never comes to an end, so a reader that
    // waits for the end of the file, or trusts a size asked for beforehand, would hang or run out
    // of memory here.
    for (const auto& notAProfile : {folder.Path() / "missing.json", folder.Path(), std::filesystem::path("/dev/zero")}) {
        const Journal::ProfileRead read = Journal::ReadProfile(notAProfile);
        EXPECT_FALSE(read.profile);
        EXPECT_NE(read.error.find(notAProfile.string()), std::string::npos) << read.error;
    }
}

// The lock the tests below start from, with the same values as ReadJsonBytes, so that the profile
// parsed from ReadJsonOutput has to match it.
const LockSettings Lock = {0x02, 0x28, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};

// A profile that read --json printed names the lock it was read from; one written by hand
// says nothing of its lock.
TEST(ProfileLock, AProfileNamesTheLockItWasReadFrom)
{
    // The profile is copied out because the ProfileRead it belongs to is a temporary that ends
    // with this statement.
    const SettingsProfile read = *Journal::ParseProfile(ReadJsonOutput).profile;
    EXPECT_EQ(read.deviceWord, 0x0041);
    EXPECT_FALSE(OnlyT1(5).deviceWord);
}

TEST(ProfileSettings, FieldsLeftOutKeepTheLocksValues)
{
    SettingsProfile profile;
    profile.doorSensorOpen = true;
    profile.t3 = 200;
    // The open door sets bit 0, which turns 0x02 into 0x03 and leaves presence_nc in bit 1 alone;
    // t3 = 200 is 0xC8 in the fourth byte. Everything else, the last three bytes included, comes
    // from the lock.
    EXPECT_EQ(Journal::SettingsFromProfile(Lock, profile), (LockSettings{0x03, 0x28, 0x3C, 0xC8, 0x01, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Journal::SettingsFromProfile(Lock, Journal::ProfileOf(Lock)), Lock);
}

TEST(ProfileCompare, ListsTheFieldsThatDiffer)
{
    // This profile also carries a device word and the raw bytes, and neither shows up as a
    // difference.
    EXPECT_TRUE(Journal::CompareSettings(Lock, *Journal::ParseProfile(ReadJsonOutput).profile).empty());
    SettingsProfile profile;
    profile.presenceNc = false;
    // The same as the lock's 0x28, so it must not be listed. The fields not set here are not
    // compared at all.
    profile.t1 = 40;
    profile.n = 3;
    const auto differences = Journal::CompareSettings(Lock, profile);
    // An assertion that stops the test, since the lines below index into the list. The differences
    // come in the order of the fields, presence_nc before n.
    ASSERT_EQ(differences.size(), 2u);
    EXPECT_EQ(differences[0].field, "presence_nc");
    EXPECT_EQ(differences[0].lockValue, "true");
    EXPECT_EQ(differences[0].fileValue, "false");
    EXPECT_EQ(differences[1].field, "n");
    EXPECT_EQ(differences[1].lockValue, "1");
    EXPECT_EQ(differences[1].fileValue, "3");
}

// The read-back check: what the lock holds after a write against what was sent, every field.
TEST(ProfileCompare, ComparesEveryFieldOfTwoSettings)
{
    LockSettings readBack = Lock;
    readBack[4] = 0x07;
    readBack[7] = 0x00;  // not a field
    // The lock's side comes first and the wanted settings second, as with a profile from a file;
    // swapped, lockValue and fileValue would change places in the report.
    const auto differences = Journal::CompareSettings(readBack, Journal::ProfileOf(Lock));
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(differences[0].field, "n");
    // 7 is outside the 1..3 a profile may ask for, yet it is shown as it stands, since the lock
    // may hold any byte.
    EXPECT_EQ(differences[0].lockValue, "7");
}

}  // namespace
