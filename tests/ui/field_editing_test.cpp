// The setting fields as the operator types into them, on the toolkit-free window: only what
// the lock can store stays, the caret stays where the operator left it, the read-outs follow.

#include <gtest/gtest.h>

#include "FakeWindow.h"
#include "Utf16.h"

namespace {

enum class Field { T1, T2, T3 };

struct TypingCase {
    const char* name;
    Field field;
    std::u16string typedBefore;  // typed into the empty field first
    int caretBefore;             // then the caret is put here
    std::u16string typed;        // keys, one by one
    std::u16string pasted;       // or one paste
    std::u16string text;
    int caret;
    std::u16string readout;
};

void PrintTo(const TypingCase& typing, std::ostream* out)
{
    *out << typing.name;
}

const TypingCase TypingCases[] = {
    {"FourZeroZeroKeepsForty", Field::T1, u"", 0, u"400", u"", u"40", 2, u"= 4,0 sek"},
    {"NineBeforeNinetyNineIsRemoved", Field::T3, u"99", 0, u"9", u"", u"99", 0, u"= 16min 30sek"},
    {"LetterIsRemovedCaretStays", Field::T2, u"12", 1, u"x", u"", u"12", 1, u"= 2min 00sek"},
    {"PolishLetterIsRemoved", Field::T2, u"12", 2, u"ą", u"", u"12", 2, u"= 2min 00sek"},
    {"PastedOneAToTwoLeavesTwelve", Field::T3, u"", 0, u"", u"1a2", u"12", 2, u"= 2min 00sek"},
    {"PastedThreeHundredLeavesThirty", Field::T1, u"", 0, u"", u"300", u"30", 2, u"= 3,0 sek"},
    {"TwoFiveFiveIsKept", Field::T1, u"", 0, u"255", u"", u"255", 3, u"= 25,5 sek"},
    {"TwoFiveSixLeavesTwentyFive", Field::T1, u"", 0, u"256", u"", u"25", 2, u"= 2,5 sek"},
    {"LeadingZerosAreKept", Field::T1, u"", 0, u"007", u"", u"007", 3, u"= 0,7 sek"},
    {"TwoFiftyFiveInLockout", Field::T2, u"", 0, u"255", u"", u"255", 3, u"= 42min 30sek"},
    {"DigitInsertedInTheMiddle", Field::T2, u"15", 1, u"2", u"", u"125", 2, u"= 20min 50sek"},
    {"PastedLetterInTheMiddle", Field::T3, u"15", 1, u"", u"ab", u"15", 1, u"= 2min 30sek"},
};

class FieldTyping : public ::testing::TestWithParam<TypingCase> {
protected:
    FakeEditBox& Edit(Field field) { return field == Field::T1 ? window.T1Edit : field == Field::T2 ? window.T2Edit : window.T3Edit; }
    FakeLabel& Readout(Field field) { return field == Field::T1 ? window.T1Lbl : field == Field::T2 ? window.T2Lbl : window.T3Lbl; }

