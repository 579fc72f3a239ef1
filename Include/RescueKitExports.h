// The exports of the rescue-package module ("rescuekit.dll"), which finds,
// downloads, unpacks and installs the packages of WinPE sources that the
// rescue-media builder builds from. Every export answers 0 for success.
// The builder looks each one up by name at every call.
#pragma once

#include <cstddef>

#include "QMTypes.h"

// What `rsk_is_exist_packet` may write into its path buffer: at most this
// many bytes, the terminator included.
constexpr size_t QM_RESCUEKIT_PATH_BYTES = 260;

// The progress callback: the builder's context, the bytes to fetch and the
// bytes fetched so far. Called during a download, on a thread of the module.
typedef int (*PFN_RSK_PROGRESS)(void* lpContext, double dTotal, double dDone);

typedef int (*PFN_RSK_SET_PROGRESS_DATA)(void* lpContext);
typedef int (*PFN_RSK_REGIST_PROGRESS_FUN)(PFN_RSK_PROGRESS pfnProgress);
// Returns when the download has ended (or was stopped).
typedef int (*PFN_RSK_DOWNLOAD_PACKET)(DWORD dwOsKind, DWORD dwBitsFlag, BYTE cZero);
// *pExists = 1 and the package's path written when the package is present.
typedef int (*PFN_RSK_IS_EXIST_PACKET)(DWORD dwOsKind, DWORD dwBitsFlag, BYTE* pExists,
                                       char* pszPath);
// Unpacks the package (a zero-terminated path) where the WinPE maker looks.
typedef int (*PFN_RSK_DECOMPRESS_PACKET)(const char* pszPath);
// dwBits32: 0 on a 64-bit system, 1 on a 32-bit one.
typedef int (*PFN_RSK_INSTALL_DRIVER)(DWORD dwBits32);
typedef int (*PFN_RSK_STOP_DOWNLOAD)();
