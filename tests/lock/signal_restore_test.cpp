// Ctrl+C, kill or a closed terminal while a program holds a port: the port's line settings
// are put back before the program ends, and it ends as the signal would end it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PtyPeer.h"

extern char** environ;

namespace {

struct SignalCase {
    const char* name;
    std::vector<std::string> program;
    int signal;
};

void PrintTo(const SignalCase& row, std::ostream* out)
{
    *out << row.name;
}

// Starts `argv` with KASETRON_PORTS naming only `device` (COM1) and the window offscreen.
pid_t Start(const std::vector<std::string>& argv, const std::string& device)
{
    std::vector<std::string> environment = {"KASETRON_PORTS=" + device, "QT_QPA_PLATFORM=offscreen"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (!entry.starts_with("KASETRON_PORTS=") && !entry.starts_with("QT_QPA_PLATFORM="))
            environment.push_back(entry);
    }
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> variables;
    for (const std::string& entry : environment)
        variables.push_back(const_cast<char*>(entry.c_str()));
    variables.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

class SignalRestoreTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalRestoreTest, TheLineIsAsFoundAndTheProgramEndsByTheSignal)
{
    PtyPeer peer;
    termios cooked = peer.Line();
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL;
    cfsetospeed(&cooked, B19200);
    cfsetispeed(&cooked, B19200);
    peer.SetLine(cooked);
    const termios before = peer.Line();

    const pid_t child = Start(GetParam().program, peer.Path());
    ASSERT_GT(child, 0);
    // The identify request on the line: the port is open and raw, the lock silent.
    const std::vector<std::uint8_t> request = peer.Received(10'000);
    EXPECT_EQ(request.size(), 5u);
    const termios during = peer.Line();
    EXPECT_EQ(cfgetospeed(&during), B9600) << "the program never configured the port";
    kill(child, GetParam().signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    const termios after = peer.Line();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), B19200);
}

std::vector<SignalCase> Cases()
{
    std::vector<SignalCase> cases = {
        {"CommandLineInterrupted", {KASETRON_CLI_PROGRAM, "identify"}, SIGINT},
        {"CommandLineTerminated", {KASETRON_CLI_PROGRAM, "identify"}, SIGTERM},
        {"CommandLineHungUp", {KASETRON_CLI_PROGRAM, "identify"}, SIGHUP},
    };
#ifdef KASETRON_WINDOW_PROGRAM
    cases.push_back({"WindowTerminated", {KASETRON_WINDOW_PROGRAM}, SIGTERM});
    cases.push_back({"WindowInterrupted", {KASETRON_WINDOW_PROGRAM}, SIGINT});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, SignalRestoreTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
