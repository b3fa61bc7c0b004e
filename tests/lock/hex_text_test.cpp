// Hex texts of bytes, as the trace, the command line and the tests write and read them.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "HexText.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ParseCase {
    const char* name;
    std::string_view text;
    std::optional<Bytes> bytes;
};

void PrintTo(const ParseCase& row, std::ostream* out)
{
    *out << row.name;
}

class ParseHexTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHexTest, ReadsPairsOfDigitsBetweenSpaces)
{
    EXPECT_EQ(ParseHexBytes(GetParam().text), GetParam().bytes) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    HexText, ParseHexTest,
    ::testing::Values(ParseCase{"SpacedPairs", "00 05 4D B2 A5", Bytes{0x00, 0x05, 0x4D, 0xB2, 0xA5}},
                      ParseCase{"LowerCaseTabAndNewline", "ab\tCd\n", Bytes{0xAB, 0xCD}},
                      ParseCase{"PairsWithoutSpaces", "0005", Bytes{0x00, 0x05}},
                      ParseCase{"Empty", "", Bytes{}},
                      ParseCase{"OnlySpaces", "   ", Bytes{}},
                      ParseCase{"OneDigit", "0", std::nullopt},
                      ParseCase{"OddDigitAtTheEnd", "00 0", std::nullopt},
                      ParseCase{"PairSplitBySpace", "0 0", std::nullopt},
                      ParseCase{"NotAHexDigit", "0G", std::nullopt},
                      ParseCase{"Sign", "-1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A slice of a longer text ends where the slice does: the digit after it is not read.
TEST(HexText, AnOddDigitAtTheEndOfASliceIsAnError)
{
    const std::string_view whole = "0A1B";
    EXPECT_EQ(ParseHexBytes(whole.substr(0, 3)), std::nullopt);
    EXPECT_EQ(ParseHexBytes(whole.substr(0, 2)), (Bytes{0x0A}));
}

TEST(HexText, WritesCapitalPairsWithSpaces)
{
    EXPECT_EQ(HexBytes(Bytes{0x00, 0x05, 0x4D, 0xB2, 0xA5}), "00 05 4D B2 A5");
    EXPECT_EQ(HexBytes(Bytes{}), "");
}

}  // namespace
