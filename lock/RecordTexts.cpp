/*
 * Turns settings records into form texts and back, and words times, card numbers, versions and
 * port names for display. Form texts pass through DecimalValue and keep only their low 8 bits,
 * while ByteText leads the other way. Bad number texts raise no error on the way to a record, so a
 * caller that wants a range kept has to test it beforehand.
 */
#include "RecordTexts.h"
#include "RS232.h"
#include "Texts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

long DecimalValue(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // A run of digits too long for a long stops at the nearest value a long holds.
    constexpr unsigned long LargestPositive = std::numeric_limits<long>::max();
    // A negative number may reach one further than a positive one: 2147483648 against 2147483647
    // where long has 32 bits.
    const unsigned long largest = negative ? LargestPositive + 1 : LargestPositive;
    unsigned long magnitude = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        const unsigned long digit = static_cast<unsigned long>(text[at] - '0');
        // Tested before multiplying, so nothing overflows. With a limit of 2147483647 and
        // 214748364 so far, a 7 still fits exactly, while an 8 gives the limit, where further
        // digits leave it.
        magnitude = magnitude > (largest - digit) / 10 ? largest : magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<long>(magnitude);
    // The lowest long has no positive counterpart to negate, so it is returned directly.
    return magnitude > LargestPositive ? std::numeric_limits<long>::min() : -static_cast<long>(magnitude);
}

std::uint8_t SettingsByte(std::string_view text)
{
    // "300" becomes 44 and "-1" becomes 255.
    return static_cast<std::uint8_t>(DecimalValue(text) & 0xFF);
}

bool MachinesAccepted(long value)
{
    return value >= MinMachines && value <= MaxMachines;
}

std::uint8_t FlagsFrom(bool doorSensorOpen, bool presenceNc)
{
    return static_cast<std::uint8_t>((doorSensorOpen ? FlagDoorSensorOpen : 0) | (presenceNc ? FlagPresenceNc : 0));
}

bool DoorSensorOpen(const LockSettings& settings)
{
    return (settings[FlagsByte] & FlagDoorSensorOpen) != 0;
}

bool PresenceNc(const LockSettings& settings)
{
    return (settings[FlagsByte] & FlagPresenceNc) != 0;
}

LockSettings SettingsFromForm(const SettingsForm& form)
{
    LockSettings settings;
    // The array starts out uninitialised, so the fill must precede the fields. Bytes 5–7 of a
    // record read earlier are not carried over.
    settings.fill(UnusedSettingsByte);
    settings[FlagsByte] = FlagsFrom(form.doorSensorOpen, form.presenceNc);
    settings[T1Byte] = SettingsByte(form.t1);
    settings[T2Byte] = SettingsByte(form.t2);
    settings[T3Byte] = SettingsByte(form.t3);
    settings[NByte] = SettingsByte(form.n);
    return settings;
}

SettingsForm FormFromSettings(const LockSettings& settings)
{
    SettingsForm form;
    form.doorSensorOpen = DoorSensorOpen(settings);
    form.presenceNc = PresenceNc(settings);
    form.t1 = ByteText(settings[T1Byte]);
    form.t2 = ByteText(settings[T2Byte]);
    form.t3 = ByteText(settings[T3Byte]);
    // An empty field does not survive the way back: N = 7 shows as "", which SettingsFromForm
    // turns into 0.
    if (MachinesAccepted(settings[NByte]))
        form.n = ByteText(settings[NByte]);
    return form;
}

std::string ByteText(std::uint8_t value)
{
    // The byte is promoted to int, so 65 gives "65", not a letter.
    return std::to_string(value);
}

std::string CardToHex(const CardRecord& card)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(card.size() * 2);
    for (std::uint8_t byte : card) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
    }
    return text;
}

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args)
{
    char text[64];
    const int length = std::snprintf(text, sizeof text, format, args...);
    // snprintf returns the length the whole text needs, even when it cuts it short, so each format
    // used here must stay below 64 characters.
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

std::string T1Readout(long value)
{
    // Tenths with a decimal comma: 40 gives "= 4,0 sek".
    return Format("= %ld,%ld sek", value / 10, value % 10);
}

std::string LockoutReadout(long value)
{
    // Six units make a minute: 65 gives 10 minutes and 5 * 10 seconds, "= 10min 50sek".
    return Format("= %ldmin %02ldsek", value / 6, (value % 6) * 10);
}

std::string T1Duration(long value)
{
    return Format("%ld,%ld s", value / 10, value % 10);
}

std::string LockoutDuration(long value)
{
    return Format("%ld min %02ld s", value / 6, (value % 6) * 10);
}

std::string VersionText(std::uint16_t version)
{
    return Format("3.%d", static_cast<int>(version));
}

std::string PortName(int port)
{
    return "COM" + std::to_string(port);
}

int PortNamed(std::string_view text)
{
    constexpr std::string_view prefix = "COM";
    int port = 0;
    const char* const end = text.data() + text.size();
    // Held within the text, as one shorter than the prefix is parsed before starts_with turns it
    // down.
    const char* const number = text.data() + std::min(text.size(), prefix.size());
    const auto [stop, error] = std::from_chars(number, end, port);
    // The number must run to the very end: "COM3x", "COM 3", "com3" and "COM33" all give 0, while
    // "COM03" gives 3.
    if (!text.starts_with(prefix) || error != std::errc{} || stop != end || port < FirstPort || port > LastPort)
        return 0;
    return port;
}

std::string PortWithDevice(int port, const std::string& device)
{
    return device.empty() ? PortName(port) : PortName(port) + " (" + device + ")";
}
