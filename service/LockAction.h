#pragma once

// One action on a lock, the same for the window and the command line: find the lock, upgrade
// an older firmware, await the same lock on the same port, read what a write will replace,
// write, read it back, journal. A front end chooses the action, follows it through the
// observer, and shows the outcome once the action has ended and the port is closed.
//
// A write goes only to the lock that was identified for it, and what that lock held before
// is read from it in the same action: every lock of the model reports the same device word,
// so nothing the tool remembers from an earlier action tells two locks apart.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FirmwareImage.h"
#include "P40Bank.h"
#include "Record.h"
#include "Records.h"
#include "SettingsChange.h"
#include "Upgrade.h"

namespace Service {

// The stand-in image leaves a real lock unusable: an action sends it only when this variable
// is 1, as the tests and ./run.sh set it for their virtual locks.
inline constexpr const char* StandInUpgradeVariable = "KASETRON_STANDIN_UPGRADE";
// What both front ends say when an upgrade was due and the stand-in stayed in the program.
std::string StandInRefusedText();

// What the action does once the lock runs a firmware as new as the image.
enum class Work { Identify, Read, Write, Enrol };

// The settings record and both cards, as one read gives them.
struct LockContents {
    LockSettings settings{};
    CardRecord card1{};
    CardRecord card2{};
};

struct ActionRequest {
    Journal::Action journalAction = Journal::Action::Identify;
    Work work = Work::Identify;
    std::uint32_t searchMask = AllPorts;
    bool upgrade = true;  // false: an older lock keeps its firmware
    bool readBack = true;  // a write is read back and compared, all 8 bytes
    // Write: the record to send, made from what the lock holds.
    std::function<LockSettings(const LockSettings& lockHolds)> settingsToWrite;
    // Write: the lock the settings were meant for; a lock that is not it gets nothing, unless
    // the operator said otherwise (overrideChecks, which the journal records).
    std::optional<SettingsSource> source;
    bool overrideChecks = false;
    // Write: the settings the operator has seen this lock hold (the window's last read or write
    // of it; nothing when none). With stopWhenUnseen, a lock found holding anything else, which
    // the write would change, gets no write: the action ends first (Result::Unconfirmed), so that
    // the port is closed while the operator is asked.
    bool stopWhenUnseen = false;
    std::optional<LockSettings> seen;
};

// How an action went. Refused: the lock is not the one the settings came from; nothing was
// written. Unconfirmed: the lock holds settings the operator has not seen (stopWhenUnseen); the
// action read them and ended before the write, nothing was written.
enum class Result { Done, NoLock, CommError, Refused, Unconfirmed };

struct ActionOutcome {
    Result result = Result::Done;
    int port = 0;        // where the lock answered (after an upgrade, where it came back)
    std::string device;  // the device behind that port
    bool upgradeDue = false;   // the lock is older than the image
    bool imageInvalid = false;  // due, but the image failed its check: nothing was sent
    // Due, but the image is the stand-in and StandInUpgradeVariable is not 1: nothing was sent.
    bool standInRefused = false;
    bool upgraded = false;     // the whole image was acknowledged
    bool lockNotBack = false;  // … and the lock did not come back on its port
    std::optional<LockContents> read;    // what the action read (for a write: before it)
    // The cards were read, but the journal has no card key to fingerprint them with: why. The
    // record then holds no fingerprints, and a restore of it needs the operator's override.
    std::string noFingerprints;
    std::optional<LockSettings> written;  // what a write sent
    // A write the lock acknowledged: what the read-back found (the result is CommError when it
    // differs in any of the 8 bytes from what was sent), or that the read-back itself failed.
    std::optional<LockSettings> readBack;
    bool readBackFailed = false;
    std::vector<Difference> refusal;  // Refused: how the lock differs from the settings' source
    std::vector<PortFinding> ports;   // NoLock from the search: what it found on each port it tried
    std::vector<std::string> journalErrors;  // the journal could not be written: why (once each)
};

class ActionObserver : public UpgradeObserver {
public:
    void UpgradeBegins(int) override {}
    void UpgradeBlock(int) override {}
    void UpgradeEnds() override {}
    // The lock answered its identification (before any upgrade).
    virtual void LockFound(const P40Bank&) {}
    // An upgrade was due and the image failed its check; the action goes on.
    virtual void UpgradeImageInvalid() {}
    // The firmware is settled (upgraded or not): the version the lock link now knows.
    virtual void FirmwareSettled(const P40Bank&) {}
    // The action's own command goes out next: the read of a read, the write of a write.
    virtual void CommandStarts() {}
};

// The action, with its records in the service journal under `program`. A CommErr ends it as
// Result::CommError; any other exception passes through. The port is closed however it ends.
ActionOutcome RunAction(P40Bank& lock, const ActionRequest& request, ActionObserver& observer,
                        std::string_view program, std::span<const std::uint8_t> image = BuiltInImage());

// How a front end names the fields in which `found` differs from `expected`.
using DifferenceNames = std::vector<Difference> (*)(const LockSettings& expected, const LockSettings& found);

// The read-back's words: "Zamek potwierdził zapis, …", then one line per difference, the fields
// named by `names` (the command line's keys unless told otherwise).
std::vector<std::string> ReadBackLines(const ActionOutcome& outcome, DifferenceNames names = SettingsDifferences);

}  // namespace Service
