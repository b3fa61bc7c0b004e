// The lock link over the Win32 serial layer, run under Wine. Each case puts what it needs
// behind COM3 and COM32 — a virtual lock, a directory, a plain file — through the symlinks
// that the Wine prefix maps to those ports, runs lock-link-probe.exe under Wine with the
// case's steps, and compares the probe's lines, the frames that reached each lock and, for
// the line format, the settings the Windows program left on the pseudo-terminal.
//
// COM3 may also lead to a far end of the case's own that answers with the longest reply there
// is, at 9600 baud's pace: no command of the lock's has so long a reply.
//
// run-wine-tests.sh makes the prefix and says where everything is:
//   KASETRON_WINE         the wine program
//   KASETRON_WINE_PROBE   lock-link-probe.exe
//   KASETRON_WINE_PORTS   the directory that holds the symlinks com3 and com32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LockFrames.h"
#include "P40Bank.h"
#include "VirtualLock.h"

extern char** environ;

namespace {

using VirtualLockFaults::Kind;

// What COM3 leads to. COM32 has a lock or leads nowhere.
enum class Behind { Lock, Directory, PlainFile, LongPacedReply };

struct FrameCount {
    std::uint8_t command = 0;
    int count = 0;
    std::size_t frameBytes = 0;  // every one of them this long; 0 for any length
};

// The stop bits and parity choice that a Linux pseudo-terminal keeps. It forces 8 data bits
// and no parity bit whatever it is told, so those two cannot be read back.
struct LineFormat {
    bool twoStopBits = false;
    bool oddParity = false;
    bool equalFlowCharacters = false;  // the port reports XON and XOFF as the same character
};

struct WineCase {
    std::string name = {};
    std::vector<std::string> steps = {};
    std::vector<std::string> outcomes = {};  // one per step
    Behind com3 = Behind::Lock;
    bool lockOnCom32 = false;
    VirtualLockState com3State = {};
    std::chrono::milliseconds com3AdapterLatency{0};  // an adapter that holds the lock's replies
    std::vector<VirtualLockFault> com3Faults = {};
    std::vector<FrameCount> com3Frames = {};  // all frames at the COM3 lock, by command
    int com32FrameTotal = 0;
    std::optional<LineFormat> line = {};  // checked on COM3 after the probe has run
};

constexpr std::uint16_t Com32DeviceWord = 0x0020;  // tells the two locks apart in "state"
constexpr auto ProbeTimeout = std::chrono::seconds(60);
constexpr auto FrameWait = std::chrono::milliseconds(3000);
constexpr std::size_t LongReplyData = MaxReply - FrameOverhead;
constexpr auto RequestGap = std::chrono::milliseconds(20);  // silence that ends a request

// A pseudo-terminal behind a symlink whose far end answers the first request it receives with
// one reply, sent at 9600 baud's wire pace. Each byte goes at its own moment from the first,
// so a late wake-up delays one byte, not all that follow it.
class PacedReplier {
public:
    PacedReplier(const std::string& link, std::vector<std::uint8_t> reply) : link_(link), reply_(std::move(reply))
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        const std::string slave = ptsname(master_);
        // Our own hold on the slave side: the master never sees a hang-up between opens.
        slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
        std::error_code error;
        std::filesystem::create_symlink(slave, link_, error);
        if (slave_ < 0 || error || pipe2(stop_, O_CLOEXEC) != 0)
            return;
        thread_ = std::thread([this] { Serve(); });
    }
    ~PacedReplier()
    {
        if (thread_.joinable()) {
            [[maybe_unused]] const ssize_t told = write(stop_[1], "x", 1);
            thread_.join();
        }
        for (const int fd : {master_, slave_, stop_[0], stop_[1]}) {
            if (fd >= 0)
                close(fd);
        }
        std::error_code ignored;
        std::filesystem::remove(link_, ignored);
    }
    PacedReplier(const PacedReplier&) = delete;
    PacedReplier& operator=(const PacedReplier&) = delete;

