// The room the host makes for a list whose length the library reported: the
// back end's count is believed only up to a bound, so that a count that lies
// cannot make the host allocate without end.
#pragma once

#include "QMTypes.h"

constexpr DWORD kHostListLimit = 65536;

// The library lists at most this many stored tasks.
constexpr DWORD kHostTaskListLimit = 10000;

inline DWORD HostListRoom(DWORD dwCount, DWORD dwLimit = kHostListLimit) {
    return dwCount < dwLimit ? dwCount : dwLimit;
}
