#pragma once

// The operator's texts that the window and the command line share, UTF-8.

#include <cstdint>
#include <string>

inline constexpr const char* NoConnectionText = "Brak połączenia z Zamkiem.";
inline constexpr const char* CommErrorText = "Błąd komunikacji z Zamkiem.";
inline constexpr const char* UpgradeFileErrorText = "Błąd pliku upgrade.";
inline constexpr const char* DeviceLabelPrefix = "Zamek R40/Bank, firmware: ";
inline constexpr const char* UnknownVersionText = "?";

// The firmware version as the window shows it: "3.%d".
std::string VersionText(std::uint16_t version);
