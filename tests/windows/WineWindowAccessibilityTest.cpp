// The window as a screen reader reads it: each edit box and check box through its accessible
// object (oleacc), read by window-reader.exe, which makes the window in its own process with
// kasetron.exe's code.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Layout.h"
#include "Utf16.h"
#include "WineWindow.h"

namespace {

// Roles as oleacc numbers them. Windows gives a check box ROLE_SYSTEM_CHECKBUTTON (0x2C); Wine's
// oleacc gives every button the role of a plain client area.
constexpr int RoleClient = 0x0A;
constexpr int RoleText = 0x2A;

struct AccessibleRow {
    const char* control;
    int role;
    bool focusable;
    bool unavailable;  // the card fields: shown, but not for the operator to change
};

const AccessibleRow Rows[] = {
    {"CBx1", RoleClient, true, false},   {"CBx2", RoleClient, true, false}, {"T1Edit", RoleText, true, false},
    {"T2Edit", RoleText, true, false},   {"T3Edit", RoleText, true, false}, {"NEdit", RoleText, true, false},
    {"K1Edit", RoleText, false, true},   {"K2Edit", RoleText, false, true},
};

// One reader, one window, for the suite. The reader has gone before any other suite starts
// kasetron.exe: its window has the same class and would be found instead.
class ReadAloud : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Reader = std::make_unique<Probe>(Setting("KASETRON_WINE_WINDOW_READER")); }
    static void TearDownTestSuite() { Reader.reset(); }

    // What the reader read of each control, by name; a failure for every error it reported.
    static std::map<std::string, ProbeLine> Read()
    {
        std::map<std::string, ProbeLine> read;
        for (ProbeLine& line : Reader->Ask("read")) {
            if (line.kind == "accessible")
                read[line["control"]] = std::move(line);
            else
                ADD_FAILURE() << line["what"];
        }
        return read;
    }

    static void SetText(const std::string& control, const std::string& text)
    {
        for (const ProbeLine& line : Reader->Ask("settext " + control + " " + text))
            ADD_FAILURE() << line["what"];
    }

    static std::unique_ptr<Probe> Reader;
};

std::unique_ptr<Probe> ReadAloud::Reader;

// Named by the caption beside it (an edit box by the label made just before it, a check box by
// its own caption), with its role; the card fields unavailable and out of the Tab walk.
TEST_F(ReadAloud, EachFieldAndCheckBoxHasItsNameRoleAndState)
{
    const std::map<std::string, ProbeLine> read = Read();
    EXPECT_EQ(read.size(), AccessibleControls.size());
    for (const AccessibleRow& row : Rows) {
        SCOPED_TRACE(row.control);
        const auto found = read.find(row.control);
        ASSERT_NE(found, read.end());
        const ProbeLine& control = found->second;
        EXPECT_EQ(control["name"], Utf8(AccessibleNameOf(row.control)));
        EXPECT_EQ(control.Number("role"), row.role);
        EXPECT_EQ(control.Flag("focusable"), row.focusable);
        EXPECT_EQ(control.Flag("unavailable"), row.unavailable);
    }
}

struct TypedCase {
    const char* field;
    const char* typed;
    const char* description;  // the read-out beside the field, once it has taken the value
};

// The read-out beside a time field describes it, as it is when asked: after each change.
// The fields without a read-out have no description.
TEST_F(ReadAloud, TheReadOutDescribesItsFieldAsItChanges)
{
    const TypedCase cases[] = {
        {"T1Edit", "30", "= 3,0 sek"},   {"T2Edit", "5", "= 0min 50sek"}, {"T3Edit", "12", "= 2min 00sek"},
        {"T1Edit", "7", "= 0,7 sek"},    {"NEdit", "2", ""},
    };
    for (const TypedCase& typed : cases) {
        SCOPED_TRACE(std::string(typed.field) + " = " + typed.typed);
        SetText(typed.field, typed.typed);
        EXPECT_EQ(Read()[typed.field]["description"], typed.description);
    }
    const std::map<std::string, ProbeLine> read = Read();
    for (const char* undescribed : {"CBx1", "CBx2", "K1Edit", "K2Edit"})
        EXPECT_EQ(read.at(undescribed)["description"], "") << undescribed;
}

}  // namespace
