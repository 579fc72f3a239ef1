/*
 * Takes a new task's defaults out of the raw context by byte offset, then reports where an edited
 * option record departs from them. Filling and comparing are separate steps: the caller keeps a
 * filled record as the defaults and passes it beside the current one. The destination check
 * request is built independently of both.
 */
#include "base/BackupOption.h"

#include <cstring>

#include "Platform.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "schedules/ScheduleUtil.h"

namespace {

// Copies the bytes instead of casting the pointer, so the offset need not be aligned for T. The
// caller vouches that sizeof(T) bytes lie behind it.
template <class T>
T ValueAt(const BYTE* pContext, size_t at) {
    T v;
    std::memcpy(&v, pContext + at, sizeof v);
    return v;
}

// A text field of N characters at byte `at` of the context into a field of
// the same width.
template <size_t N>
void CopyContextText(WCHAR (&field)[N], const BYTE* pContext, size_t at) {
    WCHAR text[N];
    std::memcpy(text, pContext + at, sizeof text);
    WStrCopyField(field, N, text);
}

// Texts compared unit by unit up to the terminator, within their fields.
template <size_t N>
bool SameText(const WCHAR (&a)[N], const WCHAR (&b)[N]) {
    // Equal lengths come first, so the comparison stays inside both texts and leftovers behind a
    // terminator don't count as a difference.
    const size_t n = WideLengthBounded(a, N);
    return n == WideLengthBounded(b, N) && std::memcmp(a, b, n * sizeof(WCHAR)) == 0;
}

// An entry is three DWORDs: changed mark, current value, default value. Equal values write
// nothing, so the caller must clear the array beforehand for a zero mark to mean unchanged.
void NoteChange(DWORD* pChanges, size_t at, DWORD dwCurrent, DWORD dwDefault) {
    if (dwCurrent == dwDefault) return;
    pChanges[at] = 1;
    pChanges[at + 1] = dwCurrent;
    pChanges[at + 2] = dwDefault;
}

}  // namespace

void FillDefaultBackupOption(_UI_BACKUP_OPTION& o, const BYTE* pContext) {
    const BYTE cValueB = pContext[QM_CTX_VALUE_B];
    o.dwValueB = cValueB;
    // A zero byte leaves this flag as the record had it, whereas flag 3 below is set or cleared to
    // match the context.
    if (cValueB) o.cFlags |= QM_OPTION_VALUE_B_PRESENT;
    o.dwValueD = ValueAt<DWORD>(pContext, QM_CTX_VALUE_D);
    o.dwMaxFileSize = ValueAt<DWORD>(pContext, QM_CTX_MAX_FILE_SIZE);
    o.dwValueA = ValueAt<DWORD>(pContext, QM_CTX_VALUE_A);
    constexpr DWORD kContextFlag3 = 1u << 5;
    if (ValueAt<DWORD>(pContext, QM_CTX_OPTION_FLAGS) & kContextFlag3)
        o.cFlags |= QM_OPTION_FLAG3;
    else
        o.cFlags &= static_cast<BYTE>(~QM_OPTION_FLAG3);
    o.cFlags |= QM_OPTION_DEFAULTS_READ;

    CopyContextText(o.szTaskText, pContext, QM_CTX_TASK_TEXT);
    o.dwGroupValue = ValueAt<DWORD>(pContext, QM_CTX_GROUP_VALUE);
    // The context holds these two as 16-bit values; reading them as DWORD would pull in the
    // neighbouring bytes.
    o.dwGroupValue16A = ValueAt<WORD>(pContext, QM_CTX_GROUP_VALUE16A);
    o.dwGroupValue16B = ValueAt<WORD>(pContext, QM_CTX_GROUP_VALUE16B);
    CopyContextText(o.szGroupPath, pContext, QM_CTX_GROUP_PATH);
    CopyContextText(o.szGroupUser, pContext, QM_CTX_GROUP_USER);
    CopyContextText(o.szGroupPassword, pContext, QM_CTX_GROUP_PASSWORD);
    const DWORD dwGroupFlags = ValueAt<DWORD>(pContext, QM_CTX_GROUP_FLAGS);
    o.dwGroupFlag = dwGroupFlags & 1u;
    // Bit 1 is inverted: group flags 1 give flag 1 and mode 1, flags 3 give flag 1 and mode 0.
    o.dwGroupMode = (dwGroupFlags & 2u) ? 0 : 1;

    BACKUP_LOCATION_RECORD location;
    std::memcpy(&location, pContext + QM_CTX_DEFAULT_LOCATION, sizeof location);
    LocationRecordToBackupOption(&o, &location);
}

void CompareBackupOptions(const _UI_BACKUP_OPTION& current, const _UI_BACKUP_OPTION& defaults,
                          DWORD* pChanges) {
    NoteChange(pChanges, QM_CHANGE_VALUE_B, current.dwValueB, defaults.dwValueB);
    NoteChange(pChanges, QM_CHANGE_VALUE_C, current.dwValueC, defaults.dwValueC);
    NoteChange(pChanges, QM_CHANGE_MAX_FILE_SIZE, current.dwMaxFileSize, defaults.dwMaxFileSize);
    NoteChange(pChanges, QM_CHANGE_VALUE_A, current.dwValueA, defaults.dwValueA);

    constexpr DWORD kBit0 = 1u, kBit1 = 2u;
    const DWORD dwFlags = current.dwLocationFlags;
    // The XOR keeps only differences in the two low bits. Current 2 against default 1 marks both
    // entries; current 0 against default 1 marks the location as changed but not as set.
    if ((dwFlags ^ defaults.dwLocationFlags) & (kBit0 | kBit1)) {
        pChanges[QM_CHANGE_LOCATION] = 1;
        // Set when the current flags have bit 1, or bit 0 without it.
        if (dwFlags & (kBit0 | kBit1)) pChanges[QM_CHANGE_LOCATION_SET] = 1;
    }

    // Only the first element of each command array is compared, and a difference leaves a mark
    // without the texts.
    if (!SameText(current.szCommandsFirst[0], defaults.szCommandsFirst[0]) ||
        !SameText(current.szCommandsLast[0], defaults.szCommandsLast[0]))
        pChanges[QM_CHANGE_COMMANDS] = 1;

    NoteChange(pChanges, QM_CHANGE_VALUE_D, current.dwValueD, defaults.dwValueD);
}

DWORD BuildDestinationCheck(const WCHAR* pszDestination, const WCHAR* pszTaskName,
                            _QM_DESTINATION_CHECK* pRequest) {
    if (!pszDestination || !pszTaskName || !pRequest) return QM_ERROR(QMERR_INVALID);
    if (WideLengthBounded(pszDestination, MAX_PATH) >= MAX_PATH ||
        WideLengthBounded(pszTaskName, QM_CHECK_TASK_NAME_CHARS) >= QM_CHECK_TASK_NAME_CHARS)
        return QM_ERROR(QMERR_INVALID);
    // Cleared only after the checks, so a refused call leaves the caller's request untouched.
    std::memset(pRequest, 0, sizeof *pRequest);
    WStrCopyField(pRequest->szDestination, MAX_PATH, pszDestination);
    WStrCopyField(pRequest->szTaskName, QM_CHECK_TASK_NAME_CHARS, pszTaskName);
    return 0;
}
