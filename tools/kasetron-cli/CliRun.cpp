#include "CliRun.h"

#include <memory>
#include <sstream>
#include <string>

#include "CliJournal.h"
#include "CommErr.h"
#include "FirmwareImage.h"
#include "HexText.h"
#include "Json.h"
#include "LineTracer.h"
#include "NewRecord.h"
#include "P40Bank.h"
#include "PortReport.h"
#include "Profile.h"
#include "RecordTexts.h"
#include "SerialPorts.h"
#include "Texts.h"
#include "Upgrade.h"
#include "UpgradeProgress.h"
#include "VersionReport.h"

namespace {

constexpr const char* ProgramName = "kasetron-cli";
// After an upgrade the lock restarts and is looked for again; it may not come back.
constexpr const char* SilentAfterUpgradeText = "Firmware wysłany, ale Zamek nie odpowiada po aktualizacji.";

// The steps a communication error is journalled with.
constexpr const char* UpgradeStep = "upgrade";
constexpr const char* ReadStep = "read";
constexpr const char* WriteStep = "write";
constexpr const char* VerifyStep = "verify";
constexpr const char* EnrolStep = "enrol";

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

std::optional<Prepared> Prepare(const CliRequest& request, std::ostream& err)
{
    Prepared prepared{request.changes, std::nullopt};
    if (!request.settingsFile.empty()) {
        const Journal::ProfileRead file = Journal::ReadProfile(request.settingsFile);
        if (!file.profile) {
            err << "kasetron-cli: " << request.settingsFile << ": " << file.error << '\n';
            return std::nullopt;
        }
        prepared.changes = Overlaid(*file.profile, request.changes);
    }
    if (request.operation == CliOperation::Restore) {
        RecordToRestore found = FindRecordToRestore(request.recordId);
        if (!found.record) {
            err << "kasetron-cli: " << found.error << '\n';
            return std::nullopt;
        }
        prepared.restoring = std::move(found.record);
    }
    return prepared;
}

class Session {
public:
    Session(const CliRequest& request, Prepared prepared, std::ostream& out, std::ostream& err,
            std::span<const std::uint8_t> image)
        : request(request), prepared(std::move(prepared)), searchMask(request.portMask ? *request.portMask : SerialOs::ScanMask()),
          out(out), err(err), image(image), record(Journal::NewRecord(ProgramName, ActionOf(request.operation))),
          upgradeStart(Journal::NewRecord(ProgramName, Journal::Action::Upgrade))
    {
        if (request.trace) {
            tracer = std::make_unique<LineTracer>(err);
            lock.SetTrace([this](LineDirection direction, std::span<const std::uint8_t> bytes) {
                tracer->Record(direction, bytes);
            });
        }
    }

    int Run()
    {
        if (!lock.Connect(searchMask)) {
            Message(NoConnectionText);
            ExplainPortsNotOpened();
            // The lock may be behind a port that no search reaches.
            err << PortsBeyondRangeText(SerialOs::ListPorts());
            record.outcome = Journal::Outcome::NoLock;
            Journalled(record, err);
            return ExitNoLock;
        }
        if (RefusedAsAnotherLock()) {
            lock.ClosePort();
            return ExitUsage;
        }
        foundOn = lock.Port;
        actionPort = lock.Port;
        record.deviceWord = lock.DeviceWord;
        record.firmwareBefore = lock.Version;
        const int code = Attempt();
        lock.ClosePort();
        // The port's device and adapter come from the system's listing, which may take its
        // time: asked once the lock has been served.
        Journal::DescribePort(record, actionPort);
        // The upgrade happened first, and is on the disk first.
        if (upgradeRecord) {
            Journal::DescribePort(*upgradeRecord, foundOn);
            Journalled(*upgradeRecord, err);
        }
        Journalled(record, err);
        out << results.str();
        return IsResult(code) && upgradeRefused ? ExitInvalidImage : code;
    }

private:
    // The upgrade when due, then the operation; a communication error ends both.
    int Attempt()
    {
        try {
            if (UpgradeIfNeeded() && LockLost()) {
                Message(SilentAfterUpgradeText);
                record.outcome = Journal::Outcome::NoLock;
                return ExitNoLock;
            }
            return Operation();
        } catch (const CommErr&) {
            Message(CommErrorText);
            record.outcome = Journal::Outcome::CommError;
            record.step = step;
            return ExitCommError;
        }
    }

