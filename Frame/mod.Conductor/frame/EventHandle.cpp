/*
 * Wraps one auto-reset event and two raw-handle calls; members do nothing when the event could not
 * be created.
 */
#include "frame/EventHandle.h"

CEventHandle::CEventHandle(const WCHAR* pszName)
    : m_hEvent(CreateEvent(nullptr, FALSE, FALSE, pszName)) {
    // The first Wait therefore returns at once and consumes this signal; the next needs a Set.
    if (m_hEvent) SetEvent(m_hEvent);
}

CEventHandle::~CEventHandle() {
    if (m_hEvent) {
        CloseHandle(m_hEvent);
        m_hEvent = nullptr;
    }
}

void CEventHandle::Set() {
    if (m_hEvent) SetEvent(m_hEvent);
}

void CEventHandle::Wait() {
    if (m_hEvent) WaitForSingleObject(m_hEvent, INFINITE);
}

DWORD WaitHandleTimeout(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForSingleObject(hHandle, dwMilliseconds);
}

bool CloseHandleWrapper(HANDLE hHandle) {
    return hHandle && CloseHandle(hHandle) != FALSE;
}
