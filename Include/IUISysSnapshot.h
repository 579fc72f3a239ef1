// IUISysSnapshot: the feature object of object-type id 13, the system
// snapshot page. It lists the snapshots the back end keeps, creates one with
// a name and a comment, and starts three further snapshot operations, each
// with one value of the GUI's. A slot 30, 32, 33 or 34 chooses what Execute
// (IUICommon slot 7) sends; the operation then runs in the back end as
// operation type 13, followed with slot 15 and stopped with slot 9. Every
// snapshot slot runs at once on the caller's thread; one GUI thread drives
// an object at a time.
#pragma once

#include <cstddef>

#include "IUICommon.h"

constexpr size_t QM_SNAPSHOT_NAME_CHARS = 64;
constexpr size_t QM_SNAPSHOT_COMMENT_CHARS = 256;
// Entries of the slot-142 reply the library reads, and its size.
constexpr size_t QM_SNAPSHOT_VALUE_ENTRIES = 32;
constexpr size_t QM_SNAPSHOT_VALUE_ENTRY_SIZE = 552;
constexpr size_t QM_SNAPSHOT_VALUE_REPLY_SIZE =
    4 + QM_SNAPSHOT_VALUE_ENTRIES * QM_SNAPSHOT_VALUE_ENTRY_SIZE;
// Bytes before the fields of an Execute request, always zero.
constexpr size_t QM_SNAPSHOT_REQUEST_PREFIX = 5720;

#pragma pack(push, 1)
// One snapshot, as the lists of slots 29 and 35 carry it. The numbers are
// the back end's.
struct SnapshotEntry {
    DWORD dwValue0;                              // 0
    DWORD dwValue4;                              // 4
    DWORD dwValue8;                              // 8
    UINT64 u64Value12;                           // 12
    WCHAR szName[QM_SNAPSHOT_NAME_CHARS];        // 20, terminated
    WCHAR szComment[QM_SNAPSHOT_COMMENT_CHARS];  // 148, terminated
};

// The Execute requests, one per mode (command-pack slots 152, 150, 151, 147).
struct _SNAPSHOT_MODE0_REQUEST {
    BYTE cZero[QM_SNAPSHOT_REQUEST_PREFIX];
    WORD wValue;   // 5720
    DWORD dwKind;  // 5722: always 48
    DWORD dwAll;   // 5726: always 0xFFFFFFFF
    BYTE cTail[32];
};
struct _SNAPSHOT_CREATE_REQUEST {
    BYTE cZero[QM_SNAPSHOT_REQUEST_PREFIX];
    WCHAR szName[QM_SNAPSHOT_NAME_CHARS];        // 5720
    WCHAR szComment[QM_SNAPSHOT_COMMENT_CHARS];  // 5848
};
struct _SNAPSHOT_MODE2_REQUEST {
    BYTE cZero[QM_SNAPSHOT_REQUEST_PREFIX];
    DWORD dwValue;  // 5720
    BYTE cTail[32];
};
struct _SNAPSHOT_MODE3_REQUEST {
    BYTE cZero[QM_SNAPSHOT_REQUEST_PREFIX];
    DWORD dwValue;  // 5720
};
#pragma pack(pop)
static_assert(sizeof(SnapshotEntry) == 660);
static_assert(offsetof(SnapshotEntry, u64Value12) == 12);
static_assert(offsetof(SnapshotEntry, szName) == 20);
static_assert(offsetof(SnapshotEntry, szComment) == 148);
static_assert(sizeof(_SNAPSHOT_MODE0_REQUEST) == 5762);
static_assert(offsetof(_SNAPSHOT_MODE0_REQUEST, wValue) == 5720);
static_assert(offsetof(_SNAPSHOT_MODE0_REQUEST, dwKind) == 5722);
static_assert(offsetof(_SNAPSHOT_MODE0_REQUEST, dwAll) == 5726);
static_assert(sizeof(_SNAPSHOT_CREATE_REQUEST) == 6360);
static_assert(offsetof(_SNAPSHOT_CREATE_REQUEST, szName) == 5720);
static_assert(offsetof(_SNAPSHOT_CREATE_REQUEST, szComment) == 5848);
static_assert(sizeof(_SNAPSHOT_MODE2_REQUEST) == 5756);
static_assert(offsetof(_SNAPSHOT_MODE2_REQUEST, dwValue) == 5720);
static_assert(sizeof(_SNAPSHOT_MODE3_REQUEST) == 5724);
static_assert(offsetof(_SNAPSHOT_MODE3_REQUEST, dwValue) == 5720);
static_assert(QM_SNAPSHOT_VALUE_REPLY_SIZE == 17668);

class QM_API IUISysSnapshot : public IUICommon {
public:
    static constexpr DWORD kTypeId = 13;

    // slot 29: with no array or one of fewer than the back end's number of
    // entries, that number into *pCount and error 588; else the entries and
    // their number. Error 581 for a null count, 626 when the reply buffer
    // cannot be had; a failure of the back end comes back as it came.
    virtual DWORD GetSnapshotList(SnapshotEntry* pEntries, DWORD* pCount) = 0;
    virtual DWORD SelectSnapshotMode0(WORD wValue) = 0;  // slot 30: mode 0
    // slot 31: the third argument to back-end slot 143; the others are unread.
    virtual DWORD ForwardSlot143(void* pArg1, void* pArg2, void* pArg3) = 0;
    // slot 32: mode 1 (create) with a name of 1 to 63 characters and a
    // comment of at most 255 (null keeps the one stored); error 581, nothing
    // changed, for anything else.
    virtual DWORD SetCreateSnapshotInfo(const WCHAR* pName, const WCHAR* pComment) = 0;
    virtual DWORD SelectSnapshotMode3(DWORD dwValue) = 0;  // slot 33: mode 3
    virtual DWORD SelectSnapshotMode2(DWORD dwValue) = 0;  // slot 34: mode 2
    // slot 35: the GUI's count entries to back-end slot 148. Error 581 for
    // null entries with a count, a count whose list would pass 4 GB, or an
    // entry whose name or comment has no terminator in its field.
    virtual DWORD ListSnapshots(const SnapshotEntry* pEntries, DWORD dwCount) = 0;
    virtual DWORD ForwardSlot149(void* pRecord) = 0;  // slot 36: error 581 for null
    virtual DWORD ForwardSlot153(void* pRecord) = 0;  // slot 37: error 581 for null
    // slot 38: the sum of the first u64 of the entries the back end's
    // slot 142 names (its first 32 at most). Error 581 for a null out.
    virtual DWORD SumSnapshotValues(UINT64* pSum) = 0;
    virtual DWORD ForwardSlot154(void* pRecord) = 0;                          // slot 39
    virtual DWORD ForwardSlot155(void* pArg1, void* pArg2, void* pArg3) = 0;  // slot 40
    virtual DWORD ForwardSlot156(void* pArg1, void* pArg2, void* pArg3) = 0;  // slot 41
};
