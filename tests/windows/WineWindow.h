#pragma once

// The Win32 window under Wine, driven as the operator drives it and read from outside. A test
// puts a virtual lock behind COM3 (or the Bluetooth COM5) through the symlink that the Wine
// prefix maps to that port, runs kasetron.exe under Wine on an X display, types and clicks with
// xdotool, and reads what the window shows through window-probe.exe, a Windows program that
// looks at the window's controls (texts, caret, states, places) and its message boxes.
//
// run-wine-window-tests.sh makes the prefix and the display and says where everything is:
//   KASETRON_WINE                 the wine program
//   KASETRON_WINE_WINDOW          kasetron.exe
//   KASETRON_WINE_WINDOW_PROBE    window-probe.exe
//   KASETRON_WINE_WINDOW_READER   window-reader.exe, which makes the window in its own process
//                                 and reads it as a screen reader does
//   KASETRON_WINE_PORTS           the directory that holds the symlinks com3 and com5
//   KASETRON_SCREENSHOTS          the folder for the pictures of the window and of a message
//
// When the lock has received an action's last frame, a look at the window is answered only
// once the action has ended: the window answers messages between transfers, and after the
// last one there is none. Keys and clicks, on the other hand, may still wait in the window's
// queue when it answers a look: a test that types ends with Tab and looks until the focus has
// moved.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "VirtualLock.h"

using Clock = std::chrono::steady_clock;

inline constexpr auto AnswerTimeout = std::chrono::seconds(60);
inline constexpr int DesignDpi = 96;
// Where a test's lock stands, and the port that the prefix registers as a Bluetooth serial
// port, which the window's search leaves out.
inline constexpr int LockPort = 3;
inline constexpr int BluetoothPort = 5;

inline const std::string NoConnection = "Brak połączenia z Zamkiem.";
inline const std::string CommError = "Błąd komunikacji z Zamkiem.";
inline const std::string DevicePrefix = "Zamek R40/Bank, firmware: ";

// The value of an environment variable, empty when it is not set.
std::string Setting(const char* name);

// The symlink that the prefix maps to COM<com>, for a virtual lock to stand behind.
std::string PortLink(int com);

// A program started with its stdin and stdout on pipes. One that reads its stdin (the probe)
// ends when this goes; any other is killed if it is still running then.
class Program {
public:
    explicit Program(std::vector<std::string> arguments);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return Pid != 0; }
    bool WriteLine(const std::string& line);
    // The next line on its stdout, or nothing when none came before the deadline.
    std::optional<std::string> ReadLine(Clock::time_point deadline);
    // Its exit code once it has ended, or nothing when it was still running at the deadline.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    pid_t Pid = 0;
    int In = -1;
    int Out = -1;
    std::string Pending;
    bool Exited = false;
    int ExitCode = -1;
};

// Runs a command to its end; true when it exits with 0.
bool RunToEnd(std::vector<std::string> arguments);

struct Box {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Box&) const = default;
};

void PrintTo(const Box& box, std::ostream* out);

// The numbers of a text such as "4,5,-6".
std::vector<int> Numbers(const std::string& text);

// One line of the probe: its kind and NAME=VALUE fields.
struct ProbeLine {
    std::string kind;
    std::map<std::string, std::string> fields;

    std::string operator[](const std::string& name) const;
    bool Flag(const std::string& name) const { return (*this)[name] == "1"; }
    int Number(const std::string& name) const;
    Box Rect(const std::string& name) const;
};

// The window as one look found it.
struct Snapshot {
    ProbeLine window;
    std::map<std::string, ProbeLine> controls;
    std::optional<ProbeLine> message;
    std::vector<std::string> errors;

    // A control by its name in the layout; an empty line when the look found none.
    const ProbeLine& operator[](const std::string& name) const;
    std::string Text(const std::string& name) const { return (*this)[name]["text"]; }
};

// Whether a message box is centred on the work area, to a pixel.
bool CentredOnTheScreen(const ProbeLine& message);
// The text of the message box that a look found, or "<no message>".
std::string MessageText(const Snapshot& look);
// The first line of a text: a no-lock message explains below it what each port showed.
std::string Headline(const std::string& text);
std::string MessageHeadline(const Snapshot& look);