    bool Serving() const { return thread_.joinable(); }

private:
    // Waits for bytes from the tool until the deadline or a stop; true when some came.
    bool AwaitBytes(std::chrono::milliseconds wait)
    {
        pollfd watched[] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(watched, 2, static_cast<int>(wait.count())) <= 0 || (watched[1].revents & POLLIN) != 0)
            return false;
        char request[MaxRequest];
        return read(master_, request, sizeof request) > 0;
    }

    void Serve()
    {
        if (!AwaitBytes(std::chrono::duration_cast<std::chrono::milliseconds>(ProbeTimeout)))
            return;
        while (AwaitBytes(RequestGap)) {
        }
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < reply_.size(); ++at) {
            std::this_thread::sleep_until(start + WireByteTime * static_cast<long>(at + 1));
            if (write(master_, &reply_[at], 1) != 1)
                return;
        }
    }

    std::string link_;
    std::vector<std::uint8_t> reply_;
    int master_ = -1;
    int slave_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

VirtualLockFault Fault(Kind kind, std::uint8_t command, int count = 1, int skip = 0, unsigned delayMs = 0)
{
    VirtualLockFault fault;
    fault.kind = kind;
    fault.command = command;
    fault.count = count;
    fault.skip = skip;
    fault.delayMs = delayMs;
    return fault;
}

std::string State(int port, int version, int deviceWord)
{
    std::ostringstream text;
    text << "port=" << port << " open=" << (port != 0 ? 1 : 0) << " version=" << version << " device=" << deviceWord;
    return text.str();
}

const std::string Closed = State(0, 0, 0);

struct ProbeRun {
    bool finished = false;  // exited on its own within the time allowed
    int exitCode = -1;
    std::vector<std::string> lines;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct Child {
    pid_t pid = 0;
    int output = -1;  // read end of the pipe on its stdout
};

std::optional<Child> SpawnWithOutput(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    Child child;
    const int spawned = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        return std::nullopt;
    }
    child.output = output[0];
    return child;
}

// Appends what comes on `fd` until its end (true) or the deadline (false).
bool ReadToEnd(int fd, std::chrono::steady_clock::time_point deadline, std::string& text)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) == 0)
            return false;
        char chunk[512];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0)
            text.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            return true;
    }
}

// Runs `wine probe steps…`; a probe that hangs is killed.
ProbeRun RunProbe(const std::vector<std::string>& steps)
{
    std::vector<std::string> arguments = {Setting("KASETRON_WINE"), Setting("KASETRON_WINE_PROBE")};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    const std::optional<Child> child = SpawnWithOutput(arguments);
    if (!child)
        return {};
    std::string text;
    const bool ended = ReadToEnd(child->output, std::chrono::steady_clock::now() + ProbeTimeout, text);
    close(child->output);
    if (!ended)
        kill(child->pid, SIGKILL);
    int status = 0;
    waitpid(child->pid, &status, 0);
    ProbeRun run;
    run.finished = ended && WIFEXITED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.lines = Lines(text);
    return run;
}

// The pseudo-terminal's settings, read and written through its slave side while the lock
// keeps it alive.
std::optional<termios> ReadLine(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios line{};
    const bool read = tcgetattr(fd, &line) == 0;
    close(fd);
    return read ? std::optional(line) : std::nullopt;
}

bool WriteLine(const std::string& path, const termios& line)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = tcsetattr(fd, TCSANOW, &line) == 0;
    close(fd);
    return written;
}

// The opposite of every setting the case expects, plus flow control and a slow baud rate,
// so that a field the Windows program leaves as it read it shows up.
bool DisturbLine(const std::string& path, const LineFormat& expected)
{
    std::optional<termios> line = ReadLine(path);
    if (!line)
        return false;
    line->c_cflag |= CRTSCTS;
    line->c_iflag |= IXON | IXOFF;
    line->c_cflag = expected.twoStopBits ? (line->c_cflag & ~CSTOPB) : (line->c_cflag | CSTOPB);
    line->c_cflag = expected.oddParity ? (line->c_cflag & ~PARODD) : (line->c_cflag | PARODD);
    cfsetspeed(&*line, B1200);
    if (expected.equalFlowCharacters)
        line->c_cc[VSTART] = line->c_cc[VSTOP] = 0;
    return WriteLine(path, *line);
}

