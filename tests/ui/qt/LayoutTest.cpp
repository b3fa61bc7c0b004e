// The window as the operator first sees it: every control in its place with its caption,
// limits and state, the tab order, and the window itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "ImageFiles.h"
#include "WindowTesting.h"

namespace {

// Checks the freshly built main window against a table of its controls, from both sides. Each row
// of the table becomes one test that finds the control by object name and compares class, parent,
// caption, state and place; a separate test collects the names in the window, so a control added
// without a row fails too. The remaining tests cover the window's own title, size and fonts, the
// empty starting values, and the keyboard. Only the two focus tests show the window, since focus
// needs an active one; the others read properties that are set once it is built.
struct ControlRow {
    const char* name;
    // Compared with the exact class name from the meta-object, so a subclass with its own Q_OBJECT
    // would not match.
    const char* kind;
    const char* parent;
    QRect geometry;  // a label's size is its text's; only its top-left is fixed
    const char* caption;
    int maxLength;  // edit boxes only
    // The control's own hidden flag, not whether it is on screen: it can be true in a window that
    // was never shown.
    bool shownAtStart;
    bool enabled;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ControlRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const ControlRow& row, std::ostream* out)
{
    *out << row.name;
}

// Positions are relative to the parent: T1Edit at (272, 104) in CfgGrpBox, itself at (24, 64),
// lies at (296, 168) in the window. A control moved to another parent needs new coordinates as
// well as a new parent name.
const ControlRow Controls[] = {
    {"DevLbl", "QLabel", "TMainWin", {88, 24, 5, 24}, "", 0, true, true},
    {"CfgGrpBox", "QGroupBox", "TMainWin", {24, 64, 433, 297}, " Konfiguracja ", 0, true, true},
    {"DefBtn", "QPushButton", "CfgGrpBox", {64, 248, 305, 25}, "Ustaw i zapisz konfigurację standardową", 0, true, true},
    {"CBx1", "QCheckBox", "CfgGrpBox", {64, 32, 297, 17}, "Czujnik drzwi rozwarty gdy drzwi zamknięte", 0, true, true},
    {"CBx2", "QCheckBox", "CfgGrpBox", {64, 64, 297, 17}, "Rozwierny czujnik obecności", 0, true, true},
    {"Label1", "QLabel", "CfgGrpBox", {32, 108, 169, 16}, "Impuls otwarcia rygla (x0.1s):", 0, true, true},
    {"T1Edit", "QLineEdit", "CfgGrpBox", {272, 104, 41, 24}, "", 3, true, true},
    {"T1Lbl", "QLabel", "CfgGrpBox", {323, 108, 3, 16}, "", 0, true, true},
    {"Label2", "QLabel", "CfgGrpBox", {32, 140, 158, 16}, "Blokada po wejściu (x10s):", 0, true, true},
    {"T2Edit", "QLineEdit", "CfgGrpBox", {272, 136, 41, 24}, "", 3, true, true},
    {"T2Lbl", "QLabel", "CfgGrpBox", {323, 140, 3, 16}, "", 0, true, true},
    {"Label3", "QLabel", "CfgGrpBox", {32, 172, 209, 16}, "Blokada po wejściu na matę (x10s):", 0, true, true},
    {"T3Edit", "QLineEdit", "CfgGrpBox", {272, 168, 41, 24}, "", 3, true, true},
    {"T3Lbl", "QLabel", "CfgGrpBox", {323, 172, 3, 16}, "", 0, true, true},
    {"Label4", "QLabel", "CfgGrpBox", {32, 204, 226, 16}, "Liczba kasetronów w pomieszczeniu:", 0, true, true},
    {"NEdit", "QLineEdit", "CfgGrpBox", {272, 200, 41, 24}, "", 1, true, true},
    {"Label5", "QLabel", "CfgGrpBox", {328, 204, 31, 16}, "(1...3)", 0, true, true},
    {"SerwKartBox", "QGroupBox", "TMainWin", {24, 432, 433, 161}, " Karty Serwisowe ", 0, true, true},
    {"Label7", "QLabel", "SerwKartBox", {32, 36, 44, 16}, "Karta 1:", 0, true, true},
    {"K1Edit", "QLineEdit", "SerwKartBox", {88, 32, 297, 24}, "", 37, true, false},
    {"Label8", "QLabel", "SerwKartBox", {32, 76, 44, 16}, "Karta 2:", 0, true, true},
    {"K2Edit", "QLineEdit", "SerwKartBox", {88, 72, 297, 24}, "", 37, true, false},
    {"ZezwBtn", "QPushButton", "SerwKartBox", {56, 120, 313, 25}, "Zezwól na wczytanie kart serwisowych", 0, true, true},
    {"WrBtn", "QPushButton", "TMainWin", {40, 376, 129, 25}, "Zapis konfiguracji", 0, true, true},
    {"RdBtn", "QPushButton", "TMainWin", {312, 376, 129, 25}, "Odczyt Konfiguracji", 0, true, true},
    {"UpgrLbl", "QLabel", "TMainWin", {208, 380, 54, 16}, "Upgrade", 0, false, true},
    {"WrProgrBar", "QProgressBar", "TMainWin", {40, 408, 129, 17}, "", 0, false, true},
    {"RdProgrBar", "QProgressBar", "TMainWin", {312, 408, 129, 17}, "", 0, false, true},
    {"UpgrProgrBar", "QProgressBar", "TMainWin", {192, 408, 97, 17}, "", 0, false, true},
};

class ControlLayout : public ::testing::TestWithParam<ControlRow> {
protected:
    // googletest builds a new fixture for each row, so no row sees a window changed by another.
    RecordingWin window;
};

TEST_P(ControlLayout, IsAsDesigned)
{
    const ControlRow& row = GetParam();
    const auto* control = window.findChild<QWidget*>(row.name);
    // Fatal, because the lines below dereference the control; the parent is checked the same way
    // before its name is read.
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->metaObject()->className(), row.kind);
    ASSERT_NE(control->parentWidget(), nullptr);
    EXPECT_EQ(control->parentWidget()->objectName(), row.parent);
    EXPECT_EQ(CaptionOf(control), QString(row.caption));
    EXPECT_EQ(!control->isHidden(), row.shownAtStart);
    EXPECT_EQ(control->isEnabled(), row.enabled);

