/*
 * Reads a settings profile from JSON, checks it, and converts between it and the lock's settings
 * bytes. ReadProfile checks the file and hands its text to ParseProfile, where a FieldReader takes
 * one key at a time and the first fault ends the work. Two tables tie each settings key to its
 * profile member, its place in the settings and its form member; parsing, ProfileOf,
 * CompareSettings and SettingsFromProfile all loop over them. CompareSettings also serves the
 * parser, which uses it to hold settings_bytes against the fields.
 */
#include "Profile.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "HexText.h"
#include "PathText.h"
#include "RecordTexts.h"

namespace Journal {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;  // in the file's order, so that the first fault is named

// The depth the JSON parser reports for a key of the outermost object; keys of nested objects come
// deeper and are not watched for repeats.
constexpr int ObjectMemberDepth = 1;
constexpr const char* DeviceWordKey = "device_word";
constexpr const char* SettingsBytesKey = "settings_bytes";
constexpr std::int64_t MaxDeviceWord = std::numeric_limits<std::uint16_t>::max();

// One true/false setting. The member pointers let the same loop reach the field in any profile or
// form, so a new flag needs only a new table row.
struct FlagField {
    const char* key;
    std::optional<bool> SettingsProfile::*member;
    bool (*fromSettings)(const LockSettings&);
    bool SettingsForm::*formMember;
};

// One numeric setting. Both bounds are inclusive, byte is the index into LockSettings, and the
// form member is text, so a number is converted on its way there.
struct NumberField {
    const char* key;
    std::optional<long> SettingsProfile::*member;
    long lowest;
    long highest;
    std::size_t byte;
    std::string SettingsForm::*formMember;
};

constexpr FlagField FlagFields[] = {
    {"door_sensor_open", &SettingsProfile::doorSensorOpen, DoorSensorOpen, &SettingsForm::doorSensorOpen},
    {"presence_nc", &SettingsProfile::presenceNc, PresenceNc, &SettingsForm::presenceNc},
};

// The order of the rows, after the flags, is the order in which CompareSettings lists differences,
// and so decides which field a settings_bytes fault names. The bounds apply to JSON values only:
// ProfileOf copies a byte whatever it holds.
const NumberField NumberFields[] = {
    {"t1", &SettingsProfile::t1, 0, MaxTimeValue, T1Byte, &SettingsForm::t1},
    {"t2", &SettingsProfile::t2, 0, MaxTimeValue, T2Byte, &SettingsForm::t2},
    {"t3", &SettingsProfile::t3, 0, MaxTimeValue, T3Byte, &SettingsForm::t3},
    {"n", &SettingsProfile::n, MinMachines, MaxMachines, NByte, &SettingsForm::n},
};

// The other keys `read --json` prints: what the lock is and says, not what is written to it.
const std::set<std::string, std::less<>> IgnoredKeys = {
    "port", "device", "version", "firmware", "t1_readout", "t2_readout", "t3_readout", "card1", "card2",
};

ProfileRead Failure(std::string error)
{
    return {std::nullopt, std::move(error)};
}

// A key as the message shows it: quoted, and in ASCII whatever bytes the file holds.
std::string Quoted(const std::string& key)
{
    // The replace handler substitutes invalid UTF-8, where the default one would throw. Control
    // characters come out escaped, which keeps the message on one line.
    return Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string BoolText(bool value)
{
    return value ? "true" : "false";
}

// The line of the byte the parser stopped at (counted from 1).
std::size_t LineAt(std::string_view text, std::size_t byte)
{
    const std::size_t before = std::min(text.size(), byte > 0 ? byte - 1 : 0);
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(before), '\n'));
}

// A whole number in range, or nothing. An unsigned number past the signed range wraps to a
// negative one: out of range too.
std::optional<std::int64_t> WholeNumber(const Json& value, std::int64_t lowest, std::int64_t highest)
{
    // Nothing is rounded or converted: 40.0 is held as floating point and refused, like the string
    // "40".
    if (!value.is_number_integer())
        return std::nullopt;
    const std::int64_t number = value.get<std::int64_t>();
    return number >= lowest && number <= highest ? std::optional<std::int64_t>(number) : std::nullopt;
}

std::string WholeNumberWanted(const char* key, std::int64_t lowest, std::int64_t highest)
{
    return std::string(key) + ": wymaga liczby całkowitej " + std::to_string(lowest) + ".." + std::to_string(highest);
}

