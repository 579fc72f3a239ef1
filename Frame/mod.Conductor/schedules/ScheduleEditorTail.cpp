/*
 * Holds the steps that schedule editors share once a task is loaded: renaming it, building the
 * request that moves its destination, stopping work and reading back the engine's record. Each
 * function fills a request or reply record and passes the command pack's answer on. The caller
 * owns the records and keeps the loaded task, whose leading bytes identify it to the back end.
 */
#include "schedules/ScheduleEditorTail.h"

#include <cstring>

#include "DiskBackupRecords.h"
#include "StringUtil.h"
#include "files/FileBackupSteps.h"

bool IsStorableTaskName(const WCHAR* pszName) {
    return pszName && WStrFits(pszName, QM_TASK_NAME_CHARS) && !TaskNameMovesImage(pszName);
}

DWORD RenameStoredTask(ICommandPack* pPack, const WCHAR* pszName, const std::u16string& heldName,
                       DWORD* pdwAnswer) {
    TaskNameCheckRequest request;
    WStrCopyField(request.szName, QM_TASK_NAME_CHARS, pszName);
    const DWORD dwAnswer = pPack->RenameTask(QM_VERSION_STAMP, &request, 0, 0);
    if (pdwAnswer) *pdwAnswer = dwAnswer;
    // Renaming "Docs" to "docs" can be answered as taken by the task itself, so this counts as
    // success. The caller still sees the raw answer through pdwAnswer.
    if (QMErrorNumber(dwAnswer) == QMERR_TASK_NAME_TAKEN && WStrICmp(heldName.c_str(), pszName) == 0)
        return 0;
    return dwAnswer;
}

DWORD BuildDestinationUpdate(const BYTE* pLoaded, size_t cbLoaded, const std::u16string& folder,
                             const std::u16string& name, const std::u16string& user,
                             const std::u16string& password, DestinationUpdateRequest* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    std::memset(pOut, 0, sizeof *pOut);
    if (!pLoaded || cbLoaded < offsetof(DestinationUpdateRequest, newLocation))
        return QM_ERROR(QMERR_INVALID);
    auto* w = reinterpret_cast<BYTE*>(pOut);
    // The copy stops at the reserved bytes, which keep the zeros set above.
    std::memcpy(w, pLoaded, offsetof(DestinationUpdateRequest, cReserved336));
    std::memcpy(w + offsetof(DestinationUpdateRequest, oldLocation),
                pLoaded + QM_TASK_IMAGE_PATH_OFFSET, sizeof(_UI_NET_PATH));
    WCHAR szPath[MAX_PATH] = {};
    BuildImageFilePath(folder.c_str(), name.c_str(), szPath);
    // An empty path means folder and name could not be joined within MAX_PATH.
    if (!szPath[0]) return QM_ERROR(QMERR_INVALID);
    WStrCopyField(pOut->newLocation.szPath, QM_NET_PATH_FIELD_CHARS, szPath);
    WStrCopyField(pOut->newLocation.szUserName, QM_NET_USER_CHARS, user.c_str());
    WStrCopyField(pOut->newLocation.szPassword, QM_NET_PASSWORD_CHARS, password.c_str());
    return 0;
}

DWORD StopEditorWork(ICommandPack* pPack, DWORD dwValue) {
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    return pPack->Stop(dwValue, QM_OPTYPE_SCHEDULE_EDITOR, nullptr, 0);
}

DWORD QueryEngineTaskRecord(ICommandPack* pPack, const void* pLoaded, _QM_TASK_INFO_* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    // Zeroed before the other checks, so a caller never reads stale data after an error.
    std::memset(pOut, 0, sizeof *pOut);
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pLoaded) return QM_ERROR(QMERR_INVALID);
    const CommandHeader header{QM_VERSION_STAMP, QM_TASK_INFO_SIZE};
    return pPack->GetTask(&header, pLoaded, pOut, 0);
}
