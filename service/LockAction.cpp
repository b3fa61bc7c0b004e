#include "LockAction.h"

#include <algorithm>
#include <cstdlib>

#include "CommErr.h"
#include "Diagnosis.h"
#include "HexText.h"
#include "Journal.h"
#include "LastWords.h"
#include "NewRecord.h"
#include "NoLockReasons.h"
#include "SerialPorts.h"

namespace Service {

namespace {

// The steps a communication error is journalled with.
constexpr const char* ReadStep = "read";
constexpr const char* WriteStep = "write";
constexpr const char* VerifyStep = "verify";
constexpr const char* EnrolStep = "enrol";

constexpr const char* ReadBackFailedText = "Zamek potwierdził zapis, odczyt kontrolny się nie powiódł.";
constexpr const char* ReadBackDiffersText = "Zamek potwierdził zapis, ale odczytana konfiguracja jest inna niż wysłana:";

class ClosePortOnExit {
public:
    explicit ClosePortOnExit(P40Bank& lock) : lock(lock) {}
    ~ClosePortOnExit() { lock.ClosePort(); }
    ClosePortOnExit(const ClosePortOnExit&) = delete;
    ClosePortOnExit& operator=(const ClosePortOnExit&) = delete;

private:
    P40Bank& lock;
};

bool StandInUpgradeAllowed()
{
    const char* value = std::getenv(StandInUpgradeVariable);
    return value != nullptr && std::string_view(value) == "1";
}

Journal::Outcome JournalOutcome(Result result)
{
    switch (result) {
    case Result::NoLock: return Journal::Outcome::NoLock;
    case Result::CommError: return Journal::Outcome::CommError;
    case Result::Refused: return Journal::Outcome::Refused;
    case Result::Unconfirmed: return Journal::Outcome::Unconfirmed;
    case Result::Done: break;
    }
    return Journal::Outcome::Done;
}

class Action : private UpgradeObserver {
public:
    Action(P40Bank& lock, const ActionRequest& request, ActionObserver& observer, std::string_view program,
           std::span<const std::uint8_t> image)
        : lock(lock), request(request), observer(observer), image(image),
          // Made now, as the user's and the machine's names are looked up, rather than
          // between the identification and the upgrade's first frame; and first, so that a
          // list by time shows an upgrade before the action it was part of.
          upgradeRecord(Journal::NewRecord(program, Journal::Action::Upgrade)),
          record(Journal::NewRecord(program, request.journalAction))
    {
    }

    ActionOutcome Run()
    {
        {
            const ClosePortOnExit closePort(lock);
            if (FoundLock())
                Attempt();
        }
        JournalEnd();
        return outcome;
    }

private:
    bool FoundLock()
    {
        if (!lock.Connect(request.searchMask)) {
            outcome.result = Result::NoLock;
            outcome.ports = lock.Findings;
            for (PortFinding& finding : outcome.ports)
                if (finding.verdict == Verdict::Held)
                    NameHolders(finding);
            record.ports = FindingsToKeep(outcome.ports);
            return false;
        }
        NoteLockAt(lock.Port);
        record.deviceWord = lock.DeviceWord;
        record.firmwareBefore = lock.Version;
        observer.LockFound(lock);
        return true;
    }

    void NoteLockAt(int port)
    {
        outcome.port = port;
        outcome.device = SerialOs::LastOpen(port).device;
    }

    void Attempt()
    {
        try {
            // Settings meant for another lock never go in, and the lock is told apart before an
            // upgrade touches it.
            if (!PassesChecks(DeviceWordDifferences()) || !PassesChecksBeforeUpgrade())
                return;
            SettleFirmware();
            if (outcome.lockNotBack && request.work == Work::Identify) {
                outcome.result = Result::NoLock;
                return;
            }
            DoWork();
            if (outcome.result == Result::Done)
                record.firmwareAfter = lock.Version;
        } catch (const CommErr&) {
            outcome.result = Result::CommError;
            record.step = step;
        }
    }

    std::vector<Difference> DeviceWordDifferences() const
    {
        std::vector<Difference> differences;
        if (request.source) {
            if (auto difference = DeviceWordDifference(*request.source, lock.DeviceWord))
                differences.push_back(std::move(*difference));
        }
        return differences;
    }

    // A lock that fails a check gets nothing, unless the operator overrides the checks: the
    // record then says that a check failed.
    bool PassesChecks(std::vector<Difference> differences)
    {
        if (differences.empty())
            return true;
        if (request.overrideChecks) {
            record.checksOverridden = true;
            return true;
        }
        outcome.result = Result::Refused;
        outcome.refusal = std::move(differences);
        return false;
    }