// Reads one settings key's value into the profile. Take gives nothing for a key that is not a
// settings key, an empty text for a value taken, and the fault of a value it refuses.
class FieldReader {
public:
    explicit FieldReader(SettingsProfile& profile) : profile(profile) {}

    std::optional<std::string> Take(const std::string& key, const Json& value)
    {
        for (const FlagField& field : FlagFields) {
            if (key == field.key)
                return Flag(field, value);
        }
        for (const NumberField& field : NumberFields) {
            if (key == field.key)
                return Number(field, value);
        }
        if (key == DeviceWordKey)
            return DeviceWord(value);
        if (key == SettingsBytesKey)
            return SettingsBytes(value);
        // Nothing, unlike an empty text, leaves it to ParseProfile to tell an ignored key from an
        // unknown one.
        return std::nullopt;
    }

private:
    std::string Flag(const FlagField& field, const Json& value)
    {
        // The empty text reports the key as taken while the member stays unset, so null acts like
        // a field left out.
        if (value.is_null())
            return {};
        if (!value.is_boolean())
            return std::string(field.key) + ": wymaga true lub false";
        profile.*field.member = value.get<bool>();
        return {};
    }

    std::string Number(const NumberField& field, const Json& value)
    {
        if (value.is_null())
            return {};
        const auto number = WholeNumber(value, field.lowest, field.highest);
        if (!number)
            return WholeNumberWanted(field.key, field.lowest, field.highest);
        profile.*field.member = static_cast<long>(*number);
        return {};
    }

    std::string DeviceWord(const Json& value)
    {
        if (value.is_null())
            return {};
        const auto word = WholeNumber(value, 0, MaxDeviceWord);
        if (!word)
            return WholeNumberWanted(DeviceWordKey, 0, MaxDeviceWord);
        profile.deviceWord = static_cast<std::uint16_t>(*word);
        return {};
    }

    std::string SettingsBytes(const Json& value)
    {
        if (value.is_null())
            return {};
        // The type is tested first because get would throw for a value that is not a string, and
        // Take runs outside ParseProfile's try block.
        const auto bytes = value.is_string() ? ParseHexBytes(value.get<std::string>()) : std::nullopt;
        LockSettings settings{};
        // The count must match before the copy below: the array has a fixed size, and a longer
        // list would run past its end.
        if (!bytes || bytes->size() != settings.size())
            return std::string(SettingsBytesKey) + ": wymaga " + std::to_string(settings.size()) +
                   " bajtów szesnastkowo, np. \"" + HexBytes(StandardSettings) + "\"";
        std::copy(bytes->begin(), bytes->end(), settings.begin());
        profile.settingsBytes = settings;
        return {};
    }

    // Values go straight into the caller's profile, which must outlive the reader. After a fault
    // it may be partly filled; ParseProfile then returns none of it.
    SettingsProfile& profile;
};

// The device word and the bytes write nothing: a profile of them alone gives no field.
bool GivesAField(const SettingsProfile& profile)
{
    // Members are tested, not keys, so a file whose only settings key is "n": null still gives no
    // field.
    return std::ranges::any_of(FlagFields, [&](const FlagField& field) { return (profile.*field.member).has_value(); }) ||
           std::ranges::any_of(NumberFields, [&](const NumberField& field) { return (profile.*field.member).has_value(); });
}

// A hand edit of a field or of settings_bytes, and not of the other: which of the two was
// meant cannot be told, so neither is written.
std::string BytesDisagreement(const SettingsProfile& profile)
{
    if (!profile.settingsBytes)
        return {};
    // The bytes stand in for the lock here. With 40 in the T1 byte and "t1": 45, the message names
    // t1 with 40 in the bytes and 45 in the field. Fields left out or null are not compared.
    const auto differences = CompareSettings(*profile.settingsBytes, profile);
    if (differences.empty())
        return {};
    const FieldDifference& first = differences.front();
    return std::string(SettingsBytesKey) + " nie zgadza się z polem " + first.field + ": w bajtach " +
           first.lockValue + ", w polu " + first.fileValue;
}

}  // namespace

