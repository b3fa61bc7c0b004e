/*
 * Stretches an upgrade with late answers so that tests can watch it and act in its middle. Slow
 * block answers keep it running, an event filter pairs each paint of the bar with the frames
 * received so far, and a timer fires input once enough blocks have arrived. Both observers keep
 * references to the lock, so it must outlive them.
 */
#include "WindowOnLock.h"

#include <algorithm>

#include <QEvent>
#include <QProgressBar>

namespace {

constexpr std::size_t CommandAt = 2;  // after the two length bytes

}  // namespace

std::vector<std::uint8_t> Commands(const std::vector<ReceivedFrame>& frames)
{
    std::vector<std::uint8_t> commands;
    // A frame too short to hold a command gives 0, which keeps index i here matched to frame i.
    for (const ReceivedFrame& frame : frames)
        commands.push_back(frame.bytes.size() > CommandAt ? frame.bytes[CommandAt] : 0);
    return commands;
}

int CountAmongFirst(const std::vector<ReceivedFrame>& frames, std::size_t count, std::uint8_t command)
{
    const std::vector<std::uint8_t> commands = Commands(frames);
    // The clamp keeps the end iterator in range: asking for the first 10 of 4 frames counts over
    // 4.
    return static_cast<int>(std::count(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(std::min(count, commands.size())), command));
}

VirtualLockFault SlowBlocks(unsigned delayMs)
{
    VirtualLockFault slow;
    slow.kind = VirtualLockFaults::Kind::Delay;
    slow.command = CmdUpgradeBlock;
    slow.count = static_cast<int>(BlockCount());
    slow.delayMs = delayMs;
    return slow;
}

PaintLog::PaintLog(QProgressBar* bar, const VirtualLock& lock)
    : Bar(bar)
    , Lock(lock)
{
    bar->installEventFilter(this);
}

bool PaintLog::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the bar handles the event, so the values are those about to be drawn.
    if (watched == Bar && event->type() == QEvent::Paint)
        Paints.push_back({Bar->value(), Bar->maximum(), Lock.Frames().size()});
    return false;
}

DuringUpgrade::DuringUpgrade(const VirtualLock& lock, const QtMainForm& window, int blocks, std::function<void()> input)
{
    QObject::connect(&Poll, &QTimer::timeout, &Poll, [this, &lock, &window, blocks, input = std::move(input)] {
        if (lock.CountFrames(CmdUpgradeBlock) < blocks)
            return;
        // Stopped before the input runs: a modal box there would spin the event loop and let the
        // timer fire again.
        Poll.stop();
        // Sampled before the input, which may itself change whether the action runs.
        InputMidUpgrade = window.Main->ActionRunning() && lock.CountFrames(CmdUpgradeFinish) == 0;
        input();
    });
    // Polling needs a running event loop, and more than `blocks` blocks may have arrived by the
    // tick that notices.
    Poll.start(5);
}

VirtualLock& WindowOnLock::StartSlowUpgrade(unsigned delayMs)
{
    VirtualLockState older;
    older.version = 1;
    VirtualLock& lock = StartLock(older);
    lock.AddFault(SlowBlocks(delayMs));
    return lock;
}

VirtualLock& WindowOnLock::StartLock(const VirtualLockState& state, int com)
{
    VirtualLockOptions options;
    options.state = state;
    // The lock tells whether an upgrade delivered exactly the image built into the tool.
    const std::span<const std::uint8_t> image = BuiltInImage();
    options.expectedImage.assign(image.begin(), image.end());
    Locks = std::make_unique<LocksOnPorts>(com, std::move(options));
    return Locks->At(com);
}

void WindowOnLock::NoLock()
{
    NoPorts = std::make_unique<PortMapping>(std::map<int, std::string>{});
}
