// The one resolver of the network manager library's exports
// ("KRNetManager.dll"): each export is looked up by name on first use and
// the pointer kept for the process; a failed look-up is tried again at the
// next call. Safe for concurrent callers.
#pragma once

#include <atomic>

#include "frame/EngineLoader.h"

template <class F>
F NetManagerProc(std::atomic<F>& cached, const char* pszExport) {
    F pfn = cached.load(std::memory_order_acquire);
    if (pfn) return pfn;
    pfn = reinterpret_cast<F>(GetModuleProc(pszExport, "KRNetManager.dll"));
    if (pfn) cached.store(pfn, std::memory_order_release);
    return pfn;
}
