/*
 * Fills a caller's buffer with a new task id or a creation stamp; a null buffer is skipped.
 */
#include "frame/TaskStamp.h"

#include <cstring>

#include "Platform.h"

void CreateTaskGuid(GUID* pTaskId) {
    if (!pTaskId) return;
    std::memset(pTaskId, 0, sizeof *pTaskId);
    CoCreateGuid(pTaskId);
}

DWORD GetLocalTimeStamp(void* pStamp) {
    if (!pStamp) return 1;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    BYTE stamp[QM_TASK_STAMP_SIZE];
    // The year keeps the machine's byte order: 2024 (0x07E8) is stored as E8 07 on a little-endian
    // CPU.
    std::memcpy(stamp, &t.wYear, sizeof t.wYear);
    stamp[2] = static_cast<BYTE>(t.wMonth);
    stamp[3] = static_cast<BYTE>(t.wDay);
    stamp[4] = static_cast<BYTE>(t.wHour);
    stamp[5] = static_cast<BYTE>(t.wMinute);
    stamp[6] = static_cast<BYTE>(t.wSecond);
    stamp[7] = static_cast<BYTE>(t.wDayOfWeek);
    std::memcpy(pStamp, stamp, sizeof stamp);
    return 1;
}
