#pragma once

// The window against virtual locks: a fixture that maps them to COM numbers, and a log of
// what a progress bar showed each time it was painted, with how far the line had got then.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <QObject>
#include <QTimer>

#include "LockFixture.h"
#include "WindowTesting.h"

class QProgressBar;

// The command byte of each recorded frame, in order.
std::vector<std::uint8_t> Commands(const std::vector<ReceivedFrame>& frames);
// How many of the first `count` frames carry `command`.
int CountAmongFirst(const std::vector<ReceivedFrame>& frames, std::size_t count, std::uint8_t command);

// Every paint of a progress bar: its position and range, and how many frames the lock had
// received at that moment.
class PaintLog : public QObject {
public:
    struct Paint {
        int value;
        int maximum;
        std::size_t framesBefore;
    };

    PaintLog(QProgressBar* bar, const VirtualLock& lock);

    std::vector<Paint> Paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QProgressBar* Bar;
    const VirtualLock& Lock;
};

// Every block of an upgrade answered `delayMs` late, so that an upgrade lasts long enough for
// something to happen in its middle.
VirtualLockFault SlowBlocks(unsigned delayMs);

// Operator input in the middle of an upgrade: `input` runs once, from the event loop, when the
// lock has received `blocks` blocks; MidUpgrade says whether the upgrade was still running then.
class DuringUpgrade {
public:
    DuringUpgrade(const VirtualLock& lock, const QtMainForm& window, int blocks, std::function<void()> input);

    bool MidUpgrade() const { return InputMidUpgrade; }

private:
    QTimer Poll;
    bool InputMidUpgrade = false;
};

class WindowOnLock : public ::testing::Test {
protected:
    // A lock with this state on COM<com>, the only port that exists. It checks an upgrade
    // against the built-in image.
    VirtualLock& StartLock(const VirtualLockState& state = {}, int com = 1);
    // A lock older than the built-in image on COM1, each block of its upgrade answered
    // `delayMs` late.
    VirtualLock& StartSlowUpgrade(unsigned delayMs);
    // No port at all.
    void NoLock();

    std::unique_ptr<LocksOnPorts> Locks;
    std::unique_ptr<PortMapping> NoPorts;
    RecordingWin Window;
};
