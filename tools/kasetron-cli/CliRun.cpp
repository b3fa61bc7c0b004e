#include "CliRun.h"

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CardKey.h"
#include "CliJournal.h"
#include "Doctor.h"
#include "ExchangeFailureText.h"
#include "FirmwareImage.h"
#include "HexText.h"
#include "Json.h"
#include "LineTracer.h"
#include "LockAction.h"
#include "NoLockReasons.h"
#include "P40Bank.h"
#include "PortReport.h"
#include "Profile.h"
#include "RecordTexts.h"
#include "SerialPorts.h"
#include "Texts.h"
#include "SettingsChange.h"
#include "UpgradeProgress.h"
#include "VersionReport.h"

namespace {

constexpr const char* ProgramName = "kasetron-cli";
// After an upgrade the lock restarts and is awaited on its port; it may not come back.
constexpr const char* SilentAfterUpgradeText = "Firmware wysłany, ale Zamek nie odpowiada po aktualizacji.";
// The window's message box says "Błąd pliku upgrade."; the command line speaks as the journal does.
constexpr const char* UpgradeImageErrorText = "Błąd pliku aktualizacji firmware.";
constexpr const char* CardKeyUnusableText = "klucza kart nie można użyć: ";
constexpr const char* OverrideText = "--other-lock zapisze mimo to";

std::string YesNo(bool value)
{
    return value ? "tak" : "nie";
}

Journal::Action ActionOf(CliOperation operation)
{
    switch (operation) {
    case CliOperation::Read:
    case CliOperation::Compare:
        return Journal::Action::Read;
    case CliOperation::Write:
    case CliOperation::Restore:
        return Journal::Action::Write;
    case CliOperation::Standard:
        return Journal::Action::Standard;
    case CliOperation::EnrolCards:
        return Journal::Action::Enrol;
    default:
        return Journal::Action::Identify;
    }
}

Service::Work WorkOf(CliOperation operation)
{
    switch (ActionOf(operation)) {
    case Journal::Action::Read:
        return Service::Work::Read;
    case Journal::Action::Write:
    case Journal::Action::Standard:
        return Service::Work::Write;
    case Journal::Action::Enrol:
        return Service::Work::Enrol;
    default:
        return Service::Work::Identify;
    }
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A code that is a result, not an error: any error says more.
bool IsResult(int code)
{
    return code == ExitOk || code == ExitDiffers;
}

// What a run takes from files, known before any port is opened: a file that cannot be used
// stops the run before the lock hears a single frame.
struct Prepared {
    // write: the file's fields with the command line's on top; compare: the file's
    SettingsChanges changes;
    std::optional<Journal::Record> restoring;  // restore: the record whose settings go back
};

// Each field the command line gives wins over the file's.
SettingsChanges Overlaid(SettingsChanges file, const SettingsChanges& given)
{
    const auto over = [](auto& field, const auto& value) {
        if (value)
            field = value;
    };
    over(file.doorSensorOpen, given.doorSensorOpen);
    over(file.presenceNc, given.presenceNc);
    over(file.t1, given.t1);
    over(file.t2, given.t2);
    over(file.t3, given.t3);
    over(file.n, given.n);
    return file;
}

// A restore puts back one lock's settings: the lock must hold what the record left it with
// (what the read-back found, or else what was sent), with the same cards, so that neither
// another lock nor a change made since is overwritten.
Service::SettingsSource RestoreSource(const Journal::Record& record)
{
    const auto leftWith = record.settingsReadBack ? record.settingsReadBack : record.settingsWritten;
    return {record.deviceWord, leftWith, Service::CardFingerprints{record.card1, record.card2}};
}

// Why a record has no fingerprints, as far as the card key tells now: a key that cannot be used
// now (a mode 0644, another user's file, a file system without owners) most likely could not
// be then.
std::string NoFingerprintsText(const Journal::Record& record)
{
    const Journal::CardKeyRead key = Journal::JournalCardKey();
    const std::string why =
        key.key ? std::string("klucza kart nie można było użyć, gdy go zapisano") : CardKeyUnusableText + key.error;
    return "zapis " + record.id + " nie ma odcisków kart serwisowych (" + why +
           "), więc nie da się sprawdzić, że Zamek jest tym, któremu zmienił konfigurację; nic nie wysłano; " +
           OverrideText;
}

struct PrepareResult {
    std::optional<Prepared> prepared;
    std::string error;  // one line when prepared is empty
};

PrepareResult Prepare(const CliRequest& request)
{
    Prepared prepared{request.changes, std::nullopt};
    if (!request.settingsFile.empty()) {
        const Journal::ProfileRead file = Journal::ReadProfile(request.settingsFile);
        if (!file.profile)
            return {std::nullopt, file.error};
        prepared.changes = Overlaid(*file.profile, request.changes);
    }
    if (request.operation == CliOperation::Restore) {
        RecordToRestore found = FindRecordToRestore(request.recordId);
        if (found.record && !found.record->settingsWritten)
            found = {std::nullopt, "zapis " + request.recordId + " niczego do Zamka nie zapisał: nie ma czego przywrócić"};
        if (!found.record)
            return {std::nullopt, found.error};
        if (!request.otherLock && Service::CardsUnknown(RestoreSource(*found.record)))
            return {std::nullopt, NoFingerprintsText(*found.record)};
        prepared.restoring = std::move(found.record);
    }
    return {std::move(prepared), {}};
}

// What the run shows while the action runs: the upgrade's progress.
class CliObserver : public Service::ActionObserver {
public:
    CliObserver(std::ostream& err, bool progressBar) : progress(err, progressBar) {}

    void UpgradeBegins(int blockCount) override { progress.UpgradeBegins(blockCount); }
    void UpgradeBlock(int block) override { progress.UpgradeBlock(block); }
    void UpgradeEnds() override { progress.UpgradeEnds(); }

private:
    UpgradeProgress progress;
};

class Session {
public:
    Session(const CliRequest& request, Prepared prepared, std::ostream& out, std::ostream& err,
            std::span<const std::uint8_t> image)
        : request(request), prepared(std::move(prepared)), searchMask(request.portMask ? *request.portMask : SerialOs::ScanMask()),
          out(out), err(err), image(image)
    {
        tracer = TraceLine(lock, request.trace, err);
    }

    int Run()
    {
        const Service::ActionRequest action = ActionRequest();
        {
            CliObserver observer(err, request.progressBar);
            outcome = Service::RunAction(lock, action, observer, ProgramName, image);
        }
        if (tracer)
            tracer->Flush();
        for (const std::string& error : outcome.journalErrors)
            err << "kasetron-cli: nie zapisano dziennika serwisowego: " << error << '\n';
        // Said of a record that reached the journal; one that did not has its own line.
        if (!outcome.noFingerprints.empty() && outcome.journalErrors.empty())
            err << "kasetron-cli: zapis dziennika bez odcisków kart serwisowych, " << CardKeyUnusableText
                << outcome.noFingerprints << (outcome.written ? "; restore tego zapisu będzie wymagać --other-lock" : "")
                << '\n';
        const int code = Shown();
        err << messages.str();
        out << results.str();
        // A script reading --json finds the error where it reads the results.
        if (request.json && !IsResult(code))
            out << JsonError(Trimmed(messages.str()), code) << '\n';
        return code;
    }

private:
    Service::ActionRequest ActionRequest() const
    {
        Service::ActionRequest action;
        action.journalAction = ActionOf(request.operation);
        action.work = WorkOf(request.operation);
        action.searchMask = searchMask;
        action.upgrade = !request.noUpgrade;
        action.readBack = !request.noVerify;
        action.overrideChecks = request.otherLock;
        action.settingsToWrite = [this](const LockSettings& lockHolds) { return SettingsToWrite(lockHolds); };
        if (prepared.restoring)
            action.source = RestoreSource(*prepared.restoring);
        else if (request.operation == CliOperation::Write && prepared.changes.deviceWord)
            action.source = Service::SettingsSource{prepared.changes.deviceWord, std::nullopt, std::nullopt};
        return action;
    }

    // The given fields change only their own bits of what the lock holds; a restore writes the
    // record's bytes as they were read.
    LockSettings SettingsToWrite(const LockSettings& lockHolds) const
    {
        switch (request.operation) {
        case CliOperation::Standard:
            return StandardSettings;
        case CliOperation::Restore:
            return *prepared.restoring->settingsRead;
        default:
            return Service::WithChanges(lockHolds, prepared.changes);
        }
    }

    // Messages and results once the action has ended and the port is closed.
    int Shown()
    {
        if (request.noUpgrade && outcome.upgradeDue)
            err << "Zamek ma firmware " << VersionText(lock.Version) << ", starszy niż obraz w programie ("
                << VersionText(ImageVersion(image)) << "); bez aktualizacji (--no-upgrade).\n";
        if (outcome.imageInvalid)
            messages << UpgradeImageErrorText << '\n';
        if (outcome.standInRefused)
            messages << Service::StandInRefusedText() << '\n';
        const int code = ResultCode();
        // As in the window the operation goes on, but a lock left on its old firmware by an
        // image that could not be sent (broken, or the stand-in refused) is not a success.
        const bool imageNotSent = outcome.imageInvalid || outcome.standInRefused;
        return IsResult(code) && imageNotSent ? ExitInvalidImage : code;
    }

    int ResultCode()
    {
        switch (outcome.result) {
        case Service::Result::NoLock:
            return NoLock();
        case Service::Result::CommError:
            for (const std::string& line : Service::ReadBackLines(outcome))
                messages << line << '\n';
            messages << CommErrorText << '\n';
            ShowExchangeFailure();
            return ExitCommError;
        case Service::Result::Refused:
            ShowRefusal();
            return ExitUsage;
        // Only the window stops a write to ask the operator (stopWhenUnseen).
        case Service::Result::Unconfirmed:
            throw std::logic_error("a write stopped to ask, which the command line never asks for");
        case Service::Result::Done:
            break;
        }
        return Operation();
    }

    // The window's message says only that the line failed; a technician at a terminal learns
    // which request failed and what the link met at each attempt.
    void ShowExchangeFailure()
    {
        if (outcome.lockNotBack) {
            messages << SilentAfterUpgradeText << '\n';
            return;
        }
        const std::string line = lock.LastFailure ? Service::ExchangeFailureLine(*lock.LastFailure) : std::string();
        if (!line.empty())
            messages << line << '\n';
    }

    int NoLock()
    {
        if (outcome.lockNotBack) {
            messages << SilentAfterUpgradeText << '\n';
            return ExitNoLock;
        }
        messages << NoConnectionText << '\n';
        for (const std::string& line : Service::NoLockReasons(outcome.ports))
            messages << line << '\n';
        // The lock may be behind a port that no search reaches.
        messages << PortsBeyondRangeText(SerialOs::ListPorts());
        return ExitNoLock;
    }

    // Which lock the settings were meant for, and how the one on the line differs.
    void ShowRefusal()
    {
        const bool restore = prepared.restoring.has_value();
        messages << "kasetron-cli: Zamek na " << PortWithDevice(outcome.port, outcome.device) << " nie jest tym, "
                 << (restore ? "któremu zapis " + prepared.restoring->id + " zmienił konfigurację"
                             : "z którego pochodzi " + request.settingsFile)
                 << "; nic nie zapisano:\n";
        const char* source = restore ? "w zapisie" : "w pliku";
        for (const Service::Difference& difference : outcome.refusal)
            messages << "  " << difference.what << ": " << source << ' ' << difference.expected << ", w Zamku "
                     << difference.found << '\n';
        if (restore && !prepared.restoring->settingsReadBack && outcome.read &&
            outcome.read->settings != *prepared.restoring->settingsWritten)
            messages << "  zapis " << prepared.restoring->id
                     << " nie ma odczytu kontrolnego (--no-verify, odczyt się nie powiódł, przerwano go albo zapisał go "
                        "starszy program): Zamek mógł zachować co innego, niż wysłano\n";
        messages << OverrideText << '\n';
    }

    int Operation()
    {
        switch (request.operation) {
        case CliOperation::Identify:
            ShowIdentity();
            return ExitOk;
        case CliOperation::Read:
            ShowSettings(*outcome.read);
            return ExitOk;
        case CliOperation::Compare:
            return Compare(*outcome.read);
        case CliOperation::Write:
        case CliOperation::Standard:
        case CliOperation::Restore:
            ShowWritten(*outcome.written);
            return ExitOk;
        case CliOperation::EnrolCards:
            ShowIdentity();
            if (!request.json)
                results << "Zamek czeka na karty serwisowe.\n";
            return ExitOk;
        case CliOperation::JournalList:
        case CliOperation::Ports:
        case CliOperation::Doctor:
        case CliOperation::Help:
        case CliOperation::Version:
            break;
        }
        return ExitOk;
    }

    JsonObject Identity() const
    {
        JsonObject json;
        json.Text("port", PortName(outcome.port))
            .Text("device", outcome.device)
            .Text("version", VersionText(lock.Version))
            .Number("firmware", lock.Version)
            .Number("device_word", lock.DeviceWord);
        return json;
    }

    void ShowIdentity()
    {
        if (request.json) {
            results << Identity().Str() << '\n';
            return;
        }
        results << "Port: " << PortWithDevice(outcome.port, outcome.device) << '\n'
                << DeviceLabelPrefix << VersionText(lock.Version) << '\n'
                << "Słowo urządzenia: " << DeviceWordText(lock.DeviceWord) << '\n';
    }

    void ShowWritten(const LockSettings& settings)
    {
        if (request.json) {
            results << Identity().Text("written", HexBytes(settings)).Str() << '\n';
            return;
        }
        ShowIdentity();
        results << "Zapisano konfigurację: " << HexBytes(settings) << '\n';
    }

    int Compare(const Service::LockContents& read)
    {
        const auto differences = Journal::CompareSettings(read.settings, prepared.changes);
        if (request.json) {
            std::vector<JsonObject> fields;
            for (const Journal::FieldDifference& difference : differences)
                fields.push_back(JsonObject()
                                     .Text("field", difference.field)
                                     .Text("lock", difference.lockValue)
                                     .Text("file", difference.fileValue));
            results << JsonArray(fields) << '\n';
        } else if (differences.empty()) {
            results << "Konfiguracja Zamka zgodna z plikiem.\n";
        } else {
            for (const Journal::FieldDifference& difference : differences)
                results << difference.field << ": Zamek " << difference.lockValue << ", plik " << difference.fileValue
                        << '\n';
        }
        return differences.empty() ? ExitOk : ExitDiffers;
    }

    // The card numbers open the room: a profile to pass around carries them only when asked.
    void ShowSettings(const Service::LockContents& read)
    {
        const SettingsForm form = FormFromSettings(read.settings);
        const long t1 = DecimalValue(form.t1);
        const long t2 = DecimalValue(form.t2);
        const long t3 = DecimalValue(form.t3);
        if (request.json) {
            JsonObject json = Identity();
            json.Flag("door_sensor_open", form.doorSensorOpen)
                .Flag("presence_nc", form.presenceNc)
                .Number("t1", t1).Text("t1_readout", T1Readout(t1))
                .Number("t2", t2).Text("t2_readout", LockoutReadout(t2))
                .Number("t3", t3).Text("t3_readout", LockoutReadout(t3));
            form.n.empty() ? json.Null("n") : json.Number("n", DecimalValue(form.n));
            if (request.cards)
                json.Text("card1", CardToHex(read.card1)).Text("card2", CardToHex(read.card2));
            json.Text("settings_bytes", HexBytes(read.settings));
            results << json.Str() << '\n';
            return;
        }
        ShowIdentity();
        results << "Czujnik drzwi rozwarty gdy drzwi zamknięte: " << YesNo(form.doorSensorOpen) << '\n'
            << "Rozwierny czujnik obecności: " << YesNo(form.presenceNc) << '\n'
            << "Impuls otwarcia rygla (x0.1s): " << form.t1 << ' ' << T1Readout(t1) << '\n'
            << "Blokada po wejściu (x10s): " << form.t2 << ' ' << LockoutReadout(t2) << '\n'
            << "Blokada po wejściu na matę (x10s): " << form.t3 << ' ' << LockoutReadout(t3) << '\n'
            << "Liczba kasetronów w pomieszczeniu: " << (form.n.empty() ? "-" : form.n) << '\n'
            << "Karta 1: " << CardToHex(read.card1) << '\n'
            << "Karta 2: " << CardToHex(read.card2) << '\n';
    }

    const CliRequest& request;
    const Prepared prepared;
    const std::uint32_t searchMask;
    std::ostream& out;
    std::ostream& err;
    std::span<const std::uint8_t> image;
    std::unique_ptr<LineTracer> tracer;
    P40Bank lock;
    Service::ActionOutcome outcome;
    // The results reach `out` once the journal has the record: whoever sees them can count on it.
    std::ostringstream results;
    std::ostringstream messages;  // what went wrong, for stderr and --json
};

int RunOperation(const CliRequest& request, std::ostream& out, std::ostream& err, std::span<const std::uint8_t> image)
{
    switch (request.operation) {
    case CliOperation::Help:
        out << CliUsage;
        return ExitOk;
    case CliOperation::Version:
        PrintVersion(image, request.json, out);
        return ImageIsValid(image) ? ExitOk : ExitInvalidImage;
    case CliOperation::Ports:
        PrintPortListing(SerialOs::ListPorts(), request.json, out, err);
        return ExitOk;
    case CliOperation::JournalList:
        return ShowJournal(request, out, err);
    case CliOperation::Doctor:
        return RunDoctor(request, out, err);
    default: {
        PrepareResult prepared = Prepare(request);
        if (!prepared.prepared)
            return ReportError(prepared.error, ExitUsage, request.json, out, err);
        return Session(request, std::move(*prepared.prepared), out, err, image).Run();
    }
    }
}

}  // namespace

int RunCli(const CliRequest& request, std::ostream& out, std::ostream& err, std::span<const std::uint8_t> image)
{
    const int code = RunOperation(request, out, err, image);
    out.flush();
    if (IsResult(code) && !out) {
        err << "kasetron-cli: " << OutputLostText(request.operation) << '\n';
        return ExitOutputLost;
    }
    return code;
}