    // Text width depends on the fonts of the machine, so the width and height in a label's row are
    // not compared; the label must match its own size hint instead.
    if (qobject_cast<const QLabel*>(control) != nullptr) {
        EXPECT_EQ(control->pos(), row.geometry.topLeft());
        EXPECT_EQ(control->size(), control->sizeHint()) << "a label fits its text";
    } else {
        EXPECT_EQ(control->geometry(), row.geometry);
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        EXPECT_EQ(edit->maxLength(), row.maxLength);
    }
    // The range before any action. An upgrade sets its own maximum on UpgrProgrBar, the number of
    // blocks.
    if (const auto* bar = qobject_cast<const QProgressBar*>(control)) {
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_FALSE(bar->isTextVisible());
    }
}

// The control's name ends the test's name, as in EveryControl/ControlLayout.IsAsDesigned/DevLbl.
// Names in the table must therefore be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryControl, ControlLayout, ::testing::ValuesIn(Controls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowLayout, HasEveryControlOfTheTableAndNoOther)
{
    RecordingWin window;
    QStringList named;
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        // findChildren descends to all levels, so widgets that Qt may create inside a control are
        // left out by taking direct children of the window and its two group boxes only. A new
        // container would need its own condition here.
        if (child->parentWidget() == &window || child->parentWidget() == window.CfgGrpBox ||
            child->parentWidget() == window.SerwKartBox)
            named << child->objectName();
    }
    QStringList expected;
    for (const ControlRow& row : Controls)
        expected << row.name;
    // Both lists are sorted because creation order need not be table order. Duplicates are kept,
    // so a name used twice in the window fails, as does a control with no name.
    named.sort();
    expected.sort();
    EXPECT_EQ(named, expected);
}

