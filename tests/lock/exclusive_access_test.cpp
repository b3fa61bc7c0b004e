// A serial port belongs to one program at a time: while the tool holds the lock's port a
// second program cannot open it, and a port that another program holds is skipped without
// a byte sent to it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>

#include "LockFixture.h"
#include "P40Bank.h"

extern char** environ;

namespace {

constexpr int Com3 = 3;
constexpr int Com5 = 5;
constexpr int CliNoLockExit = 3;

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

// Another program holding a device the way a serial program does on this system (an
// exclusive flock), until it is let go. The child makes only system calls between fork and
// _exit, so it is safe beside the virtual locks' threads.
class OtherProgramHolding {
public:
    explicit OtherProgramHolding(const std::string& path)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            [[maybe_unused]] const ssize_t told = write(ready[1], &held, 1);
            char ignored = 0;
            [[maybe_unused]] const ssize_t waited = read(release[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char held = 'n';
        holding_ = child_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~OtherProgramHolding()
    {
        if (release_ >= 0) {
            close(release_);
        }
        if (child_ > 0) {
            waitpid(child_, nullptr, 0);
        }
    }
    OtherProgramHolding(const OtherProgramHolding&) = delete;
    OtherProgramHolding& operator=(const OtherProgramHolding&) = delete;

    bool Holding() const { return holding_; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

TEST(ExclusiveAccess, SecondProgramCannotOpenThePortTheToolHolds)
{
    LocksOnPorts locks{Com3, {}};
    P40Bank lock;
    ASSERT_TRUE(lock.Connect(AllPorts));
    ASSERT_EQ(lock.Port, Com3);
    const std::size_t framesBefore = locks.At(Com3).Frames().size();

    const ChildOutcome second = RunCliProgram("identify");
    EXPECT_EQ(second.exitCode, CliNoLockExit) << second.err;
    EXPECT_EQ(second.err, "Brak połączenia z Zamkiem.\n");
    EXPECT_EQ(locks.At(Com3).Frames().size(), framesBefore);

    // The holder's line is as it was: its next request goes through.
    LockSettings settings{};
    CardRecord card1{};
    CardRecord card2{};
    EXPECT_NO_THROW(lock.ReadSettings(settings, card1, card2));
    EXPECT_EQ(settings, locks.At(Com3).State().settings);
}

// The errno of an open of `path` by a program without root's privileges (0: it opened). The
// child makes only system calls between fork and _exit, so it is safe beside the virtual
// locks' threads.
int OpenErrorWithoutRoot(const std::string& path)
{
    constexpr long Nobody = 65534;
    int result[2];
    if (pipe(result) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        int error = 0;
        if (syscall(SYS_setgid, Nobody) != 0 || syscall(SYS_setuid, Nobody) != 0)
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

}  // namespace
