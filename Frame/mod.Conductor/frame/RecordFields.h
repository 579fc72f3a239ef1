// The u32 fields of byte records, read and written by offset whatever their
// alignment (records are packed and their buffers come from the caller).
#pragma once

#include <cstddef>
#include <cstring>

#include "QMTypes.h"

namespace record_fields {

inline DWORD GetU32(const void* rec, size_t at) {
    DWORD v;
    std::memcpy(&v, static_cast<const BYTE*>(rec) + at, sizeof v);
    return v;
}

inline void PutU32(void* rec, size_t at, DWORD v) {
    std::memcpy(static_cast<BYTE*>(rec) + at, &v, sizeof v);
}

}  // namespace record_fields
