// The installation's compression library ("ZUZeradiroVuve.dll"), as the
// library reads a compressed record with it. Both calls are plain exports.
#pragma once

#include "QMTypes.h"

// Non-zero when the buffer holds compressed data; the size of the data it
// expands to is written to `pdwNeeded`.
typedef int (*PFN_IsCompressBufFL)(const void* pBuffer, DWORD dwLength, DWORD* pdwNeeded);
// Expands the buffer into `pOut` (room for `dwOutCapacity` bytes) and writes
// the expanded length; 0 on success.
typedef int (*PFN_DecompressFL)(const void* pBuffer, DWORD dwLength, void* pOut,
                                DWORD dwOutCapacity, DWORD* pdwOutLength);

constexpr char QM_COMPRESS_MODULE[] = "ZUZeradiroVuve.dll";
