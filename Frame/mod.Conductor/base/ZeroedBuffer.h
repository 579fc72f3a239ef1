// Zeroed byte buffers for back-end replies and requests whose size comes
// from the GUI or the back end. A size past kMaxZeroedBuffer is refused as
// not allocatable rather than tried, so that no count a caller can pass
// asks the allocator for terabytes.
#pragma once

#include <cstring>
#include <memory>
#include <new>

#include "QMTypes.h"

constexpr UINT64 kMaxZeroedBuffer = UINT64{1} << 30;

// A zeroed buffer of cb bytes (at least one), or null when it cannot be had.
inline std::unique_ptr<BYTE[]> ZeroedBuffer(UINT64 cb) {
    if (cb > kMaxZeroedBuffer) return nullptr;
    const size_t n = cb ? static_cast<size_t>(cb) : 1;
    std::unique_ptr<BYTE[]> p(new (std::nothrow) BYTE[n]);
    if (p) std::memset(p.get(), 0, n);
    return p;
}
