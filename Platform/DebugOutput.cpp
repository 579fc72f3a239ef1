/*
 * Holds one process-wide sink pointer, swapped and read atomically, and passes it each non-null
 * text on the caller's thread.
 */
#include "DebugOutput.h"

#include <atomic>

namespace {
std::atomic<PFN_DebugOutputSink> g_sink{nullptr};
}  // namespace

void OutputDebugStringA(const char* text) {
    if (!text) return;
    if (PFN_DebugOutputSink sink = g_sink.load(std::memory_order_acquire)) sink(text);
}

PFN_DebugOutputSink SetDebugOutputSink(PFN_DebugOutputSink sink) {
    return g_sink.exchange(sink, std::memory_order_acq_rel);
}
