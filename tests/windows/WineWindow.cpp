/*
 * Runs Windows programs under Wine as child processes and turns what they print into values that
 * tests can check. Program owns one child with its two pipes, and Probe sends it one command at a
 * time and reads tab-separated lines until "end". Parse and Snapshot then give those lines names.
 * RunningWindow joins a virtual lock, a probe and the window's process; Open must have succeeded
 * before Close is called. Input goes a separate way, through short xdotool runs. Failures mostly
 * come back as values (false, an empty Box, an "error" line), so the test decides what to assert.
 */
#include "WineWindow.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "FirmwareImage.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto ExitTimeout = 20s;
constexpr auto EndTimeout = 2s;
constexpr auto FrameTimeout = 20s;
constexpr auto LookTimeout = 10s;
constexpr auto PollPeriod = 20ms;
constexpr int TypingDelayMs = 30;
constexpr int DoubleClickPixels = 8;

// A field's value as the probe escaped it (\\, \n, \r, \t), back as it was.
std::string Unescaped(const std::string& value)
{
    std::string text;
    for (std::size_t at = 0; at < value.size(); ++at) {
        // A backslash at the very end has nothing to escape, so it is kept as it is.
        if (value[at] != '\\' || at + 1 == value.size()) {
            text += value[at];
            continue;
        }
        const char code = value[++at];
        // Any code other than n, r or t stands for itself, which is how an escaped backslash
        // becomes a single one.
        text += code == 'n' ? '\n' : code == 'r' ? '\r' : code == 't' ? '\t' : code;
    }
    return text;
}

// Splits at real tabs first and unescapes each value afterwards, so an escaped tab inside a value
// cannot start a new field. The line "control", tab, "name=a", tab, "text=x=y" gives kind
// "control", name "a" and text "x=y", since only the first '=' separates. A field without '=' is
// stored with an empty value.
ProbeLine Parse(const std::string& line)
{
    ProbeLine parsed;
    std::istringstream fields(line);
    std::getline(fields, parsed.kind, '\t');
    std::string field;
    while (std::getline(fields, field, '\t')) {
        const std::size_t equals = field.find('=');
        parsed.fields[field.substr(0, equals)] = equals == std::string::npos ? "" : Unescaped(field.substr(equals + 1));
    }
    return parsed;
}

bool Xdo(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    return RunToEnd(std::move(arguments));
}

}  // namespace

std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string PortLink(int com)
{
    return Setting("KASETRON_WINE_PORTS") + "/com" + std::to_string(com);
}

Program::Program(std::vector<std::string> arguments)
{
    // A program that has ended must fail the test that talks to it, not end the whole run: a
    // write to its pipe then gives EPIPE instead of raising SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn has returned. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int input[2];
    int output[2];
    // Close-on-exec keeps the pipe ends out of every spawned program; the copies that dup2 makes
    // as stdin and stdout do not carry the flag, so the child keeps just those two.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const bool started = posix_spawnp(&Pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now. If this process kept the write end of the output pipe,
    // ReadLine would never see end of file after the child exits.
    close(input[0]);
    close(output[1]);
    In = input[1];
    Out = output[0];
    // The pid is unspecified after a failed spawn, and Started, Wait and the destructor all take 0
    // to mean that there is no child.
    if (!started)
        Pid = 0;
}

Program::~Program()
{
    // Closing the child's stdin comes first, because end of file is what lets a program that reads
    // its commands there finish within the wait below.
    close(In);
    if (Pid != 0 && !Wait(EndTimeout)) {
        kill(Pid, SIGKILL);
        // Collects the killed child, which would otherwise remain as a zombie.
        waitpid(Pid, nullptr, 0);
    }
    close(Out);
}

bool Program::WriteLine(const std::string& line)
{
    const std::string whole = line + "\n";
    return write(In, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
}

// Takes a line from Pending if a whole one is there, even past the deadline, and otherwise reads
// more. One read may bring several lines or part of one; the rest stays in Pending for the next
// call. End of file and errors give nothing, just as a timeout does.
std::optional<std::string> Program::ReadLine(Clock::time_point deadline)
{
    for (;;) {
        const std::size_t end = Pending.find('\n');
        if (end != std::string::npos) {
            std::string line = Pending.substr(0, end);
            Pending.erase(0, end + 1);
            // Windows programs may end their lines with "\r\n".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // Rounded up, so that a remaining 0.4 ms becomes 1 ms and does not count as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watched{Out, POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t got = read(Out, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        Pending.append(chunk, static_cast<std::size_t>(got));
    }
}

// Polls without blocking and checks the child before the clock, so a timeout of zero still looks
// once. An exit status can be collected only once, hence Exited and ExitCode keep it for later
// calls. A child ended by a signal, or one that never started, gives -1.
std::optional<int> Program::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Pid != 0 && !Exited) {
        int status = 0;
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
            Exited = true;
            ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (Clock::now() > deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(PollPeriod);
        }
    }
    return ExitCode;
}

bool RunToEnd(std::vector<std::string> arguments)
{
    Program program(std::move(arguments));
    // A timeout gives an empty optional, which does not equal 0, so it counts as failure; the
    // destructor then ends the program.
    return program.Started() && program.Wait(AnswerTimeout) == 0;
}

