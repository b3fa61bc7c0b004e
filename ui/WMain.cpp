#include "WMain.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "CommErr.h"
#include "ExceptionText.h"
#include "RecordTexts.h"
#include "SerialPorts.h"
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

void SleepMs(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The port of an action is closed however the action ends.
class ClosePortOnExit {
public:
    explicit ClosePortOnExit(P40Bank& lock)
        : Lock(lock)
    {
    }
    ~ClosePortOnExit() { Lock.ClosePort(); }
    ClosePortOnExit(const ClosePortOnExit&) = delete;
    ClosePortOnExit& operator=(const ClosePortOnExit&) = delete;

private:
    P40Bank& Lock;
};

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

// One action at a time: a second one, started while the window answers the system (a click
// that another program posts, say), would open the port the first one holds, mid-upgrade
// perhaps, and close it under it.
template <typename Steps>
void TMainWin::RunAction(Journal::Action action, Steps steps)
{
    if (ActionBusy)
        return;
    const ActionScope scope(ActionBusy, Window);
    ServiceJournal.Begin(action);
    steps();
    ServiceJournal.End(Lock);
}

bool TMainWin::ConnectLock()
{
    if (Lock.Connect(SerialOs::ScanMask())) {
        ServiceJournal.LockFound(Lock);
        return true;
    }
    ServiceJournal.NoLock();
    ShowNoConnection();
    return false;
}

template <typename Steps>
void TMainWin::RunOnLock(Steps steps)
{
    const ClosePortOnExit closePort(Lock);
    try {
        steps();
    } catch (const CommErr&) {
        ServiceJournal.CommError();
        ShowCommError();
    }
}

void TMainWin::FormActivate()
{
    RunAction(Journal::Action::Identify, [this] {
        SetCaption(DevLbl, DeviceCaption(Utf16(UnknownVersionText)));
        // Finding the lock blocks the window; show it complete before that.
        Window.RepaintAll();
        if (ConnectLock())
            RunOnLock([this] { ShowFirmware(); });
    });
}

void TMainWin::RdBtnClick()
{
    RunAction(Journal::Action::Read, [this] {
        if (!ConnectLock())
            return;
        RunOnLock([this] {
            ShowFirmware();
            AnimateProgress(RdProgrBar);
            ServiceJournal.Step(Journal::Action::Read);
            Lock.ReadSettings(Settings, K1, K2);
            ServiceJournal.Read(Settings, K1, K2);
            ShowAll();
        });
    });
}

void TMainWin::WrBtnClick()
{
    RunAction(Journal::Action::Write, [this] { WriteForm(); });
}

void TMainWin::DefBtnClick()
{
    RunAction(Journal::Action::Standard, [this] {
        Settings = StandardSettings;
        ShowSettings();
        WriteForm();
    });
}

void TMainWin::WriteForm()
{
    if (!ConnectLock())
        return;
    // The form is read before the upgrade check and only when a lock answered.
    ReadSettingsFromForm();
    RunOnLock([this] {
        ShowFirmware();
        AnimateProgress(WrProgrBar);
        ServiceJournal.Writing(Lock, Settings);
        Lock.WriteSettings(Settings);
        ServiceJournal.Written();
    });
}

void TMainWin::ZezwBtnClick()
{
    RunAction(Journal::Action::Enrol, [this] {
        if (!ConnectLock())
            return;
        RunOnLock([this] {
            ShowFirmware();
            ServiceJournal.Step(Journal::Action::Enrol);
            Lock.EnableCardEnrolment();
        });
    });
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

void TMainWin::ShowNoConnection()
{
    Window.ShowMessage(Utf16(NoConnectionText));
    SetCaption(DevLbl, DeviceCaption(Utf16(UnknownVersionText)));
}

void TMainWin::ShowCommError()
{
    Window.ShowMessage(Utf16(CommErrorText));
}

void TMainWin::ShowFirmware()
{
    UpgradeIfNeeded();
    WorkText = Utf16(VersionText(Lock.Version));
    SetCaption(DevLbl, DeviceCaption(WorkText));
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

void TMainWin::UpgradeIfNeeded()
{
    switch (::UpgradeIfNeeded(Lock, *this, Image)) {
    case UpgradeOutcome::Done:
        ServiceJournal.UpgradeDone(Lock);
        break;
    case UpgradeOutcome::InvalidImage:
        Window.ShowMessage(Utf16(UpgradeFileErrorText));
        break;
    case UpgradeOutcome::NotNeeded:
        break;
    }
}

void TMainWin::UpgradeBegins(int blockCount)
{
    ServiceJournal.UpgradeStarts(Lock, Image);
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