    // A restore puts back one lock's settings; another lock gets them only when asked for.
    // Nothing is sent to it, not even an upgrade.
    bool RefusedAsAnotherLock()
    {
        if (!prepared.restoring || request.otherLock || prepared.restoring->deviceWord == lock.DeviceWord)
            return false;
        const auto& word = prepared.restoring->deviceWord;
        err << "kasetron-cli: zapis " << prepared.restoring->id << " dotyczy Zamka o słowie urządzenia "
            << (word ? DeviceWordText(*word) : std::string("nieznanym")) << ", a na "
            << PortName(lock.Port) << " jest Zamek " << DeviceWordText(lock.DeviceWord)
            << "; --other-lock zapisze mimo to\n";
        return true;
    }

    // Like the window: an older lock gets the built-in image before the operation's work,
    // and the lock is found again afterwards. True when an upgrade was sent.
    bool UpgradeIfNeeded()
    {
        if (request.noUpgrade) {
            if (UpgradeDue(lock.Version, image))
                err << "Zamek ma firmware " << VersionText(lock.Version) << ", starszy niż obraz w programie ("
                    << VersionText(ImageVersion(image)) << "); bez aktualizacji (--no-upgrade).\n";
            return false;
        }
        if (UpgradeDue(lock.Version, image))
            upgradeRecord = UpgradeRecord();
        step = UpgradeStep;
        UpgradeProgress progress(err, request.progressBar);
        const UpgradeOutcome outcome = ::UpgradeIfNeeded(lock, progress, image, searchMask);
        // As in the window the operation goes on, but a lock left on its old firmware by a
        // broken image is not a success.
        upgradeRefused = outcome == UpgradeOutcome::InvalidImage;
        if (upgradeRefused)
            Message(UpgradeFileErrorText);
        if (outcome != UpgradeOutcome::Done) {
            upgradeRecord.reset();
            return false;
        }
        UpgradeSent();
        return true;
    }

    // The upgrade's own record, as it stands while the image goes out: a communication error
    // leaves it so. Made of what is known already, so that nothing delays the first frame.
    Journal::Record UpgradeRecord() const
    {
        Journal::Record upgrade = upgradeStart;
        Journal::StartUpgrade(upgrade, lock, image);
        return upgrade;
    }

    // The whole image was acknowledged; the lock now runs the new firmware, if it came back.
    void UpgradeSent()
    {
        upgradeRecord->step.clear();
        if (lock.Port == 0) {
            upgradeRecord->outcome = Journal::Outcome::NoLock;
            return;
        }
        upgradeRecord->outcome = Journal::Outcome::Done;
        upgradeRecord->firmwareAfter = lock.Version;
        actionPort = lock.Port;
        record.deviceWord = lock.DeviceWord;
        record.firmwareBefore = lock.Version;
    }

    // Not found again after an upgrade: identify has no lock to show. The other operations
    // send their command all the same and fail as a communication error, as in the window.
    bool LockLost() const { return lock.Port == 0 && request.operation == CliOperation::Identify; }

    int Operation()
    {
        const int code = OperationCode();
        record.firmwareAfter = lock.Version;
        return code;
    }