class WineLockLink : public testing::TestWithParam<WineCase> {
protected:
    void SetUp() override
    {
        const std::string ports = Setting("KASETRON_WINE_PORTS");
        ASSERT_FALSE(Setting("KASETRON_WINE").empty() || Setting("KASETRON_WINE_PROBE").empty() || ports.empty())
            << "run through tests/windows/run-wine-tests.sh";
        com3Link = ports + "/com3";
        com32Link = ports + "/com32";
        std::filesystem::remove(com3Link);
        std::filesystem::remove(com32Link);
        scratch = ports + "/scratch";
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directory(scratch);
    }

    void TearDown() override
    {
        com3Replier.reset();
        com3Lock.reset();
        com32Lock.reset();
        std::filesystem::remove(com3Link);
        std::filesystem::remove(com32Link);
        std::filesystem::remove_all(scratch);
    }

    std::unique_ptr<VirtualLock> StartLock(const std::string& link, const VirtualLockState& state,
                                           std::chrono::milliseconds adapterLatency = {})
    {
        VirtualLockOptions options;
        options.state = state;
        options.adapterLatency = adapterLatency;
        options.symlinkPath = link;
        auto lock = std::make_unique<VirtualLock>(options);
        return lock->Start() ? std::move(lock) : nullptr;
    }

    void PlaceCom3(const WineCase& wineCase)
    {
        switch (wineCase.com3) {
        case Behind::Lock:
            com3Lock = StartLock(com3Link, wineCase.com3State, wineCase.com3AdapterLatency);
            ASSERT_TRUE(com3Lock);
            for (const VirtualLockFault& fault : wineCase.com3Faults)
                com3Lock->AddFault(fault);
            break;
        case Behind::Directory:
            std::filesystem::create_directory_symlink(scratch, com3Link);
            break;
        case Behind::PlainFile:
            std::ofstream(scratch + "/plain") << "not a serial port\n";
            std::filesystem::create_symlink(scratch + "/plain", com3Link);
            break;
        case Behind::LongPacedReply:
            com3Replier =
                std::make_unique<PacedReplier>(com3Link, MakeFrame(std::vector<std::uint8_t>(LongReplyData, 0x5A)));
            ASSERT_TRUE(com3Replier->Serving());
            break;
        }
    }

    void PlaceCom32(const WineCase& wineCase)
    {
        if (!wineCase.lockOnCom32)
            return;
        VirtualLockState state;
        state.deviceWord = Com32DeviceWord;
        com32Lock = StartLock(com32Link, state);
        ASSERT_TRUE(com32Lock);
    }

    std::string com3Link;
    std::string com32Link;
    std::string scratch;
    std::unique_ptr<VirtualLock> com3Lock;
    std::unique_ptr<VirtualLock> com32Lock;
    std::unique_ptr<PacedReplier> com3Replier;
};

int TotalOf(const std::vector<FrameCount>& counts)
{
    int total = 0;
    for (const FrameCount& count : counts)
        total += count.count;
    return total;
}

void ExpectFrames(const VirtualLock& lock, const std::vector<FrameCount>& expected)
{
    lock.WaitForFrames(static_cast<std::size_t>(TotalOf(expected)), FrameWait);
    const std::vector<ReceivedFrame> frames = lock.Frames();
    EXPECT_EQ(static_cast<int>(frames.size()), TotalOf(expected)) << "frames at the lock";
    for (const FrameCount& count : expected) {
        EXPECT_EQ(lock.CountFrames(count.command), count.count) << "frames of command " << int{count.command};
        for (const ReceivedFrame& frame : frames) {
            if (count.frameBytes != 0 && frame.bytes.size() > 2 && frame.bytes[2] == count.command) {
                EXPECT_EQ(frame.bytes.size(), count.frameBytes) << "frame of command " << int{count.command};
            }
        }
    }
}

