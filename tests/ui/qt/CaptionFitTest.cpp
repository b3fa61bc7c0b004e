// Every caption of the window measured in the font it is drawn with, against the room its
// control gives it. The layout's sizes are those of the design; the window asks for Liberation
// Sans, in which they fit. A machine with only a wider font (a fresh Debian without
// fonts-liberation has DejaVu Sans alone) would clip them: ctest runs this once more with a
// fontconfig that knows DejaVu Sans only, and that run says what would clip.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include "Layout.h"
#include "WindowTesting.h"

namespace {

// A label's text and the field to its right need a few pixels between them, or the text
// reads as running into the field.
constexpr int LabelGap = 4;

// What the program puts into the labels that start empty, at their widest.
const std::map<std::string_view, QString> WidestRunTimeCaptions = {
    {"DevLbl", "Zamek R40/Bank, firmware: 3.65535"},
    {"T1Lbl", "= 25,5 sek"},
    {"T2Lbl", "= 42min 30sek"},
    {"T3Lbl", "= 42min 30sek"},
};

struct CaptionFit {
    std::string control;
    QString caption;
    int needed;
    int room;
    QString font;
};

std::ostream& operator<<(std::ostream& out, const CaptionFit& fit)
{
    return out << fit.control << " \"" << fit.caption.toStdString() << "\": needs " << fit.needed << " px, has "
               << fit.room << " px in " << fit.font.toStdString();
}

QString FontOf(const QWidget* control)
{
    const QFontInfo font(control->font());
    return font.family() + " " + QString::number(font.pixelSize()) + " px at scale " +
           QString::number(control->devicePixelRatio());
}

// The inside of a group box, or the window's client area.
QRect InsideOf(const QWidget* parent)
{
    const auto* box = qobject_cast<const QGroupBox*>(parent);
    if (box == nullptr)
        return parent->rect();
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, box);
}

// A label grows to the right: up to the nearest control on its line, or to the inside edge
// of its parent.
int RoomRightOf(const QLabel* label)
{
    const QWidget* parent = label->parentWidget();
    int right = InsideOf(parent).right() + 1;
    for (const QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const bool onItsLine = sibling->y() < label->y() + label->height() && label->y() < sibling->y() + sibling->height();
        if (sibling != label && onItsLine && sibling->x() > label->x())
            right = std::min(right, sibling->x() - LabelGap);
    }
    return right - label->x();
}

// Labels are measured with QFontMetrics; a button, a check box or a group box asks its style
// what its caption needs (QFontMetrics of the caption plus the style's frame, box or margin).
CaptionFit Measure(const QWidget* control, const QString& caption)
{
    CaptionFit fit{control->objectName().toStdString(), caption, 0, control->width(), FontOf(control)};
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        fit.needed = QFontMetrics(label->font()).horizontalAdvance(caption);
        fit.room = RoomRightOf(label);
    } else if (qobject_cast<const QGroupBox*>(control) != nullptr) {
        fit.needed = control->minimumSizeHint().width();
    } else {
        fit.needed = control->sizeHint().width();
    }
    return fit;
}

std::vector<CaptionFit> EveryCaption(const QtMainForm& window)
{
    std::vector<CaptionFit> fits;
    for (const ControlLayout& row : MainLayout) {
        const auto* control = window.findChild<QWidget*>(QString::fromLatin1(row.name));
        const auto runTime = WidestRunTimeCaptions.find(row.name);
        const QString caption = runTime != WidestRunTimeCaptions.end() ? runTime->second : CaptionOf(control);
        if (!caption.isEmpty())
            fits.push_back(Measure(control, caption));
    }
    return fits;
}

TEST(WindowCaptions, EachFitsItsControlInTheFontInUse)
{
    RecordingWin window;
    const std::vector<CaptionFit> fits = EveryCaption(window);
    EXPECT_EQ(fits.size(), 20U);
    for (const CaptionFit& fit : fits)
        EXPECT_LE(fit.needed, fit.room) << fit;
}

// Run by ctest with FONTCONFIG_FILE pointing at a configuration that knows DejaVu Sans only.
TEST(WindowCaptions, WhatWouldClipWithOnlyDejaVuSans)
{
    if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"))
        GTEST_SKIP() << "needs FONTCONFIG_FILE with DejaVu Sans as the only font";
    RecordingWin window;
    ASSERT_EQ(QFontInfo(window.font()).family(), "DejaVu Sans") << "the fontconfig of this run lets other fonts in";
    int clipped = 0;
    for (const CaptionFit& fit : EveryCaption(window)) {
        if (fit.needed > fit.room) {
            std::cout << "Would clip: " << fit << '\n';
            ++clipped;
        }
    }
    std::cout << clipped << " captions would clip with only DejaVu Sans installed\n";
}

}  // namespace
