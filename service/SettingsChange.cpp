/*
 * Works on the lock's 8-byte settings record in two ways. WithChanges lays the given fields over a
 * copy of what the lock holds; the other functions compare a lock with what was expected of it. An
 * empty list of differences means agreement, and an absent optional in a SettingsSource means that
 * nothing is checked there.
 */
#include "SettingsChange.h"

#include "HexText.h"

namespace Service {

namespace {

constexpr const char* NoFingerprintText = "brak odcisku";

// An absent value differs from false: absent leaves the bit alone, false clears it. With flags
// 0x05 and flag 0x04, false gives 0x01 and true keeps 0x05.
void SetFlag(LockSettings& settings, std::uint8_t flag, const std::optional<bool>& given)
{
    if (!given)
        return;
    if (*given)
        settings[FlagsByte] = static_cast<std::uint8_t>(settings[FlagsByte] | flag);
    else
        settings[FlagsByte] = static_cast<std::uint8_t>(settings[FlagsByte] & ~flag);
}

// The cast keeps only the low 8 bits, so 300 would become 44: the value must already lie within 0
// to 255.
void SetByte(LockSettings& settings, std::size_t byte, const std::optional<long>& given)
{
    if (given)
        settings[byte] = static_cast<std::uint8_t>(*given);
}

}  // namespace

LockSettings WithChanges(const LockSettings& lock, const Journal::SettingsProfile& changes)
{
    LockSettings settings = lock;
    SetFlag(settings, FlagDoorSensorOpen, changes.doorSensorOpen);
    SetFlag(settings, FlagPresenceNc, changes.presenceNc);
    SetByte(settings, T1Byte, changes.t1);
    SetByte(settings, T2Byte, changes.t2);
    SetByte(settings, T3Byte, changes.t3);
    SetByte(settings, NByte, changes.n);
    return settings;
}

std::vector<Difference> SettingsDifferences(const LockSettings& expected, const LockSettings& found)
{
    std::vector<Difference> differences;
    if (expected == found)
        return differences;
    // The found record goes in as the lock and the expected one as the file, so fileValue is the
    // expected side of each difference.
    for (const Journal::FieldDifference& field : Journal::CompareSettings(found, Journal::ProfileOf(expected)))
        differences.push_back({field.field, field.fileValue, field.lockValue});
    // Added even when no named field differs, so unequal records never give an empty list.
    differences.push_back({"bajty", HexBytes(expected), HexBytes(found)});
    return differences;
}

std::optional<Difference> DeviceWordDifference(const SettingsSource& source, std::uint16_t lockWord)
{
    if (!source.deviceWord || *source.deviceWord == lockWord)
        return std::nullopt;
    return Difference{"słowo urządzenia", DeviceWordText(*source.deviceWord), DeviceWordText(lockWord)};
}

// One empty fingerprint is enough, since ContentDifferences then reports that card whatever the
// lock holds.
bool CardsUnknown(const SettingsSource& source)
{
    return source.cards && (source.cards->card1.empty() || source.cards->card2.empty());
}

bool ChecksContents(const SettingsSource& source)
{
    return source.lockHolds || source.cards;
}

std::vector<Difference> ContentDifferences(const SettingsSource& source, const LockSettings& settings,
                                           const CardFingerprints& cards)
{
    std::vector<Difference> differences;
    if (source.lockHolds)
        differences = SettingsDifferences(*source.lockHolds, settings);
    if (!source.cards)
        return differences;
    const auto shown = [](const std::string& fingerprint) {
        return fingerprint.empty() ? std::string(NoFingerprintText) : fingerprint;
    };
    const auto compareCard = [&](const char* name, const std::string& expected, const std::string& found) {
        // The first test matters when both are empty: they are equal, yet two unknown cards prove
        // nothing, so a difference is reported.
        if (expected.empty() || expected != found)
            differences.push_back({name, shown(expected), shown(found)});
    };
    compareCard("karta 1 (odcisk)", source.cards->card1, cards.card1);
    compareCard("karta 2 (odcisk)", source.cards->card2, cards.card2);
    return differences;
}

}  // namespace Service