    int OperationCode()
    {
        const int port = lock.Port;
        switch (request.operation) {
        case CliOperation::Identify:
            ShowIdentity(port);
            return ExitOk;
        case CliOperation::Read:
            ShowSettings(port, ReadBefore());
            return ExitOk;
        case CliOperation::Compare:
            return Compare(ReadBefore());
        case CliOperation::Write:
        case CliOperation::Standard:
        case CliOperation::Restore:
            return Write(port);
        case CliOperation::EnrolCards:
            step = EnrolStep;
            lock.EnableCardEnrolment();
            ShowIdentity(port);
            if (!request.json)
                results << "Zamek czeka na karty serwisowe.\n";
            return ExitOk;
        case CliOperation::JournalList:
        case CliOperation::Ports:
        case CliOperation::Help:
        case CliOperation::Version:
            break;
        }
        return ExitOk;
    }

    // A port that exists but could not be opened looks like one without a lock; a line for
    // each says why and what fixes it.
    void ExplainPortsNotOpened()
    {
        std::uint32_t mask = searchMask;
        for (int port = FirstPort; mask != 0; ++port, mask >>= 1) {
            const std::string line = (mask & 1) != 0 ? OpenFailureLine(port, SerialOs::LastOpen(port)) : std::string();
            if (!line.empty())
                err << line << '\n';
        }
    }

    JsonObject Identity(int port) const
    {
        JsonObject json;
        json.Text("port", PortName(port))
            .Text("device", SerialOs::LastOpen(port).device)
            .Text("version", VersionText(lock.Version))
            .Number("firmware", lock.Version)
            .Number("device_word", lock.DeviceWord);
        return json;
    }

    void ShowIdentity(int port)
    {
        if (request.json) {
            results << Identity(port).Str() << '\n';
            return;
        }
        results << "Port: " << PortWithDevice(port, SerialOs::LastOpen(port).device) << '\n'
                << DeviceLabelPrefix << VersionText(lock.Version) << '\n'
                << "Słowo urządzenia: " << DeviceWordText(lock.DeviceWord) << '\n';
    }

    struct SettingsRead {
        LockSettings settings{};
        CardRecord card1{};
        CardRecord card2{};
    };

    SettingsRead ReadSettings()
    {
        SettingsRead read;
        lock.ReadSettings(read.settings, read.card1, read.card2);
        return read;
    }

    // The settings as the lock held them before this run changed anything: the journal keeps
    // them, so that a restore can put them back.
    SettingsRead ReadBefore()
    {
        step = ReadStep;
        const SettingsRead read = ReadSettings();
        record.settingsRead = read.settings;
        record.card1 = Journal::CardFingerprint(read.card1);
        record.card2 = Journal::CardFingerprint(read.card2);
        return read;
    }

    // Fields not given keep what the lock holds, taken as the window would show them, so the
    // record written is the one the window would write. A restore writes what the window
    // would with that record shown: unused bits and bytes go out as always.
    LockSettings SettingsToWrite(const LockSettings& before) const
    {
        switch (request.operation) {
        case CliOperation::Standard:
            return StandardSettings;
        case CliOperation::Restore:
            return Journal::SettingsFromProfile(*prepared.restoring->settingsRead, {});
        default:
            return Journal::SettingsFromProfile(before, prepared.changes);
        }
    }

    // Every write reads the lock first, even when it needs none of its values: the journal
    // then holds what the write replaced, and a restore can put it back.
    int Write(int port)
    {
        const LockSettings settings = SettingsToWrite(ReadBefore().settings);
        record.settingsWritten = settings;
        step = WriteStep;
        lock.WriteSettings(settings);
        if (!request.noVerify && !ReadBackMatches(settings))
            return ExitCommError;
        if (request.json) {
            results << Identity(port).Text("written", HexBytes(settings)).Str() << '\n';
            return ExitOk;
        }
        ShowIdentity(port);
        results << "Zapisano konfigurację: " << HexBytes(settings) << '\n';
        return ExitOk;
    }

