/*
 * Converts between 100-nanosecond ticks since 1601, calendar fields and seconds since 1970. Date
 * work passes through one number, the days from 1970-01-01: DaysFromCivil makes it from a date and
 * CivilFromDays turns it back, both with integer arithmetic on years that begin in March. The file
 * time functions first join the two halves into 64-bit ticks, while _mktime64 starts from a tm
 * record. Zone offsets are asked of GetClock() for a given second, and no state is kept here.
 */
#include "FileTime.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr INT64 kTicksPerSecond = 10000000;
constexpr INT64 kSecondsPerDay = 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr INT64 kDays1601To1970 = 134774;
constexpr INT64 kLastMktime = 32535215999;  // 3000-12-31 23:59:59 UTC

UINT64 TicksOf(const FILETIME& ft) {
    return (UINT64{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// Rounds towards minus infinity, where plain division rounds towards zero: FloorDiv(-1, 12) is -1,
// not 0. Remainders built on it are never negative for a positive b.
INT64 FloorDiv(INT64 a, INT64 b) {
    const INT64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
INT64 DaysFromCivil(INT64 y, INT64 m, INT64 d) {
    // January and February count as the end of the year before, so a leap day is the last day of
    // its year and shifts no later month.
    y -= m <= 2;
    const INT64 era = FloorDiv(y, 400);
    const INT64 yoe = y - era * 400;
    // (153 * k + 2) / 5 gives the days before month k counted from March: 0 for March, 31 for
    // April, 61 for May.
    const INT64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const INT64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    INT64 y;
    INT64 m;  // 1-12
    INT64 d;  // 1-31
};

Civil CivilFromDays(INT64 z) {
    z += 719468;
    const INT64 era = FloorDiv(z, 146097);
    const INT64 doe = z - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year. The last day of an era,
    // 146096, gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const INT64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const INT64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const INT64 mp = (5 * doy + 2) / 153;
    const INT64 d = doy - (153 * mp + 2) / 5 + 1;
    const INT64 m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2), m, d};
}

// Day of the week (0 Sunday) of a day counted from 1970-01-01, a Thursday.
INT64 WeekdayOf(INT64 days1970) {
    // The remainder lies between -6 and 6; adding 11 (4 for Thursday plus 7) keeps it positive.
    // Day -1 gives 10 % 7 = 3, a Wednesday.
    return ((days1970 % 7) + 11) % 7;
}

}  // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* pFileTime, FILETIME* pLocalFileTime) {
    if (!pFileTime || !pLocalFileTime) return FALSE;
    const UINT64 u64Ticks = TicksOf(*pFileTime);
    if (u64Ticks > static_cast<UINT64>(INT64_MAX)) return FALSE;
    const INT64 ticks = static_cast<INT64>(u64Ticks);
    const INT64 utcSeconds = ticks / kTicksPerSecond - kDays1601To1970 * kSecondsPerDay;
    const INT64 offsetTicks = INT64{GetClock()->UtcOffsetSeconds(utcSeconds)} * kTicksPerSecond;
    // Compared before the addition, because a signed overflow would be undefined. A local time
    // before 1601 is refused as well.
    if ((offsetTicks < 0 && ticks < -offsetTicks) ||
        (offsetTicks > 0 && ticks > INT64_MAX - offsetTicks))
        return FALSE;
    const UINT64 local = static_cast<UINT64>(ticks + offsetTicks);
    pLocalFileTime->dwLowDateTime = static_cast<DWORD>(local);
    pLocalFileTime->dwHighDateTime = static_cast<DWORD>(local >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* pFileTime, SYSTEMTIME* pSystemTime) {
    if (!pFileTime || !pSystemTime) return FALSE;
    const UINT64 u64Ticks = TicksOf(*pFileTime);
    if (u64Ticks > static_cast<UINT64>(INT64_MAX)) return FALSE;
    const INT64 ticks = static_cast<INT64>(u64Ticks);
    const INT64 seconds = ticks / kTicksPerSecond;
    const INT64 days1970 = seconds / kSecondsPerDay - kDays1601To1970;
    const INT64 inDay = seconds % kSecondsPerDay;
    const Civil c = CivilFromDays(days1970);
    pSystemTime->wYear = static_cast<WORD>(c.y);
    pSystemTime->wMonth = static_cast<WORD>(c.m);
    pSystemTime->wDayOfWeek = static_cast<WORD>(WeekdayOf(days1970));
    pSystemTime->wDay = static_cast<WORD>(c.d);
    pSystemTime->wHour = static_cast<WORD>(inDay / 3600);
    pSystemTime->wMinute = static_cast<WORD>(inDay / 60 % 60);
    pSystemTime->wSecond = static_cast<WORD>(inDay % 60);
    pSystemTime->wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
    return TRUE;
}

INT64 _mktime64(std::tm* pTime) {
    if (!pTime) return -1;
    const INT64 months = INT64{pTime->tm_year} * 12 + pTime->tm_mon;
    const INT64 year = 1900 + FloorDiv(months, 12);
    const INT64 month = months - FloorDiv(months, 12) * 12;  // 0-11
    const INT64 days = DaysFromCivil(year, month + 1, 1) + INT64{pTime->tm_mday} - 1;
    const INT64 local = days * kSecondsPerDay + INT64{pTime->tm_hour} * 3600 +
                        INT64{pTime->tm_min} * 60 + pTime->tm_sec;
    // Far outside the range nothing is asked of the zone.
    if (local < -2 * kSecondsPerDay || local > kLastMktime + 2 * kSecondsPerDay) return -1;
    // The offset of the instant the local time names: guessed from the
    // local time read as UTC, then taken at the instant that guess gives.
    IClock* clock = GetClock();
    const INT64 guess = local - clock->UtcOffsetSeconds(local);
    const int32_t offset = clock->UtcOffsetSeconds(guess);
    const INT64 utc = local - offset;
    // Tested before any field is written, so a refused time leaves the record as it was.
    if (utc < 0 || utc > kLastMktime) return -1;
    // The record written back in its normal ranges.
    const INT64 localDays = FloorDiv(local, kSecondsPerDay);
    // The local time can be negative while utc is not: west of UTC, local -3600 gives day -1 and
    // 82800 seconds into it, 23:00 on 1969-12-31.
    const INT64 inDay = local - localDays * kSecondsPerDay;
    const Civil c = CivilFromDays(localDays);
    pTime->tm_year = static_cast<int>(c.y - 1900);
    pTime->tm_mon = static_cast<int>(c.m - 1);
    pTime->tm_mday = static_cast<int>(c.d);
    pTime->tm_hour = static_cast<int>(inDay / 3600);
    pTime->tm_min = static_cast<int>(inDay / 60 % 60);
    pTime->tm_sec = static_cast<int>(inDay % 60);
    pTime->tm_wday = static_cast<int>(WeekdayOf(localDays));
    pTime->tm_yday = static_cast<int>(localDays - DaysFromCivil(c.y, 1, 1));
    // Daylight saving: ahead of the zone's offset half a year away.
    const int32_t before = clock->UtcOffsetSeconds(utc - 182 * kSecondsPerDay);
    const int32_t after = clock->UtcOffsetSeconds(utc + 182 * kSecondsPerDay);
    // With 7200 now and 3600 half a year away the flag is 1; a zone with one offset all year gives
    // 0.
    pTime->tm_isdst = offset > std::min(before, after) ? 1 : 0;
    return utc;
}
