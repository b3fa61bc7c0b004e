#pragma once

// A settings record in the window's own words: each field by the caption the operator sees
// beside it, and its value in the units of the read-outs ("Impuls otwarcia rygla: 3,0 s").
// No toolkit here; the main window's question and read-back message, and any other window
// that shows what a write changed, use these.

#include <string>
#include <string_view>
#include <vector>

#include "Records.h"
#include "SettingsChange.h"

// The caption of a setting field or check box as the layout shows it, without the colon
// after it: "Impuls otwarcia rygla (x0.1s)".
std::string FieldCaption(std::string_view control);

// The fields in which `found` differs from `expected`, in the window's order, each named by its
// caption without the unit hint ("Impuls otwarcia rygla") with its values in the window's
// units ("5,0 s", "tak", "2"); then the whole record in hex when bytes differ that no field
// shows (bytes 6–8, the flags' other bits). Empty when all 8 bytes agree.
std::vector<Service::Difference> SettingsDifferencesInCaptions(const LockSettings& expected, const LockSettings& found);

// What a write of `to` changes in a lock holding `from`, one line a field:
// "Impuls otwarcia rygla: 3,0 s → 5,0 s", "Liczba kasetronów w pomieszczeniu: 2 → 1".
std::vector<std::string> SettingsChangeLines(const LockSettings& from, const LockSettings& to);
