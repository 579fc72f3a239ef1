// Helpers of the thread suites: a one-way gate on a manual-reset event, and
// a bound waiting for things that must happen, long enough never to be
// reached by a passing test and short enough that a failing one ends.
#pragma once

#include <gtest/gtest.h>

#include "Platform.h"

namespace threads_test {

constexpr DWORD kLongWaitMs = 20000;

class Gate {
public:
    Gate() : m_h(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() { CloseHandle(m_h); }
    void Open() { SetEvent(m_h); }
    // True when the gate opened within the bound.
    bool WaitOpen(DWORD ms = kLongWaitMs) { return WaitForSingleObject(m_h, ms) == WAIT_OBJECT_0; }
    bool IsOpen() { return WaitForSingleObject(m_h, 0) == WAIT_OBJECT_0; }
    HANDLE Handle() const { return m_h; }

    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

private:
    HANDLE m_h;
};

}  // namespace threads_test
