// The file search in backup images (object-type id 53, command-pack slot
// 316): its five commands, the 2,728-byte search request and the page of
// result records. The library reads only the record size at byte 2720 of a
// request; the rest of the request and the records are what the GUI and the
// back end agree on. The project's host and simulated back end agree on
// FILE_SEARCH_REQUEST and FILE_SEARCH_RECORD below.
#pragma once

#include <cstddef>

#include "QMTypes.h"

constexpr DWORD QM_FS_CMD_PREPARE = 0xA80001;  // no data
constexpr DWORD QM_FS_CMD_FINISH = 0xA80002;   // no data
constexpr DWORD QM_FS_CMD_START = 0xA80003;    // the request; reply the u64 handle
constexpr DWORD QM_FS_CMD_FETCH = 0xA80004;    // FILE_SEARCH_FETCH; reply a page
constexpr DWORD QM_FS_CMD_CLOSE = 0xA80005;    // the u64 handle
constexpr DWORD QM_FS_REQUEST_SIZE = 2728;
constexpr size_t QM_FS_RECORD_SIZE_AT = 2720;  // the u32 size of one result record
constexpr DWORD QM_FS_PAGE_RECORDS = 1000;     // records asked for per fetch
// A back end's answer to a fetch when more pages follow (the records of the
// page come with it).
constexpr DWORD QM_FS_MORE_PAGES = 0xB85;

#pragma pack(push, 1)
// Command 0xA80004's request.
struct FILE_SEARCH_FETCH {
    UINT64 u64Handle;
    DWORD dwRecordSize;
    DWORD dwCount;  // always QM_FS_PAGE_RECORDS
};
static_assert(sizeof(FILE_SEARCH_FETCH) == 16);

// The project's own search request: the files of a backup image (every
// image the back end knows when the path is empty) whose name matches the
// pattern ('*' any run of characters, '?' one; without letter case).
struct FILE_SEARCH_REQUEST {
    WCHAR szPattern[MAX_PATH];    // 0, terminated
    WCHAR szImagePath[MAX_PATH];  // 520, terminated; empty: every image
    BYTE cReserved[QM_FS_RECORD_SIZE_AT - 2 * MAX_PATH * sizeof(WCHAR)];
    DWORD dwRecordSize;  // 2720: at least sizeof(FILE_SEARCH_RECORD)
    DWORD dwReserved;    // 2724
};
static_assert(sizeof(FILE_SEARCH_REQUEST) == QM_FS_REQUEST_SIZE);
static_assert(offsetof(FILE_SEARCH_REQUEST, szImagePath) == 520);
static_assert(offsetof(FILE_SEARCH_REQUEST, dwRecordSize) == QM_FS_RECORD_SIZE_AT);

// The project's own result record, at the start of each record of the
// request's size (the rest zero).
struct FILE_SEARCH_RECORD {
    WCHAR szPath[MAX_PATH];  // 0, the file's path in the image, terminated
    UINT64 u64Size;          // 520, bytes
    UINT64 u64FileTime;      // 528, the last write time (100 ns since 1601, UTC)
};
static_assert(sizeof(FILE_SEARCH_RECORD) == 536);
#pragma pack(pop)
