#pragma once

// The main window's behaviour, written once for every toolkit: the handlers of the activation,
// the buttons and the setting fields, and the methods they use. It works on its controls
// through the contract of Controls.h; a front end (ui/qt, ui/win32) makes the native controls,
// passes their events to the handlers here and keeps the contract. What the lock link, the
// records and the upgrade already do is called, not repeated.

#include <cstdint>
#include <span>
#include <string>

#include "Controls.h"
#include "FirmwareImage.h"
#include "P40Bank.h"
#include "Records.h"
#include "Upgrade.h"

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

// The controls are TMainWin's own members by their names (T1Edit, DevLbl, …).
class TMainWin : public MainControls, private UpgradeObserver {
public:
    explicit TMainWin(const MainControls& controls, std::span<const std::uint8_t> image = BuiltInImage());
    TMainWin(const TMainWin&) = delete;
    TMainWin& operator=(const TMainWin&) = delete;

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

    void ShowNoConnection();
    void ShowCommError();
    void ShowFirmware();
    void AnimateProgress(ProgressBar& bar);
    void ReadSettingsFromForm();
    void ShowSettings();
    void ShowCards();
    void ShowAll();
    void UpgradeIfNeeded();

    std::u16string WorkText;
    std::u16string ReadoutText;
    P40Bank Lock;
    LockSettings Settings{};
    CardRecord K1{};
    CardRecord K2{};

private:
    void UpgradeBegins(int blockCount) override;
    void UpgradeBlock(int block) override;
    void UpgradeEnds() override;

    // Connect over all ports; false (after the message) when no lock answers.
    bool ConnectLock();
    // The action's steps with the port open; a CommErr is reported, and the port is closed
    // however the steps end.
    template <typename Steps>
    void RunOnLock(Steps steps);

    void TimeFieldChange(EditBox& edit, Label& readout, std::string (*readoutFor)(long));

    std::span<const std::uint8_t> Image;
    bool FirstActivationDone = false;
};
