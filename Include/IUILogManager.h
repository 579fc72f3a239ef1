// IUILogManager: the feature object of object-type id 16, the log and task
// history page. It pages through the back end's log records for a selector,
// turns each 2344-byte back-end record into a 2336-byte GUI record, keeps the
// records of the last full load grouped by task (slot 36) and gives from
// that cache one summary per task and the records of one task in a date
// range. It deletes records, forwards two small requests, prepares and runs
// a log export into a folder that may lie on a network share, and writes a
// share's saved account into the network token. Every slot runs at once on
// the caller's thread; one GUI thread drives an object at a time.
#pragma once

#include <cstddef>

#include "IUICommon.h"

constexpr size_t QM_LOG_NAME_CHARS = 80;
constexpr size_t QM_LOG_TEXT_CHARS = 1023;
constexpr size_t QM_LOG_SELECTOR_TEXT_CHARS = 80;
constexpr size_t QM_LOG_FOLDER_CHARS = 272;
constexpr size_t QM_LOG_USER_CHARS = 32;
constexpr size_t QM_LOG_PASSWORD_CHARS = 260;
constexpr DWORD QM_LOG_PAGE_END = 0x108;  // back-end error number: the last page
// The most records one full load gathers; a back end that sends more is
// taken to never end its pages.
constexpr size_t QM_LOG_MAX_LOADED_RECORDS = 100000;

#pragma pack(push, 1)
// An 8-byte local-time stamp; all zero means none.
struct _UI_LOG_STAMP {
    WORD wYear;
    BYTE cMonth;
    BYTE cDay;
    BYTE cHour;
    BYTE cMinute;
    BYTE cSecond;
    BYTE cWeekday;
};

// What a query selects, filled by the GUI. Kind 0 no selection data, 1 one
// task, 2 a date range, 3 the two values of kind 2 and a text; other kinds
// are refused.
struct _UI_LOG_SELECTOR {
    DWORD dwKind;
    // Kind 1: the task id. Kinds 2 and 3: the from-stamp at 0, the to-stamp at 8.
    BYTE cValues[16];
    WCHAR szText[QM_LOG_SELECTOR_TEXT_CHARS];  // kind 3
};

// The request of command-pack slots 138 and 139.
struct _QM_LOG_QUERY_REQUEST {
    DWORD dwCapacity;
    _UI_LOG_SELECTOR selector;
};

// One log record as the back end delivers it.
struct _QM_LOG_RECORD {
    DWORD dwState;                        // 0
    DWORD dwValue4;                       // 4
    DWORD dwResult;                       // 8: result code of the logged run
    DWORD dwValue12;                      // 12
    DWORD dwOperation;                    // 16: decides the category
    _UI_LOG_STAMP stamp;                  // 20
    BYTE cValue28[68];                    // 28
    BYTE taskId[16];                      // 96: the grouping key
    WCHAR szName[QM_LOG_NAME_CHARS];      // 112
    WCHAR szText[QM_LOG_TEXT_CHARS];      // 272
    BYTE cFlag;                           // 2318
    BYTE cReserved;                       // 2319
    BYTE recordId[16];                    // 2320
    BYTE cTail[8];                        // 2336: not read
};

// One log record as the GUI reads it.
struct _UI_LOG_RECORD {
    DWORD dwState;                    // 0
    DWORD dwValue4;                   // 4
    DWORD dwResult;                   // 8
    DWORD dwValue12;                  // 12
    DWORD dwOperation;                // 16
    _UI_LOG_STAMP stamp;              // 20
    BYTE cValue28[68];                // 28
    BYTE taskId[16];                  // 96
    BYTE recordId[16];                // 112
    WCHAR szName[QM_LOG_NAME_CHARS];  // 128
    WCHAR szText[QM_LOG_TEXT_CHARS];  // 288
    BYTE cFlag;                       // 2334
    BYTE cReserved;                   // 2335
};

// One task of the cache, written by slot 38.
struct _UI_LOG_SUMMARY {
    WCHAR szName[QM_LOG_NAME_CHARS];  // 0
    BYTE taskId[16];                  // 160
    _UI_LOG_STAMP newest;             // 176
    _UI_LOG_STAMP oldest;             // 184: oldest non-zero stamp
    DWORD dwState;                    // 192: of the newest record
    DWORD dwCategory;                 // 196
    DWORD dwResult;                   // 200: of the newest record
};

// The export request of command-pack slot 137; bytes not named stay zero.
struct _QM_LOG_EXPORT {
    BYTE cZero[5720];
    DWORD dwMode;                                // 5720
    BYTE cZero2[4];                              // 5724
    WORD wContext3548;                           // 5728
    WORD wContext3550;                           // 5730
    WCHAR szFolder[QM_LOG_FOLDER_CHARS];         // 5732
    WCHAR szUserName[QM_LOG_USER_CHARS];         // 6276
    WCHAR szPassword[QM_LOG_PASSWORD_CHARS];     // 6340
};
#pragma pack(pop)

