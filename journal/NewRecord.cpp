/*
 * Turns the clock, the machine's names, the port in use and a card's bytes into fields of a
 * journal record. NewRecord reads the clock once and gives that one moment to both RecordId and
 * TimeText, which split it through MomentOf, so a record's id and time agree to the millisecond.
 * StartUpgrade and DescribePort add to a record that already exists and leave its other fields
 * alone.
 */
#include "NewRecord.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <random>

#include "HmacSha256.h"
#include "JournalOs.h"
#include "KasetronVersion.h"
#include "SerialPorts.h"
#include "Sha256.h"

namespace Journal {

namespace {

constexpr std::uint32_t IdRandomMask = 0xFFFFFF;

// The moment's calendar date and time of day, in UTC.
struct Moment {
    int year;
    unsigned month;
    unsigned day;
    long hours;
    long minutes;
    long seconds;
    long milliseconds;
};

Moment MomentOf(std::chrono::system_clock::time_point moment)
{
    using namespace std::chrono;
    // floor rounds towards the past even before 1970, where a plain cast would round towards zero
    // and give a negative time of day.
    const auto inMilliseconds = floor<milliseconds>(moment);
    const auto dayStart = floor<days>(inMilliseconds);
    const year_month_day date(dayStart);
    const hh_mm_ss clock(inMilliseconds - dayStart);
    return {static_cast<int>(date.year()),         static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),     static_cast<long>(clock.hours().count()),
            static_cast<long>(clock.minutes().count()), static_cast<long>(clock.seconds().count()),
            static_cast<long>(clock.subseconds().count())};
}

// The id's random part. A system without a random source still gets ids that differ between
// programs started in the same millisecond, most of the time: the steady clock's nanoseconds.
std::uint32_t IdRandom()
{
    // Both making the random_device and calling it may throw, so both stand inside the try.
    try {
        return std::random_device()();
    } catch (const std::exception&) {
        // The cast keeps the low 32 bits, the ones that change fastest; RecordId uses 24 of them.
        return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

}  // namespace

std::string CardFingerprint(const CardRecord& card)
{
    const auto key = JournalCardKey().key;
    return key ? CardFingerprint(card, *key) : std::string();
}

std::string CardFingerprint(const CardRecord& card, const CardKey& key)
{
    return Sha256Text(HmacSha256(key, card)).substr(0, CardFingerprintDigits);
}

std::string TimeText(std::chrono::system_clock::time_point moment)
{
    const Moment m = MomentOf(moment);
    // With a four-digit year the text takes 24 characters and its ending zero; snprintf would cut
    // a longer one, not overrun the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", m.year, m.month, m.day, m.hours,
                  m.minutes, m.seconds, m.milliseconds);
    return text;
}

std::string RecordId(std::chrono::system_clock::time_point moment, std::uint32_t random)
{
    const Moment m = MomentOf(moment);
    char text[40];
    // Fixed widths with leading zeros keep the fields readable without separators. The mask holds
    // the last part to six digits: 0x124F9A2C gives 4f9a2c.
    std::snprintf(text, sizeof text, "%04d%02u%02u-%02ld%02ld%02ld%03ld-%06x", m.year, m.month, m.day, m.hours,
                  m.minutes, m.seconds, m.milliseconds, static_cast<unsigned>(random & IdRandomMask));
    return text;
}

Record NewRecord(std::string_view program, Action action)
{
    const auto now = std::chrono::system_clock::now();
    Record record;
    record.id = RecordId(now, IdRandom());
    record.time = TimeText(now);
    record.program = program;
    record.version = KasetronVersion;
    record.user = JournalOs::UserName();
    record.host = JournalOs::HostName();
    record.action = action;
    return record;
}

void StartUpgrade(Record& upgrade, const P40Bank& lock, std::span<const std::uint8_t> image)
{
    upgrade.deviceWord = lock.DeviceWord;
    upgrade.firmwareBefore = lock.Version;
    upgrade.imageSha256 = Sha256Text(Sha256(image));
    upgrade.outcome = Outcome::CommError;
    upgrade.step = ActionName(Action::Upgrade);
}

void DescribePort(Record& record, int port, const SerialOs::PortListing& listing)
{
    record.port = port;
    // The device that was really opened comes first; the listing's name only fills in for an empty
    // one. A port absent from the listing leaves the USB fields as they were.
    record.device = SerialOs::LastOpen(port).device;
    const auto listed = std::find_if(listing.ports.begin(), listing.ports.end(),
                                     [port](const SerialOs::ListedPort& entry) { return entry.port == port; });
    if (listed == listing.ports.end())
        return;
    if (record.device.empty())
        record.device = listed->device;
    record.usbVendorId = listed->description.vendorId;
    record.usbProductId = listed->description.productId;
    record.usbSerial = listed->description.serial;
}

}  // namespace Journal
