#pragma once

// The window's records of the service journal: one for every action that looked for a lock,
// and one of its own for an upgrade within it. While the action runs, the records are only
// filled in memory; they go to the journal when it has ended, so that the frames on the wire
// and the pauses between them stay what they are without a journal. The window shows nothing
// of the journal: a record that cannot be written is let go.

#include <cstdint>
#include <optional>
#include <span>

#include "P40Bank.h"
#include "Record.h"
#include "Records.h"

class WindowJournal {
public:
    // An action starts now.
    void Begin(Journal::Action action);
    // The lock answered: its port, its device word and the firmware it had.
    void LockFound(const P40Bank& lock);
    void NoLock();
    // The action reaches the lock for this next; a communication error names it as its step.
    void Step(Journal::Action step);
    void CommError();

    void UpgradeStarts(const P40Bank& lock, std::span<const std::uint8_t> image);
    // The lock took the whole image and was looked for again.
    void UpgradeDone(const P40Bank& lock);

    // What a read showed; the lock holds these settings from now on, as far as the window knows.
    void Read(const LockSettings& settings, const CardRecord& card1, const CardRecord& card2);
    // A write of these settings is sent to the lock; the settings it held before are the ones
    // this window last read from it or wrote to it, when it did.
    void Writing(const P40Bank& lock, const LockSettings& settings);
    // The lock acknowledged the write.
    void Written();

    // The action has ended: its records are appended, an upgrade's before the action's.
    void End(const P40Bank& lock);

private:
    struct SettingsOfLock {
        std::uint16_t deviceWord;
        LockSettings settings;
    };

    Journal::Record ActionRecord;
    Journal::Record UpgradeRecord;
    bool Upgraded = false;  // an upgrade started in this action
    int Port = 0;
    std::optional<SettingsOfLock> LockHolds;
};
