// window-snapshot OUTPUT.png: the window as it comes up, with the lock found on the ports
// that KASETRON_PORTS maps, saved as a picture. It is how the demo shows the window on a
// machine without a display (under Xvfb). Messages go to stderr instead of boxes nobody
// could close.

#include <cstdio>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "WindowTesting.h"

namespace {

// Time for X to draw what the window painted last.
constexpr int SettleMs = 200;

}  // namespace

int main(int argc, char** argv)
{
    KasetronApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window-snapshot OUTPUT.png\n");
        return 2;
    }
    RecordingWin window;
    window.OnMessage = [](const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); };
    if (!ShowAndActivate(window)) {
        std::fprintf(stderr, "the window never became active\n");
        return 1;
    }
    QTest::qWait(SettleMs);
    std::printf("%s\n", window.DevLbl->text().toUtf8().constData());
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    if (shot.isNull() || !shot.save(argv[1])) {
        std::fprintf(stderr, "could not save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
