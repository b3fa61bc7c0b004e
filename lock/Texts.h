#pragma once

// The operator's texts that the window and the command line share, UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* NoConnectionText = "Brak połączenia z Zamkiem.";
inline constexpr const char* CommErrorText = "Błąd komunikacji z Zamkiem.";
inline constexpr const char* UpgradeFileErrorText = "Błąd pliku upgrade.";
inline constexpr const char* DeviceLabelPrefix = "Zamek R40/Bank, firmware: ";
inline constexpr const char* UnknownVersionText = "?";

// The firmware version as the window shows it: "3.%d".
std::string VersionText(std::uint16_t version);

// "COM3"
std::string PortName(int port);
// The number of "COM3" (COM1…COM32); 0 for any other text.
int PortNamed(std::string_view text);
// "COM3 (/dev/ttyUSB0)"; "COM3" alone where no device stands for it.
std::string PortWithDevice(int port, const std::string& device);
