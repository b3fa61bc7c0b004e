// The journal's times: a record's UTC time must name a real moment.

#include <gtest/gtest.h>

#include "JournalTime.h"

namespace {

TEST(JournalTime, AUtcTimeNamesAMomentThatExists)
{
    for (const char* time : {"2024-05-01T10:22:33.123Z", "2024-02-29T23:59:59.999Z", "2000-01-01T00:00:00.000Z"})
        EXPECT_TRUE(Journal::IsUtcTime(time)) << time;
    for (const char* time : {"2024-13-45T99:99:99.999Z", "2023-02-29T10:00:00.000Z", "2024-04-31T10:00:00.000Z",
                             "2024-05-01T24:00:00.000Z", "2024-05-01T10:60:00.000Z", "2024-05-01T10:00:60.000Z",
                             "2024-05-01T10:22:33Z", "2024-05-01T10:22:33.123", "2024-05-01 10:22:33.123Z",
                             "2024-05-01T10:22:33.123+02:00", ""})
        EXPECT_FALSE(Journal::IsUtcTime(time)) << time;
}

TEST(JournalTime, ADateIsADayThatExists)
{
    EXPECT_TRUE(Journal::IsDate("2024-02-29"));
    for (const char* notADate : {"2023-02-29", "2024-13-01", "2024-5-01", "2024-05-01T00:00", "", "abcd-ef-gh", "2024-05-+1"})
        EXPECT_FALSE(Journal::IsDate(notADate)) << notADate;
}

}  // namespace
