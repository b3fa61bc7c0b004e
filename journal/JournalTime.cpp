#include "JournalTime.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

namespace Journal {

namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr std::string_view DateShape = "0000-00-00";                  // 0: a digit
constexpr std::string_view UtcTimeShape = "0000-00-00T00:00:00.000Z";
constexpr std::size_t YearAt = 0;
constexpr std::size_t YearDigits = 4;
constexpr std::size_t MonthAt = 5;
constexpr std::size_t DayAt = 8;
constexpr std::size_t HourAt = 11;
constexpr std::size_t MinuteAt = 14;
constexpr std::size_t SecondAt = 17;
constexpr std::size_t FieldDigits = 2;
constexpr int HoursPerDay = 24;
constexpr int MinutesPerHour = 60;
constexpr int SecondsPerMinute = 60;
constexpr int TmYearBase = 1900;
constexpr int TmFirstMonth = 1;
constexpr int ZoneDecides = -1;  // tm_isdst: whether summer time applies is the zone's to say
constexpr const char* LocalTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr std::size_t LocalTimeBytes = 32;
// Room for any year the calendar gives, though a record's has four digits.
constexpr std::size_t UtcTextBytes = 64;

bool HasShape(std::string_view text, std::string_view shape)
{
    if (text.size() != shape.size())
        return false;
    for (std::size_t at = 0; at < shape.size(); ++at) {
        const bool digitWanted = shape[at] == '0';
        const bool fits = digitWanted ? std::isdigit(static_cast<unsigned char>(text[at])) != 0 : text[at] == shape[at];
        if (!fits)
            return false;
    }
    return true;
}

// The digits at `at`, whose shape has been checked.
int Number(std::string_view text, std::size_t at, std::size_t digits)
{
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + digits, value);
    return value;
}

// The date a text of the shape of a date or a UTC time starts with, when that day exists.
std::optional<std::chrono::year_month_day> DateAtStart(std::string_view text)
{
    const std::chrono::year_month_day date{std::chrono::year(Number(text, YearAt, YearDigits)),
                                           std::chrono::month(static_cast<unsigned>(Number(text, MonthAt, FieldDigits))),
                                           std::chrono::day(static_cast<unsigned>(Number(text, DayAt, FieldDigits)))};
    return date.ok() ? std::optional(date) : std::nullopt;
}

std::optional<sys_seconds> MomentOf(std::string_view utcTime)
{
    if (!HasShape(utcTime, UtcTimeShape))
        return std::nullopt;
    const auto date = DateAtStart(utcTime);
    const int hour = Number(utcTime, HourAt, FieldDigits);
    const int minute = Number(utcTime, MinuteAt, FieldDigits);
    const int second = Number(utcTime, SecondAt, FieldDigits);
    if (!date || hour >= HoursPerDay || minute >= MinutesPerHour || second >= SecondsPerMinute)
        return std::nullopt;
    return sys_days(*date) + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// The system clock counts seconds since 1970 in UTC, as time_t does; taken as a count, a
// moment in the year 9999 does not overflow the clock's finer ticks.
std::time_t TimeOf(sys_seconds moment)
{
    return static_cast<std::time_t>(moment.time_since_epoch().count());
}

std::string UtcText(sys_seconds moment)
{
    const auto day = std::chrono::floor<std::chrono::days>(moment);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(moment - day);
    char text[UtcTextBytes] = {};
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace

bool IsDate(std::string_view text)
{
    return HasShape(text, DateShape) && DateAtStart(text).has_value();
}

bool IsUtcTime(std::string_view text)
{
    return MomentOf(text).has_value();
}

std::string LocalTimeText(std::string_view utcTime)
{
    const auto moment = MomentOf(utcTime);
    if (!moment)
        return {};
    const std::time_t time = TimeOf(*moment);
    const std::tm* local = std::localtime(&time);
    if (local == nullptr)
        return {};
    char text[LocalTimeBytes] = {};
    return std::string(text, std::strftime(text, sizeof text, LocalTimeFormat, local));
}

std::string LocalDayStartUtc(std::string_view date)
{
    if (!IsDate(date))
        return {};
    std::tm midnight{};
    midnight.tm_year = Number(date, YearAt, YearDigits) - TmYearBase;
    midnight.tm_mon = Number(date, MonthAt, FieldDigits) - TmFirstMonth;
    midnight.tm_mday = Number(date, DayAt, FieldDigits);
    midnight.tm_isdst = ZoneDecides;
    const std::time_t start = std::mktime(&midnight);
    // A day the C library cannot place (before 1970 on Windows) starts at midnight UTC: some
    // hours either way make no difference to a journal of this century.
    if (start == static_cast<std::time_t>(-1))
        return UtcText(sys_days(*DateAtStart(date)));
    return UtcText(sys_seconds(std::chrono::seconds(start)));
}

}  // namespace Journal
