/*
 * Converts task records between the back end's layout and the GUI's, in both directions. Texts go
 * through one bounded copy, while schedules and time stamps are copied as raw bytes. Towards the
 * GUI, flags are spread into separate fields and the state is reduced to the few values the GUI
 * shows. The way back is narrower: it starts from a zeroed record and restores neither the state
 * nor the fields derived from the schedule.
 */
#include "schedules/TaskRecordConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "Platform.h"
#include "StringUtil.h"
#include "frame/TaskConverters.h"

namespace {

template <class T>
BYTE* BytesOf(T& record) {
    return reinterpret_cast<BYTE*>(&record);
}
template <class T>
const BYTE* BytesOf(const T& record) {
    return reinterpret_cast<const BYTE*>(&record);
}

// A text field copied into another, cut and terminated within it; the rest
// of the destination is zero. Both fields are addressed as bytes: in the
// packed records some texts lie at odd offsets. No copy is made elsewhere:
// some of the texts are passwords.
void CopyText(BYTE* pDst, size_t cchDst, const BYTE* pSrc, size_t cchSrc) {
    // cchDst must be at least 1, or the subtraction wraps. A destination of 10 characters takes at
    // most 9 from a source of 20.
    const size_t cchMost = std::min(cchSrc, cchDst - 1);
    // A character ends the text only when both of its bytes are zero; U+0100 has a zero low byte
    // and is still copied.
    size_t n = 0;
    while (n < cchMost && (pSrc[2 * n] || pSrc[2 * n + 1])) ++n;
    // Clearing the whole field supplies the terminator, because n never exceeds cchDst - 1. It
    // also means that the two fields must not overlap.
    std::memset(pDst, 0, cchDst * sizeof(WCHAR));
    std::memcpy(pDst, pSrc, n * sizeof(WCHAR));
}

}  // namespace

// A pending cancel outranks the stored state. States without a case of their own, finished ones
// included, show as idle, so the outcome has to be read from the last result.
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

// The output must be initialised by the caller, because the upper bits of its flags are kept. With
// a null argument nothing is written.
void ConvertTaskRecord(const _QM_TASK_INFO_* pRecord, _UI_TASK_INFO* pOut, bool bCancelPending) {
    if (!pRecord || !pOut) return;
    const _QM_TASK_INFO_& q = *pRecord;
    _UI_TASK_INFO& u = *pOut;
    const DWORD dwTaskFlags = q.dwFlags;
    const DWORD dwScheduleFlags = q.schedule.dwFlags;
    // Only bits 0 and 1 are rebuilt: an old value of 0x13 becomes 0x10, then 0x11 if just the
    // packed flag is set.
    DWORD dwShown = u.dwFlags & ~DWORD{3};
    if (dwTaskFlags & QM_TASK_FLAG_PACKED) dwShown |= 1;
    if (dwTaskFlags & QM_TASK_FLAG_BIT31) dwShown |= 2;
    u.dwFlags = dwShown;
    u.dwFlag184 = (dwTaskFlags & QM_TASK_FLAG_SHOWN_184) ? 1 : 0;
    u.u64ImageSize = 0;
    u.dwBackupType = q.schedule.dwKind;
    u.dwDisabled = (dwScheduleFlags & QM_SCHEDULE_DISABLED) ? 1 : 0;
    BYTE* pUi = BytesOf(u);
    const BYTE* pIn = BytesOf(q);
    CopyText(pUi + offsetof(_UI_TASK_INFO, account.szUserName), QM_NET_USER_CHARS,
             pIn + offsetof(_QM_TASK_INFO_, imageLocation.szUserName), QM_NET_USER_CHARS);
    CopyText(pUi + offsetof(_UI_TASK_INFO, account.szPassword), QM_NET_PASSWORD_CHARS,
             pIn + offsetof(_QM_TASK_INFO_, imageLocation.szPassword), QM_NET_PASSWORD_CHARS);
    // The GUI's field is the shorter one, so a longer path loses its tail here and converting back
    // cannot restore it.
    CopyText(pUi + offsetof(_UI_TASK_INFO, szDestination), QM_UI_TASK_PATH_CHARS,
             pIn + offsetof(_QM_TASK_INFO_, imageLocation.szPath), QM_TASK_PATH_CHARS);
    u.taskId = q.taskId;
    CopyText(pUi + offsetof(_UI_TASK_INFO, szTaskName), QM_TASK_NAME_CHARS,
             pIn + offsetof(_QM_TASK_INFO_, szTaskName), QM_TASK_NAME_CHARS);
    std::memcpy(u.cTimeStamp, q.cTimeStamp, sizeof u.cTimeStamp);
    u.u64Value196 = q.u64Value980;
    u.dwLastResult = q.dwLastResult;
    u.cKindCode = q.cKindCode;
    u.dwCount = (dwScheduleFlags & QM_SCHEDULE_EXTRA_COUNT_MASK) >> QM_SCHEDULE_EXTRA_COUNT_SHIFT;
    // A raw copy, so both schedule members must share one layout. It has to precede the flag
    // change at the end, which it would otherwise overwrite.
    std::memcpy(&u.schedule, &q.schedule, sizeof u.schedule);
    u.dwState = GuiTaskState(q.dwState, bCancelPending);
    // Zeroed first, so the mode does not depend on stack contents; the decoder reads the record's
    // own schedule, not the GUI's copy.
    ScheduleExtra extra{};
    DecodeScheduleBits(&q.schedule, &extra);
    u.dwMode = extra.dwMode;
    CopyText(pUi + offsetof(_UI_TASK_INFO, szComment), QM_COMMENT_CHARS,
             pIn + offsetof(_QM_TASK_INFO_, szComment), QM_COMMENT_CHARS);
    // Written last: the GUI's copy of the schedule shows task flag bit 2.
    DWORD dwCopied = u.schedule.dwFlags & ~QM_SCHEDULE_TASK_BIT19;
    // The bit was cleared above, so the task flag alone decides it, whatever the record's schedule
    // held.
    if (dwTaskFlags & QM_TASK_FLAG_SCHEDULE_19) dwCopied |= QM_SCHEDULE_TASK_BIT19;
    u.schedule.dwFlags = dwCopied;
}

