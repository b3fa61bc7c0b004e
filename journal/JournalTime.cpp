#include "JournalTime.h"

#include <cctype>
#include <charconv>
#include <chrono>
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

}  // namespace

bool IsDate(std::string_view text)
{
    return HasShape(text, DateShape) && DateAtStart(text).has_value();
}

bool IsUtcTime(std::string_view text)
{
    return MomentOf(text).has_value();
}

}  // namespace Journal
