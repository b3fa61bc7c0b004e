#pragma once

// One entry of the service journal: what one action did to one lock, when, from where and by
// whom. The window and the command line fill one for every action that reached a lock and
// append it (Journal.h); `journal`, `restore` and the CSV read them back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "PortFindings.h"
#include "Records.h"

namespace Journal {

enum class Action { Identify, Read, Write, Standard, Enrol, Upgrade };
// Interrupted: the line a run appends before its first frame that changes the lock, left as
// the last word of its id when the run never came to append its end (killed, power lost).
// Refused: the lock on the line was not the one the settings came from; nothing was written.
// Unconfirmed: a write of the window found the lock holding settings the operator had not seen
// in it, and ended after reading them, to ask; nothing was written. A write that the operator
// then confirmed is a record of its own.
enum class Outcome { Done, NoLock, CommError, Interrupted, Refused, Unconfirmed };

struct Record {
    // Unique and short: "20240501-102233123-4f9a2c", the time to the millisecond (UTC) and
    // 24 random bits, so that two programs writing in the same millisecond still differ.
    std::string id;
    std::string time;  // UTC, ISO 8601 with milliseconds: "2024-05-01T10:22:33.123Z"
    std::string program;  // "kasetron", "kasetron-cli"
    std::string version;  // the tool's version
    std::string user;
    std::string host;

    Action action = Action::Identify;
    Outcome outcome = Outcome::Done;
    std::string step;  // a communication error: the step it broke off in ("upgrade", "write")

    int port = 0;        // COM number; 0 when no lock was found
    std::string device;  // the device behind the port: "/dev/ttyUSB0", "\\.\COM3"
    // The USB adapter behind the port, where the system says (four hex digits each); empty
    // when unknown or not USB.
    std::string usbVendorId;
    std::string usbProductId;
    std::string usbSerial;

    std::optional<std::uint16_t> deviceWord;
    std::optional<std::uint16_t> firmwareBefore;
    std::optional<std::uint16_t> firmwareAfter;  // differs from before after an upgrade

    std::optional<LockSettings> settingsRead;     // when this run read them
    std::optional<LockSettings> settingsWritten;  // what a write, standard or restore sent
    // What the write's read-back found: what the lock was left with. Nothing when the write was
    // never read back (--no-verify, the read-back failed, the run was cut off).
    std::optional<LockSettings> settingsReadBack;
    // Service cards open the room: the journal keeps a fingerprint of each (CardFingerprint),
    // never the number. Empty when this run did not read the cards, or had no card key.
    std::string card1;
    std::string card2;

    std::string imageSha256;  // an upgrade: the image sent, lower-case hex as sha256sum prints
    // An upgrade: the blocks the lock acknowledged of how many, so that one cut off says how
    // far it got. No count of blocks sent beside a block count: not known (the line an upgrade
    // leaves before its first frame, the last word of a run killed outright).
    std::optional<std::uint16_t> blocksSent;
    std::optional<std::uint16_t> blockCount;

    // The operator wrote to this lock although a check said it is not the one the settings
    // came from, or could not tell (restore or a profile: --other-lock). False when every
    // check passed, --other-lock or not.
    bool checksOverridden = false;

    // No lock found: what the search found on each port it tried, the missing ones left out.
    std::vector<PortFinding> ports;

    bool operator==(const Record&) const = default;
};

// The words of the journal file: "identify", "read", "write", "standard", "enrol", "upgrade";
// "done", "no_lock", "comm_error", "interrupted", "refused", "unconfirmed".
std::string_view ActionName(Action action);
std::string_view OutcomeName(Outcome outcome);
std::optional<Action> ActionNamed(std::string_view name);
std::optional<Outcome> OutcomeNamed(std::string_view name);

}  // namespace Journal
