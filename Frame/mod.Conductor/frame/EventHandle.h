// A small holder of one event, used to wait for a result, and waits and
// closes on raw handles. A CEventHandle is safe to Set and Wait from any
// thread; it is destroyed by its owner once nobody waits on it.
#pragma once

#include "Platform.h"

class CEventHandle {
public:
    // An auto-reset event with that name (unnamed for null), signalled from
    // the start. The handle is null when the event cannot be made.
    explicit CEventHandle(const WCHAR* pszName = nullptr);
    ~CEventHandle();

    void Set();
    // Waits without limit; returns at once without an event.
    void Wait();
    HANDLE GetHandle() const { return m_hEvent; }

    CEventHandle(const CEventHandle&) = delete;
    CEventHandle& operator=(const CEventHandle&) = delete;

private:
    HANDLE m_hEvent;
};

// Waits on a raw handle: WAIT_OBJECT_0, WAIT_TIMEOUT after `dwMilliseconds`
// (0xFFFFFFFF waits without limit), WAIT_FAILED for a null or bad handle.
DWORD WaitHandleTimeout(HANDLE hHandle, DWORD dwMilliseconds);
// Closes a raw handle; false for a null or bad one.
bool CloseHandleWrapper(HANDLE hHandle);
