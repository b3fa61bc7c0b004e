#pragma once

// The journal's times: a record's time is a UTC moment, the technician's day and the table's
// second time column are in the computer's own zone (TZ where it is set).

#include <string>
#include <string_view>

namespace Journal {

// "YYYY-MM-DD" with a month and day that exist.
bool IsDate(std::string_view text);
// "2024-05-01T10:22:33.123Z", as a record holds it, naming a moment that exists: a real
// date, hours 00…23, minutes and seconds 00…59. Texts of this one shape sort as their moments do.
bool IsUtcTime(std::string_view text);
// The moment of a record's time in the local zone, "2024-05-01 12:22:33"; empty for a text
// that is no UTC time or a moment the system cannot place. Uses the C library's local time:
// call it from one thread at a time.
std::string LocalTimeText(std::string_view utcTime);
// Where the local day of the date starts (its first moment, midnight where the zone has one),
// as a UTC time of the records' own shape, so that a record's time compares with it as text.
// Empty for a text that is no date.
std::string LocalDayStartUtc(std::string_view date);

}  // namespace Journal