void PrintTo(const Box& box, std::ostream* out)
{
    *out << '(' << box.left << ", " << box.top << ", " << box.width << " x " << box.height << ')';
}

// An empty text gives an empty list. An item that does not begin with a number makes std::stoi
// throw.
std::vector<int> Numbers(const std::string& text)
{
    std::vector<int> numbers;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ','))
        numbers.push_back(std::stoi(item));
    return numbers;
}

std::string ProbeLine::operator[](const std::string& name) const
{
    const auto found = fields.find(name);
    // The placeholder names the absent field, so a failed comparison in a test shows what was not
    // there.
    return found != fields.end() ? found->second : "<" + name + " missing>";
}

int ProbeLine::Number(const std::string& name) const
{
    const std::vector<int> values = Numbers((*this)[name]);
    return values.size() == 1 ? values[0] : -1;
}

Box ProbeLine::Rect(const std::string& name) const
{
    const std::vector<int> values = Numbers((*this)[name]);
    // Anything but four numbers gives an empty Box, whose width of 0 tells callers that there is
    // no place.
    return values.size() == 4 ? Box{values[0], values[1], values[2], values[3]} : Box{};
}

const ProbeLine& Snapshot::operator[](const std::string& name) const
{
    // Static because a reference to it is returned and has to outlive the call.
    static const ProbeLine Missing;
    const auto found = controls.find(name);
    return found != controls.end() ? found->second : Missing;
}

std::string MessageText(const Snapshot& look)
{
    return look.message ? (*look.message)["text"] : "<no message>";
}

