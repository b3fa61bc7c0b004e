#include "WMain.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "ExceptionText.h"
#include "NoLockReasons.h"
#include "RecordTexts.h"
#include "SerialPorts.h"
#include "SettingsChangeText.h"
#include "Texts.h"
#include "Utf16.h"

namespace {

std::u16string DeviceCaption(std::u16string_view version)
{
    return Utf16(DeviceLabelPrefix) + std::u16string(version);
}

// Setting the caption a label already shows does nothing.
void SetCaption(Label& label, const std::u16string& caption)
{
    if (label.Caption() != caption)
        label.SetCaption(caption);
}

// Setting the text an edit box already shows raises no change event and leaves the caret
// where it is; some toolkits raise one all the same, so the rule is kept here.
void SetEditText(EditBox& edit, const std::u16string& text)
{
    if (edit.Text() != text)
        edit.SetText(text);
}

bool IsDecimalDigit(char16_t character)
{
    return character >= u'0' && character <= u'9';
}

long DecimalValueOf(std::u16string_view text)
{
    return DecimalValue(Utf8(text));
}

constexpr const char* ProgramName = "kasetron";

constexpr const char* EmptyFieldText = "Nie zapisano konfiguracji, puste pole:";
constexpr const char* EmptyFieldsText = "Nie zapisano konfiguracji, puste pola:";
// After "Zamek na COM3 (…)" or "Konfiguracja Zamka na COM3 (…)".
constexpr const char* ChangedSinceSeenText = " ma inną konfigurację niż ostatnio pokazana w tym oknie. Zapis zmieni:";
constexpr const char* NotReadText = " nie była jeszcze odczytana w tym oknie. Zapis zmieni:";
constexpr const char* WriteQuestionText = "Zapisać?";

void SleepMs(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The window is busy from the start of an action to its end, however it ends.
class ActionScope {
public:
    ActionScope(bool& busy, Form& window)
        : Busy(busy)
        , Window(window)
    {
        Busy = true;
        Window.ActionStarted();
    }
    ~ActionScope()
    {
        Busy = false;
        Window.ActionEnded();
    }
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

private:
    bool& Busy;
    Form& Window;
};

}  // namespace

TMainWin::TMainWin(const MainControls& controls, std::span<const std::uint8_t> image)
    : MainControls(controls)
    , Image(image)
{
    // An action blocks the window's thread for as long as the line takes (an upgrade about
    // 8 s); between two transfers the window answers the system.
    Lock.SetWaitHook([this] { Window.KeepAnswering(); });
}

void TMainWin::Dispatch(Handler handler)
{
    try {
        (this->*handler)();
    } catch (...) {
        Window.ShowUnexpectedError(HandledExceptionText());
    }
    if (CloseWhenIdle && !ActionBusy) {
        CloseWhenIdle = false;
        Window.Close();
    }
}

bool TMainWin::MayClose()
{
    CloseWhenIdle = ActionBusy;
    return !ActionBusy;
}

// An activation during an action (a message box closing) leaves the first one still to come.
void TMainWin::Activated()
{
    if (FirstActivationDone || ActionBusy)
        return;
    FirstActivationDone = true;
    FormActivate();
}

std::optional<Service::ActionOutcome> TMainWin::RunAction(Journal::Action action, Service::Work work,
                                                          ProgressBar* bar)
{
    Service::ActionRequest request;
    request.journalAction = action;
    request.work = work;
    return RunAction(std::move(request), bar);
}

// One action at a time: a second one, started while the window answers the system (a click
// that another program posts, say), would open the port the first one holds, mid-upgrade
// perhaps, and close it under it.
std::optional<Service::ActionOutcome> TMainWin::RunAction(Service::ActionRequest request, ProgressBar* bar)
{
    if (ActionBusy)
        return std::nullopt;
    Service::ActionOutcome outcome;
    {
        const ActionScope scope(ActionBusy, Window);
        request.searchMask = SerialOs::ScanMask();
        request.settingsToWrite = [this](const LockSettings&) {
            // The form is read after the lock answered, and only then.
            ReadSettingsFromForm();
            return Settings;
        };
        CommandBar = bar;
        outcome = Service::RunAction(Lock, request, *this, ProgramName, Image);
    }
    ShowFailure(outcome);
    return outcome;
}

void TMainWin::ShowFailure(const Service::ActionOutcome& outcome)
{
    // The refusal came first: what followed it was done on the lock's old firmware.
    if (outcome.standInRefused)
        Window.ShowMessage(Utf16(Service::StandInRefusedText()));
    switch (outcome.result) {
    case Service::Result::NoLock:
        // A lock that took its upgrade and did not come back leaves the device label as it was.
        if (!outcome.lockNotBack)
            ShowNoConnection(outcome.ports);
        break;
    case Service::Result::CommError:
        ShowCommError(Service::ReadBackLines(outcome, SettingsDifferencesInCaptions));
        break;
    case Service::Result::Done:
    case Service::Result::Refused:
    case Service::Result::Unconfirmed:
        break;
    }
}

void TMainWin::FormActivate()
{
    if (ActionBusy)
        return;
    SetCaption(DevLbl, DeviceCaption(Utf16(UnknownVersionText)));
    // Finding the lock blocks the window; show it complete before that.
    Window.RepaintAll();
    RunAction(Journal::Action::Identify, Service::Work::Identify);
}

// The window changes only once the whole reply has arrived.
void TMainWin::RdBtnClick()
{
    const auto outcome = RunAction(Journal::Action::Read, Service::Work::Read, &RdProgrBar);
    if (!outcome || outcome->result != Service::Result::Done)
        return;
    SettingsSeen = outcome->read->settings;
    Settings = outcome->read->settings;
    K1 = outcome->read->card1;
    K2 = outcome->read->card2;
    ShowAll();
}

void TMainWin::WrBtnClick()
{
    WriteForm(Journal::Action::Write);
}

void TMainWin::DefBtnClick()
{
    if (ActionBusy)
        return;
    Settings = StandardSettings;
    ShowSettings();
    WriteForm(Journal::Action::Standard);
}

// The lock's settings are read before the write, for the journal's "before" and to compare
// with what the operator has seen, and read back after it; neither read shows anything in the
// window. A lock holding settings the operator has not seen here (never read, the cable moved,
// another tool changed them) ends the action unwritten; the question comes with the port closed,
// and "Zapisz" writes in a new action, which stops again if the lock has changed since.
void TMainWin::WriteForm(Journal::Action action)
{
    if (ActionBusy || !FieldsFilled())
        return;
    Service::ActionRequest request;
    request.journalAction = action;
    request.work = Service::Work::Write;
    request.stopWhenUnseen = true;
    request.seen = SettingsSeen;
    auto outcome = RunAction(request, &WrProgrBar);
    while (outcome && outcome->result == Service::Result::Unconfirmed) {
        if (!Window.AskToWrite(WriteQuestion(*outcome, request.seen.has_value())))
            return;
        request.seen = outcome->read->settings;
        outcome = RunAction(request, &WrProgrBar);
    }
    if (outcome && outcome->result == Service::Result::Done)
        SettingsSeen = outcome->written;
}

// An empty field would go out as 0, and a bolt-opening impulse of 0 keeps the door shut.
bool TMainWin::FieldsFilled()
{
    const std::pair<const EditBox*, std::string_view> fields[] = {
        {&T1Edit, "T1Edit"}, {&T2Edit, "T2Edit"}, {&T3Edit, "T3Edit"}, {&NEdit, "NEdit"}};
    std::string empty;
    int emptyCount = 0;
    for (const auto& [edit, name] : fields) {
        if (edit->Text().empty()) {
            empty += '\n';
            empty += FieldCaption(name);
            ++emptyCount;
        }
    }
    if (emptyCount == 0)
        return true;
    Window.ShowMessage(Utf16((emptyCount == 1 ? EmptyFieldText : EmptyFieldsText) + empty));
    return false;
}

std::u16string TMainWin::WriteQuestion(const Service::ActionOutcome& outcome, bool seenBefore) const
{
    std::string text = seenBefore ? "Zamek na " + PortWithDevice(outcome.port, outcome.device) + ChangedSinceSeenText
                                  : "Konfiguracja Zamka na " + PortWithDevice(outcome.port, outcome.device) + NotReadText;
    text += "\n";
    for (const std::string& line : SettingsChangeLines(outcome.read->settings, Settings)) {
        text += '\n';
        text += line;
    }
    text += "\n\n";
    text += WriteQuestionText;
    return Utf16(text);
}

void TMainWin::ZezwBtnClick()
{
    RunAction(Journal::Action::Enrol, Service::Work::Enrol);
}

void TMainWin::T1EditChange()
{
    TimeFieldChange(T1Edit, T1Lbl, T1Readout);
}

void TMainWin::T2EditChange()
{
    TimeFieldChange(T2Edit, T2Lbl, LockoutReadout);
}

void TMainWin::T3EditChange()
{
    TimeFieldChange(T3Edit, T3Lbl, LockoutReadout);
}

// Setting the cleaned text raises this handler once more, nested; that run finds nothing to
// remove, and the caret and read-out are set again by the rest of this one.
void TMainWin::TimeFieldChange(EditBox& edit, Label& readout, std::string (*readoutFor)(long))
{
    WorkText = edit.Text();
    // A value over 255 with nothing before the caret cannot be trimmed there; the caret then
    // goes to the start of the field (a toolkit may read -1 as "no caret at all").
    const int caret = std::max(0, FilterDigits(edit.Caret()));
    SetEditText(edit, WorkText);
    edit.SetCaret(caret);
    ReadoutText = Utf16(readoutFor(DecimalValueOf(WorkText)));
    SetCaption(readout, ReadoutText);
}

// Every non-digit goes, and the caret moves back for each. A value over 255 loses the
// character just before the caret: when the operator typed one character that is exactly
// the one typed.
int TMainWin::FilterDigits(int caret)
{
    for (std::size_t at = 0; at < WorkText.size();) {
        if (IsDecimalDigit(WorkText[at])) {
            ++at;
        } else {
            WorkText.erase(at, 1);
            --caret;
        }
    }
    if (DecimalValueOf(WorkText) > MaxTimeValue) {
        if (caret >= 1 && static_cast<std::size_t>(caret) <= WorkText.size())
            WorkText.erase(static_cast<std::size_t>(caret - 1), 1);
        --caret;
    }
    return caret;
}

void TMainWin::NEditChange()
{
    if (!MachinesAccepted(DecimalValueOf(NEdit.Text())))
        SetEditText(NEdit, u"");
}

// Below the sentence the operator knows, what each port showed and its fix, likeliest first.
void TMainWin::ShowNoConnection(const std::vector<PortFinding>& findings)
{
    std::string text = NoConnectionText;
    text += "\n";
    for (const std::string& line : Service::NoLockReasons(findings))
        text += "\n" + line;
    text += "\n\n" + Service::TroubleshootingLine();
    Window.ShowMessage(Utf16(text));
    SetCaption(DevLbl, DeviceCaption(Utf16(UnknownVersionText)));
}

void TMainWin::ShowCommError(const std::vector<std::string>& details)
{
    std::string text = CommErrorText;
    for (const std::string& line : details)
        text += "\n" + line;
    Window.ShowMessage(Utf16(text));
}

void TMainWin::FirmwareSettled(const P40Bank& lock)
{
    WorkText = Utf16(VersionText(lock.Version));
    SetCaption(DevLbl, DeviceCaption(WorkText));
}

void TMainWin::CommandStarts()
{
    if (CommandBar != nullptr)
        AnimateProgress(*CommandBar);
}

// Purely visual: the bar runs before the command and says nothing about its outcome.
void TMainWin::AnimateProgress(ProgressBar& bar)
{
    bar.SetVisible(true);
    for (int position = 0; position <= bar.Maximum(); position += ProgressStep) {
        bar.SetPosition(position);
        SleepMs(ProgressStepMs);
    }
    SleepMs(ProgressEndMs);
    bar.SetVisible(false);
}

void TMainWin::ReadSettingsFromForm()
{
    SettingsForm form;
    form.doorSensorOpen = CBx1.Checked();
    form.presenceNc = CBx2.Checked();
    form.t1 = Utf8(T1Edit.Text());
    form.t2 = Utf8(T2Edit.Text());
    form.t3 = Utf8(T3Edit.Text());
    form.n = Utf8(NEdit.Text());
    Settings = SettingsFromForm(form);
}

// Each field whose text changes runs its change handler, so the read-outs follow and an N
// outside 1…3 leaves NEdit empty.
void TMainWin::ShowSettings()
{
    CBx1.SetChecked(DoorSensorOpen(Settings));
    CBx2.SetChecked(PresenceNc(Settings));
    SetEditText(T1Edit, Utf16(ByteText(Settings[T1Byte])));
    SetEditText(T2Edit, Utf16(ByteText(Settings[T2Byte])));
    SetEditText(T3Edit, Utf16(ByteText(Settings[T3Byte])));
    SetEditText(NEdit, Utf16(ByteText(Settings[NByte])));
}

void TMainWin::ShowCards()
{
    SetEditText(K1Edit, Utf16(CardToHex(K1)));
    SetEditText(K2Edit, Utf16(CardToHex(K2)));
}

void TMainWin::ShowAll()
{
    ShowSettings();
    ShowCards();
}

void TMainWin::UpgradeImageInvalid()
{
    Window.ShowMessage(Utf16(UpgradeFileErrorText));
}

void TMainWin::UpgradeBegins(int blockCount)
{
    UpgrProgrBar.SetMaximum(blockCount);
    UpgrProgrBar.SetPosition(0);
    UpgrProgrBar.SetVisible(true);
    UpgrLbl.SetVisible(true);
    Window.PaintPending();
}

void TMainWin::UpgradeBlock(int block)
{
    UpgrProgrBar.SetPosition(block);
}

void TMainWin::UpgradeEnds()
{
    UpgrLbl.SetVisible(false);
    UpgrProgrBar.SetVisible(false);
}
