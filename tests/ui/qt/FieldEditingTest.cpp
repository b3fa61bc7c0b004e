// The setting fields as the operator types into them: only what the lock can store stays,
// the caret stays where the operator left it, and the read-outs follow.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>

#include "MachinesKeys.h"
#include "WindowTesting.h"

namespace {

enum class Field { T1, T2, T3 };

// One editing case: the field's text before, where the caret stands, what the operator
// types or pastes, and what the field and its read-out show afterwards.
struct TypingCase {
    const char* name;
    Field field;
    const char* typedBefore;  // typed into the empty field first
    int caretBefore;          // then the caret is put here
    const char* typed;        // keys, one by one
    const char* pasted;       // or one paste
    const char* text;
    int caret;
    const char* readout;
};

void PrintTo(const TypingCase& typing, std::ostream* out)
{
    *out << typing.name;
}

const TypingCase TypingCases[] = {
    {"FourZeroZeroKeepsForty", Field::T1, "", 0, "400", "", "40", 2, "= 4,0 sek"},
    {"NineBeforeNinetyNineIsRemoved", Field::T3, "99", 0, "9", "", "99", 0, "= 16min 30sek"},
    {"LetterIsRemovedCaretStays", Field::T2, "12", 1, "x", "", "12", 1, "= 2min 00sek"},
    {"PastedOneAToTwoLeavesTwelve", Field::T3, "", 0, "", "1a2", "12", 2, "= 2min 00sek"},
    {"PastedThreeHundredLeavesThirty", Field::T1, "", 0, "", "300", "30", 2, "= 3,0 sek"},
    {"TwoFiveFiveIsKept", Field::T1, "", 0, "255", "", "255", 3, "= 25,5 sek"},
    {"TwoFiveSixLeavesTwentyFive", Field::T1, "", 0, "256", "", "25", 2, "= 2,5 sek"},
    {"LeadingZerosAreKept", Field::T1, "", 0, "007", "", "007", 3, "= 0,7 sek"},
    {"TwoFiftyFiveInLockout", Field::T2, "", 0, "255", "", "255", 3, "= 42min 30sek"},
    {"DigitInsertedInTheMiddle", Field::T2, "15", 1, "2", "", "125", 2, "= 20min 50sek"},
    {"PastedLetterInTheMiddle", Field::T3, "15", 1, "", "ab", "15", 1, "= 2min 30sek"},
};

class FieldTyping : public ::testing::TestWithParam<TypingCase> {
protected:
    void SetUp() override { ASSERT_TRUE(ShowAndActivate(window)); }

    QLineEdit* Edit(Field field) const
    {
        return field == Field::T1 ? window.T1Edit : field == Field::T2 ? window.T2Edit : window.T3Edit;
    }
    QLabel* Readout(Field field) const
    {
        return field == Field::T1 ? window.T1Lbl : field == Field::T2 ? window.T2Lbl : window.T3Lbl;
    }

    RecordingWin window;
};

TEST_P(FieldTyping, LeavesOnlyWhatTheLockStores)
{
    const TypingCase& typing = GetParam();
    QLineEdit* edit = Edit(typing.field);
    edit->setFocus();
    QTest::keyClicks(edit, typing.typedBefore);
    edit->setCursorPosition(typing.caretBefore);
    QTest::keyClicks(edit, typing.typed);
    if (*typing.pasted != '\0') {
        QApplication::clipboard()->setText(typing.pasted);
        QTest::keySequence(edit, QKeySequence::Paste);
    }
    EXPECT_EQ(edit->text(), typing.text);
    EXPECT_EQ(edit->cursorPosition(), typing.caret);
    EXPECT_FALSE(edit->hasSelectedText());
    EXPECT_EQ(Readout(typing.field)->text(), typing.readout);
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldTyping, ::testing::ValuesIn(TypingCases),
                         [](const auto& info) { return std::string(info.param.name); });

class FieldEditing : public ::testing::Test {
protected:
    RecordingWin window;
};

// The handler's own setText raises the change event once more, nested, with the cleaned
// text; that run removes nothing and raises no third event. A listener connected after the
// window's handler hears the nested event first.
TEST_F(FieldEditing, RemovalRaisesOneNestedChange)
{
    QTest::keyClicks(window.T1Edit, "40");
    QSignalSpy changes(window.T1Edit, &QLineEdit::textChanged);
    QTest::keyClick(window.T1Edit, Qt::Key_0);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0][0].toString(), "40");
    EXPECT_EQ(changes[1][0].toString(), "400");
}

