/*
 * Makes and starts the object that turns a backup into virtual-disk files, from either of two
 * sources. One function builds a fresh task record from a GUID, a path and a password; the other
 * takes a stored task's record as it is. Both end in StartObject, which hands the object out only
 * when its steps have succeeded. Bad input is refused before the object is made, so those returns
 * have nothing to release.
 */
#include "schedules/ConvertCreation.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "QMResult.h"
#include "StringUtil.h"
#include "clone/ConvertFileToVirtualDiskFile.h"

namespace {

// Each code joins a place number to an error number: 0x468 with the bad-argument number gives
// 0x46817009. The same error from the two functions therefore stays distinguishable.
constexpr DWORD kPathRefused = QMMakeResult(0x468, QMERR_BAD_ARGUMENT);
constexpr DWORD kPathNotMade = QMMakeResult(0x473, QMERR_OBJECT_NOT_MADE);
constexpr DWORD kTaskBadArgument = QMMakeResult(0x3E6, QMERR_BAD_ARGUMENT);
constexpr DWORD kTaskNotCached = QMMakeResult(0x3ED, QMERR_TASK_NOT_FOUND);
constexpr DWORD kTaskNotConvertible = QMMakeResult(0x3F5, QMERR_TASK_NOT_CONVERTIBLE);
constexpr DWORD kTaskNotMade = QMMakeResult(0x3FE, QMERR_OBJECT_NOT_MADE);

// The steps after construction: callback, Init without context, the record.
DWORD StartObject(CConvertFileToVirtualDiskFile* pObject, ICommandPack* pPack,
                  PFN_UI_CALLBACK pfnCallback, const _QM_TASK_INFO_& record,
                  IConvertFileToVirtualDiskFile** ppOut) {
    pObject->SetCallBack(pfnCallback);
    DWORD dwCode = pObject->Init(pPack, nullptr);
    if (QMSucceeded(dwCode)) dwCode = pObject->SetConvertRequest(&record);
    if (!QMSucceeded(dwCode)) {
        // The caller's *ppOut is still null at this point, since both callers clear it before they
        // make the object.
        pObject->Release();
        return dwCode;
    }
    *ppOut = pObject;
    return 0;
}

bool IsConvertibleTaskType(DWORD dwType) {
    return dwType == 4 || dwType == 5 || dwType == 6 || dwType == 9;
}

}  // namespace

DWORD CreateConvertToVirtualDisk(ICommandPack* pPack, PFN_UI_CALLBACK pfnCallback,
                                 const GUID* pImageGuid, const WCHAR* pszImagePath,
                                 const WCHAR* pszPassword, IConvertFileToVirtualDiskFile** ppOut) {
    // A null argument is refused before *ppOut is touched; the later failures leave it null.
    if (!pImageGuid || !pszImagePath || !ppOut || !pPack) return kPathRefused;
    *ppOut = nullptr;
    // A longer path or password would reach the record cut.
    if (!WStrFits(pszImagePath, QM_NET_PATH_FIELD_CHARS) ||
        !WStrFits(pszPassword, QM_IMAGE_PASSWORD_CHARS))
        return kPathRefused;
    auto* pObject = new (std::nothrow) CConvertFileToVirtualDiskFile;
    if (!pObject) return kPathNotMade;
    auto record = std::make_unique<_QM_TASK_INFO_>();
    // The texts below are copied without their terminators, so this zero fill is what ends them.
    // It also leaves the fields not set here at 0.
    std::memset(record.get(), 0, sizeof *record);
    record->taskId = *pImageGuid;
    std::memcpy(record->imageLocation.szPath, pszImagePath,
                WStrLen(pszImagePath) * sizeof(WCHAR));
    if (pszPassword)
        std::memcpy(reinterpret_cast<BYTE*>(record.get()) +
                        offsetof(_QM_TASK_INFO_, szImagePassword),
                    pszPassword, WStrLen(pszPassword) * sizeof(WCHAR));
    const DWORD dwCode = StartObject(pObject, pPack, pfnCallback, *record, ppOut);
    std::memset(record.get(), 0, sizeof *record);
    return dwCode;
}

DWORD CreateConvertToVirtualDiskForTask(ICommandPack* pPack, PFN_UI_CALLBACK pfnCallback,
                                        const GUID* pTaskId, const _QM_TASK_INFO_* pTask,
                                        IConvertFileToVirtualDiskFile** ppOut) {
    if (!pTaskId || !ppOut || !pPack) return kTaskBadArgument;
    *ppOut = nullptr;
    if (!pTask) return kTaskNotCached;
    if (!IsConvertibleTaskType(pTask->schedule.dwKind)) return kTaskNotConvertible;
    auto* pObject = new (std::nothrow) CConvertFileToVirtualDiskFile;
    if (!pObject) return kTaskNotMade;
    return StartObject(pObject, pPack, pfnCallback, *pTask, ppOut);
}
