// A serial port belongs to one program at a time: while the tool holds the lock's port a
// second program cannot open it, and a port that another program holds is skipped without
// a byte sent to it. When that leaves no lock, the command line says which port was held,
// or which one the user had no permission for.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <sstream>
#include <string>

#include "CliArgs.h"
#include "CliRun.h"
#include "ComPorts.h"
#include "LockFixture.h"
#include "NodeGroups.h"
#include "OtherProgramHolding.h"
#include "P40Bank.h"
#include "SerialPorts.h"

extern char** environ;

namespace {
constexpr int CliNoLockExit = 3;
constexpr const char* HeldText = "zajęty przez inny program — zamknij ten program i spróbuj ponownie";

struct ChildOutcome {
    int exitCode = -1;
    std::string err;
};

std::string ReadAll(int fd)
{
    std::string text;
    std::array<char, 4096> chunk{};
    for (ssize_t got; (got = read(fd, chunk.data(), chunk.size())) > 0;) {
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return text;
}

// Runs the command line as a program of its own, with this process's KASETRON_PORTS.
ChildOutcome RunCliProgram(const char* operation)
{
    int errPipe[2];
    if (pipe(errPipe) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::string program = KASETRON_CLI_PROGRAM;
    std::string argument = operation;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errPipe[1]);
    ChildOutcome outcome;
    if (spawned == 0) {
        outcome.err = ReadAll(errPipe[0]);
        int status = 0;
        waitpid(child, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(errPipe[0]);
    return outcome;
}

// How another program keeps a port to itself: an exclusive flock, as serial programs on this
// system do, or the tty's exclusive mode, which keeps out every later open but root's.
TEST(ExclusiveAccess, SecondProgramCannotOpenThePortTheToolHolds)
{
    LocksOnPorts locks{Com3, {}};
    P40Bank lock;
    ASSERT_TRUE(lock.Connect(AllPorts));
    ASSERT_EQ(lock.Port, Com3);
    const std::size_t framesBefore = locks.At(Com3).Frames().size();

    const ChildOutcome second = RunCliProgram("identify");
    EXPECT_EQ(second.exitCode, CliNoLockExit) << second.err;
    EXPECT_EQ(second.err, "Brak połączenia z Zamkiem.\nCOM3 (" + locks.At(Com3).Path() + "): " + HeldText + "\n");
    EXPECT_EQ(locks.At(Com3).Frames().size(), framesBefore);

    // The holder's line is as it was: its next request goes through.
    LockSettings settings{};
    CardRecord card1{};
    CardRecord card2{};
    EXPECT_NO_THROW(lock.ReadSettings(settings, card1, card2));
    EXPECT_EQ(settings, locks.At(Com3).State().settings);
}

// Becomes nobody, in no group but nobody's; system calls only, for a child after fork.
bool DropRoot()
{
    constexpr long Nobody = 65534;
    return syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setgid, Nobody) == 0 &&
           syscall(SYS_setuid, Nobody) == 0;
}

// The errno of an open of `path` by a program without root's privileges (0: it opened). The
// child makes only system calls between fork and _exit, so it is safe beside the virtual
// locks' threads.
int OpenErrorWithoutRoot(const std::string& path)
{
    int result[2];
    if (pipe(result) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        int error = 0;
        if (!DropRoot())
            error = -1;
        else if (const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); fd < 0)
            error = errno;
        [[maybe_unused]] const ssize_t told = write(result[1], &error, sizeof error);
        _exit(0);
    }
    close(result[1]);
    int error = -1;
    if (child < 0 || read(result[0], &error, sizeof error) != sizeof error)
        error = -1;
    close(result[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return error;
}

// flock keeps out programs that ask for it; the tty's exclusive mode keeps out every other
// open but root's, whether or not the program asks.
TEST(ExclusiveAccess, AProgramWithoutRootCannotEvenOpenThePortTheToolHolds)
{
    LocksOnPorts locks{Com3, {}};
    const std::string path = locks.At(Com3).Path();
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(OpenErrorWithoutRoot(path), 0) << "the test cannot tell: the port does not open when free";
    P40Bank lock;
    ASSERT_TRUE(lock.Connect(AllPorts));
    EXPECT_EQ(OpenErrorWithoutRoot(path), EBUSY);
    lock.ClosePort();
    EXPECT_EQ(OpenErrorWithoutRoot(path), 0);
}

TEST(ExclusiveAccess, OnceTheToolLetsGoTheSecondProgramFindsTheLock)
{
    LocksOnPorts locks{Com3, {}};
    {
        P40Bank lock;
        ASSERT_TRUE(lock.Connect(AllPorts));
        lock.ClosePort();
    }
    EXPECT_EQ(RunCliProgram("identify").exitCode, 0);
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdIdentify), 2);
}

TEST(ExclusiveAccess, ConnectSkipsAPortAnotherProgramHolds)
{
    LocksOnPorts locks{{{Com3, {}}, {Com5, {}}}};
    const OtherProgramHolding other(locks.At(Com3).Path());
    ASSERT_TRUE(other.Holding());

    P40Bank lock;
    EXPECT_TRUE(lock.Connect(AllPorts));
    EXPECT_EQ(lock.Port, Com5);
    EXPECT_TRUE(locks.At(Com3).Frames().empty());
    EXPECT_EQ(locks.At(Com5).CountFrames(CmdIdentify), 1);
}

// What is kept of a port is how its latest open went: held at one search, free at the next.
TEST(ExclusiveAccess, ThePortsLatestOpenIsTheOneKept)
{
    LocksOnPorts locks{Com3, {}};
    P40Bank lock;
    {
        const OtherProgramHolding other(locks.At(Com3).Path());
        ASSERT_TRUE(other.Holding());
        EXPECT_FALSE(lock.Connect(AllPorts));
        EXPECT_EQ(SerialOs::LastOpen(Com3).access, SerialOs::PortAccess::Held);
    }
    EXPECT_TRUE(lock.Connect(AllPorts));
    EXPECT_EQ(SerialOs::LastOpen(Com3).access, SerialOs::PortAccess::Usable);
}

// Held either way, the port is left alone and named when no lock is found. Root opens a tty
// in another program's exclusive mode all the same: the mode still says whose the port is.
class HeldPortTest : public ::testing::TestWithParam<Hold> {};

TEST_P(HeldPortTest, WithNoLockFoundThePortAnotherProgramHoldsIsNamed)
{
    LocksOnPorts locks{Com3, {}};
    const OtherProgramHolding other(locks.At(Com3).Path(), GetParam());
    ASSERT_TRUE(other.Holding());

    const CliParse parsed = ParseCommandLine({"identify"});
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCli(*parsed.request, out, err), ExitNoLock);
    EXPECT_EQ(err.str(), "Brak połączenia z Zamkiem.\nCOM3 (" + locks.At(Com3).Path() + "): zajęty przez inny program" +
                             other.AsNamed() + " — zamknij ten program i spróbuj ponownie\n");
    EXPECT_TRUE(locks.At(Com3).Frames().empty());
}

INSTANTIATE_TEST_SUITE_P(ExclusiveAccess, HeldPortTest, ::testing::Values(Hold::Flock, Hold::ExclusiveMode),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// A pseudo-terminal of this test's own, with no thread serving it: a port that nobody
// answers on.
class OwnPseudoTerminal {
public:
    OwnPseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            path_ = ptsname(master_);
    }
    ~OwnPseudoTerminal()
    {
        if (master_ >= 0)
            close(master_);
    }
    OwnPseudoTerminal(const OwnPseudoTerminal&) = delete;
    OwnPseudoTerminal& operator=(const OwnPseudoTerminal&) = delete;

    // Empty when no pseudo-terminal could be made.
    const std::string& Path() const { return path_; }

private:
    int master_;
    std::string path_;
};

// The real open, by a program that is not root (root opens whatever the mode says), fails with
// EACCES; the command line runs in the child, with nothing else running in it. Its messages
// come back through a pipe.
std::string NoLockMessagesWithoutRoot()
{
    int messages[2];
    if (pipe(messages) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(messages[0]);
        std::ostringstream out;
        std::ostringstream err;
        if (geteuid() != 0 || DropRoot())
            RunCli(*ParseCommandLine({"identify"}).request, out, err);
        const std::string text = err.str();
        [[maybe_unused]] const ssize_t told = write(messages[1], text.data(), text.size());
        _exit(0);
    }
    close(messages[1]);
    const std::string text = child > 0 ? ReadAll(messages[0]) : std::string();
    close(messages[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return text;
}

TEST(ExclusiveAccess, WithNoLockFoundThePortWithoutPermissionIsNamedWithItsGroup)
{
    const OwnPseudoTerminal port;
    ASSERT_FALSE(port.Path().empty());
    const gid_t group = GroupToGive();
    ASSERT_NE(group, 0u) << "this process may give its nodes no group but root's";
    ASSERT_EQ(chown(port.Path().c_str(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(chmod(port.Path().c_str(), 0060), 0);

    PortMapping mapping({{Com3, port.Path()}});
    const std::string name = GroupNameOf(group);
    EXPECT_EQ(NoLockMessagesWithoutRoot(), "Brak połączenia z Zamkiem.\nCOM3 (" + port.Path() +
                                               "): brak uprawnień — dostęp daje grupa " + name +
                                               ": sudo usermod -aG " + name +
                                               " $USER, potem wyloguj się i zaloguj ponownie\n");
}

TEST(ExclusiveAccess, WithNoLockFoundAPortInAnotherProgramsExclusiveModeIsNamedAsHeld)
{
    const OwnPseudoTerminal port;
    ASSERT_FALSE(port.Path().empty());
    ASSERT_EQ(chmod(port.Path().c_str(), 0666), 0);
    const OtherProgramHolding other(port.Path(), Hold::ExclusiveMode);
    ASSERT_TRUE(other.Holding());

    PortMapping mapping({{Com3, port.Path()}});
    EXPECT_EQ(NoLockMessagesWithoutRoot(),
              "Brak połączenia z Zamkiem.\nCOM3 (" + port.Path() + "): " + HeldText + "\n");
}

}  // namespace
