// A named mutex the library makes when it is loaded and closes when it is
// unloaded, one holder per use. Nothing waits on these mutexes: they mark,
// under their name, that the library is loaded. Safe for concurrent use once
// made (holders are made and destroyed by the loader's thread).
#pragma once

#include "Platform.h"

class CNamedMutexHolder {
public:
    CNamedMutexHolder() = default;
    ~CNamedMutexHolder() { Reset(nullptr); }
    CNamedMutexHolder(const CNamedMutexHolder&) = delete;
    CNamedMutexHolder& operator=(const CNamedMutexHolder&) = delete;

    // Holds `hMutex` in place of the handle held before, which is closed.
    void Reset(HANDLE hMutex) {
        if (m_hMutex) CloseHandle(m_hMutex);
        m_hMutex = hMutex;
    }
    HANDLE Get() const { return m_hMutex; }

private:
    HANDLE m_hMutex = nullptr;
};

// Makes the mutex of that name, not owned (a mutex of the name made before
// is opened instead), and puts its handle, or null on failure, in the
// holder; answers the holder.
CNamedMutexHolder& CreateNamedMutex(CNamedMutexHolder& holder, const WCHAR* pszName);
