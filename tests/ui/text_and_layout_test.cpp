// The window's UTF-16 texts and its one layout table, which both front ends build from.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string_view>

#include "ImageFiles.h"
#include "Layout.h"
#include "Utf16.h"

namespace {

struct TextCase {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const TextCase& text, std::ostream* out)
{
    *out << text.name;
}

std::string NameOf(const ::testing::TestParamInfo<TextCase>& info)
{
    return info.param.name;
}

class Utf16Test : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf16Test, ConvertsBothWays)
{
    EXPECT_EQ(Utf16(GetParam().utf8), GetParam().utf16);
    EXPECT_EQ(Utf8(GetParam().utf16), GetParam().utf8);
}

// The first and last code point of each sequence length, and around the surrogates.
INSTANTIATE_TEST_SUITE_P(Texts, Utf16Test,
                         ::testing::Values(TextCase{"Empty", "", u""}, TextCase{"Ascii", "= 4,0 sek", u"= 4,0 sek"},
                                           TextCase{"Message", "Błąd komunikacji z Zamkiem.", u"Błąd komunikacji z Zamkiem."},
                                           TextCase{"PolishLetters", "zażółć gęślą jaźń ŻÓŁĆ", u"zażółć gęślą jaźń ŻÓŁĆ"},
                                           TextCase{"EuroAndPadlock", "€ \xF0\x9F\x94\x92", u"€ \U0001F512"},
                                           TextCase{"TwoBytesFirst", "\xC2\x80", u"\u0080"},
                                           TextCase{"TwoBytesLast", "\xDF\xBF", u"\u07FF"},
                                           TextCase{"ThreeBytesFirst", "\xE0\xA0\x80", u"\u0800"},
                                           TextCase{"BelowTheSurrogates", "\xED\x9F\xBF", u"\uD7FF"},
                                           TextCase{"AboveTheSurrogates", "\xEE\x80\x80", u"\uE000"},
                                           TextCase{"ThreeBytesLast", "\xEF\xBF\xBF", u"\uFFFF"},
                                           TextCase{"FourBytesFirst", "\xF0\x90\x80\x80", u"\U00010000"},
                                           TextCase{"FourBytesLast", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"}),
                         NameOf);

// What is not well-formed UTF-8 becomes U+FFFD, one for each longest start of a sequence
// that could still have been one, or for each byte that starts none, and never a NUL, a
// surrogate or a value above U+10FFFF. Decoding goes on after it.
class MalformedUtf8 : public ::testing::TestWithParam<TextCase> {};

TEST_P(MalformedUtf8, BecomesReplacementCharacters)
{
    EXPECT_EQ(Utf16(GetParam().utf8), GetParam().utf16);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MalformedUtf8,
    ::testing::Values(TextCase{"CutAtTheEnd", "a\xC5", u"a\uFFFD"},
                      TextCase{"CutBeforeALetter", "\xC5z", u"\uFFFDz"},
                      TextCase{"CutThreeBytes", "\xE2\x82z", u"\uFFFDz"},
                      TextCase{"LoneContinuation", "\x80z", u"\uFFFDz"},
                      TextCase{"OverlongNul", "a\xC0\x80" "b", u"a\uFFFD\uFFFDb"},
                      TextCase{"OverlongTwoBytes", "\xC1\xBF", u"\uFFFD\uFFFD"},
                      TextCase{"OverlongThreeBytes", "\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},
                      TextCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      TextCase{"FirstSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      TextCase{"LastSurrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
                      TextCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      TextCase{"LeadF5", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      TextCase{"LeadFF", "\xFFz", u"\uFFFDz"}),
    NameOf);

// A sequence cut by the end of a view is cut, whatever bytes follow the view in memory.
TEST(Utf16, ASequenceCutByTheEndOfTheViewIsAReplacementCharacter)
{
    const std::string_view whole = "\xC4\x85";
    EXPECT_EQ(Utf16(whole), u"ą");
    EXPECT_EQ(Utf16(whole.substr(0, 1)), u"\uFFFD");
}

TEST(Utf16, LoneSurrogatesBecomeReplacementCharactersInUtf8)
{
    EXPECT_EQ(Utf8(u"\xD800z"), "\xEF\xBF\xBDz");
    EXPECT_EQ(Utf8(u"z\xDC00"), "z\xEF\xBF\xBD");
}

// A build that carries the stand-in says so before any lock is found; any other keeps the
// caption alone.
TEST(WindowTitle, SaysWhenTheImageIsTheStandIn)
{
    EXPECT_EQ(Utf8(WindowTitle(StandInImage())), "Kasetron 3.2 (zastępczy obraz firmware – tylko do testów)");
    EXPECT_EQ(Utf8(WindowTitle(AnotherImage())), "Kasetron 3.2");
}

TEST(MainLayout, GroupBoxesComeBeforeTheirControlsAndHoldThem)
{
    std::vector<std::string_view> seen;
    for (const ControlLayout& control : MainLayout) {
        if (!control.parent.empty()) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), control.parent), seen.end()) << control.name;
            const ControlLayout& box = LayoutOf(control.parent);
            EXPECT_EQ(box.kind, ControlKind::GroupBox);
            EXPECT_LE(control.left + control.width, box.width) << control.name;
            EXPECT_LE(control.top + control.height, box.height) << control.name;
        } else {
            EXPECT_LE(control.left + control.width, ClientWidth) << control.name;
            EXPECT_LE(control.top + control.height, ClientHeight) << control.name;
        }
        seen.push_back(control.name);
    }
    EXPECT_THROW(LayoutOf("Nothing"), std::out_of_range);
}

TEST(MainLayout, TabWalksTheControlsInTheDesignedOrder)
{
    std::vector<std::string_view> walked;
    for (const ControlLayout* control : TabChain())
        walked.push_back(control->name);
    EXPECT_EQ(walked, (std::vector<std::string_view>{"DefBtn", "CBx1", "CBx2", "T1Edit", "T2Edit", "T3Edit", "NEdit",
                                                     "K1Edit", "K2Edit", "ZezwBtn", "WrBtn", "RdBtn"}));
}

// Every field a screen reader reaches is named by the caption beside it, and no two alike;
// a read-out that describes a field sits to its right on the same row.
TEST(MainLayout, EveryFieldIsNamedByTheCaptionBesideIt)
{
    std::set<std::u16string_view> names;
    for (const ControlLayout& control : MainLayout) {
        if (control.kind != ControlKind::EditBox && control.kind != ControlKind::CheckBox)
            continue;
        const std::u16string_view name = AccessibleNameOf(control.name);
        EXPECT_FALSE(name.empty()) << control.name;
        EXPECT_TRUE(names.insert(name).second) << control.name;
    }
    for (const ControlAccessibility& entry : AccessibleControls) {
        const ControlLayout& field = LayoutOf(entry.control);
        const auto besideOnTheRow = [&field](std::string_view labelName, bool onTheLeft) {
            const ControlLayout& label = LayoutOf(labelName);
            EXPECT_EQ(label.kind, ControlKind::Label) << labelName;
            EXPECT_EQ(label.parent, field.parent) << labelName;
            EXPECT_LT(label.top, field.top + field.height) << labelName;
            EXPECT_GT(label.top + label.height, field.top) << labelName;
            EXPECT_EQ(label.left < field.left, onTheLeft) << labelName;
        };
        if (!entry.nameLabel.empty())
            besideOnTheRow(entry.nameLabel, true);
        if (!entry.descriptionLabel.empty())
            besideOnTheRow(entry.descriptionLabel, false);
    }
    EXPECT_EQ(AccessibleNameOf("T1Edit"), u"Impuls otwarcia rygla (x0.1s):");
    EXPECT_EQ(AccessibleNameOf("CBx2"), u"Rozwierny czujnik obecności");
    EXPECT_THROW(AccessibleNameOf("WrBtn"), std::out_of_range);
}

}  // namespace
