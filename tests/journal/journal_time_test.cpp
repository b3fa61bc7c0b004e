// The journal's times: a record's UTC time that must name a real moment, the local time the
// table shows beside it, and where the technician's day starts for --since. Every case pins
// its zone.

#include <gtest/gtest.h>

#include "JournalTime.h"
#include "SampleRecords.h"

namespace {

TEST(JournalTime, AUtcTimeNamesAMomentThatExists)
{
    // The last day of a February in a leap year and its last millisecond both count as a moment,
    // so the day limit has to depend on the year.
    for (const char* time : {"2024-05-01T10:22:33.123Z", "2024-02-29T23:59:59.999Z", "2000-01-01T00:00:00.000Z"})
        EXPECT_TRUE(Journal::IsUtcTime(time)) << time;
    // Past the first text, each one has a single fault. 2023 has no 29 February, April has 30
    // days, and hour 24, minute 60 and second 60 are refused too, so a leap second is no time
    // here. The rest fail by shape: no milliseconds, no Z, a space for the T, an offset instead of
    // Z, and nothing at all.
    for (const char* time : {"2024-13-45T99:99:99.999Z", "2023-02-29T10:00:00.000Z", "2024-04-31T10:00:00.000Z",
                             "2024-05-01T24:00:00.000Z", "2024-05-01T10:60:00.000Z", "2024-05-01T10:00:60.000Z",
                             "2024-05-01T10:22:33Z", "2024-05-01T10:22:33.123", "2024-05-01 10:22:33.123Z",
                             "2024-05-01T10:22:33.123+02:00", ""})
        EXPECT_FALSE(Journal::IsUtcTime(time)) << time;
}

TEST(JournalTime, ADateIsADayThatExists)
{
    EXPECT_TRUE(Journal::IsDate("2024-02-29"));
    // The last text has the right ten characters, but a number parser that takes a sign would read
    // "+1" as 1, so digits must be checked as digits.
    for (const char* notADate : {"2023-02-29", "2024-13-01", "2024-5-01", "2024-05-01T00:00", "", "abcd-ef-gh", "2024-05-+1"})
        EXPECT_FALSE(Journal::IsDate(notADate)) << notADate;
}

struct ZoneCase {
    const char* name;
    const char* zone;
    const char* utcTime;
    const char* localTime;
};

class LocalTimeTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalTimeTest, IsTheMomentInTheZone)
{
    // LocalTimeText takes no zone, so it has to be set before the call. The object needs its name:
    // an unnamed temporary would be gone at the end of its own statement.
    const TimeZone zone(GetParam().zone);
    EXPECT_EQ(Journal::LocalTimeText(GetParam().utcTime), GetParam().localTime);
}

// Warsaw is two hours ahead of UTC in summer and one in winter, so 10:22:33 becomes 12:22:33 in
// May and 11:22:33 in January. The milliseconds are cut and not rounded: 33.999 stays second 33.
// Hour 25 names no moment and gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Journal, LocalTimeTest,
    ::testing::Values(ZoneCase{"WarsawSummer", WarsawZone, "2024-05-01T10:22:33.123Z", "2024-05-01 12:22:33"},
                      ZoneCase{"WarsawWinter", WarsawZone, "2024-01-15T10:22:33.123Z", "2024-01-15 11:22:33"},
                      ZoneCase{"WarsawTheNextDay", WarsawZone, "2024-04-30T22:30:00.000Z", "2024-05-01 00:30:00"},
                      ZoneCase{"Utc", UtcZone, "2024-05-01T10:22:33.999Z", "2024-05-01 10:22:33"},
                      ZoneCase{"NoMoment", WarsawZone, "2024-05-01T25:00:00.000Z", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct DayCase {
    const char* name;
    const char* zone;
    const char* date;
    const char* start;  // in UTC
};

class LocalDayTest : public ::testing::TestWithParam<DayCase> {};

TEST_P(LocalDayTest, StartsAtLocalMidnight)
{
    const TimeZone zone(GetParam().zone);
    EXPECT_EQ(Journal::LocalDayStartUtc(GetParam().date), GetParam().start);
}

// Local midnight falls on the UTC day before: at 22:00 in summer time, at 23:00 in winter time. On
// 27 October the clocks go back only after midnight, so that day still starts by summer time, at
// 22:00. A date that does not exist gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Journal, LocalDayTest,
    ::testing::Values(DayCase{"WarsawSummer", WarsawZone, "2024-05-01", "2024-04-30T22:00:00.000Z"},
                      DayCase{"WarsawWinter", WarsawZone, "2024-01-15", "2024-01-14T23:00:00.000Z"},
                      // The night the clocks go forward at 2:00 still starts at midnight, winter time.
                      DayCase{"WarsawClocksForward", WarsawZone, "2024-03-31", "2024-03-30T23:00:00.000Z"},
                      DayCase{"WarsawClocksBack", WarsawZone, "2024-10-27", "2024-10-26T22:00:00.000Z"},
                      DayCase{"Utc", UtcZone, "2024-05-01", "2024-05-01T00:00:00.000Z"},
                      DayCase{"NoDate", UtcZone, "2024-02-30", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
