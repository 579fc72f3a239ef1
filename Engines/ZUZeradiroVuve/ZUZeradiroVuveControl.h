// Test access to the stand-in of the installation's compression library
// ("ZUZeradiroVuve.dll"). Its compressed form, which nothing else uses:
//   u32 magic 0x3146565A ("ZVF1"), u32 expanded size, u32 FNV-1a hash of the
//   expanded bytes, then runs: a byte n < 0x80 followed by n + 1 literal
//   bytes, or a byte n >= 0x80 followed by one byte repeated n - 0x80 + 3
//   times.
// A test may change the size field (bytes 4 to 7) to make a buffer claim
// another size. Safe to use from any thread.
#pragma once

#include <string>
#include <vector>

#include "QMTypes.h"

constexpr DWORD ZVF_MAGIC = 0x3146565A;
constexpr size_t ZVF_HEADER_SIZE = 12;

class IZUZeradiroVuveControl {
public:
    // The compressed form of the bytes.
    virtual std::vector<uint8_t> Compress(const void* pData, size_t cb) = 0;
    // Writes the compressed form of the bytes to a file (a Linux path),
    // replacing it; false when it cannot be written.
    virtual bool WriteCompressedFile(const std::string& path, const void* pData, size_t cb) = 0;
    virtual ~IZUZeradiroVuveControl() = default;
};

// Exported by ZUZeradiroVuve.so under this name.
typedef IZUZeradiroVuveControl* (*PFN_ZUZeradiroVuveControl)();
