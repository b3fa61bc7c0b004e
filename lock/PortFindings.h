#pragma once

// What a search learned of each port it tried, from the open and the identify replies alone:
// no frame goes out beyond the search's own. When no lock answers, these say why, port by
// port, in the window, on the command line and in the journal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SerialOs.h"
#include "SerialPorts.h"

enum class Verdict {
    Missing,          // no such device
    Held,             // another program has it
    NoPermission,     // the user may not open it
    OpenFailed,       // the system refused the open for another reason (systemError)
    NotConfigurable,  // opened, line settings refused
    Silent,           // no byte in either attempt
    Echo,             // what came back is the request itself
    Garbage,          // bytes that make no valid frame
    OtherDevice,      // a valid frame that is not a lock's identify reply
    Nak,              // the lock refused identification
    Lock,             // found
    WrongSpeed,       // a lock answers, but at another speed (only a search at other speeds tells)
    Late,             // a lock answers, but after the wait: an adapter holds its replies (delayMs)
};

// "missing", "held", …, "wrong_speed", "late": the names the journal and --json use.
std::string_view VerdictName(Verdict verdict);
std::optional<Verdict> VerdictNamed(std::string_view name);

// Who holds a port, as far as the system says.
struct HolderFinding {
    long pid = 0;
    std::string name;

    bool operator==(const HolderFinding&) const = default;
};

struct PortFinding {
    int port = 0;
    std::string device;
    Verdict verdict = Verdict::Missing;
    // NoPermission, OpenFailed, NotConfigurable: the system's error number.
    int systemError = 0;
    // NoPermission: the group that gives access (empty when none does), and whether the user
    // is in it already while this session is not (logging out and in is the fix).
    std::string group;
    bool groupNotInSession = false;
    // Echo, Garbage, OtherDevice, Nak, Late: the first bytes that came back, and how many came in all.
    std::vector<std::uint8_t> received;
    std::size_t receivedCount = 0;
    std::optional<std::uint16_t> typeCode;               // OtherDevice with an identify-shaped frame
    std::optional<SerialOs::ModemLines> modemLines;      // Silent, where the driver gives them
    std::optional<SerialOs::LineErrorCounts> lineErrors;  // Garbage, where the driver counts them
    std::optional<int> speed;                             // WrongSpeed: the baud rate a lock answered at
    bool otherSpeedsTried = false;  // Garbage: the identify request went out at every other speed, unanswered
    std::optional<unsigned> delayMs;  // Late: how long after its request the lock's reply came
    std::vector<HolderFinding> holders;                   // where the system names who has the port open
    std::string systemName;  // Held on Windows: the system's own name of the device, for an administrator

    bool operator==(const PortFinding&) const = default;
};

// The bytes kept of what came back: enough to tell an echo or a speed from them.
inline constexpr std::size_t KeptReplyBytes = 16;

// The verdict on a port that could not be used, from how its open went (Missing, Held,
// NoPermission, OpenFailed, NotConfigurable).
PortFinding FindingOfFailedOpen(int port, const SerialOs::OpenOutcome& outcome);

// The verdict on a port where a lock's identify reply came: Lock, or Late when it came
// `lateMs` after its request, past the wait.
PortFinding FindingOfAnswer(int port, const std::string& device, std::span<const std::uint8_t> reply,
                            std::optional<unsigned> lateMs);

// The verdict on a port that opened and did not identify as a lock, from the request sent and
// what came back to each attempt.
PortFinding FindingOfReplies(int port, const std::string& device, std::span<const std::uint8_t> request,
                             const std::vector<std::vector<std::uint8_t>>& attempts);
