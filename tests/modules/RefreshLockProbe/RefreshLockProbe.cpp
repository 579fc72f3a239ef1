// Stands in for the product module whose "RefreshLock" the live disk list
// calls before it takes its lock; tests copy it in place of that module and
// count the calls.
#include <atomic>

#include "QMTypes.h"

namespace {
std::atomic<int> g_calls{0};
}  // namespace

extern "C" QM_API void RefreshLock() {
    ++g_calls;
}
extern "C" QM_API int RefreshLockCalls() {
    return g_calls.load();
}