TEST_P(WineLockLink, ProbePrintsAndLockReceives)
{
    const WineCase& wineCase = GetParam();
    ASSERT_EQ(wineCase.steps.size(), wineCase.outcomes.size());
    ASSERT_NO_FATAL_FAILURE(PlaceCom3(wineCase));
    ASSERT_NO_FATAL_FAILURE(PlaceCom32(wineCase));
    if (wineCase.line) {
        ASSERT_TRUE(DisturbLine(com3Lock->Path(), *wineCase.line));
    }

    const ProbeRun run = RunProbe(wineCase.steps);
    ASSERT_TRUE(run.finished) << "the probe did not end by itself";
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < wineCase.steps.size(); ++i)
        expected.push_back(wineCase.steps[i] + " " + wineCase.outcomes[i]);
    EXPECT_EQ(run.lines, expected);

    if (com3Lock)
        ExpectFrames(*com3Lock, wineCase.com3Frames);
    if (com32Lock)
        ExpectFrames(*com32Lock, {{CmdIdentify, wineCase.com32FrameTotal}});
    if (wineCase.line) {
        const std::optional<termios> line = ReadLine(com3Lock->Path());
        ASSERT_TRUE(line);
        EXPECT_EQ(cfgetospeed(&*line), static_cast<speed_t>(B9600));
        EXPECT_EQ((line->c_cflag & CSTOPB) != 0, wineCase.line->twoStopBits);
        EXPECT_EQ((line->c_cflag & PARODD) != 0, wineCase.line->oddParity);
        EXPECT_EQ(line->c_cflag & CRTSCTS, 0u) << "hardware flow control left on";
        EXPECT_EQ(line->c_iflag & (IXON | IXOFF), 0u) << "XON/XOFF flow control left on";
        if (wineCase.line->equalFlowCharacters) {
            EXPECT_EQ(line->c_cc[VSTART], 0x11);
            EXPECT_EQ(line->c_cc[VSTOP], 0x13);
        }
    }
}

const std::string AllPortsMask = "0xffffffff";
const std::string ReadSettingsStep = "transact:0x6b:0:28";

std::vector<WineCase> LineFormatCases()
{
    return {
        {.name = "LockLineFormatReplacesWhatThePortHad",
         .steps = {"open:3"},
         .outcomes = {"1"},
         .line = LineFormat{false, false}},
        {.name = "TwoStopBitsOddParity",
         .steps = {"open:3:0x0c"},
         .outcomes = {"1"},
         .line = LineFormat{true, true}},
        {.name = "TwoStopBitsEvenParity",
         .steps = {"open:3:0x1c"},
         .outcomes = {"1"},
         .line = LineFormat{true, false}},
        // Some USB drivers report XON and XOFF both as 0; the line is set up all the same.
        {.name = "EqualFlowControlCharactersAreReplaced",
         .steps = {"open:3"},
         .outcomes = {"1"},
         .line = LineFormat{false, false, true}},
        {.name = "OpeningTheOpenPortAgainReconfiguresIt",
         .steps = {"open:3", "open:3:0x0c", "state"},
         .outcomes = {"1", "1", State(3, 0, 0)},
         .line = LineFormat{true, true}},
    };
}

std::vector<WineCase> OpeningCases()
{
    return {
        // Wine refuses to open a directory as it refuses a port that another program holds.
        {.name = "PortThatCannotBeOpenedFailsAtOnce",
         .steps = {"open:3", "state", "connect:0x4", "outcome:3"},
         .outcomes = {"0", Closed, "0", "held 5 brak dostępu"},
         .com3 = Behind::Directory},
        // A plain file opens but has no line state: the outcome says so, with the system's error in words.
        // Windows refuses a second handle on a file opened without sharing, so the last step
        // opens only if the failed open let go.
        {.name = "PortThatCannotBeConfiguredEndsClosed",
         .steps = {"open:3", "state", "outcome:3", "device:3"},
         .outcomes = {"0", Closed, "not_configurable 6 nieprawidłowe dojście", "1"},
         .com3 = Behind::PlainFile},
    };
}

