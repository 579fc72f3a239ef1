// A counting semaphore whose timed waits run on the replaceable clock
// (Clock.h): a FakeClock makes a wait that nobody releases end at once, with
// its time-out counted on the clock, while a release from another thread is
// still seen. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <mutex>

#include "QMTypes.h"

constexpr DWORD WAIT_SEMAPHORE_OBJECT_0 = 0;
constexpr DWORD WAIT_SEMAPHORE_TIMEOUT = 258;

class QM_API CClockSemaphore {
public:
    CClockSemaphore(int32_t lInitial, int32_t lMaximum);
    CClockSemaphore(const CClockSemaphore&) = delete;
    CClockSemaphore& operator=(const CClockSemaphore&) = delete;

    // Adds one; false (nothing changed) at the maximum.
    bool Release();
    // 0 when a count was taken, 258 after the time-out.
    DWORD Wait(DWORD dwMilliseconds);
    int32_t Count();

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int32_t m_lCount;
    int32_t m_lMaximum;
};