    // A lock due for an upgrade is read and checked on its old firmware first, so that a lock
    // the settings were not meant for is left as it was found. The write reads and checks it
    // again after the upgrade.
    bool PassesChecksBeforeUpgrade()
    {
        if (!request.source || request.overrideChecks || !ChecksContents(*request.source) || !request.upgrade ||
            !UpgradeDue(lock.Version, image))
            return true;
        const LockSettings settings = ReadContents().settings;
        return PassesChecks(ContentDifferences(*request.source, settings, Fingerprints()));
    }

    CardFingerprints Fingerprints() const { return {record.card1, record.card2}; }

    // The stand-in refused, the action goes on as with an older lock left alone: its record
    // shows the firmware unchanged, and there is no upgrade record, as nothing was sent.
    void SettleFirmware()
    {
        outcome.upgradeDue = UpgradeDue(lock.Version, image);
        const bool upgradeWanted = request.upgrade && outcome.upgradeDue;
        outcome.standInRefused = upgradeWanted && IsStandInImage(image) && !StandInUpgradeAllowed();
        if (upgradeWanted && !outcome.standInRefused) {
            step = Journal::ActionName(Journal::Action::Upgrade).data();
            const UpgradeOutcome upgrade = UpgradeIfNeeded(lock, *this, image);
            outcome.imageInvalid = upgrade == UpgradeOutcome::InvalidImage;
            if (outcome.imageInvalid)
                observer.UpgradeImageInvalid();
            else
                UpgradeSent(upgrade == UpgradeOutcome::NotBack);
        }
        observer.FirmwareSettled(lock);
    }

    // The line on the disk cannot know how many blocks the lock will have taken when the run is
    // killed outright (SIGKILL, a power cut): it names no count. From here on the record and
    // the last words, which a run that sees its end writes, keep the count.
    void UpgradeBegins(int blockCount) override
    {
        upgrading = true;
        Journal::StartUpgrade(upgradeRecord, lock, image);
        upgradeRecord.blockCount = static_cast<std::uint16_t>(blockCount);
        AppendBeginning(upgradeRecord);
        upgradeRecord.blocksSent = 0;
        Journal::ArmLastWords(Beginning(upgradeRecord));
        observer.UpgradeBegins(blockCount);
    }

    // Killed from here on, the run's last words name the blocks the lock had taken.
    void UpgradeBlock(int block) override
    {
        upgradeRecord.blocksSent = static_cast<std::uint16_t>(block);
        Journal::UpdateLastWords(Beginning(upgradeRecord));
        observer.UpgradeBlock(block);
    }

    void UpgradeEnds() override { observer.UpgradeEnds(); }

    // The whole image was acknowledged; the lock runs the new firmware if it came back. The
    // upgrade's record is complete now, and on the disk before the action goes on.
    void UpgradeSent(bool notBack)
    {
        outcome.upgraded = true;
        outcome.lockNotBack = notBack;
        upgradeRecord.step.clear();
        upgradeRecord.outcome = notBack ? Journal::Outcome::NoLock : Journal::Outcome::Done;
        if (!notBack)
            upgradeRecord.firmwareAfter = lock.Version;
        JournalUpgrade();
    }

    void JournalUpgrade()
    {
        upgrading = false;
        Journal::DisarmLastWords();
        Journal::DescribePort(upgradeRecord, outcome.port, SerialOs::ListPorts());
        Append(upgradeRecord);
    }

    void DoWork()
    {
        switch (request.work) {
        case Work::Identify:
            break;
        case Work::Read:
            observer.CommandStarts();
            ReadContents();
            break;
        case Work::Write:
            Write();
            break;
        case Work::Enrol:
            observer.CommandStarts();
            step = EnrolStep;
            // New service cards will open the room: the record is on the disk before the lock
            // hears of them.
            AppendBeginning(record);
            lock.EnableCardEnrolment();
            break;
        }
    }

    const LockContents& ReadContents()
    {
        step = ReadStep;
        LockContents read;
        lock.ReadSettings(read.settings, read.card1, read.card2);
        record.settingsRead = read.settings;
        FingerprintCards(read);
        outcome.read = read;
        return *outcome.read;
    }

    // Without a card key the record holds no fingerprints, and the outcome says why: a restore
    // of such a record cannot tell this lock from another.
    void FingerprintCards(const LockContents& read)
    {
        const Journal::CardKeyRead key = Journal::JournalCardKey();
        record.card1 = key.key ? Journal::CardFingerprint(read.card1, *key.key) : std::string();
        record.card2 = key.key ? Journal::CardFingerprint(read.card2, *key.key) : std::string();
        outcome.noFingerprints = key.key ? std::string() : key.error;
    }

