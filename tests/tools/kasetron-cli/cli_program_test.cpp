// kasetron-cli run as a program of its own, where what happens to its output is the system's:
// a pipe whose reader leaves early, a disk that is full. The lock must come out of it whole,
// and the exit code must say that the results did not arrive.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "CliRun.h"
#include "ComPorts.h"
#include "FirmwareImage.h"
#include "LockFixture.h"
#include "P40Bank.h"

extern char** environ;

namespace {
constexpr auto ReaderPatience = std::chrono::seconds(10);
constexpr int LinesToTheEnd = 1000;  // more than any run here writes: FirstLines reads until the writer is gone

// Where the child's standard output and error go; built before the start, released after.
class ChildOutputs {
public:
    ChildOutputs() { posix_spawn_file_actions_init(&actions_); }
    ~ChildOutputs() { posix_spawn_file_actions_destroy(&actions_); }
    ChildOutputs(const ChildOutputs&) = delete;
    ChildOutputs& operator=(const ChildOutputs&) = delete;

    // Both streams into one descriptor, as `2>&1 |` does.
    void BothInto(int fd)
    {
        posix_spawn_file_actions_adddup2(&actions_, fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions_, fd, STDERR_FILENO);
    }
    // Standard error into a descriptor, standard output discarded.
    void ErrorInto(int fd)
    {
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions_, fd, STDERR_FILENO);
    }
    // Standard output into a file the child opens, standard error discarded.
    void OutputTo(const char* path)
    {
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, path, O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Each stream into a file of its own, created anew.
    void OutputsTo(const char* outPath, const char* errPath)
    {
        constexpr int Flags = O_WRONLY | O_CREAT | O_TRUNC;
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, outPath, Flags, 0600);
        posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, errPath, Flags, 0600);
    }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Starts kasetron-cli with this process's environment, and so with the locks' KASETRON_PORTS.
pid_t StartCli(std::vector<std::string> arguments, const ChildOutputs& outputs)
{
    arguments.insert(arguments.begin(), KASETRON_CLI_PROGRAM);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    return posix_spawn(&child, argv[0], outputs.Actions(), nullptr, argv.data(), environ) == 0 ? child : -1;
}

// A child whose chosen streams go into a pipe, and the pipe's reading end.
struct PipedChild {
    pid_t child = -1;
    int reading = -1;
};

PipedChild StartCliIntoAPipe(const std::vector<std::string>& arguments, void (ChildOutputs::*into)(int))
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return {};
    ChildOutputs outputs;
    (outputs.*into)(ends[1]);
    const pid_t child = StartCli(arguments, outputs);
    close(ends[1]);
    return {child, ends[0]};
}

// The exit code, or a text that says which signal ended the child.
testing::AssertionResult ExitedWith(pid_t child, int expected)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return testing::AssertionFailure() << "no child to wait for";
    if (WIFSIGNALED(status))
        return testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) != expected)
        return testing::AssertionFailure() << "exit code " << WEXITSTATUS(status);
    return testing::AssertionSuccess();
}

// Reads until `lines` lines have come (or the writer is gone), as `head -n` does.
std::string FirstLines(int fd, int lines)
{
    std::string text;
    std::array<char, 256> chunk{};
    while (std::count(text.begin(), text.end(), '\n') < lines) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got <= 0)
            break;
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return text;
}

bool IsUpgradeBlock(const ReceivedFrame& frame, std::uint16_t block)
{
    constexpr std::size_t CommandAt = 2;
    constexpr std::size_t BlockAt = 3;
    return frame.bytes.size() > BlockAt + 1 && frame.bytes[CommandAt] == CmdUpgradeBlock &&
           (frame.bytes[BlockAt] | frame.bytes[BlockAt + 1] << 8) == block;
}

