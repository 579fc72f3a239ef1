// File times: a FILETIME moved into the local zone of the replaceable clock,
// split into its calendar fields, and a local calendar time turned back into
// seconds since 1970. The zone is the clock's (Clock.h), so a test fixes it.
// Plain functions, safe for concurrent use.
#pragma once

#include <ctime>

#include "Clock.h"
#include "QMTypes.h"

// The local time of a UTC file time, with the offset the clock's zone has at
// that instant (daylight saving of that date included). FALSE for a null
// pointer or a time outside 0 to 0x7FFFFFFFFFFFFFFF either side.
QM_API BOOL FileTimeToLocalFileTime(const FILETIME* pFileTime, FILETIME* pLocalFileTime);
// The calendar fields of a file time (the day of the week 0 for Sunday).
// FALSE for a null pointer or a time past 0x7FFFFFFFFFFFFFFF.
QM_API BOOL FileTimeToSystemTime(const FILETIME* pFileTime, SYSTEMTIME* pSystemTime);
// Seconds since 1970 (UTC) of a local calendar time in the clock's zone.
// Fields out of their ranges are carried over (month 12 is January of the
// next year) and the record is written back normalised, its day of the week
// and of the year filled in. Daylight saving is found from the zone whatever
// tm_isdst says. -1 for null, before 1970 or after 3000-12-31 23:59:59 UTC.
QM_API INT64 _mktime64(std::tm* pTime);
