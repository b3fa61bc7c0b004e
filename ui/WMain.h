#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <QString>
#include <QWidget>

#include "FirmwareImage.h"
#include "P40Bank.h"
#include "Records.h"
#include "Upgrade.h"
#include "ui_WMain.h"

class QLabel;
class QLineEdit;
class QProgressBar;

inline constexpr int ClientWidth = 481;  // the client area of a 497 × 644 window
inline constexpr int ClientHeight = 605;
inline constexpr int FontPixels = 13;
inline constexpr int DevLblFontPixels = 19;

inline constexpr int ProgressStep = 5;
inline constexpr unsigned ProgressStepMs = 10;
inline constexpr unsigned ProgressEndMs = 50;

// The main window. The controls come from WMain.ui as members of the same names; every
// handler is one small method, and what the lock link, the records and the upgrade already
// do is called, not repeated here.
class TMainWin : public QWidget, public Ui::TMainWin, private UpgradeObserver {
    Q_OBJECT

public:
    explicit TMainWin(std::span<const std::uint8_t> image = BuiltInImage(), QWidget* parent = nullptr);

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
    void AnimateProgress(QProgressBar* bar);
    void ReadSettingsFromForm();
    void ShowSettings();
    void ShowCards();
    void ShowAll();
    void UpgradeIfNeeded();

    QString WorkText;
    QString ReadoutText;
    P40Bank Lock;
    LockSettings Settings{};
    CardRecord K1{};
    CardRecord K2{};

protected:
    // A modal box with the text, an OK button and no icon. Tests record instead.
    virtual void ShowMessage(const QString& text);

    bool event(QEvent* event) override;

private:
    void UpgradeBegins(int blockCount) override;
    void UpgradeBlock(int block) override;
    void UpgradeEnds() override;

    void ApplyFonts();
    void CentreOnScreen();
    void ConnectHandlers();

    // Connect over all ports; false (after the message) when no lock answers.
    bool ConnectLock();
    // The action's steps with the port open; a CommErr is reported, and the port is closed
    // however the steps end.
    template <typename Steps>
    void RunOnLock(Steps steps);

    void TimeFieldChange(QLineEdit* edit, QLabel* readout, std::string (*readoutFor)(long));

    std::span<const std::uint8_t> Image;
    bool FirstActivationDone = false;
};