std::vector<WineCase> DiscoveryCases()
{
    return {
        {.name = "ConnectFindsTheLockOnCom3",
         .steps = {"connect:" + AllPortsMask, "state"},
         .outcomes = {"1", State(3, 2, 0x41)},
         .com3Frames = {{CmdIdentify, 1}}},
        {.name = "LowerOfTwoLocksWins",
         .steps = {"connect:" + AllPortsMask, "state"},
         .outcomes = {"1", State(3, 2, 0x41)},
         .lockOnCom32 = true,
         .com3Frames = {{CmdIdentify, 1}}},
        // COM32 also needs the "\\.\" device prefix: plain "COM32" names no device.
        {.name = "TopBitAloneTriesCom32",
         .steps = {"connect:0x80000000", "state"},
         .outcomes = {"1", State(32, 2, Com32DeviceWord)},
         .lockOnCom32 = true,
         .com32FrameTotal = 1},
        {.name = "ConnectClosesTheOpenPortAndOpensItAgain",
         .steps = {"select:32", "connect:" + AllPortsMask, "state"},
         .outcomes = {"1", "1", State(32, 2, Com32DeviceWord)},
         .com3 = Behind::Directory,
         .lockOnCom32 = true,
         .com32FrameTotal = 1},
        {.name = "IdentifyIsTriedAgainAfterABadCrc",
         .steps = {"connect:" + AllPortsMask, "state"},
         .outcomes = {"1", State(3, 2, 0x41)},
         .com3Faults = {Fault(Kind::BadCrc, CmdIdentify)},
         .com3Frames = {{CmdIdentify, 2}}},
        {.name = "SwappedTypeCodeIsRejected",
         .steps = {"connect:" + AllPortsMask, "state"},
         .outcomes = {"0", Closed},
         .com3State = {.typeCode = 0xE808},
         .com3Frames = {{CmdIdentify, 2}}},
        {.name = "FailedConnectKeepsTheLastIdentity",
         .steps = {"connect:" + AllPortsMask, "connect:" + AllPortsMask, "state"},
         .outcomes = {"1", "0", State(0, 2, 0x41)},
         .com3Faults = {Fault(Kind::Silence, CmdIdentify, 2, 1)},
         .com3Frames = {{CmdIdentify, 3}}},
        // What is left on the line is thrown away before the next request.
        {.name = "StrayBytesAfterAReplyAreThrownAwayBeforeTheNextIdentify",
         .steps = {"select:3", "identify", "identify"},
         .outcomes = {"1", "1", "1"},
         .com3Faults = {Fault(Kind::ExtraBytes, CmdIdentify)},
         .com3Frames = {{CmdIdentify, 2}}},
        // Every reply 100 ms late behind the adapter: the search asks once more on a quiet line,
        // gets that reply late too, and does not take the lock.
        {.name = "ALockBehindASlowAdapterIsLate",
         .steps = {"connect:" + AllPortsMask, "state", "finding:3"},
         .outcomes = {"0", Closed, "late"},
         .com3AdapterLatency = std::chrono::milliseconds(100),
         .com3Frames = {{CmdIdentify, 3}}},
    };
}

