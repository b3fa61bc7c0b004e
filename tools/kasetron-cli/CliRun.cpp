#include "CliRun.h"

#include <memory>
#include <sstream>
#include <string>

#include "CommErr.h"
#include "FirmwareImage.h"
#include "HexText.h"
#include "Json.h"
#include "LineTracer.h"
#include "P40Bank.h"
#include "PortReport.h"
#include "RecordTexts.h"
#include "SerialPorts.h"
#include "Texts.h"
#include "Upgrade.h"
#include "UpgradeProgress.h"
#include "VersionReport.h"

namespace {

// After an upgrade the lock restarts and is looked for again; it may not come back.
constexpr const char* SilentAfterUpgradeText = "Firmware wysłany, ale Zamek nie odpowiada po aktualizacji.";

std::string YesNo(bool value)
{
    return value ? "tak" : "nie";
}

class Session {
public:
    Session(const CliRequest& request, std::ostream& out, std::ostream& err, std::span<const std::uint8_t> image)
        : request(request), searchMask(request.portMask.value_or(SerialOs::ScanMask())), out(out), err(err), image(image)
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
            return ExitNoLock;
        }
        int code = ExitOk;
        try {
            if (UpgradeIfNeeded() && LockLost()) {
                Message(SilentAfterUpgradeText);
                code = ExitNoLock;
            } else {
                Operation();
            }
        } catch (const CommErr&) {
            Message(CommErrorText);
            code = ExitCommError;
        }
        lock.ClosePort();
        return code == ExitOk && upgradeRefused ? ExitInvalidImage : code;
    }

private:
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
        UpgradeProgress progress(err, request.progressBar);
        const UpgradeOutcome outcome = ::UpgradeIfNeeded(lock, progress, image, searchMask);
        // As in the window the operation goes on, but a lock left on its old firmware by a
        // broken image is not a success.
        upgradeRefused = outcome == UpgradeOutcome::InvalidImage;
        if (upgradeRefused)
            Message(UpgradeFileErrorText);
        return outcome == UpgradeOutcome::Done;
    }

    // Not found again after an upgrade: identify has no lock to show. The other operations
    // send their command all the same and fail as a communication error, as in the window.
    bool LockLost() const { return lock.Port == 0 && request.operation == CliOperation::Identify; }

    void Operation()
    {
        const int port = lock.Port;
        switch (request.operation) {
        case CliOperation::Identify:
            ShowIdentity(port);
            break;
        case CliOperation::Read:
            ShowSettings(port, ReadSettings());
            break;
        case CliOperation::Write:
            Write(port, SettingsToWrite());
            break;
        case CliOperation::Standard:
            Write(port, StandardSettings);
            break;
        case CliOperation::EnrolCards:
            lock.EnableCardEnrolment();
            ShowIdentity(port);
            if (!request.json)
                out << "Zamek czeka na karty serwisowe.\n";
            break;
        case CliOperation::Ports:
        case CliOperation::Help:
        case CliOperation::Version:
            break;
        }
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
            out << Identity(port).Str() << '\n';
            return;
        }
        out << "Port: " << PortWithDevice(port, SerialOs::LastOpen(port).device) << '\n'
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

    // Fields not given on the command line keep what the lock holds, taken as the window
    // would show them, so the record written is the one the window would write.
    LockSettings SettingsToWrite()
    {
        const SettingsChanges& changes = request.changes;
        SettingsForm form = changes.Complete() ? SettingsForm{} : FormFromSettings(ReadSettings().settings);
        form.doorSensorOpen = changes.doorSensorOpen.value_or(form.doorSensorOpen);
        form.presenceNc = changes.presenceNc.value_or(form.presenceNc);
        const auto text = [](const std::optional<long>& value, const std::string& kept) {
            return value ? std::to_string(*value) : kept;
        };
        form.t1 = text(changes.t1, form.t1);
        form.t2 = text(changes.t2, form.t2);
        form.t3 = text(changes.t3, form.t3);
        form.n = text(changes.n, form.n);
        return SettingsFromForm(form);
    }

    void Write(int port, const LockSettings& settings)
    {
        lock.WriteSettings(settings);
        if (request.json) {
            out << Identity(port).Text("written", HexBytes(settings)).Str() << '\n';
            return;
        }
        ShowIdentity(port);
        out << "Zapisano konfigurację: " << HexBytes(settings) << '\n';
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
            out << json.Str() << '\n';
            return;
        }
        ShowIdentity(port);
        out << "Czujnik drzwi rozwarty gdy drzwi zamknięte: " << YesNo(form.doorSensorOpen) << '\n'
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
    const std::uint32_t searchMask;
    std::ostream& out;
    std::ostream& err;
    std::span<const std::uint8_t> image;
    std::unique_ptr<LineTracer> tracer;
    P40Bank lock;
    bool upgradeRefused = false;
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
    default:
        return Session(request, out, err, image).Run();
    }
}

}  // namespace

int RunCli(const CliRequest& request, std::ostream& out, std::ostream& err, std::span<const std::uint8_t> image)
{
    const int code = RunOperation(request, out, err, image);
    out.flush();
    return code == ExitOk && !out ? ExitOutputLost : code;
}
