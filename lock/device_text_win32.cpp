/*
 * Fetches a device's registry texts and instance id from SetupAPI as UTF-8, with an empty string
 * for whatever cannot be read.
 */
#include "DeviceText.h"

#include <algorithm>

std::string Utf8(const wchar_t* text)
{
    // The length of -1 counts the terminating zero too: 1 means an empty text and 0 a failure.
    // That zero is popped again below.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.pop_back();
    std::replace_if(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return utf8;
}

std::string DeviceTextProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t text[RegistryTextChars] = {};
    // The size leaves out the last element of the zeroed buffer, so the text ends in a zero even
    // if the registry's does not.
    const bool read = SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr,
                                                        reinterpret_cast<BYTE*>(text), sizeof text - sizeof text[0],
                                                        nullptr) != FALSE;
    return read ? Utf8(text) : std::string();
}

std::string DeviceInstanceId(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    wchar_t id[RegistryTextChars] = {};
    const bool read = SetupDiGetDeviceInstanceIdW(devices, &device, id, RegistryTextChars - 1, nullptr) != FALSE;
    return read ? Utf8(id) : std::string();
}