std::string Headline(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

std::string MessageHeadline(const Snapshot& look)
{
    return Headline(MessageText(look));
}

Probe::Probe(const std::string& program)
    : Process({Setting("KASETRON_WINE"), program})
{
}

void Probe::Send(const std::string& command)
{
    Process.WriteLine(command);
}

std::vector<ProbeLine> Probe::Reply(std::chrono::seconds timeout)
{
    std::vector<ProbeLine> lines;
    // One deadline covers the whole reply, not each line.
    const auto deadline = Clock::now() + timeout;
    while (const std::optional<std::string> line = Process.ReadLine(deadline)) {
        if (*line == "end")
            return lines;
        lines.push_back(Parse(*line));
    }
    // Shaped like a line from the probe, so callers that expect an empty answer or a certain kind
    // fail on it without a separate check.
    lines.push_back(Parse("error\twhat=the probe did not answer"));
    return lines;
}

std::vector<ProbeLine> Probe::Ask(const std::string& command, std::chrono::seconds timeout)
{
    Send(command);
    return Reply(timeout);
}

Snapshot Probe::Look(const std::string& command)
{
    Snapshot snapshot;
    for (ProbeLine& line : Ask(command)) {
        // Any kind not named here, including the timeout's "error", ends up in errors. Of two
        // controls with the same name, the later one stays.
        if (line.kind == "window")
            snapshot.window = std::move(line);
        else if (line.kind == "control")
            snapshot.controls[line["name"]] = std::move(line);
        else if (line.kind == "message")
            snapshot.message = std::move(line);
        else
            snapshot.errors.push_back(line["what"]);
    }
    return snapshot;
}

Box Probe::Where(const std::string& name)
{
    const std::vector<ProbeLine> lines = Ask("where " + name);
    return lines.size() == 1 && lines[0].kind == "where" ? lines[0].Rect("screen") : Box{};
}

// Two clicks on one spot in quick succession make a double click, which an edit box takes
// for "select the word" and not for "take the focus": a click on the spot of the one before
// goes a few pixels aside.
bool ClickAt(const Box& place)
{
    static std::pair<int, int> last;
    std::pair<int, int> spot = {place.left + place.width / 2, place.top + place.height / 2};
    // For a box at 100, 50 of 60 x 20 the first click lands on 130, 60 and the second on 138, 60.
    // A third returns to 130, 60, as it is then 8 pixels from the last one.
    if (std::abs(spot.first - last.first) < DoubleClickPixels && std::abs(spot.second - last.second) < DoubleClickPixels)
        spot.first += DoubleClickPixels;
    last = spot;
    return Xdo({"mousemove", std::to_string(spot.first), std::to_string(spot.second), "click", "1"});
}

bool TypeKeys(const std::string& keys)
{
    return keys.empty() || Xdo({"type", "--delay", std::to_string(TypingDelayMs), keys});
}

bool PressKey(const std::string& key)
{
    return Xdo({"key", key});
}

RunningWindow::RunningWindow(VirtualLockOptions lock, int com)
{
    lock.symlinkPath = PortLink(com);
    // A link left by an earlier run is cleared before the lock is given this path; removing one
    // that does not exist is no error.
    std::filesystem::remove(lock.symlinkPath);
    Lock = std::make_unique<VirtualLock>(lock);
    LockStarted = Lock->Start();
}

RunningWindow::~RunningWindow()
{
    // Window is empty if Open never started it or if Close or Ended has already released it.
    if (Window)
        Close();
}

bool RunningWindow::Open()
{
    if (!LockStarted)
        return false;
    Window = std::make_unique<Program>(std::vector<std::string>{Setting("KASETRON_WINE"), Setting("KASETRON_WINE_WINDOW")});
    // A probe that fails to answer gives an empty Box, so that too counts as not open.
    return Window->Started() && Looker.Where("TMainWin").width > 0;
}

int RunningWindow::Close()
{
    Looker.Ask("close");
    // The exit code has to be taken before the reset, which destroys the Program and kills it if
    // it is still running.
    const std::optional<int> exitCode = Window->Wait(ExitTimeout);
    Window.reset();
    return exitCode.value_or(-1);
}

bool RunningWindow::FramesArrived(std::size_t count)
{
    return Lock->WaitForFrames(count, FrameTimeout);
}

// Looks at least once and returns the last look even if `seen` never held, so the test's own
// assertion can show what was there instead.
Snapshot RunningWindow::LookUntil(const std::function<bool(const Snapshot&)>& seen)
{
    const auto deadline = Clock::now() + LookTimeout;
    Snapshot snapshot = Look();
    while (!seen(snapshot) && Clock::now() < deadline)
        snapshot = Look();
    return snapshot;
}

Snapshot RunningWindow::LookOnceFocusIs(const std::string& control)
{
    return LookUntil([&control](const Snapshot& snapshot) { return snapshot.window["focus"] == control; });
}

Snapshot RunningWindow::LookOnceTextIs(const std::string& control, const std::string& text)
{
    return LookUntil([&](const Snapshot& snapshot) { return snapshot.Text(control) == text; });
}

bool RunningWindow::CloseMessage()
{
    // The probe answers success with no lines before "end"; any line, a timeout's included, means
    // failure. SetText, PostClick and PutOnClipboard rely on the same rule.
    return Looker.Ask("close-message").empty();
}

bool RunningWindow::ClickMessageButton(const std::string& caption)
{
    const std::vector<ProbeLine> lines = Looker.Ask("where-button " + caption);
    // The probe only locates the button; the click itself is made with the mouse, as in Click.
    return lines.size() == 1 && lines[0].kind == "where" && ClickAt(lines[0].Rect("screen"));
}

bool RunningWindow::SetText(const std::string& control, const std::string& text)
{
    return Looker.Ask("settext " + control + " " + text).empty();
}

bool RunningWindow::PostClick(const std::string& button)
{
    return Looker.Ask("post-click " + button).empty();
}

bool RunningWindow::ChangeDpi(int dpi)
{
    const std::vector<ProbeLine> lines = Looker.Ask("dpi-change " + std::to_string(dpi));
    return lines.size() == 1 && lines[0].kind == "suggested";
}

bool RunningWindow::Running()
{
    return Window && !Window->Wait(std::chrono::milliseconds(0));
}

bool RunningWindow::Ended()
{
    if (!Window || !Window->Wait(ExitTimeout))
        return false;
    // Releasing the ended program keeps the destructor from asking it to close.
    Window.reset();
    return true;
}

bool RunningWindow::PutOnClipboard(const std::string& text)
{
    return Looker.Ask("clipboard " + text).empty();
}

bool CentredOnTheScreen(const ProbeLine& message)
{
    const std::vector<int> offCentre = Numbers(message["offcentre"]);
    return offCentre.size() == 2 && std::abs(offCentre[0]) <= 1 && std::abs(offCentre[1]) <= 1;
}

int ColoursIn(const std::string& picture)
{
    // The newline in the format matters: ReadLine returns only finished lines, so without it the
    // count would be lost and read as 0.
    Program identify({"identify", "-format", "%k\n", picture});
    return std::stoi(identify.ReadLine(Clock::now() + AnswerTimeout).value_or("0"));
}

std::optional<std::string> SavePicture(const Box& frame, const std::string& name)
{
    const std::string folder = Setting("KASETRON_SCREENSHOTS");
    if (folder.empty())
        return std::nullopt;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    // X shows what the window painted last a moment after the paint.
    std::this_thread::sleep_for(300ms);
    // Size first, then offset: a Box at 10, 20 of 300 x 200 becomes "300x200+10+20".
    const std::string crop = std::to_string(frame.width) + "x" + std::to_string(frame.height) + "+" +
                             std::to_string(frame.left) + "+" + std::to_string(frame.top);
    EXPECT_TRUE(RunToEnd({"import", "-window", "root", "-crop", crop, "+repage", path}));
    EXPECT_GT(ColoursIn(path), 10) << path << ": nothing drawn";
    return path;
}

VirtualLockOptions LockWith(const VirtualLockState& state)
{
    VirtualLockOptions options;
    options.state = state;
    const std::span<const std::uint8_t> image = BuiltInImage();
    options.expectedImage.assign(image.begin(), image.end());
    return options;
}

VirtualLockFault FaultOn(VirtualLockFaults::Kind kind, std::uint8_t command, int count, unsigned delayMs)
{
    VirtualLockFault fault;
    fault.kind = kind;
    fault.command = command;
    fault.count = count;
    fault.delayMs = delayMs;
    return fault;
}