// The delete request of command-pack slot 140: u32 count, then count record
// ids of 16 bytes.
constexpr size_t QM_LOG_ID_SIZE = 16;

static_assert(sizeof(_UI_LOG_STAMP) == 8);
static_assert(sizeof(_UI_LOG_SELECTOR) == 180);
static_assert(offsetof(_UI_LOG_SELECTOR, cValues) == 4);
static_assert(offsetof(_UI_LOG_SELECTOR, szText) == 20);
static_assert(sizeof(_QM_LOG_QUERY_REQUEST) == 184);
static_assert(sizeof(_QM_LOG_RECORD) == 2344);
static_assert(offsetof(_QM_LOG_RECORD, taskId) == 96);
static_assert(offsetof(_QM_LOG_RECORD, szName) == 112);
static_assert(offsetof(_QM_LOG_RECORD, szText) == 272);
static_assert(offsetof(_QM_LOG_RECORD, cFlag) == 2318);
static_assert(offsetof(_QM_LOG_RECORD, recordId) == 2320);
static_assert(sizeof(_UI_LOG_RECORD) == 2336);
static_assert(offsetof(_UI_LOG_RECORD, recordId) == 112);
static_assert(offsetof(_UI_LOG_RECORD, szName) == 128);
static_assert(offsetof(_UI_LOG_RECORD, szText) == 288);
static_assert(offsetof(_UI_LOG_RECORD, cFlag) == 2334);
static_assert(sizeof(_UI_LOG_SUMMARY) == 204);
static_assert(offsetof(_UI_LOG_SUMMARY, taskId) == 160);
static_assert(offsetof(_UI_LOG_SUMMARY, newest) == 176);
static_assert(offsetof(_UI_LOG_SUMMARY, oldest) == 184);
static_assert(offsetof(_UI_LOG_SUMMARY, dwState) == 192);
static_assert(offsetof(_UI_LOG_SUMMARY, dwCategory) == 196);
static_assert(offsetof(_UI_LOG_SUMMARY, dwResult) == 200);
static_assert(sizeof(_QM_LOG_EXPORT) == 6860);
static_assert(offsetof(_QM_LOG_EXPORT, dwMode) == 5720);
static_assert(offsetof(_QM_LOG_EXPORT, wContext3548) == 5728);
static_assert(offsetof(_QM_LOG_EXPORT, wContext3550) == 5730);
static_assert(offsetof(_QM_LOG_EXPORT, szFolder) == 5732);
static_assert(offsetof(_QM_LOG_EXPORT, szUserName) == 6276);
static_assert(offsetof(_QM_LOG_EXPORT, szPassword) == 6340);

class QM_API IUILogManager : public IUICommon {
public:
    static constexpr DWORD kTypeId = 16;

    // slot 29: opens a query and reads its first page (capacity in, count out).
    virtual DWORD QueryFirstLogs(_UI_LOG_RECORD* pOut, DWORD* pCount,
                                 const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp) = 0;
    // slot 30: the next page of the open query.
    virtual DWORD QueryNextLogs(_UI_LOG_RECORD* pOut, DWORD* pCount,
                                const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp) = 0;
    virtual DWORD CloseLogQuery(const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp) = 0;  // slot 31
    virtual DWORD ForwardSlot135(DWORD dwStamp) = 0;                                    // slot 32
    virtual DWORD QueryValue136(DWORD* pOut, DWORD dwStamp) = 0;                        // slot 33
    // slot 34: builds the export request and connects the folder's share.
    virtual DWORD SetExportTarget(const WCHAR* pFolder, DWORD dwMode, const WCHAR* pUser,
                                  const WCHAR* pPassword) = 0;
    // slot 35: a first page of at most 100 records; the query is closed again.
    virtual DWORD ReadLogs(_UI_LOG_RECORD* pOut, DWORD* pCount, const _UI_LOG_SELECTOR* pSelector,
                           DWORD dwStamp) = 0;
    // slot 36: reads every page and rebuilds the cache of records by task.
    virtual DWORD LoadLogGroups(DWORD* pRecordCount, DWORD* pTaskCount,
                                const _UI_LOG_SELECTOR* pSelector) = 0;
    // slot 37: the cached records of one task within a date range.
    virtual DWORD GetGroupLogs(const BYTE* pTaskId, const _UI_LOG_SELECTOR* pFilter,
                               DWORD* pCount, _UI_LOG_RECORD* pOut) = 0;
    // slot 38: one summary per cached task, newest first.
    virtual DWORD GetGroupSummaries(DWORD* pCount, _UI_LOG_SUMMARY* pOut) = 0;
    // slot 39: deletes those records in the back end and in the cache.
    virtual DWORD DeleteLogs(const _UI_LOG_RECORD* pRecords, DWORD dwCount, DWORD dwStamp) = 0;
    // slot 40: writes the saved account of the path's share into the network token.
    virtual DWORD WriteShareToken(const WCHAR* pPath, BYTE cTokenFlag) = 0;
};
