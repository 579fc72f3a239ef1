// The replaceable clock: Sleep, tick counts, the local time and the time zone
// all go through one process-wide clock, so tests assert waits instead of
// waiting them and fix the zone that file times are shown in.
// Safe for concurrent use; SetClock is meant for test set-up.
#pragma once

#include <atomic>
#include <mutex>

#include "QMTypes.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

class QM_API IClock {
public:
    virtual ~IClock() = default;
    virtual void Sleep(DWORD dwMilliseconds) = 0;
    virtual UINT64 TickCount64() = 0;
    virtual void LocalTime(SYSTEMTIME* pTime) = 0;
    // Seconds the local time is ahead of UTC at a UTC instant (seconds since
    // 1970), daylight saving included.
    virtual int32_t UtcOffsetSeconds(INT64 i64UtcSeconds) = 0;
};

// Installs a clock (null restores the real one); returns the previous one.
QM_API IClock* SetClock(IClock* pClock);
QM_API IClock* GetClock();

QM_API void Sleep(DWORD dwMilliseconds);
QM_API DWORD GetTickCount();
QM_API UINT64 GetTickCount64();
QM_API void GetLocalTime(SYSTEMTIME* pTime);

// A clock for tests: Sleep returns at once and moves time on; the total slept
// and the number of sleeps are kept. The local time starts at a fixed date.
class QM_API FakeClock : public IClock {
public:
    void Sleep(DWORD dwMilliseconds) override;
    UINT64 TickCount64() override { return m_now.load(); }
    void LocalTime(SYSTEMTIME* pTime) override;
    // A fixed zone, UTC unless a test sets another.
    int32_t UtcOffsetSeconds(INT64) override { return m_offset.load(); }

    void Advance(UINT64 ms) { m_now += ms; }
    UINT64 TotalSlept() const { return m_slept.load(); }
    UINT64 SleepCount() const { return m_sleeps.load(); }
    void SetLocalTime(const SYSTEMTIME& t);
    void SetUtcOffsetMinutes(int32_t minutes) { m_offset = minutes * 60; }

private:
    std::atomic<UINT64> m_now{1000000};
    std::atomic<UINT64> m_slept{0};
    std::atomic<UINT64> m_sleeps{0};
    std::atomic<int32_t> m_offset{0};
    std::mutex m_lock;
    SYSTEMTIME m_time{2026, 1, 4, 1, 12, 0, 0, 0};
};

// Installs a clock for the life of a scope.
class ScopedClock {
public:
    explicit ScopedClock(IClock* p) : m_prev(SetClock(p)) {}
    ~ScopedClock() { SetClock(m_prev); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    IClock* m_prev;
};
