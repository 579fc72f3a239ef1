// What every schedule editor does the same way once its task is loaded:
// the rename of the stored task (command-pack slot 101), the destination
// move (slot 69), the stop of its work (slot 97) and the end of a save (the
// kind's save slot, the stored record read back through slot 103, the
// manager told through the editor's link). The disk editor uses them, and
// the editors of the other kinds call the same functions; each editor keeps
// its own checks before them (the error numbers differ between kinds).
//
// Plain functions: safe for concurrent use on separate records. No password
// they carry is logged; the requests that held one are wiped.
#pragma once

#include <algorithm>
#include <string>
#include <utility>

#include "ICommandPack.h"
#include "QMResult.h"
#include "ScheduleEditorRecords.h"
#include "TaskInfo.h"
#include "base/CUIImageImpl.h"
#include "frame/TaskConverters.h"
#include "schedules/ScheduleManagerLink.h"

// Whether a name can become a stored task's name and its image file's name:
// fewer than 80 characters and not one that moves the image
// (TaskNameMovesImage).
bool IsStorableTaskName(const WCHAR* pszName);

// Sends the 160-byte rename request (the name alone; it names no task) to
// command-pack slot 101. *pdwAnswer is the back end's answer; the result is
// that answer, but 0 where the back end reports the name taken (642) and the
// held name already is the new one, letter case aside. The caller checks
// its arguments first.
DWORD RenameStoredTask(ICommandPack* pPack, const WCHAR* pszName, const std::u16string& heldName,
                       DWORD* pdwAnswer);

// The destination-update request of a loaded task record (at least the
// image-location block, 6848 bytes): its id, name field, second text field
// and old location, and the new location folder\name.kri with the account.
// Error 581 when the record is too short or the new path does not fit 260
// characters; *pOut is zeroed first.
DWORD BuildDestinationUpdate(const BYTE* pLoaded, size_t cbLoaded, const std::u16string& folder,
                             const std::u16string& name, const std::u16string& user,
                             const std::u16string& password, DestinationUpdateRequest* pOut);

// The accounts of both locations sent (slot 25), the editor's own account
// handling (`deal`, given the request; its answer is not used), then
// command-pack slot 69; that answer. The request is wiped afterwards.
template <class Deal>
DWORD SendDestinationUpdate(ICommandPack* pPack, DestinationUpdateRequest& request, Deal&& deal) {
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    UpdateTaskNetworkAccounts(&request, pPack);
    deal(&request);
    const DWORD dwCode = pPack->UpdateTaskDestination(QM_VERSION_STAMP, &request, 0);
    SecureZeroMemory(&request, sizeof request);
    return dwCode;
}

// An editor's destination move (its UpdateDestination once its own checks
// passed): the update request of the loaded record and the held location
// and name, sent as SendDestinationUpdate sends it. The location's
// passwords are wiped.
template <class Deal>
DWORD MoveTaskDestination(ICommandPack* pPack, const BYTE* pLoaded, size_t cbLoaded,
                          ImageLocationTexts location, const std::u16string& name, Deal&& deal) {
    DestinationUpdateRequest request;
    const DWORD dwCode =
        BuildDestinationUpdate(pLoaded, cbLoaded, location.strImagePath, name,
                               location.strAccountUser, location.strAccountPassword, &request);
    std::fill(location.strAccountPassword.begin(), location.strAccountPassword.end(), u'\0');
    std::fill(location.strImagePassword.begin(), location.strImagePassword.end(), u'\0');
    if (dwCode) return dwCode;
    return SendDestinationUpdate(pPack, request, std::forward<Deal>(deal));
}

// Stops the editor's work: command-pack slot 97 (value, 20, no request, 0);
// 773 without a pack.
DWORD StopEditorWork(ICommandPack* pPack, DWORD dwValue);

// The back end's record of the task whose id begins pLoaded (slot 103,
// header {6000000, 4315}) into *pOut, zeroed first; its answer.
DWORD QueryEngineTaskRecord(ICommandPack* pPack, const void* pLoaded, _QM_TASK_INFO_* pOut);

// The end of every save once the kind's record is built and packed: `send`
// (the kind's save slot) is called; then the stored record is read back and
// handed with the saved record (its id first) to the manager's slot 51
// through the link. An error number from any step ends the save with that
// result; else the manager's answer. 678 once the manager is gone.
template <class Send>
DWORD FinishTaskSave(ICommandPack* pPack, CScheduleManagerLink* pLink, const void* pSaved,
                     const void* pLoaded, Send&& send) {
    if (!pPack || !pLink) return QM_ERROR(QMERR_MANAGER_GONE);
    const DWORD dwSent = send();
    if (QMErrorNumber(dwSent) != 0) return dwSent;
    _QM_TASK_INFO_ engine;
    const DWORD dwRead = QueryEngineTaskRecord(pPack, pLoaded, &engine);
    if (QMErrorNumber(dwRead) != 0) return dwRead;
    const DWORD dwCode = pLink->SetTaskRecord(pSaved, &engine);
    SecureZeroMemory(&engine, sizeof engine);
    return dwCode;
}
