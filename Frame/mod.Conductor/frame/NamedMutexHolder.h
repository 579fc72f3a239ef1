// A named mutex shared by the processes of the installation's user, one
// holder per use: the holder owns the handle and closes it when it goes.
// Safe for concurrent use once made; a holder itself is made and reset by
// one thread.
#pragma once

#include "Platform.h"

class CNamedMutexHolder {
public:
    CNamedMutexHolder() = default;
    ~CNamedMutexHolder() { Reset(nullptr); }
    CNamedMutexHolder(const CNamedMutexHolder&) = delete;
    CNamedMutexHolder& operator=(const CNamedMutexHolder&) = delete;

    // Holds `hMutex` (a global mutex, NamedMutex.h) in place of the handle
    // held before, which is closed.
    void Reset(HANDLE hMutex) {
        if (m_hMutex) CloseGlobalMutex(m_hMutex);
        m_hMutex = hMutex;
    }
    HANDLE Get() const { return m_hMutex; }

private:
    HANDLE m_hMutex = nullptr;
};

// Makes the mutex of that name, not owned, or, when it cannot be made,
// opens the existing one; puts its handle, or null on failure (the reason
// in GetLastError), in the holder and answers the holder.
CNamedMutexHolder& CreateNamedMutex(CNamedMutexHolder& holder, const WCHAR* pszName);
