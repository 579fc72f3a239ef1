/*
 * Holds the count in one atomic; a load that reads zero also sees the work done before the
 * releases.
 */
#include "frame/ModuleCount.h"

namespace {
std::atomic<DWORD> g_lModuleRefCount{0};
}

void ModuleAddRef() { g_lModuleRefCount.fetch_add(1, std::memory_order_relaxed); }
void ModuleRelease() { g_lModuleRefCount.fetch_sub(1, std::memory_order_acq_rel); }
DWORD GetModuleRefCount() { return g_lModuleRefCount.load(std::memory_order_acquire); }
