// The command line's JSON: whatever bytes a text from the system holds, the output is valid
// JSON in ASCII alone, and it reads back as the text meant, with U+FFFD where bytes were not
// UTF-8.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "CliOutcome.h"
#include "Json.h"
#include "LockFixture.h"

namespace {

struct JsonTextCase {
    const char* name;
    std::string text;     // as it came from the system
    std::string written;  // between the quotes of the JSON string
    std::string readBack; // the UTF-8 a JSON reader gets
};

void PrintTo(const JsonTextCase& row, std::ostream* out)
{
    *out << row.name;
}

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class JsonTextTest : public ::testing::TestWithParam<JsonTextCase> {};

TEST_P(JsonTextTest, IsWrittenInAsciiAndReadsBackAsMeant)
{
    const JsonTextCase& row = GetParam();
    JsonObject object;
    object.Text("name", row.text).Number("n", -7).Flag("ok", true).Null("none");
    const std::string json = object.Str();

    EXPECT_EQ(json, "{\"name\": \"" + row.written + "\", \"n\": -7, \"ok\": true, \"none\": null}");
    EXPECT_TRUE(IsAscii(json)) << json;
    const nlohmann::json parsed = nlohmann::json::parse(JsonArray({object, object}));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[1]["name"].get<std::string>(), row.readBack);
}

const std::string Replacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonTextTest,
    ::testing::Values(
        JsonTextCase{"Plain", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        JsonTextCase{"QuotesBackslashesAndControls", "a\"b\\c\td\x01", "a\\\"b\\\\c\\td\\u0001", "a\"b\\c\td\x01"},
        JsonTextCase{"PolishLetters", "Zamek zaj\xC4\x99ty", "Zamek zaj\\u0119ty", "Zamek zaj\xC4\x99ty"},
        JsonTextCase{"BeyondTheBasicPlane", "\xF0\x9F\x94\x92", "\\ud83d\\udd12", "\xF0\x9F\x94\x92"},
        JsonTextCase{"Latin1Byte", "/dev/serial/by-id/usb-Gr\xFCn", "/dev/serial/by-id/usb-Gr\\ufffdn",
                     "/dev/serial/by-id/usb-Gr" + Replacement + "n"},
        JsonTextCase{"StrayContinuationByte", "tty\x80S", "tty\\ufffdS", "tty" + Replacement + "S"},
        JsonTextCase{"SequenceCutAtTheEnd", "ab\xC4", "ab\\ufffd", "ab" + Replacement}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonArray, IsTheObjectsInOrder)
{
    JsonObject first;
    first.Text("port", "COM1");
    JsonObject second;
    second.Null("port");
    EXPECT_EQ(JsonArray({}), "[]");
    EXPECT_EQ(JsonArray({first, second}), "[{\"port\": \"COM1\"}, {\"port\": null}]");
}

// A device path is bytes, UTF-8 or not: one in Latin-1 still gives valid JSON, in ASCII.
TEST(JsonOfTheCommandLine, NamesADevicePathThatIsNotUtf8)
{
    const std::string name = "kasetron-Gr\xFCn-" + std::to_string(getpid());
    const std::filesystem::path link = std::filesystem::temp_directory_path() / name;
    VirtualLockOptions options;
    options.symlinkPath = link.string();
    VirtualLock lock(options);
    ASSERT_TRUE(lock.Start());
    const PortMapping mapping({{3, link.string()}});

    const CliOutcome outcome = RunCommandLine({"--json", "identify"});

    ASSERT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    EXPECT_TRUE(IsAscii(outcome.out)) << outcome.out;
    const nlohmann::json parsed = nlohmann::json::parse(outcome.out);
    const std::string readable = std::filesystem::temp_directory_path() / ("kasetron-Gr" + Replacement + "n-" + std::to_string(getpid()));
    EXPECT_EQ(parsed["device"].get<std::string>(), readable);
    EXPECT_EQ(parsed["version"].get<std::string>(), "3.2");
}

}  // namespace
