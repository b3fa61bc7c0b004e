#pragma once

// Settings profiles: the JSON that `kasetron-cli read --json` prints, or any file with its
// settings keys, as the fields it gives. A profile can come from anywhere (a colleague's mail,
// a damaged disk): whatever its bytes, the parse gives the fields or one line that names the
// key or the line at fault, and never throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Records.h"

namespace Journal {

// A profile larger than this is not a profile.
inline constexpr std::size_t MaxProfileBytes = 64 * 1024;

// The fields a profile gives; a field it leaves out keeps what the lock has.
struct SettingsProfile {
    std::optional<bool> doorSensorOpen;  // "door_sensor_open"
    std::optional<bool> presenceNc;      // "presence_nc"
    std::optional<long> t1;              // "t1", 0..255
    std::optional<long> t2;              // "t2", 0..255
    std::optional<long> t3;              // "t3", 0..255
    std::optional<long> n;               // "n", 1..3
    // What `read --json` prints beside the fields; neither is written to a lock. The device
    // word of the lock the profile was read from lets a write refuse another lock, and the
    // record's bytes must agree with the fields the profile gives.
    std::optional<std::uint16_t> deviceWord;   // "device_word", a number 0..65535
    std::optional<LockSettings> settingsBytes;  // "settings_bytes", 8 bytes in hex

    bool operator==(const SettingsProfile&) const = default;
};

struct ProfileRead {
    std::optional<SettingsProfile> profile;
    std::string error;  // one line when profile is empty
};

// One JSON object (a UTF-8 byte order mark before it is fine). Its settings keys must hold
// true/false or whole numbers in range; null gives no value (`read --json` writes "n": null
// for a lock whose N is out of range). device_word is a number 0..65535 and settings_bytes
// 8 bytes in hex ("00 28 3C 12 01 FF FF FF"), as `read --json` writes them; settings_bytes
// that disagree with a field given (an edit of one and not the other) are an error that names
// that field. The other keys of `read --json` are known and ignored: port, device, version,
// firmware, t1_readout, t2_readout, t3_readout, card1, card2. Any other key, a key given
// twice, a profile without a single settings field, or text that is not JSON is an error.
ProfileRead ParseProfile(std::string_view text);
// ParseProfile of the file's bytes; a file that cannot be read is an error too. Every error
// starts with the file's path.
ProfileRead ReadProfile(const std::filesystem::path& file);


// Every field as the settings hold it (N as its byte, even out of 1..3).
SettingsProfile ProfileOf(const LockSettings& settings);
// The record the window would write with the lock's settings shown and then the profile's
// fields entered: fields the profile leaves out keep the lock's values.
LockSettings SettingsFromProfile(const LockSettings& lock, const SettingsProfile& profile);

struct FieldDifference {
    std::string field;      // the key: "t1"
    std::string lockValue;  // as JSON writes it: "40", "true"
    std::string fileValue;
};

// The fields the profile gives that differ from the lock's, in the order of the keys above.
std::vector<FieldDifference> CompareSettings(const LockSettings& lock, const SettingsProfile& profile);

}  // namespace Journal
