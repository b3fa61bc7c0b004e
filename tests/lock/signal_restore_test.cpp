// Ctrl+C, Ctrl+\, kill, a closed terminal or any other signal that ends a program while it
// holds a port: the port's line settings are put back and its exclusive mode cleared before
// the program ends, and it ends as the signal would end it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CliRun.h"
#include "LockFixture.h"
#include "PtyPeer.h"
#include "SanitizerSignals.h"
#include "SpawnQuiet.h"

namespace {

constexpr int RequestWaitMs = 10'000;

struct SignalCase {
    std::string name;
    std::vector<std::string> program;
    int signal;
    int silentPortsBefore = 0;  // ports without a lock that the program opens and closes first
};

void PrintTo(const SignalCase& row, std::ostream* out)
{
    *out << row.name;
}

// Starts `argv` with KASETRON_PORTS set to `ports` and the window offscreen.
pid_t Start(const std::vector<std::string>& argv, const std::string& ports)
{
    return SpawnQuiet(argv, {"KASETRON_PORTS=" + ports, "QT_QPA_PLATFORM=offscreen"});
}

// As a program started by nohup or as a background job: `signal` ignored from the start.
pid_t StartIgnoring(int signal, const std::vector<std::string>& argv, const std::string& ports)
{
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(signal, &ignore, &previous);
    const pid_t child = Start(argv, ports);
    sigaction(signal, &previous, nullptr);
    return child;
}

// Waits for the identify request on the line: the port is then open and raw, the lock silent.
// A test slowed down by a busy machine may find the program's next attempt behind the first.
void AwaitRequest(PtyPeer& peer)
{
    constexpr std::size_t RequestBytes = 5;
    const std::vector<std::uint8_t> requests = peer.Received(RequestWaitMs);
    EXPECT_FALSE(requests.empty());
    EXPECT_EQ(requests.size() % RequestBytes, 0u) << "not whole identify requests";
    const termios during = peer.Line();
    EXPECT_EQ(cfgetospeed(&during), B9600) << "the program never configured the port";
}

// A quit signal dumps core by default; no test leaves core files behind.
void NoCoreFiles()
{
    rlimit limit{};
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &limit);
}

class SignalRestoreTest : public ::testing::TestWithParam<SignalCase> {};

// The port on which the signal comes is the last one mapped: the silent ports before it have
// been opened and closed by then, each with its own settings at open.
TEST_P(SignalRestoreTest, TheLineIsAsFoundAndTheProgramEndsByTheSignal)
{
    if (HandledBySanitizer(GetParam().signal))
        GTEST_SKIP() << "the sanitizer in this build takes the signal";
    NoCoreFiles();
    std::vector<std::unique_ptr<PtyPeer>> silent;
    std::map<int, std::string> ports;
    for (int port = 1; port <= GetParam().silentPortsBefore; ++port) {
        silent.push_back(std::make_unique<PtyPeer>());
        ports[port] = silent.back()->Path();
    }
    PtyPeer peer;
    ports[GetParam().silentPortsBefore + 1] = peer.Path();
    const termios before = peer.MakeCooked();

    const pid_t child = Start(GetParam().program, PortsValue(ports));
    ASSERT_GT(child, 0);
    AwaitRequest(peer);
    kill(child, GetParam().signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    ExpectLineAsBefore(before, peer.Line());
    EXPECT_FALSE(peer.Exclusive()) << "the next run would find the port held";
}

std::string SignalName(int signal)
{
    return signal == SIGRTMIN ? "RTMIN" : sigabbrev_np(signal);
}

// Every signal whose default action ends a program and that it can catch, but SIGPIPE, which
// the command line ignores (see below). What the program was doing when it came makes no
// difference; ending the program by a crash, a trap or a real-time signal is the same as by
// kill.
std::vector<int> SignalsThatEndTheCommandLine()
{
    return {SIGHUP,  SIGINT,  SIGQUIT, SIGTRAP, SIGABRT, SIGSEGV,   SIGUSR1, SIGUSR2,  SIGALRM,
            SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS, SIGRTMIN};
}

std::vector<SignalCase> Cases()
{
    std::vector<SignalCase> cases;
    for (const int signal : SignalsThatEndTheCommandLine())
        cases.push_back({"CommandLine" + SignalName(signal), {KASETRON_CLI_PROGRAM, "identify"}, signal});
    // More ports than the program keeps settings for at once, each closed before the next.
    cases.push_back({"CommandLineInterruptedOnTheNinthPort", {KASETRON_CLI_PROGRAM, "identify"}, SIGINT, 8});
#ifdef KASETRON_WINDOW_PROGRAM
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1, SIGALRM, SIGPIPE})
        cases.push_back({"Window" + SignalName(signal), {KASETRON_WINDOW_PROGRAM}, signal});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, SignalRestoreTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

struct IgnoredCase {
    const char* name;
    int signal;
    bool ignoredAtStart;  // by whoever started the program; otherwise by the program itself
};

void PrintTo(const IgnoredCase& row, std::ostream* out)
{
    *out << row.name;
}

class IgnoredSignalTest : public ::testing::TestWithParam<IgnoredCase> {};

// A signal the program ignores does not end it mid-operation. It runs on to its own end,
// which puts the line back as a close does.
TEST_P(IgnoredSignalTest, TheProgramRunsOnToItsEnd)
{
    PtyPeer peer;
    const termios before = peer.MakeCooked();
    const std::vector<std::string> program = {KASETRON_CLI_PROGRAM, "identify"};
    const std::string ports = PortsValue({{1, peer.Path()}});

    const pid_t child =
        GetParam().ignoredAtStart ? StartIgnoring(GetParam().signal, program, ports) : Start(program, ports);
    ASSERT_GT(child, 0);
    AwaitRequest(peer);
    kill(child, GetParam().signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), ExitNoLock);
    ExpectLineAsBefore(before, peer.Line());
    EXPECT_FALSE(peer.Exclusive());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, IgnoredSignalTest,
    ::testing::Values(
        // nohup or a background job: a closed terminal must not end the program.
        IgnoredCase{"HangUpUnderNohup", SIGHUP, true},
        // Output whose reader has gone must not end an upgrade (KeepRunningWhenOutputCloses).
        IgnoredCase{"BrokenPipeByItsOwnChoice", SIGPIPE, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