ProfileRead ParseProfile(std::string_view text)
{
    std::string twice;
    std::set<std::string, std::less<>> keys;
    // The parsed object keeps one value per key, so a repeat can only be seen while parsing.
    // insert reports false for a key already met, and the first repeat is the one kept for the
    // message.
    const Json::parser_callback_t watchKeys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == ObjectMemberDepth && !keys.insert(parsed.get<std::string>()).second &&
            twice.empty())
            twice = parsed.get<std::string>();
        // False would drop the element from the parsed result.
        return true;
    };
    Json json;
    try {
        json = Json::parse(text, watchKeys);
    } catch (const Json::parse_error& error) {
        return Failure("błąd składni JSON w wierszu " + std::to_string(LineAt(text, error.byte)));
    } catch (const Json::exception& error) {
        return Failure(std::string("błąd JSON: ") + error.what());
    }
    // Tested before the loop, since items() would also walk an array, with its indices as keys.
    if (!json.is_object())
        return Failure("profil nie jest obiektem JSON {…}");
    if (!twice.empty())
        return Failure("klucz " + Quoted(twice) + " podany dwa razy");
    SettingsProfile profile;
    FieldReader reader(profile);
    for (const auto& [key, value] : json.items()) {
        const auto fault = reader.Take(key, value);
        if (fault && !fault->empty())
            return Failure(*fault);
        if (!fault && !IgnoredKeys.contains(key))
            return Failure("nieznany klucz " + Quoted(key));
    }
    if (!GivesAField(profile))
        return Failure("profil nie podaje żadnego pola (door_sensor_open, presence_nc, t1, t2, t3, n)");
    // Keys may come in any order, so the bytes can be compared only after the loop has read every
    // field.
    if (const std::string disagreement = BytesDisagreement(profile); !disagreement.empty())
        return Failure(disagreement);
    return {profile, {}};
}

ProfileRead ReadProfile(const fs::path& file)
{
    // The calls that take an error_code report a failure through it, where the plain ones would
    // throw.
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error)
        return Failure(PathErrorText(file, error));
    if (status.type() != fs::file_type::regular)
        return Failure(PathText(file) + ": " + NotRegularFileText);
    const auto size = fs::file_size(file, error);
    if (error)
        return Failure(PathErrorText(file, error));
    // Checked before reading, so an oversized file is refused without being loaded.
    if (size > MaxProfileBytes)
        return Failure(PathText(file) + ": za duży na profil (ponad " + std::to_string(MaxProfileBytes) + " bajtów)");
    std::ifstream stream(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed without reaching its end.
    if (!stream && !stream.eof())
        return Failure(PathText(file) + ": nie można odczytać pliku");
    ProfileRead read = ParseProfile(text);
    if (!read.profile)
        read.error = PathText(file) + ": " + read.error;
    return read;
}

SettingsProfile ProfileOf(const LockSettings& settings)
{
    // The device word and settingsBytes stay empty: only the table fields are filled.
    SettingsProfile profile;
    for (const FlagField& field : FlagFields)
        profile.*field.member = field.fromSettings(settings);
    for (const NumberField& field : NumberFields)
        profile.*field.member = settings[field.byte];
    return profile;
}

LockSettings SettingsFromProfile(const LockSettings& lock, const SettingsProfile& profile)
{
    // Starting from the lock's own form is what keeps the fields the profile leaves out. The flags
    // and numbers given are then laid over it.
    SettingsForm form = FormFromSettings(lock);
    for (const FlagField& field : FlagFields)
        form.*field.formMember = (profile.*field.member).value_or(form.*field.formMember);
    for (const NumberField& field : NumberFields) {
        if (const auto& value = profile.*field.member)
            form.*field.formMember = std::to_string(*value);
    }
    return SettingsFromForm(form);
}

std::vector<FieldDifference> CompareSettings(const LockSettings& lock, const SettingsProfile& profile)
{
    std::vector<FieldDifference> differences;
    for (const FlagField& field : FlagFields) {
        const auto& given = profile.*field.member;
        const bool held = field.fromSettings(lock);
        // A field not given is no difference, and testing that first keeps an empty optional from
        // being read.
        if (given && *given != held)
            differences.push_back({field.key, BoolText(held), BoolText(*given)});
    }
    for (const NumberField& field : NumberFields) {
        const auto& given = profile.*field.member;
        const long held = lock[field.byte];
        if (given && *given != held)
            differences.push_back({field.key, std::to_string(held), std::to_string(*given)});
    }
    return differences;
}

}  // namespace Journal
