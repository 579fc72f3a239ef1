/*
 * Routes sleeping, tick counts and local time through one atomic clock pointer that starts at the
 * real clock. The free functions load it on each call, so a swap takes effect at the next call,
 * while one already running stays with the old clock. The pointer does not own its target: an
 * installed clock must outlive its use.
 */
#include "Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

class RealClock : public IClock {
public:
    void Sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    UINT64 TickCount64() override {
        // The steady clock does not jump when the system time is set, so tick differences stay
        // valid.
        return static_cast<UINT64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    }
    void LocalTime(SYSTEMTIME* t) override {
        auto now = std::chrono::system_clock::now();
        std::time_t tt = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        localtime_r(&tt, &tm);
        // Taken from the same reading as the seconds, so both belong to one instant.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
        t->wYear = static_cast<WORD>(tm.tm_year + 1900);
        t->wMonth = static_cast<WORD>(tm.tm_mon + 1);
        t->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
        t->wDay = static_cast<WORD>(tm.tm_mday);
        t->wHour = static_cast<WORD>(tm.tm_hour);
        t->wMinute = static_cast<WORD>(tm.tm_min);
        t->wSecond = static_cast<WORD>(tm.tm_sec);
        t->wMilliseconds = static_cast<WORD>(ms.count());
    }
    // The system's zone (TZ) at that instant.
    int32_t UtcOffsetSeconds(INT64 i64UtcSeconds) override {
        const std::time_t tt = static_cast<std::time_t>(i64UtcSeconds);
        std::tm tm{};
        if (!localtime_r(&tt, &tm)) return 0;
        return static_cast<int32_t>(tm.tm_gmtoff);
    }
};

RealClock g_realClock;
std::atomic<IClock*> g_clock{&g_realClock};

}  // namespace

IClock* SetClock(IClock* p) { return g_clock.exchange(p ? p : &g_realClock); }
IClock* GetClock() { return g_clock.load(); }

void Sleep(DWORD ms) { g_clock.load()->Sleep(ms); }
// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(g_clock.load()->TickCount64()); }
UINT64 GetTickCount64() { return g_clock.load()->TickCount64(); }
void GetLocalTime(SYSTEMTIME* t) {
    if (t) g_clock.load()->LocalTime(t);
}

void FakeClock::Sleep(DWORD ms) {
    // Moves only the tick count; the local time stays until SetLocalTime changes it.
    m_slept += ms;
    m_sleeps += 1;
    m_now += ms;
    // Let other threads run, as a real sleep would.
    std::this_thread::yield();
}

void FakeClock::LocalTime(SYSTEMTIME* t) {
    std::lock_guard<std::mutex> g(m_lock);
    *t = m_time;
}

void FakeClock::SetLocalTime(const SYSTEMTIME& t) {
    std::lock_guard<std::mutex> g(m_lock);
    m_time = t;
}
