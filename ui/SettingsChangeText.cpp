#include "SettingsChangeText.h"

#include "HexText.h"
#include "Layout.h"
#include "RecordTexts.h"
#include "Utf16.h"

namespace {

constexpr const char* WholeRecordName = "Rekord (8 bajtów)";
constexpr const char* ChangeArrow = " → ";
// Where a caption's unit hint starts: "Impuls otwarcia rygla (x0.1s):".
constexpr std::string_view UnitHintStart = " (";
constexpr std::uint8_t ShownFlags = FlagDoorSensorOpen | FlagPresenceNc;

std::string FlagText(bool set)
{
    return set ? "tak" : "nie";
}

// A field of the form: the control the operator sees it in, and its value in the window's units.
struct FieldWords {
    std::string_view control;
    std::string (*value)(const LockSettings& settings);
};

// In the order the form shows them, top to bottom.
const FieldWords Fields[] = {
    {"CBx1", [](const LockSettings& settings) { return FlagText(DoorSensorOpen(settings)); }},
    {"CBx2", [](const LockSettings& settings) { return FlagText(PresenceNc(settings)); }},
    {"T1Edit", [](const LockSettings& settings) { return T1Duration(settings[T1Byte]); }},
    {"T2Edit", [](const LockSettings& settings) { return LockoutDuration(settings[T2Byte]); }},
    {"T3Edit", [](const LockSettings& settings) { return LockoutDuration(settings[T3Byte]); }},
    {"NEdit", [](const LockSettings& settings) { return ByteText(settings[NByte]); }},
};

// "Impuls otwarcia rygla": the caption without its unit hint, the values carry their units.
std::string FieldName(std::string_view control)
{
    const std::string caption = FieldCaption(control);
    return caption.substr(0, caption.find(UnitHintStart));
}

// What no field of the form shows: bytes 6–8 and the flags' other bits.
LockSettings UnshownPart(LockSettings settings)
{
    settings[FlagsByte] = static_cast<std::uint8_t>(settings[FlagsByte] & ~ShownFlags);
    for (const std::size_t byte : {T1Byte, T2Byte, T3Byte, NByte})
        settings[byte] = 0;
    return settings;
}

}  // namespace

std::string FieldCaption(std::string_view control)
{
    std::string caption = Utf8(AccessibleNameOf(control));
    if (caption.ends_with(':'))
        caption.pop_back();
    return caption;
}

std::vector<Service::Difference> SettingsDifferencesInCaptions(const LockSettings& expected, const LockSettings& found)
{
    std::vector<Service::Difference> differences;
    for (const FieldWords& field : Fields) {
        std::string expectedValue = field.value(expected);
        std::string foundValue = field.value(found);
        if (expectedValue != foundValue)
            differences.push_back({FieldName(field.control), std::move(expectedValue), std::move(foundValue)});
    }
    if (UnshownPart(expected) != UnshownPart(found))
        differences.push_back({WholeRecordName, HexBytes(expected), HexBytes(found)});
    return differences;
}

std::vector<std::string> SettingsChangeLines(const LockSettings& from, const LockSettings& to)
{
    std::vector<std::string> lines;
    for (const Service::Difference& change : SettingsDifferencesInCaptions(to, from))
        lines.push_back(change.what + ": " + change.found + ChangeArrow + change.expected);
    return lines;
}