    // An ACK says the lock took the frame, not that it kept the record: it is read back and
    // compared field by field. A difference is a communication error that shows both values.
    bool ReadBackMatches(const LockSettings& written)
    {
        step = VerifyStep;
        const SettingsRead back = ReadSettings();
        const auto differences = Journal::CompareSettings(back.settings, Journal::ProfileOf(written));
        if (differences.empty())
            return true;
        if (tracer)
            tracer->Flush();
        err << "Zamek potwierdził zapis, ale odczytana konfiguracja jest inna niż wysłana:\n";
        for (const Journal::FieldDifference& difference : differences)
            err << "  " << difference.field << ": wysłano " << difference.fileValue << ", w Zamku "
                << difference.lockValue << '\n';
        err << "Odczytano: " << HexBytes(back.settings) << ", wysłano: " << HexBytes(written) << '\n';
        Message(CommErrorText);
        record.outcome = Journal::Outcome::CommError;
        record.step = VerifyStep;
        return false;
    }

    int Compare(const SettingsRead& read)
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

    void ShowSettings(int port, const SettingsRead& read)
    {
        const SettingsForm form = FormFromSettings(read.settings);
        const long t1 = DecimalValue(form.t1);
        const long t2 = DecimalValue(form.t2);
        const long t3 = DecimalValue(form.t3);
        if (request.json) {
            JsonObject json = Identity(port);
            json.Flag("door_sensor_open", form.doorSensorOpen)
                .Flag("presence_nc", form.presenceNc)
                .Number("t1", t1).Text("t1_readout", T1Readout(t1))
                .Number("t2", t2).Text("t2_readout", LockoutReadout(t2))
                .Number("t3", t3).Text("t3_readout", LockoutReadout(t3));
            form.n.empty() ? json.Null("n") : json.Number("n", DecimalValue(form.n));
            json.Text("card1", CardToHex(read.card1))
                .Text("card2", CardToHex(read.card2))
                .Text("settings_bytes", HexBytes(read.settings));
            results << json.Str() << '\n';
            return;
        }
        ShowIdentity(port);
        results << "Czujnik drzwi rozwarty gdy drzwi zamknięte: " << YesNo(form.doorSensorOpen) << '\n'
            << "Rozwierny czujnik obecności: " << YesNo(form.presenceNc) << '\n'
            << "Impuls otwarcia rygla (x0.1s): " << form.t1 << ' ' << T1Readout(t1) << '\n'
            << "Blokada po wejściu (x10s): " << form.t2 << ' ' << LockoutReadout(t2) << '\n'
            << "Blokada po wejściu na matę (x10s): " << form.t3 << ' ' << LockoutReadout(t3) << '\n'
            << "Liczba kasetronów w pomieszczeniu: " << (form.n.empty() ? "-" : form.n) << '\n'
            << "Karta 1: " << CardToHex(read.card1) << '\n'
            << "Karta 2: " << CardToHex(read.card2) << '\n';
    }

    void Message(const char* text)
    {
        if (tracer)
            tracer->Flush();
        err << text << '\n';
    }

    const CliRequest& request;
    const Prepared prepared;
    const std::uint32_t searchMask;
    std::ostream& out;
    std::ostream& err;
    std::span<const std::uint8_t> image;
    std::unique_ptr<LineTracer> tracer;
    P40Bank lock;
    bool upgradeRefused = false;
    // The results reach `out` once the journal has the record: whoever sees them can count on it.
    std::ostringstream results;
    Journal::Record record;                        // the action's
    const Journal::Record upgradeStart;            // an upgrade's record, begun with the action
    std::optional<Journal::Record> upgradeRecord;  // an upgrade before the action
    int foundOn = 0;                               // the port the lock answered on
    int actionPort = 0;                            // the action's: after an upgrade, where the lock came back
    const char* step = "";                      // where a communication error would break off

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
    default: {
        std::optional<Prepared> prepared = Prepare(request, err);
        return prepared ? Session(request, std::move(*prepared), out, err, image).Run() : ExitUsage;
    }
    }
}

}  // namespace

int RunCli(const CliRequest& request, std::ostream& out, std::ostream& err, std::span<const std::uint8_t> image)
{
    const int code = RunOperation(request, out, err, image);
    out.flush();
    return IsResult(code) && !out ? ExitOutputLost : code;
}