// `kasetron-cli identify 2>&1 | head -2` against an older lock: the reader is gone while
// block 2 is on its way. The lock holds its answer to block 2 until the pipe is closed, so
// every later write finds it closed.
TEST(CliProgram, AReaderLeavingMidUpgradeNeitherCutsTheUpgradeNorPassesForSuccess)
{
    std::promise<void> pipeClosed;
    std::shared_future<void> closed = pipeClosed.get_future().share();
    VirtualLockOptions options = LockAwaitingUpgrade(BuiltInImage());
    options.onFrame = [closed](const ReceivedFrame& frame) {
        if (IsUpgradeBlock(frame, 2))
            closed.wait_for(ReaderPatience);
    };
    LocksOnPorts locks(Com3, options);
    const PipedChild cli = StartCliIntoAPipe({"identify"}, &ChildOutputs::BothInto);
    ASSERT_GT(cli.child, 0);

    const std::string shown = FirstLines(cli.reading, 2);
    close(cli.reading);
    pipeClosed.set_value();

    EXPECT_TRUE(ExitedWith(cli.child, ExitOutputLost));
    EXPECT_EQ(shown.substr(0, shown.find('\n', shown.find('\n') + 1) + 1), "Aktualizacja firmware 0/14\nAktualizacja firmware 1/14\n");
    const UpgradeRecord upgrade = locks.At(Com3).Upgrade();
    EXPECT_TRUE(upgrade.finished);
    EXPECT_TRUE(upgrade.matchesImage);
    EXPECT_EQ(locks.At(Com3).State().version, ImageVersion());
}

// `kasetron-cli --json read > /dev/full`: the lock was read, the results went nowhere.
TEST(CliProgram, ResultsThatCannotBeWrittenHaveTheirOwnExitCode)
{
    LocksOnPorts locks(Com3, {});
    ChildOutputs outputs;
    outputs.OutputTo("/dev/full");
    const pid_t child = StartCli({"--json", "read"}, outputs);
    ASSERT_GT(child, 0);

    EXPECT_TRUE(ExitedWith(child, ExitOutputLost));
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdReadSettings), 1);
}

// main's own usage error: under --json a script finds it on standard output, the person at
// the terminal on standard error.
TEST(CliProgram, AUsageErrorUnderJsonIsJsonOnStandardOutput)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("kasetron-cli-program-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string outPath = (folder / "out").string();
    const std::string errPath = (folder / "err").string();
    ChildOutputs outputs;
    outputs.OutputsTo(outPath.c_str(), errPath.c_str());
    const pid_t child = StartCli({"--json", "indentify"}, outputs);
    ASSERT_GT(child, 0);

    EXPECT_TRUE(ExitedWith(child, ExitUsage));
    const auto text = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text(outPath), "{\"error\": \"nieznane polecenie: indentify (mo\\u017ce identify?)\", \"exit\": 2}\n");
    EXPECT_EQ(text(errPath), "kasetron-cli: nieznane polecenie: indentify (może identify?)\n");
    fs::remove_all(folder);
}

// doctor tells each port's verdict as it has it, not all at the end: COM1's line is on stderr
// while COM2 still waits for its reply. COM2's lock holds its first reply until the line has
// been read.
TEST(CliProgram, DoctorTellsEachPortsVerdictAsItComes)
{
    std::promise<void> lineRead;
    std::shared_future<void> read = lineRead.get_future().share();
    VirtualLockOptions loopback;
    loopback.echo = true;
    VirtualLockOptions waiting;
    waiting.onFrame = [read](const ReceivedFrame&) { read.wait_for(ReaderPatience); };
    LocksOnPorts locks{{1, loopback}, {2, waiting}};
    const PipedChild cli = StartCliIntoAPipe({"doctor"}, &ChildOutputs::ErrorInto);
    ASSERT_GT(cli.child, 0);

    const std::string first = FirstLines(cli.reading, 1);
    lineRead.set_value();
    FirstLines(cli.reading, LinesToTheEnd);
    close(cli.reading);

    EXPECT_EQ(first, "COM1 (" + locks.At(1).Path() +
                         "): wraca to, co wysłano — zworka RX–TX albo wtyk pętli zwrotnej zamiast kabla do Zamka\n");
    EXPECT_TRUE(ExitedWith(cli.child, ExitOk));
}

// A write with nothing to write is refused before any port is opened: the lock hears nothing.
TEST(CliProgram, AWriteWithoutAFieldOpensNoPort)
{
    LocksOnPorts locks(Com3, {});
    ChildOutputs outputs;
    outputs.OutputTo("/dev/null");
    const pid_t child = StartCli({"write"}, outputs);
    ASSERT_GT(child, 0);

    EXPECT_TRUE(ExitedWith(child, ExitUsage));
    EXPECT_EQ(locks.At(Com3).Frames().size(), 0u);
}

}  // namespace
