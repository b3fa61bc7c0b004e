// virtual-lock: a simulated lock on a pseudo-terminal, for the demo, a technician without
// hardware, and tests of whole programs. Prints the pty's path first, then serves until
// SIGINT or SIGTERM.

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "FaultText.h"
#include "LineSpeed.h"
#include "LockFrames.h"
#include "VirtualLock.h"

namespace {

// Exit statuses: 2 for a command line that cannot be used, 1 when the lock fails to start. Help
// and a stop by signal both return 0.
constexpr int ExitUsage = 2;
constexpr int ExitNoPty = 1;

// Defaults and ranges are plain text here, not taken from the code that applies them, so a changed
// default or limit has to be changed here as well.
constexpr std::string_view Help = R"(usage: virtual-lock [options]
A simulated lock on a pseudo-terminal. Prints the terminal's path on its first line,
then answers the lock's commands until SIGINT or SIGTERM.

  --type HEX            device type code (default 08E8)
  --device-word HEX     device word (default 0041)
  --version N           firmware version (default 2)
  --settings "HEX x8"   settings record (default "00 28 3C 12 01 FF FF FF")
  --store-instead "HEX x8"  acknowledge every settings write but store this record
  --card1 HEX20         service card 1 (default all zero)
  --card2 HEX20         service card 2 (default all zero)
  --pace                send and receive at 9600-baud wire speed
  --echo                a loopback plug: send back every byte received, answer nothing
  --baud N              the lock's line speed; a tool set to another speed receives what
                        its UART makes of the replies (default: whatever the tool set)
  --adapter-latency MS  hold the bytes sent as a USB adapter with this latency timer
                        does: until MS ms pass or 62 bytes wait (0…255; default 0: off)
  --link PATH           also make the symlink PATH to the terminal
  --fault FAULT          script a fault; repeatable; KIND[=MS][@CMD[:BLOCK]][+SKIP][*COUNT]
                        e.g. nak@6b, silence@4d*2, delay=500@6b, nak@59:5, hangup@59:3
  --image FILE          compare a finished upgrade with this image
  --log                 print every frame received, and the upgrade's outcome
  --help                this text
See docs/virtual-lock.md.
)";

// The faults stay outside the lock's options because they are handed over one by one through
// AddFault, once the lock exists.
struct ProgramOptions {
    VirtualLockOptions lock;
    std::vector<VirtualLockFault> faults;
    bool log = false;
};

// The message carries no program name; main adds it, with the pointer to --help.
struct UsageError {
    std::string message;
};
// An empty tag that keeps a request for help (stdout, status 0) apart from a usage error (stderr,
// status 2).
struct HelpWanted {};

std::mutex outputMutex;  // stdout is shared by the main thread and the lock's thread

// Takes outputMutex, which is not recursive, so it must not be called while the caller holds that
// mutex. The flush lets a program reading through a pipe see each line at once.
void PrintLine(const std::string& line)
{
    const std::lock_guard lock(outputMutex);
    std::cout << line << '\n' << std::flush;
}

