// The window's UTF-16 texts and its one layout table, which both front ends build from.

#include <gtest/gtest.h>

#include "Layout.h"
#include "Utf16.h"

namespace {

struct TextCase {
    std::string utf8;
    std::u16string utf16;
};

class Utf16Test : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf16Test, ConvertsBothWays)
{
    EXPECT_EQ(Utf16(GetParam().utf8), GetParam().utf16);
    EXPECT_EQ(Utf8(GetParam().utf16), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf16Test,
                         ::testing::Values(TextCase{"", u""}, TextCase{"= 4,0 sek", u"= 4,0 sek"},
                                           TextCase{"Błąd komunikacji z Zamkiem.", u"Błąd komunikacji z Zamkiem."},
                                           TextCase{"zażółć gęślą jaźń ŻÓŁĆ", u"zażółć gęślą jaźń ŻÓŁĆ"},
                                           TextCase{"€ \xF0\x9F\x94\x92", u"€ \U0001F512"}));

TEST(Utf16, BrokenSequencesBecomeReplacementCharacters)
{
    EXPECT_EQ(Utf16("a\xC5"), u"a\uFFFD");
    EXPECT_EQ(Utf16("\x80z"), u"\uFFFDz");
    EXPECT_EQ(Utf16("\xC5z"), u"\uFFFDz");
    EXPECT_EQ(Utf8(u"\xD800z"), "\xEF\xBF\xBDz");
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

}  // namespace
