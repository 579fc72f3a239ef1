/*
 * Builds the task summary by copying byte ranges from the request into the record, driven by a
 * table of offsets, and then merges the values that need more than a plain copy. A null pointer
 * ends the call without any sign to the caller.
 */
#include "base/BackupTaskSummary.h"

#include <cstring>

#include "DiskBackupRecords.h"
#include "TaskInfo.h"

namespace {

// One field the summary copies: {record offset, request offset, bytes}.
struct SummaryField {
    size_t recordAt;
    size_t requestAt;
    size_t cb;
};
// The stamp's row also carries the schedule block, and the last row two single bytes, so those
// neighbours must stay adjacent in both structures.
constexpr SummaryField kFields[] = {
    {offsetof(_QM_TASK_INFO_, taskId), offsetof(DiskBackupRequest, taskId), sizeof(GUID)},
    {offsetof(_QM_TASK_INFO_, szTaskName), offsetof(DiskBackupRequest, szTaskName),
     sizeof(DiskBackupRequest::szTaskName)},
    {offsetof(_QM_TASK_INFO_, cTimeStamp), offsetof(DiskBackupRequest, cTimeStamp),
     sizeof(DiskBackupRequest::cTimeStamp) + sizeof(ScheduleBlock)},
    {offsetof(_QM_TASK_INFO_, imageLocation), offsetof(DiskBackupRequest, imageLocation),
     sizeof(_UI_NET_PATH)},
    {offsetof(_QM_TASK_INFO_, cKindCode), offsetof(DiskBackupRequest, cKindCode), 2},
};
constexpr DWORD kRecordFlagHigh = 1u << 31;

}  // namespace

void FillBackupTaskSummary(const void* pRequest, void* pRecord, DWORD dwSize) {
    if (!pRequest || !pRecord) return;
    auto* pOut = static_cast<BYTE*>(pRecord);
    const auto* pIn = static_cast<const BYTE*>(pRequest);
    for (const SummaryField& f : kFields) std::memcpy(pOut + f.recordAt, pIn + f.requestAt, f.cb);
    DWORD dwTaskFlags, dwFlags;
    std::memcpy(&dwTaskFlags, pIn + offsetof(DiskBackupRequest, dwTaskFlags), sizeof dwTaskFlags);
    // The record's own flags are read first, so the caller must have initialised them.
    std::memcpy(&dwFlags, pOut + offsetof(_QM_TASK_INFO_, dwFlags), sizeof dwFlags);
    // Both summary bits are cleared before being set again, so stale ones vanish: record flags 5
    // with only SUMMARY3 in the request become 0x80000004.
    dwFlags = (dwFlags & ~(DBR_TASK_FLAG_SUMMARY0 | kRecordFlagHigh)) |
              (dwTaskFlags & DBR_TASK_FLAG_SUMMARY0) |
              ((dwTaskFlags & DBR_TASK_FLAG_SUMMARY3) ? kRecordFlagHigh : 0);
    std::memcpy(pOut + offsetof(_QM_TASK_INFO_, dwFlags), &dwFlags, sizeof dwFlags);
    std::memcpy(pOut + offsetof(_QM_TASK_INFO_, dwContainerSize), &dwSize, sizeof dwSize);
    pOut[offsetof(_QM_TASK_INFO_, cCategory)] = 0;
}