// A number of at most seven digits in the given base, no greater than `most`.
std::optional<unsigned> ParseNumber(std::string_view text, int base, unsigned most)
{
    // Seven digits give at most 0xFFFFFFF, or 268435455, so std::stoul cannot overflow. Leading
    // zeros count too: 00000041 has eight digits and is refused.
    constexpr std::size_t MostDigits = 7;
    const std::string digits(text);
    const char* allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    // Checked before the conversion because std::stoul throws on empty text and would otherwise
    // accept leading blanks, a sign or a 0x prefix.
    if (digits.empty() || digits.size() > MostDigits || digits.find_first_not_of(allowed) != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(digits, nullptr, base);
    return value <= most ? std::optional(static_cast<unsigned>(value)) : std::nullopt;
}

std::optional<std::uint16_t> ParseWord(std::string_view text, int base)
{
    // The bound makes the narrowing below lossless: in base 16, FFFF passes and 10000 is refused.
    const auto value = ParseNumber(text, base, 0xFFFF);
    return value ? std::optional(static_cast<std::uint16_t>(*value)) : std::nullopt;
}

std::optional<unsigned> ParseBaud(std::string_view text)
{
    // The limit given here never bites, as seven digits stay below it; IsLineSpeed decides which
    // numbers count.
    const auto baud = ParseNumber(text, 10, std::numeric_limits<unsigned>::max());
    return baud && IsLineSpeed(*baud) ? baud : std::nullopt;
}

// N is deduced from the destination, so one function serves records of different sizes. The text
// must give exactly N bytes; otherwise the record keeps its old contents.
template <std::size_t N>
bool ParseRecord(std::string_view text, std::array<std::uint8_t, N>& record)
{
    const auto bytes = ParseHexBytes(text);
    if (!bytes || bytes->size() != N) {
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), record.begin());
    return true;
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    // Binary mode keeps the bytes as stored, with no newline translation on any platform.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Applies one option that takes a value; false when the value does not parse.
bool ApplyValue(std::string_view option, std::string_view value, ProgramOptions& options)
{
    VirtualLockState& state = options.lock.state;
    if (option == "--type" || option == "--device-word" || option == "--version") {
        // Only the version is decimal: 10 means ten for --version but 0x10, or sixteen, for
        // --type. A value that does not parse leaves the field as it was.
        const auto word = ParseWord(value, option == "--version" ? 10 : 16);
        if (word) {
            (option == "--type" ? state.typeCode : option == "--version" ? state.version : state.deviceWord) = *word;
        }
        return word.has_value();
    }
    if (option == "--settings") {
        return ParseRecord(value, state.settings);
    }
    if (option == "--store-instead") {
        // The optional needs a record before ParseRecord can fill it. When parsing then fails, the
        // new record stays behind, but ParseArguments gives up the whole set of options.
        state.storedOnWrite.emplace();
        return ParseRecord(value, *state.storedOnWrite);
    }
    if (option == "--card1" || option == "--card2") {
        return ParseRecord(value, option == "--card1" ? state.card1 : state.card2);
    }
    if (option == "--adapter-latency") {
        const auto ms = ParseWord(value, 10);
        // The null test comes first, so the number is read only when there is one. Zero is
        // accepted and means no hold.
        const bool inRange = ms && *ms <= MaxAdapterLatencyMs;
        if (inRange) {
            options.lock.adapterLatency = std::chrono::milliseconds{*ms};
        }
        return inRange;
    }
    if (option == "--baud") {
        // Stored before it is tested: a bad speed leaves the optional empty, and that is what the
        // return reports.
        options.lock.baud = ParseBaud(value);
        return options.lock.baud.has_value();
    }
    if (option == "--link") {
        options.lock.symlinkPath = value;
        return !value.empty();
    }
    if (option == "--image") {
        // Read during parsing, so an image that cannot be opened is a usage error, reported before
        // any terminal exists.
        return ReadFile(std::string(value), options.lock.expectedImage);
    }
    // --fault, the last one left
    const auto fault = ParseFault(value);
    // Each --fault appends, in command-line order, while a repeated option of another kind
    // overwrites the earlier value.
    if (fault) {
        options.faults.push_back(*fault);
    }
    return fault.has_value();
}

// The switch an option without a value turns on; null for any other option.
bool* Flag(std::string_view option, ProgramOptions& options)
{
    // The pointer returned leads into `options`, so it is valid only as long as that object.
    if (option == "--pace") {
        return &options.lock.pace9600;
    }
    if (option == "--echo") {
        return &options.lock.echo;
    }
    return option == "--log" ? &options.log : nullptr;
}

// Works from left to right and stops at the first thing that settles the outcome: a bad option
// before --help gives the usage error, and --help before a bad option gives the help.
std::variant<ProgramOptions, UsageError, HelpWanted> ParseArguments(int argc, char** argv)
{
    // Has to agree with the branches of ApplyValue: a name added only here would fall through to
    // the last branch and be parsed as a fault.
    static constexpr std::string_view ValueOptions[] = {
        "--type",  "--device-word", "--version", "--settings", "--store-instead",   "--card1",
        "--card2", "--link",        "--fault",   "--image",    "--adapter-latency", "--baud"};
    ProgramOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help") {
            return HelpWanted{};
        }
        if (bool* flag = Flag(option, options)) {
            *flag = true;
            continue;
        }
        // Tested before the value is looked for, so an unknown last option is reported as unknown,
        // not as lacking a value.
        if (std::find(std::begin(ValueOptions), std::end(ValueOptions), option) == std::end(ValueOptions)) {
            return UsageError{"unknown option " + std::string(option)};
        }
        if (i + 1 >= argc) {
            return UsageError{std::string(option) + " needs a value"};
        }
        // Advancing i uses the value up whatever it looks like: --link --log makes a link named
        // --log and does not turn logging on.
        const std::string_view value = argv[++i];
        if (!ApplyValue(option, value, options)) {
            return UsageError{"bad value for " + std::string(option) + ": " + std::string(value)};
        }
    }
    return options;
}