std::vector<WineCase> ExchangeCases()
{
    return {
        {.name = "DataRequestSucceedsOnTheThirdAttempt",
         .steps = {"select:3", ReadSettingsStep},
         .outcomes = {"1", "28"},
         .com3Faults = {Fault(Kind::Nak, CmdReadSettings, 2)},
         .com3Frames = {{CmdReadSettings, 3}}},
        {.name = "BadCrcThreeTimesIsACommErr",
         .steps = {"select:3", ReadSettingsStep},
         .outcomes = {"1", "CommErr"},
         .com3Faults = {Fault(Kind::BadCrc, CmdReadSettings, 3)},
         .com3Frames = {{CmdReadSettings, 3}}},
        {.name = "LengthFourIsFlushedAndAskedAgain",
         .steps = {"select:3", ReadSettingsStep},
         .outcomes = {"1", "28"},
         .com3Faults = {Fault(Kind::Length4, CmdReadSettings)},
         .com3Frames = {{CmdReadSettings, 2}}},
        {.name = "Length133IsFlushedAndAskedAgain",
         .steps = {"select:3", ReadSettingsStep},
         .outcomes = {"1", "28"},
         .com3Faults = {Fault(Kind::Length133, CmdReadSettings)},
         .com3Frames = {{CmdReadSettings, 2}}},
        {.name = "ShortReplyIsAskedAgain",
         .steps = {"select:3", ReadSettingsStep},
         .outcomes = {"1", "28"},
         .com3Faults = {Fault(Kind::ShortFrame, CmdReadSettings)},
         .com3Frames = {{CmdReadSettings, 2}}},
        {.name = "NakToACommandIsNotRetried",
         .steps = {"select:3", "command:0x4b:8"},
         .outcomes = {"1", "CommErr"},
         .com3Faults = {Fault(Kind::Nak, CmdWriteSettings)},
         .com3Frames = {{CmdWriteSettings, 1}}},
        {.name = "LongestRequestGoesOutWhole",
         .steps = {"select:3", "transact:0x59:522:1", "transact:0x59:523:1"},
         .outcomes = {"1", "1", "0"},
         .com3Frames = {{CmdUpgradeBlock, 1, MaxRequest}}},
        {.name = "ExtraReadTimeWaitsForALateReply",
         .steps = {"select:3", "timeouts:1000", ReadSettingsStep},
         .outcomes = {"1", "1", "28"},
         .com3Faults = {Fault(Kind::Delay, CmdReadSettings, 1, 0, 500)},
         .com3Frames = {{CmdReadSettings, 1}}},
        // 130 bytes after the length take 135 ms at 9600 baud: the read may wait 2 ms a byte
        // besides its 61 ms, and the driver must be told so.
        {.name = "TheLongestReplyAtWireSpeedIsReadWhole",
         .steps = {"select:3", "transact:0x6b:0:" + std::to_string(LongReplyData)},
         .outcomes = {"1", std::to_string(LongReplyData)},
         .com3 = Behind::LongPacedReply},
        {.name = "LateReplyMissesTheNormalTimeout",
         .steps = {"select:3", ReadSettingsStep},
         .outcomes = {"1", "CommErr"},
         .com3Faults = {Fault(Kind::Delay, CmdReadSettings, 3, 0, 500)},
         .com3Frames = {{CmdReadSettings, 3}}},
        // The first identify reply 120 ms late: the second request's reply that follows it is
        // neither read as the settings nor written back with T1 laid over it.
        {.name = "ALateIdentifyReplyIsNotTakenForTheSettings",
         .steps = {"connect:" + AllPortsMask, "read", "write:00323C1201FFFFFF", "read"},
         .outcomes = {"1", "00 28 3C 12 01 FF FF FF", "ok", "00 32 3C 12 01 FF FF FF"},
         .com3Faults = {Fault(Kind::Delay, CmdIdentify, 1, 0, 120)},
         .com3Frames = {{CmdIdentify, 3}, {CmdReadSettings, 2}, {CmdWriteSettings, 1}}},
        // The write's ACK 90 ms late: the retry takes it, and the read-back reads the settings.
        {.name = "ALateAckIsNotReadBackAsTheSettings",
         .steps = {"select:3", "write:00323C1201FFFFFF", "read"},
         .outcomes = {"1", "ok", "00 32 3C 12 01 FF FF FF"},
         .com3Faults = {Fault(Kind::Delay, CmdWriteSettings, 1, 0, 90)},
         .com3Frames = {{CmdWriteSettings, 2}, {CmdReadSettings, 1}}},
        // A command answered with a settings reply: not the status asked for, so it is tried
        // again, three times in all.
        {.name = "ACommandTakesOnlyAStatus",
         .steps = {"select:3", "command:0x6b:0"},
         .outcomes = {"1", "CommErr"},
         .com3Frames = {{CmdReadSettings, 3}}},
        // The write after the hang-up fails: the port closes and the last attempt sends nothing.
        {.name = "VanishedDeviceClosesThePort",
         .steps = {"select:3", ReadSettingsStep, "state"},
         .outcomes = {"1", "CommErr", Closed},
         .com3Faults = {Fault(Kind::HangUp, CmdReadSettings)},
         .com3Frames = {{CmdReadSettings, 1}}},
    };
}

void PrintTo(const WineCase& wineCase, std::ostream* out)
{
    *out << wineCase.name;
}

std::string CaseName(const testing::TestParamInfo<WineCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(LineFormat, WineLockLink, testing::ValuesIn(LineFormatCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Opening, WineLockLink, testing::ValuesIn(OpeningCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Discovery, WineLockLink, testing::ValuesIn(DiscoveryCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Exchange, WineLockLink, testing::ValuesIn(ExchangeCases()), CaseName);

}  // namespace
