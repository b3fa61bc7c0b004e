#pragma once

#include <QString>

class QWidget;

// The program's one kind of message: a modal box with the text and an OK button, no icon,
// centred on the screen; returns when the operator has closed it.
void ShowMessageBox(const QString& text, QWidget* parent = nullptr);