    FakeWindow window;
};

TEST_P(FieldTyping, LeavesOnlyWhatTheLockStores)
{
    const TypingCase& typing = GetParam();
    FakeEditBox& edit = Edit(typing.field);
    edit.Type(typing.typedBefore);
    edit.PutCaret(typing.caretBefore);
    edit.Type(typing.typed);
    if (!typing.pasted.empty())
        edit.Paste(typing.pasted);
    EXPECT_EQ(Utf8(edit.Content), Utf8(typing.text));
    EXPECT_EQ(edit.SelectionStart, typing.caret);
    EXPECT_EQ(edit.SelectionLength, 0);
    EXPECT_EQ(Utf8(Readout(typing.field).Text), Utf8(typing.readout));
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldTyping, ::testing::ValuesIn(TypingCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FilterCase {
    const char* name;
    std::u16string text;
    int caret;
    std::u16string cleaned;
    int caretAfter;
};

void PrintTo(const FilterCase& filter, std::ostream* out)
{
    *out << filter.name;
}

class FilterDigitsTest : public ::testing::TestWithParam<FilterCase> {
protected:
    FakeWindow window;
};

TEST_P(FilterDigitsTest, CleansWorkTextAndMovesTheCaret)
{
    const FilterCase& filter = GetParam();
    window.Main.WorkText = filter.text;
    EXPECT_EQ(window.Main.FilterDigits(filter.caret), filter.caretAfter);
    EXPECT_EQ(Utf8(window.Main.WorkText), Utf8(filter.cleaned));
}

INSTANTIATE_TEST_SUITE_P(Table, FilterDigitsTest,
                         ::testing::Values(FilterCase{"Empty", u"", 0, u"", 0},
                                           FilterCase{"LetterBetweenDigits", u"1a2", 3, u"12", 2},
                                           FilterCase{"OnlyALetter", u"a", 1, u"", 0},
                                           FilterCase{"MinusSign", u"-5", 2, u"5", 1},
                                           FilterCase{"LetterAfterTheCaret", u"12a", 1, u"12", 0},  // every removal moves the caret
                                           FilterCase{"PolishLetter", u"ą7", 2, u"7", 1},
                                           FilterCase{"OverLimitLosesTheDigitBeforeTheCaret", u"999", 1, u"99", 0},
                                           FilterCase{"OverLimitAtTheEnd", u"300", 3, u"30", 2},
                                           FilterCase{"OverLimitWithTheCaretAtTheStart", u"300", 0, u"300", -1},
                                           FilterCase{"AtTheLimit", u"255", 3, u"255", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A value over 255 with nothing before the caret cannot lose the character before it; the
// text stays and the caret goes to the start. -1 is never passed on: Win32 reads it as "no
// caret at all".
TEST(FieldEditing, OverLimitWithTheCaretAtTheStartPutsTheCaretAtZero)
{
    FakeWindow window;
    window.T1Edit.Content = u"300";
    window.T1Edit.PutCaret(0);
    window.Main.T1EditChange();
    EXPECT_EQ(Utf8(window.T1Edit.Content), "300");
    EXPECT_EQ(window.T1Edit.CaretsSet, std::vector<int>{0});
    EXPECT_EQ(Utf8(window.T1Lbl.Text), "= 30,0 sek");
}

// This control set raises a change for any text set, the same one too; the behaviour itself
// keeps the rule that the same text runs no handler, so a read-out keeps what it showed.
TEST(FieldEditing, SettingTheSameTextRunsNoHandler)
{
    FakeWindow window;
    window.Main.Settings = StandardSettings;
    window.Main.ShowSettings();
    EXPECT_EQ(Utf8(window.T1Lbl.Text), "= 4,0 sek");
    window.T1Lbl.Text = u"untouched";
    const int changes = window.T1Edit.Changes;
    window.Main.ShowSettings();
    EXPECT_EQ(window.T1Edit.Changes, changes);
    EXPECT_EQ(Utf8(window.T1Lbl.Text), "untouched");
}

TEST(FieldEditing, ReadoutsStayEmptyUntilAFieldChanges)
{
    FakeWindow window;
    for (const FakeLabel* readout : {&window.T1Lbl, &window.T2Lbl, &window.T3Lbl})
        EXPECT_TRUE(readout->Text.empty());
    window.T2Edit.Type(u"5");
    EXPECT_EQ(Utf8(window.T2Lbl.Text), "= 0min 50sek");
    window.T2Edit.SetText(u"");
    EXPECT_EQ(Utf8(window.T2Lbl.Text), "= 0min 00sek");
}

struct MachinesCase {
    const char* name;
    std::u16string typed;
    std::u16string text;
};

void PrintTo(const MachinesCase& machines, std::ostream* out)
{
    *out << machines.name;
}

class MachinesField : public ::testing::TestWithParam<MachinesCase> {};

TEST_P(MachinesField, TakesOneToThreeOrNothing)
{
    FakeWindow window;
    window.NEdit.Type(GetParam().typed);
    EXPECT_EQ(Utf8(window.NEdit.Content), Utf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Keys, MachinesField,
                         ::testing::Values(MachinesCase{"Zero", u"0", u""}, MachinesCase{"One", u"1", u"1"},
                                           MachinesCase{"Two", u"2", u"2"}, MachinesCase{"Three", u"3", u"3"},
                                           MachinesCase{"Four", u"4", u""}, MachinesCase{"Nine", u"9", u""},
                                           MachinesCase{"Letter", u"a", u""}, MachinesCase{"Minus", u"-", u""},
                                           MachinesCase{"TwoThenFour", u"24", u"2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The field's limit of one character is for typing: a record with N = 10, 20 or 200 shows
// the whole number, which the field's own rule then empties, so a write sends N = 0 rather
// than a first digit the lock never held.
class MachinesFromTheLock : public ::testing::TestWithParam<int> {};

TEST_P(MachinesFromTheLock, OutsideOneToThreeLeavesTheFieldEmpty)
{
    FakeWindow window;
    window.NEdit.Type(u"2");
    window.Main.Settings = StandardSettings;
    window.Main.Settings[NByte] = static_cast<std::uint8_t>(GetParam());
    window.Main.ShowSettings();
    EXPECT_EQ(Utf8(window.NEdit.Content), "");
    window.Main.ReadSettingsFromForm();
    EXPECT_EQ(window.Main.Settings[NByte], 0);
}

INSTANTIATE_TEST_SUITE_P(Values, MachinesFromTheLock, ::testing::Values(0, 4, 7, 10, 20, 200, 255),
                         ::testing::PrintToStringParamName());

}  // namespace