// Expects a valid pRecord, whose former contents are lost. Fields not assigned below stay zero,
// the state among them, so a task shown as running comes back with state 0.
void BuildScheduleTaskRecord(const _UI_TASK_INFO& task, _QM_TASK_INFO_* pRecord) {
    std::memset(pRecord, 0, sizeof *pRecord);
    _QM_TASK_INFO_& q = *pRecord;
    BYTE* pOut = BytesOf(q);
    const BYTE* pUi = BytesOf(task);
    q.taskId = task.taskId;
    CopyText(pOut + offsetof(_QM_TASK_INFO_, szTaskName), QM_TASK_NAME_CHARS,
             pUi + offsetof(_UI_TASK_INFO, szTaskName), QM_TASK_NAME_CHARS);
    const DWORD dwShown = task.dwFlags;
    // Built from nothing, so task flags other than these three are not carried back. Shown flags
    // of 3 with dwFlag184 at 0 give the packed flag and bit 31.
    DWORD dwFlags = 0;
    if (dwShown & 1) dwFlags |= QM_TASK_FLAG_PACKED;
    if (task.dwFlag184 & 1) dwFlags |= QM_TASK_FLAG_SHOWN_184;
    if (dwShown & 2) dwFlags |= QM_TASK_FLAG_BIT31;
    q.dwFlags = dwFlags;
    std::memcpy(q.cTimeStamp, task.cTimeStamp, sizeof q.cTimeStamp);
    // The schedule is the only source for what was derived from it: dwDisabled, dwCount,
    // dwBackupType and dwMode are not read here, so a change to one of them must also be made in
    // the schedule.
    std::memcpy(&q.schedule, &task.schedule, sizeof q.schedule);
    q.dwLastResult = task.dwLastResult;
    q.u64Value972 = task.u64Value196;
    // The GUI's path field is the shorter: the rest of the record's stays 0.
    CopyText(pOut + offsetof(_QM_TASK_INFO_, imageLocation.szPath), QM_UI_TASK_PATH_CHARS,
             pUi + offsetof(_UI_TASK_INFO, szDestination), QM_UI_TASK_PATH_CHARS);
    CopyText(pOut + offsetof(_QM_TASK_INFO_, imageLocation.szUserName), QM_NET_USER_CHARS,
             pUi + offsetof(_UI_TASK_INFO, account.szUserName), QM_NET_USER_CHARS);
    CopyText(pOut + offsetof(_QM_TASK_INFO_, imageLocation.szPassword), QM_NET_PASSWORD_CHARS,
             pUi + offsetof(_UI_TASK_INFO, account.szPassword), QM_NET_PASSWORD_CHARS);
    q.cKindCode = task.cKindCode;
    // Equal sizes still reserve the terminator: a comment filling its whole field loses its last
    // character.
    CopyText(pOut + offsetof(_QM_TASK_INFO_, szComment), QM_COMMENT_CHARS,
             pUi + offsetof(_UI_TASK_INFO, szComment), QM_COMMENT_CHARS);
}