std::string UpgradeReport(const UpgradeRecord& upgrade)
{
    const std::uint16_t version = ReadLe16(upgrade.header, UpgradeHeaderVersionAt);
    std::string report = "upgrade finished: version " + std::to_string(version) + ", " +
                         std::to_string(upgrade.blocksReceived) + " blocks, completion record " +
                         HexBytes(upgrade.completionRecord);
    // Without an image the report ends here, leaving out the verdict on the completion record as
    // well.
    if (!upgrade.imageChecked) {
        return report + "; no image to compare";
    }
    report += upgrade.matchesImage ? "; image matches" : "; image DIFFERS";
    report += upgrade.recordMatchesDevice ? "; record matches the device word" : "; record WRONG for the device word";
    return report;
}

// Has to run before the VirtualLock is built, because the options are moved into it. The callbacks
// run on the lock's thread and print through PrintLine, so they wait while Serve holds
// outputMutex.
void AddLogging(VirtualLockOptions& options)
{
    options.onFrame = [](const ReceivedFrame& frame) {
        PrintLine("rx " + HexBytes(frame.bytes) + (frame.sound ? "" : "  (dropped)"));
    };
    options.onUpgradeFinished = [](const UpgradeRecord& upgrade) { PrintLine(UpgradeReport(upgrade)); };
}

// The order matters: signals are masked, logging is attached, the lock is built, faults are added,
// and only then does the lock start. Takes the options by value because it moves the lock's part
// out of them.
int Serve(ProgramOptions options)
{
    // Blocked here, before the lock's thread exists, so that every thread inherits the mask
    // and the signals arrive only at sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, a reader that closes our stdout makes writes fail instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (options.log) {
        AddLogging(options.lock);
    }
    // Only the lock's part is moved from; options.faults is still whole for the loop below.
    VirtualLock lock(std::move(options.lock));
    // Added before Start, so that the very first request can already meet a scripted fault.
    for (const VirtualLockFault& fault : options.faults) {
        lock.AddFault(fault);
    }
    {
        // Held until the path is out, so that no log line can come before it.
        const std::lock_guard firstLine(outputMutex);
        // On failure stdout stays empty, so a caller waiting for the path gets no line that could
        // be mistaken for one.
        if (!lock.Start()) {
            std::cerr << "virtual-lock: cannot open a pseudo-terminal (or the --link path is taken)\n";
            return ExitNoPty;
        }
        // Written straight to the stream, since PrintLine would lock the mutex already held here.
        std::cout << lock.Path() << '\n' << std::flush;
    }
    int signal = 0;
    // A stop signal that came after the masking is still pending and ends this wait at once. Which
    // of the two arrived makes no difference.
    sigwait(&stopSignals, &signal);
    // outputMutex is free again by now, so a log line in progress on the lock's thread can finish
    // while the lock stops.
    lock.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Not const, so that the options can be moved out at the end.
    auto parsed = ParseArguments(argc, argv);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << "virtual-lock: " << error->message << " (see virtual-lock --help)\n";
        return ExitUsage;
    }
    if (std::holds_alternative<HelpWanted>(parsed)) {
        std::cout << Help;
        return 0;
    }
    // The other two alternatives have returned above, so std::get cannot throw here.
    return Serve(std::move(std::get<ProgramOptions>(parsed)));
}
