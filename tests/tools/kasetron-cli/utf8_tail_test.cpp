// A piece of UTF-8 handed on must not end inside a character: how much of a text's end waits
// for the rest.

#include <gtest/gtest.h>

#include <string>

#include "Utf8Tail.h"

namespace {

struct TailCase {
    const char* name;
    // Built from a C literal, so it would end at the first zero byte.
    std::string text;
    // Bytes at the end that belong to an unfinished character; 0 when nothing is left to complete.
    std::size_t waiting;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of TailCase;
// without it a failure would dump the row's raw bytes.
void PrintTo(const TailCase& row, std::ostream* out)
{
    *out << row.name;
}

class Utf8TailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(Utf8TailTest, HoldsBackOnlyACharacterStillToBeCompleted)
{
    EXPECT_EQ(IncompleteUtf8Tail(GetParam().text), GetParam().waiting);
}

// F0 announces four bytes: with three present, 3 wait; with 92 added, 0. The 80s after "a" have no
// lead byte, so 0. Row names become test names: unique, letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8TailTest,
    ::testing::Values(TailCase{"Empty", "", 0},
                      TailCase{"Ascii", "Upgrade 3/14\n", 0},
                      TailCase{"WholeTwoByteLetter", "zaj\xC4\x99", 0},
                      TailCase{"TwoByteLetterCut", "zaj\xC4", 1},
                      TailCase{"LoneLeadByte", "\xC4", 1},
                      TailCase{"WholeThreeBytes", "\xE2\x80\xA6", 0},
                      TailCase{"ThreeBytesCutAfterOne", "a\xE2", 1},
                      TailCase{"ThreeBytesCutAfterTwo", "a\xE2\x80", 2},
                      TailCase{"WholeFourBytes", "\xF0\x9F\x94\x92", 0},
                      TailCase{"FourBytesCutAfterThree", "\xF0\x9F\x94", 3},
                      TailCase{"StrayContinuationBytes", "a\x80\x80\x80", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
