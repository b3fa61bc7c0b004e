// The window's X server dies in the middle of an upgrade. Qt then ends the program with
// exit(1), from inside the event processing that the upgrade does between two blocks, with
// the port open: the port's line must be put back as it was found all the same. The window
// runs as its own program on an Xvfb of the test's own, which the test kills.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ComPorts.h"
#include "FirmwareImage.h"
#include "Journal.h"
#include "LockFixture.h"
#include "SpawnQuiet.h"
#include "P40Bank.h"

namespace {

using namespace std::chrono_literals;
constexpr int QtExitOnALostDisplay = 1;
// Every block answered this late: the upgrade lasts long enough to lose the display in it.
constexpr unsigned BlockDelayMs = 150;
constexpr int BlocksBeforeTheDisplayGoes = 3;
constexpr auto StepTimeout = 20s;

// A program the test started; one still running when the test ends is killed.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    void Kill()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Its wait status once it has ended, or nothing when it is still running at the deadline.
    std::optional<int> AwaitEnd(std::chrono::steady_clock::duration timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        if (pid_ <= 0)
            return std::nullopt;
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

bool AwaitFrames(const VirtualLock& lock, std::uint8_t command, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + StepTimeout;
    while (lock.CountFrames(command) < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Without a window manager the window takes the focus only when given it; its first
// activation looks for the lock and upgrades it. Just mapped, it may refuse the focus still:
// it is asked again until it takes it. It is found by the start of its title, which a build
// with the stand-in image carries on.
bool GiveFocus(const std::vector<std::string>& onTheDisplay)
{
    const auto deadline = std::chrono::steady_clock::now() + StepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        Child focus(SpawnQuiet(
            {XDOTOOL_PROGRAM, "search", "--sync", "--onlyvisible", "--name", "^Kasetron 3.2", "windowfocus"},
            onTheDisplay));
        const std::optional<int> status = focus.AwaitEnd(StepTimeout);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// An X server on a display number it picks itself, and that number once it takes clients;
// empty when it did not start.
std::string StartXServer(std::unique_ptr<Child>& server)
{
    int reported[2];
    if (pipe(reported) != 0)
        return {};
    server = std::make_unique<Child>(
        SpawnQuiet({XVFB_PROGRAM, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, reported[1]));
    close(reported[1]);
    std::string number;
    char digit = 0;
    while (read(reported[0], &digit, 1) == 1 && digit != '\n')
        number += digit;
    close(reported[0]);
    return number.empty() ? std::string() : ":" + number;
}

VirtualLockFault SlowBlocks()
{
    VirtualLockFault slow;
    slow.kind = VirtualLockFaults::Kind::Delay;
    slow.command = CmdUpgradeBlock;
    slow.count = static_cast<int>(BlockCount());
    slow.delayMs = BlockDelayMs;
    return slow;
}

TEST(LostDisplay, TheWindowEndsWithThePortAsFound)
{
    if (std::string(XVFB_PROGRAM).empty() || std::string(XDOTOOL_PROGRAM).empty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    VirtualLockOptions older;
    older.state.version = 1;
    LocksOnPorts locks(Com1, older);
    VirtualLock& lock = locks.At(Com1);
    lock.AddFault(SlowBlocks());
    // A hold of the test's own on the lock's tty: the line as a terminal has it, to be found so again.
    const int line = open(lock.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    termios before{};
    tcgetattr(line, &before);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL;
    cfsetspeed(&before, B19200);
    tcsetattr(line, TCSANOW, &before);
    tcgetattr(line, &before);

    std::unique_ptr<Child> xServer;
    const std::string display = StartXServer(xServer);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const std::vector<std::string> onTheDisplay = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
    const std::filesystem::path journal =
        std::filesystem::temp_directory_path() / ("kasetron-lost-display-" + std::to_string(getpid()) + ".jsonl");
    std::vector<std::string> windowEnvironment = onTheDisplay;
    windowEnvironment.push_back(std::string(Journal::JournalVariable) + "=" + journal.string());
    Child window(SpawnQuiet({KASETRON_WINDOW_PROGRAM}, windowEnvironment));
    ASSERT_TRUE(window.Started());
    ASSERT_TRUE(GiveFocus(onTheDisplay)) << "the window was never focused";
    ASSERT_TRUE(AwaitFrames(lock, CmdUpgradeBlock, BlocksBeforeTheDisplayGoes)) << "no upgrade";

    xServer->Kill();
    const std::optional<int> status = window.AwaitEnd(StepTimeout);

    ASSERT_TRUE(status) << "the window outlived its display";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), QtExitOnALostDisplay);
    EXPECT_EQ(lock.CountFrames(CmdUpgradeFinish), 0) << "the display went after the upgrade, not in it";
    termios after{};
    tcgetattr(line, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), B19200);
    int exclusive = 0;
    EXPECT_EQ(ioctl(line, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the next run would find the port held";
    close(line);

    // The journal says the upgrade was cut off, and after how many blocks.
    const std::vector<Journal::Record> records = Journal::ReadJournal(journal).records;
    std::filesystem::remove(journal);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, Journal::Action::Upgrade);
    EXPECT_EQ(records[0].outcome, Journal::Outcome::Interrupted);
    EXPECT_EQ(records[0].step, "upgrade");
    ASSERT_TRUE(records[0].blocksSent);
    EXPECT_GE(*records[0].blocksSent, BlocksBeforeTheDisplayGoes - 1);
}

}  // namespace
