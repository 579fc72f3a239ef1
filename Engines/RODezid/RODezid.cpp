// Stand-in of the agent-service restarter: export "Start" records its calls.
#include <atomic>

#include "QMTypes.h"

namespace {
std::atomic<int> g_calls{0};
std::atomic<int> g_lastArg{-1};
}  // namespace

extern "C" QM_API DWORD Start(int arg) {
    g_lastArg = arg;
    ++g_calls;
    return 0;
}

// Test access: number of Start calls and the argument of the last one.
extern "C" QM_API int RODezidStartCalls(int* pLastArg) {
    if (pLastArg) *pLastArg = g_lastArg;
    return g_calls;
}
extern "C" QM_API void RODezidReset() {
    g_calls = 0;
    g_lastArg = -1;
}
