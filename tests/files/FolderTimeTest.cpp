// Times of folder entries in the replaceable clock's zone: the platform's
// file-time conversions (a UTC file time moved into the zone, split into
// its calendar fields, the local calendar time turned back into seconds
// since 1970) and the folder tree's chain of them.
#include <gtest/gtest.h>

#include <ctime>

#include "Platform.h"
#include "files/Win32FolderTree.h"

namespace {

constexpr INT64 kTicksPerSecond = 10000000;
constexpr INT64 kUnixEpochTicks = 116444736000000000;  // 1970-01-01 as a file time

FILETIME FileTimeOf(INT64 unixSeconds) {
    const UINT64 v = static_cast<UINT64>(unixSeconds * kTicksPerSecond + kUnixEpochTicks);
    return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// The folder tree's time of a file, and the calendar fields it went through.
INT64 RoundTrip(INT64 unixSeconds, SYSTEMTIME* pShown = nullptr) {
    const FILETIME ft = FileTimeOf(unixSeconds);
    FILETIME local{};
    SYSTEMTIME st{};
    if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) return -2;
    if (pShown) *pShown = st;
    return FolderEntryTime(ft);
}

// A zone one hour ahead of UTC that keeps daylight saving (two hours ahead)
// from the start of April to the start of October, UTC dates.
class DaylightClock : public FakeClock {
public:
    int32_t UtcOffsetSeconds(INT64 utc) override {
        std::time_t t = static_cast<std::time_t>(utc);
        std::tm tm{};
        gmtime_r(&t, &tm);
        return tm.tm_mon >= 3 && tm.tm_mon <= 8 ? 7200 : 3600;
    }
};

TEST(FolderTimeTest, TimesAreShownInTheClocksZone) {
    FakeClock clock;
    ScopedClock scoped(&clock);
    const INT64 k20240301At10 = 1709287200;  // 2024-03-01 10:00:00 UTC, a Friday
    struct Case {
        int32_t offsetMinutes;
        WORD wDay, wHour, wMinute;
    };
    const Case cases[] = {
        {0, 1, 10, 0}, {120, 1, 12, 0}, {-300, 1, 5, 0}, {330, 1, 15, 30}, {-660, 29, 23, 0}};
    for (const Case& c : cases) {
        clock.SetUtcOffsetMinutes(c.offsetMinutes);
        SYSTEMTIME shown{};
        EXPECT_EQ(RoundTrip(k20240301At10, &shown), k20240301At10) << c.offsetMinutes;
        EXPECT_EQ(shown.wDay, c.wDay) << c.offsetMinutes;
        EXPECT_EQ(shown.wHour, c.wHour) << c.offsetMinutes;
        EXPECT_EQ(shown.wMinute, c.wMinute) << c.offsetMinutes;
    }
    clock.SetUtcOffsetMinutes(120);
    SYSTEMTIME shown{};
    RoundTrip(k20240301At10 + 1, &shown);
    EXPECT_EQ(shown.wYear, 2024);
    EXPECT_EQ(shown.wMonth, 3);
    EXPECT_EQ(shown.wDayOfWeek, 5);
    EXPECT_EQ(shown.wSecond, 1);
}

TEST(FolderTimeTest, DaylightSavingOfTheFilesDateIsUsed) {
    DaylightClock clock;
    ScopedClock scoped(&clock);
    const INT64 kWinter = 1709287200;  // 2024-03-01 10:00 UTC: 11:00 local
    const INT64 kSummer = 1719828000;  // 2024-07-01 10:00 UTC: 12:00 local
    SYSTEMTIME shown{};
    EXPECT_EQ(RoundTrip(kWinter, &shown), kWinter);
    EXPECT_EQ(shown.wHour, 11);
    EXPECT_EQ(RoundTrip(kSummer, &shown), kSummer);
    EXPECT_EQ(shown.wHour, 12);

    std::tm summer{};
    summer.tm_year = 124;
    summer.tm_mon = 6;
    summer.tm_mday = 1;
    summer.tm_hour = 12;
    summer.tm_isdst = -1;
    EXPECT_EQ(_mktime64(&summer), kSummer);
    EXPECT_EQ(summer.tm_isdst, 1);
    EXPECT_EQ(summer.tm_wday, 1);  // a Monday
    EXPECT_EQ(summer.tm_yday, 182);
}

TEST(FolderTimeTest, CalendarFieldsAndRanges) {
    FakeClock clock;
    ScopedClock scoped(&clock);
    // The first file time is 1601-01-01, a Monday.
    const FILETIME zero{0, 0};
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
    EXPECT_EQ(st.wYear, 1601);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 1);
    // Milliseconds, and a leap day.
    const INT64 kLeapDay = 1709164800;  // 2024-02-29 00:00:00 UTC
    UINT64 v = static_cast<UINT64>(kLeapDay * kTicksPerSecond + kUnixEpochTicks) + 1234567;
    const FILETIME leap{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
    ASSERT_TRUE(FileTimeToSystemTime(&leap, &st));
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wMilliseconds, 123);

    // Past the signed range, or moved out of it by the zone: refused.
    const FILETIME high{0, 0x80000000u};
    FILETIME local{};
    EXPECT_FALSE(FileTimeToSystemTime(&high, &st));
    EXPECT_FALSE(FileTimeToLocalFileTime(&high, &local));
    clock.SetUtcOffsetMinutes(-60);
    EXPECT_FALSE(FileTimeToLocalFileTime(&zero, &local));
    EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, &local));
    EXPECT_FALSE(FileTimeToSystemTime(&zero, nullptr));

    // Fields out of range are carried over; before 1970 and after 3000: -1.
    clock.SetUtcOffsetMinutes(0);
    std::tm tm{};
    tm.tm_year = 123;
    tm.tm_mon = 12;  // January 2024
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    EXPECT_EQ(_mktime64(&tm), 1704067200);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 0);
    std::tm before{};
    before.tm_year = 69;
    before.tm_mday = 31;
    before.tm_mon = 11;
    before.tm_hour = 23;
    EXPECT_EQ(_mktime64(&before), -1);
    std::tm after{};
    after.tm_year = 1101;
    after.tm_mday = 1;
    EXPECT_EQ(_mktime64(&after), -1);
    EXPECT_EQ(_mktime64(nullptr), -1);
    // The zone decides where 1970 begins.
    clock.SetUtcOffsetMinutes(60);
    std::tm epoch{};
    epoch.tm_year = 70;
    epoch.tm_mday = 1;
    epoch.tm_hour = 1;
    EXPECT_EQ(_mktime64(&epoch), 0);
    epoch = {};
    epoch.tm_year = 70;
    epoch.tm_mday = 1;
    EXPECT_EQ(_mktime64(&epoch), -1);
}

}  // namespace
