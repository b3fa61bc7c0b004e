#pragma once

// The main window's behaviour, written once for every toolkit: the handlers of the activation,
// the buttons and the setting fields, and the methods they use. It works on its controls
// through the contract of Controls.h; a front end (ui/qt, ui/win32) makes the native controls,
// passes their events to the handlers here and keeps the contract. What the lock link, the
// records and the upgrade already do is called, not repeated.

#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "Controls.h"
#include "FirmwareImage.h"
#include "LockAction.h"
#include "P40Bank.h"
#include "Records.h"

inline constexpr int ProgressStep = 5;
inline constexpr unsigned ProgressStepMs = 10;
inline constexpr unsigned ProgressEndMs = 50;

// The controls the behaviour works on, by their names in the window.
struct MainControls {
    Form& Window;
    Label& DevLbl;
    Label& T1Lbl;
    Label& T2Lbl;
    Label& T3Lbl;
    Label& UpgrLbl;
    EditBox& T1Edit;
    EditBox& T2Edit;
    EditBox& T3Edit;
    EditBox& NEdit;
    EditBox& K1Edit;
    EditBox& K2Edit;
    CheckBox& CBx1;
    CheckBox& CBx2;
    ProgressBar& WrProgrBar;
    ProgressBar& RdProgrBar;
    ProgressBar& UpgrProgrBar;
};

class TMainWin;
// A handler of one of the window's events.
using Handler = void (TMainWin::*)();

// The controls are TMainWin's own members by their names (T1Edit, DevLbl, …).
class TMainWin : public MainControls, private Service::ActionObserver {
public:
    explicit TMainWin(const MainControls& controls, std::span<const std::uint8_t> image = BuiltInImage());
    TMainWin(const TMainWin&) = delete;
    TMainWin& operator=(const TMainWin&) = delete;

    // Every event of the window reaches its handler through here, from either front end. An
    // exception the handler lets through is shown here (Form::ShowUnexpectedError), since
    // the toolkit's code that called is not built to be unwound through; a close asked for
    // during an action is carried out once the action has ended.
    void Dispatch(Handler handler);
    // The activation's search or a button's action holds the window's thread and the port.
    // Meanwhile another click or activation does nothing; the setting fields' change
    // handlers, which the action's own calls raise, run as ever.
    bool ActionRunning() const { return ActionBusy; }
    // The window is asked to close: true when it may close now. During an action false, and
    // the window is closed (Form::Close) when the action has ended, so that an upgrade is
    // never cut short.
    bool MayClose();

    // Every activation of the window; the lock is looked for at the first one only (closing
    // a message box or coming back from another program activates the window again).
    void Activated();

    void FormActivate();
    void DefBtnClick();
    void WrBtnClick();
    void RdBtnClick();
    void ZezwBtnClick();

    void T1EditChange();
    void T2EditChange();
    void T3EditChange();
    void NEditChange();
    // Removes every non-digit from WorkText and, when its value is over 255, the character
    // before the caret; returns the caret moved back once for each removal.
    int FilterDigits(int caret);

    void ShowNoConnection(const std::vector<PortFinding>& findings);
    // "Błąd komunikacji z Zamkiem.", with the read-back's differences below it when a write was
    // acknowledged and the lock kept something else.
    void ShowCommError(const std::vector<std::string>& details = {});
    void AnimateProgress(ProgressBar& bar);
    void ReadSettingsFromForm();
    void ShowSettings();
    void ShowCards();
    void ShowAll();

    std::u16string WorkText;
    std::u16string ReadoutText;
    P40Bank Lock;
    LockSettings Settings{};
    CardRecord K1{};
    CardRecord K2{};

private:
    // The action's progress as the window shows it.
    void UpgradeBegins(int blockCount) override;
    void UpgradeBlock(int block) override;
    void UpgradeEnds() override;
    void UpgradeImageInvalid() override;
    void FirmwareSettled(const P40Bank& lock) override;
    void CommandStarts() override;

    // Runs the action on the lock, over the ports a search opens unasked, as the one action of
    // the window; nothing when an action runs already. `bar` runs before its command. A
    // failure is shown once the action has ended: the port is closed and the window idle.
    std::optional<Service::ActionOutcome> RunAction(Journal::Action action, Service::Work work,
                                                    ProgressBar* bar = nullptr);
    // The same with the request's other fields as given: a write's stop before settings the
    // operator has not seen.
    std::optional<Service::ActionOutcome> RunAction(Service::ActionRequest request, ProgressBar* bar);
    void ShowFailure(const Service::ActionOutcome& outcome);
    // The write of the window's settings, WrBtnClick's and DefBtnClick's.
    void WriteForm(Journal::Action action);
    // Whether every setting field holds a value; if not, says which are empty.
    bool FieldsFilled();
    // The question before a write that the operator has not seen the lock's settings for:
    // what it would change, from what the action read to the form's record.
    std::u16string WriteQuestion(const Service::ActionOutcome& outcome, bool seenBefore) const;

    void TimeFieldChange(EditBox& edit, Label& readout, std::string (*readoutFor)(long));

    // What this window last read from a lock or wrote to it, and so showed the operator; nothing
    // before the first read or write. A write to a lock holding anything else asks first.
    std::optional<LockSettings> SettingsSeen;
    std::span<const std::uint8_t> Image;
    ProgressBar* CommandBar = nullptr;
    bool FirstActivationDone = false;
    bool ActionBusy = false;
    bool CloseWhenIdle = false;
};