TEST_F(FieldEditing, EmptiedFieldReadsZero)
{
    QTest::keyClicks(window.T2Edit, "255");
    EXPECT_EQ(window.T2Lbl->text(), "= 42min 30sek");
    window.T2Edit->selectAll();
    QTest::keyClick(window.T2Edit, Qt::Key_Backspace);
    EXPECT_EQ(window.T2Edit->text(), "");
    EXPECT_EQ(window.T2Lbl->text(), "= 0min 00sek");
}

TEST_F(FieldEditing, ReadoutLabelGrowsWithItsText)
{
    QTest::keyClicks(window.T2Edit, "255");
    EXPECT_EQ(window.T2Lbl->pos(), QPoint(323, 140));
    EXPECT_EQ(window.T2Lbl->size(), window.T2Lbl->sizeHint());
    EXPECT_GT(window.T2Lbl->width(), 40);
}

// Setting a field to the text it already shows runs no handler: the read-out keeps even a
// text that no handler would write.
TEST_F(FieldEditing, SameTextRaisesNoChange)
{
    window.Main->Settings = StandardSettings;
    window.Main->ShowSettings();
    EXPECT_EQ(window.T1Lbl->text(), "= 4,0 sek");
    window.T1Lbl->setText("untouched");
    QSignalSpy changes(window.T1Edit, &QLineEdit::textChanged);
    window.Main->ShowSettings();
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(window.T1Lbl->text(), "untouched");
}

// A value over 255 with nothing before the caret cannot lose the character before it; the
// text stays and the caret goes to the start rather than to -1.
TEST_F(FieldEditing, OverLimitWithCaretAtStartPutsTheCaretAtZero)
{
    {
        const QSignalBlocker quiet(window.T1Edit);
        window.T1Edit->setText("300");
    }
    window.T1Edit->setCursorPosition(0);
    window.Main->T1EditChange();
    EXPECT_EQ(window.T1Edit->text(), "300");
    EXPECT_EQ(window.T1Edit->cursorPosition(), 0);
    EXPECT_EQ(window.T1Lbl->text(), "= 30,0 sek");
}

// With a selection standing when the handler runs (an undo may bring replaced text back
// selected), the caret is the selection's start: the character before the selection goes.
TEST_F(FieldEditing, OverLimitWithASelectionTrimsBeforeItsStart)
{
    {
        const QSignalBlocker quiet(window.T1Edit);
        window.T1Edit->setText("310");
    }
    window.T1Edit->setSelection(1, 1);
    window.Main->T1EditChange();
    EXPECT_EQ(window.T1Edit->text(), "10");
    EXPECT_EQ(window.T1Edit->cursorPosition(), 0);
    EXPECT_FALSE(window.T1Edit->hasSelectedText());
}

class MachinesField : public ::testing::TestWithParam<MachinesCase> {
protected:
    RecordingWin window;
};

TEST_P(MachinesField, TakesOneToThreeOrNothing)
{
    QTest::keyClicks(window.NEdit, GetParam().typed);
    EXPECT_EQ(window.NEdit->text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Keys, MachinesField, ::testing::ValuesIn(MachinesKeys), MachinesCaseName);

TEST(MachinesFieldFromLock, ValueOutsideOneToThreeLeavesItEmpty)
{
    RecordingWin window;
    QTest::keyClicks(window.NEdit, "2");
    window.Main->Settings = StandardSettings;
    window.Main->Settings[NByte] = 7;
    window.Main->ShowSettings();
    EXPECT_EQ(window.NEdit->text(), "");
    window.Main->ReadSettingsFromForm();
    EXPECT_EQ(window.Main->Settings[NByte], 0);
}

}  // namespace
