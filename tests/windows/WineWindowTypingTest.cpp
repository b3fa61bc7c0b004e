// The setting fields under Wine as the operator types into them, key by key through X: only
// what the lock can store stays, the caret stays where the operator left it, and the
// read-outs follow.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "MachinesKeys.h"
#include "WineWindow.h"

namespace {

// Where Tab takes the focus from each field.
std::string NextAfter(const std::string& field)
{
    static const std::map<std::string, std::string> Next = {
        {"T1Edit", "T2Edit"}, {"T2Edit", "T3Edit"}, {"T3Edit", "NEdit"}, {"NEdit", "ZezwBtn"}};
    return Next.at(field);
}

// One window for a suite of typing cases, with a lock so that no message stands in the way.
template <typename Case>
class TypingInto : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        Shared = std::make_unique<RunningWindow>(LockWith());
        if (!Shared->Open() || !Shared->FramesArrived(1))
            Shared.reset();
    }

    static void TearDownTestSuite() { Shared.reset(); }

    void SetUp() override { ASSERT_TRUE(Shared) << "the window did not come up"; }

    // Empties the field, clicks into it, and gives it the operator's keys (or a paste) with
    // the caret at `caretBefore` after `typedBefore`; then Tab, and a look once the focus has
    // gone on.
    static Snapshot Edit(const std::string& field, const std::string& typedBefore, int caretBefore,
                         const std::string& typed, const std::string& pasted)
    {
        EXPECT_TRUE(Shared->SetText(field, ""));
        EXPECT_TRUE(Shared->Click(field));
        EXPECT_TRUE(TypeKeys(typedBefore));
        EXPECT_TRUE(PressKey("Home"));
        for (int step = 0; step < caretBefore; ++step)
            EXPECT_TRUE(PressKey("Right"));
        EXPECT_TRUE(TypeKeys(typed));
        if (!pasted.empty()) {
            EXPECT_TRUE(Shared->PutOnClipboard(pasted));
            EXPECT_TRUE(PressKey("ctrl+v"));
        }
        EXPECT_TRUE(PressKey("Tab"));
        return Shared->LookOnceFocusIs(NextAfter(field));
    }

    static std::unique_ptr<RunningWindow> Shared;
};

template <typename Case>
std::unique_ptr<RunningWindow> TypingInto<Case>::Shared;

struct TypingCase {
    const char* name;
    const char* field;
    const char* typedBefore;
    int caretBefore;
    const char* typed;
    const char* pasted;
    const char* text;
    int caret;
    const char* readout;
};

void PrintTo(const TypingCase& typing, std::ostream* out)
{
    *out << typing.name;
}

const TypingCase TypingCases[] = {
    {"FourZeroZeroKeepsForty", "T1Edit", "", 0, "400", "", "40", 2, "= 4,0 sek"},
    {"NineBeforeNinetyNineIsRemoved", "T3Edit", "99", 0, "9", "", "99", 0, "= 16min 30sek"},
    {"LetterIsRemovedCaretStays", "T2Edit", "12", 1, "x", "", "12", 1, "= 2min 00sek"},
    {"PastedOneAToTwoLeavesTwelve", "T3Edit", "", 0, "", "1a2", "12", 2, "= 2min 00sek"},
    {"PastedThreeHundredLeavesThirty", "T1Edit", "", 0, "", "300", "30", 2, "= 3,0 sek"},
    {"TwoFiveFiveIsKept", "T1Edit", "", 0, "255", "", "255", 3, "= 25,5 sek"},
    {"TwoFiveSixLeavesTwentyFive", "T1Edit", "", 0, "256", "", "25", 2, "= 2,5 sek"},
    {"LeadingZerosAreKept", "T1Edit", "", 0, "007", "", "007", 3, "= 0,7 sek"},
    {"TwoFiftyFiveInLockout", "T2Edit", "", 0, "255", "", "255", 3, "= 42min 30sek"},
    {"DigitInsertedInTheMiddle", "T2Edit", "15", 1, "2", "", "125", 2, "= 20min 50sek"},
    {"PastedLetterInTheMiddle", "T3Edit", "15", 1, "", "ab", "15", 1, "= 2min 30sek"},
};

std::string ReadoutOf(const std::string& field)
{
    return field.substr(0, 2) + "Lbl";
}

using FieldTyping = TypingInto<TypingCase>;

TEST_P(FieldTyping, LeavesOnlyWhatTheLockStores)
{
    const TypingCase& typing = GetParam();
    const Snapshot look = Edit(typing.field, typing.typedBefore, typing.caretBefore, typing.typed, typing.pasted);
    ASSERT_EQ(look.window["focus"], NextAfter(typing.field)) << "the keys were not all taken";
    const ProbeLine& field = look[typing.field];
    EXPECT_EQ(field["text"], typing.text);
    EXPECT_EQ(field.Number("caret"), typing.caret);
    EXPECT_EQ(field.Number("selectionend"), typing.caret) << "nothing selected";
    EXPECT_EQ(look.Text(ReadoutOf(typing.field)), typing.readout);
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldTyping, ::testing::ValuesIn(TypingCases),
                         [](const auto& info) { return std::string(info.param.name); });

using MachinesField = TypingInto<MachinesCase>;

TEST_P(MachinesField, TakesOneToThreeOrNothing)
{
    const Snapshot look = Edit("NEdit", "", 0, GetParam().typed, "");
    ASSERT_EQ(look.window["focus"], "ZezwBtn") << "the keys were not all taken";
    EXPECT_EQ(look.Text("NEdit"), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Keys, MachinesField, ::testing::ValuesIn(MachinesKeys), MachinesCaseName);

// Ctrl+Z brings back the text the operator typed over, and selects it while the field's
// change handler runs. The handler takes the selection's start for the caret: the caret ends
// at the start of the restored text, with nothing selected.
TEST(FieldUndo, PutsTheCaretAtTheStartOfTheRestoredText)
{
    RunningWindow window(LockWith());
    ASSERT_TRUE(window.Open());
    ASSERT_TRUE(window.FramesArrived(1));
    ASSERT_TRUE(window.Click("T1Edit"));
    ASSERT_TRUE(TypeKeys("12"));
    ASSERT_TRUE(PressKey("Home"));
    ASSERT_TRUE(PressKey("shift+End"));
    ASSERT_TRUE(TypeKeys("9"));
    ASSERT_TRUE(PressKey("ctrl+z"));
    ASSERT_TRUE(PressKey("Tab"));

    const Snapshot look = window.LookOnceFocusIs("T2Edit");
    ASSERT_EQ(look.window["focus"], "T2Edit") << "the keys were not all taken";
    EXPECT_EQ(look.Text("T1Edit"), "12");
    EXPECT_EQ(look["T1Edit"].Number("caret"), 0);
    EXPECT_EQ(look["T1Edit"].Number("selectionend"), 0) << "nothing selected";
    EXPECT_EQ(look.Text("T1Lbl"), "= 1,2 sek");
}

}  // namespace
