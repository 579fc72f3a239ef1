#include "schedules/TaskRecordConversion.h"

#include <cstring>

#include "StringUtil.h"
#include "frame/TaskConverters.h"

namespace {

// A text field copied into another, cut and terminated within it; the rest
// of the destination is zero.
template <size_t N, size_t M>
void CopyField(WCHAR (&dst)[N], const WCHAR (&src)[M]) {
    WCHAR copy[M];
    std::memcpy(copy, src, sizeof copy);  // the source is a packed field
    WCHAR out[N] = {};
    WStrCopyN(out, N, copy);
    std::memcpy(dst, out, sizeof out);
}

}  // namespace

DWORD GuiTaskState(DWORD dwTaskState, bool bCancelPending) {
    if (bCancelPending) return QM_UI_TASK_CANCELLING;
    switch (dwTaskState) {
        case QM_TASK_RUN_REFUSED:
            return QM_UI_TASK_REFUSED;
        case QM_TASK_RUNNING:
            return QM_UI_TASK_RUNNING;
        case QM_TASK_PENDING_CANCEL:
            return QM_UI_TASK_CANCELLING;
        default:
            return QM_UI_TASK_IDLE;
    }
}

void ConvertTaskRecord(const _QM_TASK_INFO_* pRecord, _UI_TASK_INFO* pOut, bool bCancelPending) {
    if (!pRecord || !pOut) return;
    const _QM_TASK_INFO_& q = *pRecord;
    _UI_TASK_INFO& u = *pOut;
    const DWORD dwTaskFlags = q.dwFlags;
    const DWORD dwScheduleFlags = q.schedule.dwFlags;
    DWORD dwShown = u.dwFlags & ~DWORD{3};
    if (dwTaskFlags & QM_TASK_FLAG_PACKED) dwShown |= 1;
    if (dwTaskFlags & QM_TASK_FLAG_BIT31) dwShown |= 2;
    u.dwFlags = dwShown;
    u.dwFlag184 = (dwTaskFlags & QM_TASK_FLAG_SHOWN_184) ? 1 : 0;
    u.u64ImageSize = 0;
    u.dwBackupType = q.schedule.dwKind;
    u.dwDisabled = (dwScheduleFlags & QM_SCHEDULE_DISABLED) ? 1 : 0;
    CopyField(u.account.szUserName, q.imageLocation.szUserName);
    CopyField(u.account.szPassword, q.imageLocation.szPassword);
    CopyField(u.szDestination, q.imageLocation.szPath);
    u.taskId = q.taskId;
    CopyField(u.szTaskName, q.szTaskName);
    std::memcpy(u.cTimeStamp, q.cTimeStamp, sizeof u.cTimeStamp);
    u.u64Value196 = q.u64Value980;
    u.dwLastResult = q.dwLastResult;
    u.cKindCode = q.cKindCode;
    u.dwCount = (dwScheduleFlags & QM_SCHEDULE_EXTRA_COUNT_MASK) >> QM_SCHEDULE_EXTRA_COUNT_SHIFT;
    std::memcpy(&u.schedule, &q.schedule, sizeof u.schedule);
    u.dwState = GuiTaskState(q.dwState, bCancelPending);
    ScheduleExtra extra{};
    DecodeScheduleBits(&q.schedule, &extra);
    u.dwMode = extra.dwMode;
    CopyField(u.szComment, q.szComment);
    // Written last: the GUI's copy of the schedule shows task flag bit 2.
    DWORD dwCopied = u.schedule.dwFlags & ~QM_SCHEDULE_TASK_BIT19;
    if (dwTaskFlags & QM_TASK_FLAG_SCHEDULE_19) dwCopied |= QM_SCHEDULE_TASK_BIT19;
    u.schedule.dwFlags = dwCopied;
}
