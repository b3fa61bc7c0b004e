#pragma once

#include <string>
#include <string_view>

#include "Records.h"

// The rules by which the records become the window's texts and check marks and back. The
// window and the command line both use these; neither formats a record on its own.

// Leading white space, an optional sign, then decimal digits up to the first other
// character; no digits there gives 0.
long DecimalValue(std::string_view text);
// The low 8 bits of a text's decimal value; no range test.
std::uint8_t SettingsByte(std::string_view text);

inline constexpr long MaxTimeValue = 255;
inline constexpr long MinMachines = 1;
inline constexpr long MaxMachines = 3;
// The number of cash machines the window accepts; any other value leaves its field empty.
bool MachinesAccepted(long value);

std::uint8_t FlagsFrom(bool doorSensorOpen, bool presenceNc);
bool DoorSensorOpen(const LockSettings& settings);
bool PresenceNc(const LockSettings& settings);

// What the window's controls hold, as the record is built from them.
struct SettingsForm {
    bool doorSensorOpen = false;
    bool presenceNc = false;
    std::string t1;
    std::string t2;
    std::string t3;
    std::string n;
};
// The form as the window shows a record: N outside 1…3 leaves its field empty.
SettingsForm FormFromSettings(const LockSettings& settings);
// All bytes 0xFF first, then Flags, T1, T2, T3 and N in this order.
LockSettings SettingsFromForm(const SettingsForm& form);

// The unsigned decimal text of a settings byte, without leading zeros.
std::string ByteText(std::uint8_t value);
// 20 capital hexadecimal digits, high half of each byte first.
std::string CardToHex(const CardRecord& card);

// "= %d,%d sek" for T1 (tenths of a second).
std::string T1Readout(long value);
// "= %dmin %02dsek" for T2 and T3 (units of 10 seconds).
std::string LockoutReadout(long value);
// The same times where the window lists them, without the read-out's "=": "3,0 s" for T1,
// "10 min 00 s" for T2 and T3.
std::string T1Duration(long value);
std::string LockoutDuration(long value);