TEST(WindowLayout, CaptionSizeFontAndPlace)
{
    // Declared before the window, so it is destroyed after it. With this image the title carries
    // no suffix, unlike in the next test.
    const std::vector<std::uint8_t> image = AnotherImage();
    RecordingWin window(image);
    EXPECT_EQ(window.windowTitle(), "Kasetron 3.2");
    EXPECT_EQ(window.size(), QSize(481, 605));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the window cannot be resized";
    // QFontInfo gives the size of the font really in use, while the style hint below is only what
    // was requested.
    EXPECT_EQ(QFontInfo(window.T1Edit->font()).pixelSize(), 13);
    EXPECT_EQ(QFontInfo(window.DevLbl->font()).pixelSize(), 19);
    EXPECT_EQ(window.T1Edit->font().styleHint(), QFont::SansSerif);
    EXPECT_EQ(window.frameGeometry().center(), window.screen()->availableGeometry().center());
}

// The stand-in's build says so in the title bar, where the operator sees it before any lock.
TEST(WindowLayout, TheTitleSaysWhenTheImageIsTheStandIn)
{
    const std::vector<std::uint8_t> image = StandInImage();
    RecordingWin window(image);
    EXPECT_EQ(window.windowTitle(), "Kasetron 3.2 (zastępczy obraz firmware – tylko do testów)");
}

TEST(WindowLayout, StartsWithClearBoxesEmptyFieldsAndEmptyReadouts)
{
    RecordingWin window;
    EXPECT_FALSE(window.CBx1->isChecked());
    EXPECT_FALSE(window.CBx2->isChecked());
    // Takes in the two card fields as well as the four settings fields.
    for (const QLineEdit* edit : window.findChildren<QLineEdit*>()) {
        EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
    }
    for (const QLabel* readout : {window.T1Lbl, window.T2Lbl, window.T3Lbl, window.DevLbl}) {
        EXPECT_TRUE(readout->text().isEmpty()) << readout->objectName().toStdString();
    }
    EXPECT_TRUE(window.Main->WorkText.empty());
    EXPECT_TRUE(window.Main->ReadoutText.empty());
    // Port 0 stands for no lock found; the window was never activated, so no search has run.
    EXPECT_EQ(window.Main->Lock.Port, 0);
    EXPECT_EQ(window.Main->Settings, LockSettings{});
    EXPECT_EQ(window.Main->K1, CardRecord{});
    EXPECT_EQ(window.Main->K2, CardRecord{});
}

// With no lock mapped the first activation only shows its message; the focus then walks
// the controls in the designed order and never stops on the card fields.
TEST(WindowLayout, TabWalksTheControlsInTheDesignedOrder)
{
    RecordingWin window;
    ASSERT_TRUE(ShowAndActivate(window));
    window.DefBtn->setFocus();
    QStringList walked;
    // Ten controls take the focus; the eleventh name recorded must be DefBtn again, which shows
    // that the order closes into a ring. The name is taken before each Tab, so the starting
    // control is included.
    for (int step = 0; step < 11; ++step) {
        walked << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const QStringList expected = {"DefBtn", "CBx1", "CBx2", "T1Edit", "T2Edit", "T3Edit",
                                  "NEdit", "ZezwBtn", "WrBtn", "RdBtn", "DefBtn"};
    EXPECT_EQ(walked, expected);
}

TEST(WindowLayout, CardFieldsCannotBeEditedOrFocused)
{
    RecordingWin window;
    // In an inactive window hasFocus() would be false for any field, and the checks below would
    // prove nothing.
    ASSERT_TRUE(ShowAndActivate(window));
    for (QLineEdit* card : {window.K1Edit, window.K2Edit}) {
        card->setFocus();
        EXPECT_FALSE(card->hasFocus()) << card->objectName().toStdString();
        QTest::mouseClick(card, Qt::LeftButton);
        EXPECT_FALSE(card->hasFocus()) << card->objectName().toStdString();
        // Keys are sent straight to the field, with or without focus, so this tests that the
        // disabled field itself drops them.
        QTest::keyClicks(card, "12");
        EXPECT_TRUE(card->text().isEmpty()) << card->objectName().toStdString();
    }
}

}  // namespace
