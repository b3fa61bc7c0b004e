// However a program ends with a port open, the port is left as it was found: its line
// settings, its driver's settings, and no exclusive mode that would keep the next run out.
// Every cleanup registered for the exit runs once, before the program ends as it would have
// ended without it. Each case is a fork of this test that opens the port and then ends; the
// driver's settings live in memory it shares (LineProbe).

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ComPorts.h"
#include "DriverSettings.h"
#include "LineProbe.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "ProcessExit.h"
#include "PtyPeer.h"
#include "RS232.h"
#include "SanitizerSignals.h"

namespace {
// How the child ends where no ending under test ended it.
constexpr int ChildCouldNotOpen = 90;
constexpr int ChildOutlivedItsEnding = 91;
// Qt's exit() when its X server has gone.
constexpr int LostDisplayExitCode = 1;

int marksWritten = -1;  // the pipe to which the child's cleanups write

// A cleanup as the journal's will be: one write(2) of a byte prepared beforehand.
template <char Mark>
void WriteMark()
{
    static constexpr char mark = Mark;
    (void)!write(marksWritten, &mark, 1);
}

std::string KilledBy(int signal)
{
    return "killed by signal " + std::to_string(signal);
}

std::string ExitedWith(int code)
{
    return "exit code " + std::to_string(code);
}

std::string HowItEnded(int status)
{
    return WIFSIGNALED(status) ? KilledBy(WTERMSIG(status)) : ExitedWith(WEXITSTATUS(status));
}

struct Ending {
    std::string name;
    std::function<void()> end;  // ends the child, or returns
    std::string howItEnds;      // KilledBy(…) or ExitedWith(…)
    std::function<void()> beforeTheHooks = [] {};
    int signalRaised = 0;
};

void PrintTo(const Ending& row, std::ostream* out)
{
    *out << row.name;
}

// A quit signal dumps core by default; no test leaves core files behind.
void NoCoreFiles()
{
    rlimit limit{};
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &limit);
}

void Ignore(int signal)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(signal, &ignore, nullptr);
}

void KeepRunningOn(int signal)
{
    struct sigaction handle {};
    handle.sa_handler = [](int) {};
    sigaction(signal, &handle, nullptr);
}

// The child: cleanups A and B (A twice), the port opened with the driver acting, the ending.
[[noreturn]] void RunChild(const Ending& ending, int marks)
{
    NoCoreFiles();
    std::freopen("/dev/null", "w", stderr);  // the C++ library's word on an uncaught exception
    marksWritten = marks;
    ending.beforeTheHooks();
    RunCleanupsOnEveryExit();
    OnProcessExit(WriteMark<'A'>);
    OnProcessExit(WriteMark<'B'>);
    OnProcessExit(WriteMark<'A'>);
    RS232 port;
    if (!port.OpenPort(Com1, LockBaud, LockLineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes))
        std::_Exit(ChildCouldNotOpen);
    ending.end();
    std::_Exit(ChildOutlivedItsEnding);
}

std::string ReadAll(int fd)
{
    std::string read;
    char chunk[64];
    for (ssize_t count; (count = ::read(fd, chunk, sizeof chunk)) > 0;)
        read.append(chunk, static_cast<std::size_t>(count));
    return read;
}

class ProcessExitTest : public ::testing::TestWithParam<Ending> {
protected:
    void TearDown() override { LineProbe::Reset(); }

    PtyPeer peer;
    PortMapping mapping{{{Com1, peer.Path()}}};
};

TEST_P(ProcessExitTest, ThePortIsAsFoundAndEachCleanupRanOnce)
{
    if (HandledBySanitizer(GetParam().signalRaised))
        GTEST_SKIP() << "the sanitizer in this build takes the signal";
    LineProbe::ActAsSerialDriver(DriverSettingsWith(OtherDriverFlags));
    const termios before = peer.MakeCooked();
    int marks[2];
    ASSERT_EQ(pipe(marks), 0);
    std::fflush(nullptr);  // or the child's exit writes what this process has buffered
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        RunChild(GetParam(), marks[1]);
    close(marks[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string cleanupsRun = ReadAll(marks[0]);
    close(marks[0]);

    EXPECT_EQ(HowItEnded(status), GetParam().howItEnds);
    EXPECT_EQ(cleanupsRun, "AB") << "each cleanup once, in the order registered";
    ExpectLineAsBefore(before, peer.Line());
    EXPECT_EQ(Described(LineProbe::SerialDriverSettings()), Described(DriverSettingsWith(OtherDriverFlags)));
    EXPECT_EQ(LineProbe::SerialDriverSetRequests(), 2) << "the flag added at open, the settings put back";
    EXPECT_FALSE(peer.Exclusive()) << "the next run would find the port held";
}

// Every signal whose default action ends a process and that can be caught (signal(7)).
std::vector<int> TerminatingSignals()
{
    return {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
            SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
            SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,  SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
}

std::string SignalName(int signal)
{
    if (signal >= SIGRTMIN)
        return "RealTime" + std::to_string(signal - SIGRTMIN);
    return sigabbrev_np(signal);
}

std::vector<Ending> Endings()
{
    std::vector<Ending> endings;
    for (const int signal : TerminatingSignals())
        endings.push_back(
            {"Signal" + SignalName(signal), [signal] { raise(signal); }, KilledBy(signal), [] {}, signal});
    const std::vector<Ending> others = {
        {"ExitAsQtOnALostDisplay", [] { std::exit(LostDisplayExitCode); }, ExitedWith(LostDisplayExitCode)},
        {"ExceptionNobodyCaught", [] { std::thread([] { throw std::runtime_error("nobody expects it"); }).join(); },
         KilledBy(SIGABRT)},
        // Started with SIGABRT ignored: abort() ends the program all the same, past any handler.
        {"ExceptionNobodyCaughtWithAbortIgnored",
         [] { std::thread([] { throw std::runtime_error("nobody expects it"); }).join(); }, KilledBy(SIGABRT),
         [] { Ignore(SIGABRT); }},
        {"Abort", [] { std::abort(); }, KilledBy(SIGABRT)},
        {"WriteToAPipeWhoseReaderHasGone",
         [] {
             int ends[2];
             if (pipe(ends) == 0 && close(ends[0]) == 0)
                 (void)!write(ends[1], "x", 1);
         },
         KilledBy(SIGPIPE)},
        // nohup, or the command line's own choice for SIGPIPE: the program runs on to its exit.
        {"SignalIgnoredBeforeStaysIgnored",
         [] {
             raise(SIGHUP);
             std::exit(EXIT_SUCCESS);
         },
         ExitedWith(EXIT_SUCCESS), [] { Ignore(SIGHUP); }},
        {"SignalWithAHandlerOfItsOwnIsLeftToIt",
         [] {
             raise(SIGUSR2);
             std::exit(EXIT_SUCCESS);
         },
         ExitedWith(EXIT_SUCCESS), [] { KeepRunningOn(SIGUSR2); }},
    };
    endings.insert(endings.end(), others.begin(), others.end());
    return endings;
}

INSTANTIATE_TEST_SUITE_P(Endings, ProcessExitTest, ::testing::ValuesIn(Endings()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