// window-probe.exe (or another program that answers as it does), kept running to answer one
// command after another.
class Probe {
public:
    explicit Probe(const std::string& program = Setting("KASETRON_WINE_WINDOW_PROBE"));

    void Send(const std::string& command);
    // The lines that answer the last command, without the closing "end"; an "error" line
    // when the probe did not answer in time.
    std::vector<ProbeLine> Reply(std::chrono::seconds timeout = AnswerTimeout);
    std::vector<ProbeLine> Ask(const std::string& command, std::chrono::seconds timeout = AnswerTimeout);
    // "snapshot" or "wait-message", as a Snapshot.
    Snapshot Look(const std::string& command = "snapshot");
    // The screen place of a control (or of "TMainWin", the window), read without a message to
    // the window, so also while an action holds it.
    Box Where(const std::string& name);

private:
    Program Process;
};

// The operator's hands, through xdotool.
bool ClickAt(const Box& place);
bool TypeKeys(const std::string& keys);
bool PressKey(const std::string& key);

// A lock behind COM3 (or COM<com>), kasetron.exe and a probe that looks at it. The window is
// asked to close when this goes, and killed if it does not; the lock stops last.
class RunningWindow {
public:
    explicit RunningWindow(VirtualLockOptions lock, int com = LockPort);
    ~RunningWindow();
    RunningWindow(const RunningWindow&) = delete;
    RunningWindow& operator=(const RunningWindow&) = delete;

    // Starts kasetron.exe and waits for its window; false when the lock or the window did
    // not come up.
    [[nodiscard]] bool Open();
    // Asks the window to close as the desktop does; its exit code, or -1 when it had to be
    // killed.
    int Close();

    VirtualLock& TheLock() { return *Lock; }
    // Waits until the lock has received `count` frames since it started or was last cleared.
    [[nodiscard]] bool FramesArrived(std::size_t count);

    Snapshot Look() { return Looker.Look(); }
    Snapshot WaitForMessage() { return Looker.Look("wait-message"); }
    // Looks until the focus is on `control`: every key before it has then been taken.
    Snapshot LookOnceFocusIs(const std::string& control);
    // Looks until `control` shows `text`, or for a while: the window answers a look while an
    // action still waits on the line, so the frames alone do not say that it has shown the
    // reply.
    Snapshot LookOnceTextIs(const std::string& control, const std::string& text);

    bool CloseMessage();
    // The operator's click on the message box's button captioned `caption`.
    bool ClickMessageButton(const std::string& caption);
    bool SetText(const std::string& control, const std::string& text);
    // A click that another program posts to a button (BM_CLICK), not the operator's.
    bool PostClick(const std::string& button);
    // Tells the window it is now on a monitor of `dpi`, as Windows does when it is moved there.
    bool ChangeDpi(int dpi);
    // Whether kasetron.exe is still running, at once.
    bool Running();
    // Waits for kasetron.exe to end by itself; false when it is still running after a while.
    [[nodiscard]] bool Ended();
    bool PutOnClipboard(const std::string& text);
    bool Click(const std::string& control) { return ClickAt(Looker.Where(control)); }

private:
    Snapshot LookUntil(const std::function<bool(const Snapshot&)>& seen);

    std::unique_ptr<VirtualLock> Lock;
    bool LockStarted = false;
    Probe Looker;
    std::unique_ptr<Program> Window;
};

// The number of colours in a picture.
int ColoursIn(const std::string& picture);
// The part of the screen that `frame` covers, saved in KASETRON_SCREENSHOTS for a person to
// look at (the Polish letters above all); the path, or nothing when no folder is set.
std::optional<std::string> SavePicture(const Box& frame, const std::string& name);

// A lock that checks an upgrade against the image built into the tool.
VirtualLockOptions LockWith(const VirtualLockState& state = {});
VirtualLockFault FaultOn(VirtualLockFaults::Kind kind, std::uint8_t command, int count = 1, unsigned delayMs = 0);
