#pragma once

// Texts Windows gives of its devices, as UTF-8, for the files of the Windows layer that ask
// SetupAPI.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>

#include <string>

// Registry texts of a device hold at most this many characters here.
inline constexpr DWORD RegistryTextChars = 256;

// A text of the system's as UTF-8; control characters, which a driver may put in it, become '?'.
std::string Utf8(const wchar_t* text);

// A device's text property (SPDRP_FRIENDLYNAME, SPDRP_MFG…); empty where it has none.
std::string DeviceTextProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property);

// The device's instance id ("USB\VID_067B&PID_2303\5&2A6E2C5&0&2"); empty where there is none.
std::string DeviceInstanceId(HDEVINFO devices, SP_DEVINFO_DATA& device);
