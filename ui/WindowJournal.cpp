#include "WindowJournal.h"

#include "Journal.h"
#include "NewRecord.h"

namespace {

constexpr const char* ProgramName = "kasetron";

void Append(Journal::Record& record, int port)
{
    if (port != 0)
        Journal::DescribePort(record, port);
    // The window's messages are the lock's alone: a journal that cannot be written is not one.
    Journal::Append(record);
}

}  // namespace

void WindowJournal::Begin(Journal::Action action)
{
    ActionRecord = Journal::NewRecord(ProgramName, action);
    // Made now, as the user's and the machine's names are looked up, rather than between the
    // identification and the upgrade's first frame.
    UpgradeRecord = Journal::NewRecord(ProgramName, Journal::Action::Upgrade);
    Upgraded = false;
    Port = 0;
}

void WindowJournal::LockFound(const P40Bank& lock)
{
    Port = lock.Port;
    ActionRecord.deviceWord = lock.DeviceWord;
    ActionRecord.firmwareBefore = lock.Version;
}

void WindowJournal::NoLock()
{
    ActionRecord.outcome = Journal::Outcome::NoLock;
}

void WindowJournal::Step(Journal::Action step)
{
    ActionRecord.step = Journal::ActionName(step);
}

void WindowJournal::CommError()
{
    ActionRecord.outcome = Journal::Outcome::CommError;
    // A write cut off may or may not have reached the lock.
    if (ActionRecord.settingsWritten)
        LockHolds.reset();
}

void WindowJournal::UpgradeStarts(const P40Bank& lock, std::span<const std::uint8_t> image)
{
    Step(Journal::Action::Upgrade);
    Upgraded = true;
    Journal::StartUpgrade(UpgradeRecord, lock, image);
}

void WindowJournal::UpgradeDone(const P40Bank& lock)
{
    UpgradeRecord.outcome = Journal::Outcome::Done;
    UpgradeRecord.step.clear();
    // A lock that was not found again after the upgrade did not say its new version.
    if (lock.Port != 0)
        UpgradeRecord.firmwareAfter = lock.Version;
}

void WindowJournal::Read(const LockSettings& settings, const CardRecord& card1, const CardRecord& card2)
{
    ActionRecord.settingsRead = settings;
    ActionRecord.card1 = Journal::CardFingerprint(card1);
    ActionRecord.card2 = Journal::CardFingerprint(card2);
    LockHolds = SettingsOfLock{*ActionRecord.deviceWord, settings};
}

void WindowJournal::Writing(const P40Bank& lock, const LockSettings& settings)
{
    Step(Journal::Action::Write);
    if (LockHolds && LockHolds->deviceWord == lock.DeviceWord)
        ActionRecord.settingsRead = LockHolds->settings;
    ActionRecord.settingsWritten = settings;
}

void WindowJournal::Written()
{
    LockHolds = SettingsOfLock{*ActionRecord.deviceWord, *ActionRecord.settingsWritten};
}

void WindowJournal::End(const P40Bank& lock)
{
    if (ActionRecord.outcome == Journal::Outcome::Done) {
        ActionRecord.step.clear();
        ActionRecord.firmwareAfter = lock.Version;
    }
    if (Upgraded)
        Append(UpgradeRecord, Port);
    Append(ActionRecord, Port);
}
