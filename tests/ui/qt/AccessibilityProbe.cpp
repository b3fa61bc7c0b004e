// window-accessibility-probe: the window for a screen-reader check from outside
// (accessibility_check.py, over AT-SPI). It shows the window with no port at all and prints
// {"ready": true}; on a line on stdin it puts a lock older than the built-in image on COM1 and
// presses "Odczyt Konfiguracji", so the device line, the upgrade bar and the read-outs change.
// It then prints what a screen reader should find: for each field of the layout's
// accessibility table its name, naming label, description, role and whether it takes the
// focus, and where the device line and the upgrade bar are, each as the path of child indices
// from the window. It ends when stdin closes. Messages go to stderr instead of boxes.

#include <unistd.h>

#include <cstdio>
#include <memory>

#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>

#include "FirmwareImage.h"
#include "Layout.h"
#include "LockFixture.h"
#include "WindowTesting.h"

namespace {

void Print(const QJsonObject& line)
{
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// The child indices that lead from the window's accessible object to the widget's.
QJsonArray PathFrom(const QWidget& window, QWidget* widget)
{
    QJsonArray path;
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(&window));
    for (QAccessibleInterface* at = QAccessible::queryAccessibleInterface(widget); at != nullptr && at != top;
         at = at->parent())
        path.prepend(at->parent()->indexOfChild(at));
    return path;
}

QString CaptionNamed(const QtMainForm& window, std::string_view name)
{
    if (name.empty())
        return {};
    return window.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

QJsonObject WhatAScreenReaderShouldFind(const QtMainForm& window)
{
    QJsonArray fields;
    for (const ControlAccessibility& entry : AccessibleControls) {
        const ControlLayout& layout = LayoutOf(entry.control);
        auto* control = window.findChild<QWidget*>(QString::fromLatin1(entry.control));
        fields.append(QJsonObject{
            {"control", QString::fromLatin1(entry.control)},
            {"role", layout.kind == ControlKind::CheckBox ? "check box" : "text"},
            {"name", ToQString(std::u16string(AccessibleNameOf(entry.control)))},
            {"label", CaptionNamed(window, entry.nameLabel)},
            {"description", CaptionNamed(window, entry.descriptionLabel)},
            {"focusable", layout.enabled && layout.tabOrder != NoTabStop},
            {"path", PathFrom(window, control)},
        });
    }
    return QJsonObject{
        {"window", window.windowTitle()},
        {"fields", fields},
        {"deviceLabel", QJsonObject{{"name", window.DevLbl->text()}, {"path", PathFrom(window, window.DevLbl)}}},
        {"upgradeBar", QJsonObject{{"value", window.UpgrProgrBar->value()}, {"path", PathFrom(window, window.UpgrProgrBar)}}},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    KasetronApplication application(argc, argv);
    RecordingWin window;
    window.OnMessage = [](const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); };
    if (!ShowAndActivate(window)) {
        std::fprintf(stderr, "the window never became active\n");
        return 1;
    }
    Print({{"ready", true}});

    std::unique_ptr<LocksOnPorts> lock;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        if (read(STDIN_FILENO, line, sizeof line) <= 0) {
            input.setEnabled(false);
            application.quit();
            return;
        }
        if (lock != nullptr)
            return;
        lock = std::make_unique<LocksOnPorts>(1, LockAwaitingUpgrade(BuiltInImage()));
        window.RdBtn->click();
        Print(WhatAScreenReaderShouldFind(window));
    });
    return application.exec();
}
