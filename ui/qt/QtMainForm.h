#pragma once

// The window on Qt: the native widgets built from the layout table, each kept to the control
// contract, their events passed to TMainWin's handlers. Nothing of the window's behaviour is
// here.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include <QString>
#include <QWidget>

#include "Bindings.h"
#include "FirmwareImage.h"
#include "QueuedKeyDrop.h"
#include "QtControls.h"
#include "WMain.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class QtMainForm : public QWidget, public Form, private ControlSet {
public:
    explicit QtMainForm(std::span<const std::uint8_t> image = BuiltInImage(), QWidget* parent = nullptr);
    ~QtMainForm() override;

    void RepaintAll() override;
    void PaintPending() override;
    void ShowMessage(const std::u16string& text) final;
    bool AskToWrite(const std::u16string& text) final;
    void KeepAnswering() override;
    void ActionStarted() override;
    void ActionEnded() override;
    void ShowUnexpectedError(const std::u16string& text) override;
    void Close() override;

    // The native controls, by their names in the window.
    QGroupBox* SerwKartBox;
    QGroupBox* CfgGrpBox;
    QCheckBox* CBx1;
    QCheckBox* CBx2;
    QLineEdit* T1Edit;
    QLineEdit* T2Edit;
    QLineEdit* T3Edit;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* T1Lbl;
    QLabel* T2Lbl;
    QLabel* T3Lbl;
    QLineEdit* K1Edit;
    QLineEdit* K2Edit;
    QLabel* Label7;
    QLabel* Label8;
    QPushButton* WrBtn;
    QPushButton* RdBtn;
    QProgressBar* WrProgrBar;
    QProgressBar* RdProgrBar;
    QPushButton* ZezwBtn;
    QLineEdit* NEdit;
    QLabel* Label4;
    QPushButton* DefBtn;
    QLabel* Label5;
    QLabel* DevLbl;
    QLabel* UpgrLbl;
    QProgressBar* UpgrProgrBar;

protected:
    // A modal box with the text, an OK button and no icon. Tests record instead.
    virtual void ShowMessageBox(const QString& text);
    // The question before a write, "Zapisz" or "Anuluj"; true for "Zapisz". Tests record instead.
    virtual bool AskToWriteBox(const QString& text);

    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void NameForScreenReaders();
    void ApplyFonts();
    void CentreOnScreen();
    void ConnectButtons();
    template <typename Widget>
    Widget* Child(std::string_view name) const;

    Label& LabelNamed(std::string_view name) override;
    EditBox& EditBoxNamed(std::string_view name) override;
    CheckBox& CheckBoxNamed(std::string_view name) override;
    ProgressBar& ProgressBarNamed(std::string_view name) override;

    std::deque<QtEditBox> EditBoxes;
    std::deque<QtLabel> Labels;
    std::deque<QtCheckBox> CheckBoxes;
    std::deque<QtProgressBar> ProgressBars;
    QueuedKeyDrop KeysTypedDuringActions{*this};

public:
    // The behaviour, made once the controls above exist.
    std::unique_ptr<TMainWin> Main;
};