    // What the write replaces is read from this lock now, then the record is on the disk
    // before the write frame, so a run cut off during the write still says what was there.
    void Write()
    {
        const LockContents& before = ReadContents();
        if (request.source && !PassesChecks(ContentDifferences(*request.source, before.settings, Fingerprints())))
            return;
        const LockSettings settings = request.settingsToWrite(before.settings);
        if (UnseenChange(before.settings, settings)) {
            outcome.result = Result::Unconfirmed;
            return;
        }
        record.settingsWritten = settings;
        outcome.written = settings;
        observer.CommandStarts();
        step = WriteStep;
        AppendBeginning(record);
        lock.WriteSettings(settings);
        if (request.readBack)
            ReadBack(settings);
    }

    // The operator is asked before a write changes settings that the window has not shown: the
    // lock was never read in it, or holds something else now (another lock, another tool).
    bool UnseenChange(const LockSettings& lockHolds, const LockSettings& settings) const
    {
        return request.stopWhenUnseen && lockHolds != settings && lockHolds != request.seen;
    }

    // An ACK says the lock took the frame, not that it kept the record.
    void ReadBack(const LockSettings& sent)
    {
        step = VerifyStep;
        LockContents back;
        try {
            lock.ReadSettings(back.settings, back.card1, back.card2);
        } catch (const CommErr&) {
            outcome.readBackFailed = true;
            throw;
        }
        record.settingsReadBack = back.settings;
        outcome.readBack = back.settings;
        if (back.settings != sent) {
            outcome.result = Result::CommError;
            record.step = VerifyStep;
        }
    }

    // The record as it stands while its change to the lock is under way.
    Journal::Record Beginning(const Journal::Record& record) const
    {
        Journal::Record line = record;
        line.outcome = Journal::Outcome::Interrupted;
        line.step = step;
        line.port = outcome.port;
        line.device = outcome.device;
        return line;
    }

    // The line a run leaves before its first frame that changes the lock: should the run end
    // here, it is the record's last word.
    Journal::Record AppendBeginning(const Journal::Record& record)
    {
        Journal::Record line = Beginning(record);
        Append(line);
        return line;
    }

    // An upgrade cut off is on the disk before the action. The port's adapter comes from the
    // system's listing, which may take its time: asked once the port is closed.
    void JournalEnd()
    {
        record.outcome = JournalOutcome(outcome.result);
        if (record.outcome == Journal::Outcome::Done)
            record.step.clear();
        if (upgrading)
            JournalUpgrade();
        if (outcome.port != 0)
            Journal::DescribePort(record, outcome.port, SerialOs::ListPorts());
        Append(record);
    }

    void Append(const Journal::Record& line)
    {
        const std::string error = Journal::Append(line);
        auto& errors = outcome.journalErrors;
        if (!error.empty() && std::find(errors.begin(), errors.end(), error) == errors.end())
            errors.push_back(error);
    }

    P40Bank& lock;
    const ActionRequest& request;
    ActionObserver& observer;
    std::span<const std::uint8_t> image;
    ActionOutcome outcome;
    Journal::Record upgradeRecord;
    Journal::Record record;
    bool upgrading = false;  // an upgrade began and its record is not complete on the disk
    const char* step = "";  // where a communication error would break off
};

}  // namespace

ActionOutcome RunAction(P40Bank& lock, const ActionRequest& request, ActionObserver& observer,
                        std::string_view program, std::span<const std::uint8_t> image)
{
    return Action(lock, request, observer, program, image).Run();
}

std::string StandInRefusedText()
{
    return std::string("Program ma wbudowany zastępczy obraz firmware, tylko do testów: Zamek z nim nie działałby, "
                       "więc nie został zaktualizowany. Aby zaktualizować nim Zamek wirtualny, ustaw zmienną "
                       "środowiskową ") +
           StandInUpgradeVariable + "=1.";
}

std::vector<std::string> ReadBackLines(const ActionOutcome& outcome, DifferenceNames names)
{
    std::vector<std::string> lines;
    if (!outcome.written)
        return lines;
    if (outcome.readBackFailed) {
        lines.push_back(ReadBackFailedText);
        lines.push_back("Wysłano: " + HexBytes(*outcome.written));
    } else if (outcome.readBack && *outcome.readBack != *outcome.written) {
        lines.push_back(ReadBackDiffersText);
        for (const Difference& difference : names(*outcome.written, *outcome.readBack))
            lines.push_back("  " + difference.what + ": wysłano " + difference.expected + ", w Zamku " + difference.found);
    }
    return lines;
}

}  // namespace Service
