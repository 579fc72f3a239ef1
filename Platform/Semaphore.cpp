/*
 * Counts a semaphore whose Wait alternates a short real wait for a release with a Sleep on the
 * clock, until the time-out has been slept through.
 */
#include "Semaphore.h"

#include <chrono>

#include "Clock.h"

namespace {
// A wait looks for a release this often; each look counts this much time on
// the clock.
constexpr DWORD kStepMs = 250;
}  // namespace

CClockSemaphore::CClockSemaphore(int32_t lInitial, int32_t lMaximum)
    : m_lCount(lInitial < 0 ? 0 : lInitial), m_lMaximum(lMaximum < 1 ? 1 : lMaximum) {
    if (m_lCount > m_lMaximum) m_lCount = m_lMaximum;
}

bool CClockSemaphore::Release() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_lCount >= m_lMaximum) return false;
    ++m_lCount;
    m_cv.notify_one();
    return true;
}

DWORD CClockSemaphore::Wait(DWORD dwMilliseconds) {
    UINT64 waited = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(m_lock);
            // This real millisecond lets another thread release even when Sleep returns at once.
            if (m_cv.wait_for(g, std::chrono::milliseconds(1), [&] { return m_lCount > 0; })) {
                --m_lCount;
                return WAIT_SEMAPHORE_OBJECT_0;
            }
        }
        if (waited >= dwMilliseconds) return WAIT_SEMAPHORE_TIMEOUT;
        // The last step is cut to fit: 600 ms sleeps 250, 250 and 100, then looks once more.
        const DWORD step = dwMilliseconds - waited < kStepMs ? DWORD(dwMilliseconds - waited) : kStepMs;
        Sleep(step);
        waited += step;
    }
}

int32_t CClockSemaphore::Count() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lCount;
}
