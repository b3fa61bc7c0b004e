#pragma once

#include <QString>

class QWidget;

// The program's one kind of message: a modal box with the text and an OK button, no icon,
// centred on the screen; returns when the operator has closed it.
void ShowMessageBox(const QString& text, QWidget* parent = nullptr);

// The question before a write: the text and the buttons "Zapisz" and "Anuluj", no icon, centred
// on the screen. "Anuluj" has the focus and is the default, so Enter and Esc cancel; true only
// when the operator pressed "Zapisz".
bool AskToWrite(const QString& text, QWidget* parent = nullptr);
