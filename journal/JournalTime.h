#pragma once

// The journal's times: a record's time is a UTC moment.

#include <string>
#include <string_view>

namespace Journal {

// "YYYY-MM-DD" with a month and day that exist.
bool IsDate(std::string_view text);
// "2024-05-01T10:22:33.123Z", as a record holds it, naming a moment that exists: a real
// date, hours 00…23, minutes and seconds 00…59. Texts of this one shape sort as their moments do.
bool IsUtcTime(std::string_view text);

}  // namespace Journal
