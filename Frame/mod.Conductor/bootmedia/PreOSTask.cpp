// The root object's slot 15: a restore, clone or snapshot task that the
// running system left for the pre-OS environment is fetched from the
// data-swap engine, checked (a restore's image letter corrected, its
// destination disk and image found), handed to the back end, and followed
// by a feature object given to the GUI. Runs on the caller's thread; every
// engine object, disk agent and buffer lives for the one call.
#include <cstring>
#include <memory>
#include <new>

#include "IPreOSEngines.h"
#include "IUIClone.h"
#include "IUIDiskManager.h"
#include "IUIDiskRestore.h"
#include "IUISysSnapshot.h"
#include "Platform.h"
#include "SecureMemory.h"
#include "bootmedia/PreOSTaskData.h"
#include "disk/ImageDisk.h"
#include "disk/VirtualDiskAgent.h"
#include "frame/Conductor.h"
#include "frame/EngineLoader.h"

namespace {

// Passed as the version argument of the disk queries, the image load and the start calls below.
constexpr DWORD kVersionStamp = 6000000;

// Releases an engine or feature object at the end of the scope.
struct ReleaseObject {
    template <class T>
    void operator()(T* p) const {
        if (p) p->Release();
    }
};
// Owns one engine or feature object and gives it back through Release at scope end, on early
// returns as well.
template <class T>
using Held = std::unique_ptr<T, ReleaseObject>;

// The pending data, zeroed before it is freed: a restore carries its image
// password.
struct WipedBuffer {
    // A failed allocation leaves pData null instead of throwing, so the user must test it before
    // the first use.
    explicit WipedBuffer(DWORD cb) : pData(new (std::nothrow) BYTE[cb]), cbData(cb) {}
    ~WipedBuffer() {
        // A plain memset just before delete[] could be dropped as a dead store; SecureZeroMemory
        // is not.
        SecureZeroMemory(pData, cbData);
        delete[] pData;
    }
    // Two copies would wipe and free the same block twice.
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    BYTE* pData;
    DWORD cbData;
};

}  // namespace

template <class I>
DWORD CConductor::CreateFeature(IUICommon** ppMade) {
    void* pOut = nullptr;
    const DWORD code = CreateObject(I::kTypeId, &pOut);
    if (code == 0 && pOut) *ppMade = static_cast<I*>(pOut);
    return code;
}

// Runs in a fixed order: boot item, size query, fetch, then RunPreOSTask for the kind found. An
// empty swap answers 0 with *ppObject untouched, so a caller must look at the object as well as at
// the code. pRequestCopy may be null; otherwise it needs room for PREOS_REQUEST_SIZE bytes.
DWORD CConductor::StartPreOSTask(IUICommon** ppObject, BYTE* pRequestCopy) {
    QM_LOG(3, "[Conductor] StartPreOSTask");
    if (!ppObject) {
        QM_LOG(3, "[Conductor] StartPreOSTask: no object pointer");
        return QM_ERROR(QMERR_INVALID);
    }
    if (!CommandPack()) {
        QM_LOG(3, "[Conductor] StartPreOSTask: no command pack");
        return QM_ERROR(QMERR_NO_COMMAND_PACK);
    }
    // The result is not examined: a boot item that fails is logged there and does not keep the
    // pending task from running.
    CallBootItem();

    Held<IQmDataSwap> swap(LoadEngineObject<IQmDataSwap>("QmDataSwap", QM_DATASWAP_OBJECT_ID));
    if (!swap) {
        QM_LOG(3, "[Conductor] StartPreOSTask: no data-swap object");
        return QM_ERROR(QMERR_NO_DATA_SWAP);
    }
    DWORD dwSize = 0, dwKind = 0;
    // The first call passes no buffer and only learns the size and kind. QMERR_BACK_END_ROOM is
    // therefore an expected answer here; another error, or a size of 0, counts as no pending task.
    DWORD r = swap->FindData(nullptr, &dwSize, &dwKind);
    if ((r != 0 && QMErrorNumber(r) != QMERR_BACK_END_ROOM) || dwSize == 0) {
        QM_LOG(3, "[Conductor] StartPreOSTask: no pending task (0x%x)", r);
        return 0;
    }
    WipedBuffer buffer(dwSize);
    if (!buffer.pData) {
        QM_LOG(3, "[Conductor] StartPreOSTask: %u bytes cannot be allocated", dwSize);
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // A separate variable takes the filled size, so dwSize keeps the real capacity for the
    // comparison below.
    DWORD dwFilled = dwSize;
    r = swap->FindData(buffer.pData, &dwFilled, &dwKind);
    if (r != 0) {
        QM_LOG(3, "[Conductor] StartPreOSTask: the data cannot be fetched (0x%x)", r);
        return r;
    }
    // The reported size becomes the bound for later reads of the buffer, so it must not exceed
    // what was allocated.
    if (dwFilled > dwSize) {
        QM_LOG(3, "[Conductor] StartPreOSTask: %u bytes reported for a buffer of %u", dwFilled,
               dwSize);
        return QM_ERROR(QMERR_INVALID);
    }
    IUICommon* pMade = nullptr;
    r = RunPreOSTask(buffer.pData, dwFilled, dwKind, pRequestCopy, &pMade);
    // Only the object made here is handed out and marked.
    if (pMade) {
        *ppObject = pMade;
        pMade->SetFlag23();
    }
    QM_LOG(3, "[Conductor] StartPreOSTask: kind %u, result 0x%x", dwKind, r);
    return r;
}

// Each kind follows the same pattern: check what is needed, start the task in the back end, and
// create the matching feature object only when that start answered 0. A failed check or start
// leaves *ppMade as it was.
DWORD CConductor::RunPreOSTask(BYTE* pData, DWORD cbData, DWORD dwKind, BYTE* pRequestCopy,
                               IUICommon** ppMade) {
    ICommandPack* pPack = CommandPack();
    DWORD r = 0;
    switch (dwKind) {
        case PREOS_TASK_RESTORE:
            if (IsPreOSBatch(pData, cbData)) {
                r = CheckPreOSBatch(pData, cbData, pRequestCopy);
            } else {
                if (cbData < PREOS_REQUEST_SIZE) {
                    QM_LOG(3, "[Conductor] StartPreOSTask: a request of %u bytes", cbData);
                    return QM_ERROR(QMERR_INVALID);
                }
                // The letter is corrected before the copy and the image check, so both see the
                // path that the back end will get. The copy is made before the checks, so the
                // caller has it even when one of them fails.
                CheckPreOSTargetDrive(pData);
                if (pRequestCopy) std::memcpy(pRequestCopy, pData, PREOS_REQUEST_SIZE);
                if (!CheckRecoverDataValid(pData))
                    r = QM_ERROR(QMERR_PREOS_DEST_MISSING);
                else if (!IsFileValid(pData))
                    r = QM_ERROR(QMERR_PREOS_IMAGE_UNREADABLE);
            }
            if (r != 0) return r;
            QM_LOG(3, "[Conductor] StartPreOSTask: the restore data is valid");
            // The whole data goes on, batch head included, with the corrected letters already
            // written into it.
            r = pPack->StartDiskRestore(kVersionStamp, pData, cbData, 0);
            if (r == 0) r = CreateFeature<IUIDiskRestore>(ppMade);
            return r;
        case PREOS_TASK_CLONE:
            r = pPack->StartDiskClone(kVersionStamp, pData, cbData, 0);
            if (r == 0) r = CreateFeature<IUIClone>(ppMade);
            return r;
        case PREOS_TASK_SNAPSHOT:
            // The slot takes no size: it reads a whole request.
            if (cbData < sizeof(_SNAPSHOT_MODE2_REQUEST)) {
                QM_LOG(3, "[Conductor] StartPreOSTask: a snapshot request of %u bytes", cbData);
                return QM_ERROR(QMERR_INVALID);
            }
            r = pPack->SnapshotRunMode2(kVersionStamp, pData, 0, 0);
            if (r == 0) r = CreateFeature<IUISysSnapshot>(ppMade);
            return r;
        // An unknown kind answers 0 and makes no object.
        default:
            return 0;
    }
}

// Applies the single-request checks to each packet of the batch, stopping at the first failure.
// Only the request at index 0 is copied out. A missing destination disk and an unreadable image
// give the same error here, while a single request tells them apart.
DWORD CConductor::CheckPreOSBatch(BYTE* pData, DWORD cbData, BYTE* pRequestCopy) {
    return WalkPreOSBatch(pData, cbData, [&](BYTE* pRequest, DWORD dwIndex) -> DWORD {
        CheckPreOSTargetDrive(pRequest);
        if (dwIndex == 0 && pRequestCopy) std::memcpy(pRequestCopy, pRequest, PREOS_REQUEST_SIZE);
        if (!CheckRecoverDataValid(pRequest) || !IsFileValid(pRequest))
            return QM_ERROR(QMERR_PREOS_IMAGE_UNREADABLE);
        return 0;
    });
}

DWORD CConductor::CallBootItem() {
    Held<IBootItem> item(LoadEngineObject<IBootItem>("BootItem", QM_BOOTITEM_OBJECT_ID));
    if (!item) {
        QM_LOG(3, "[Conductor] CallBootItem: no boot-item object");
        return QM_ERROR(QMERR_NO_BOOT_ITEM);
    }
    DWORD r = item->Prepare();
    // Apply runs only when Prepare's error number is 0, and its result then replaces Prepare's.
    // Finish is called on both paths.
    if (QMErrorNumber(r) == 0) r = item->Apply();
    item->Finish();
    if (r != 0) QM_LOG(3, "[Conductor] CallBootItem: 0x%x", r);
    return r;
}

// Works on the drive letter of the image path, which may differ between the system that left the
// task and this one. Each early return leaves the request unchanged; nothing is reported to the
// caller, and IsFileValid later judges whatever path remains.
void CConductor::CheckPreOSTargetDrive(BYTE* pRequest) {
    if (!pRequest || !(PreOSReadU32(pRequest, PREOS_OPTIONS_AT) & PREOS_OPT_CORRECT_LETTER)) return;
    const WCHAR cLetter = PreOSImageLetter(pRequest);
    // A network path starts with a backslash, so it stops here.
    if (!IsPreOSLetter(cLetter)) return;
    const WCHAR root[4] = {cLetter, u':', u'\\', 0};
    const UINT uType = GetDriveTypeW(root);
    if (uType != DRIVE_REMOVABLE && uType != DRIVE_FIXED) return;
    IUICommon* pMade = nullptr;
    if (CreateFeature<IUIDiskManager>(&pMade) != 0 || !pMade) {
        QM_LOG(3, "[Conductor] CheckPreOSTargetDrive: no disk manager");
        return;
    }
    // The cast back is valid because CreateFeature stored an IUIDiskManager. From here the manager
    // is released on every return.
    Held<IUIDiskManager> manager(static_cast<IUIDiskManager*>(pMade));
    IUIDiskInfo& disks = *manager;
    DWORD dwDisks = 0;
    if (!QMSucceeded(disks.GetDiskNum(&dwDisks, kVersionStamp, 0, nullptr)) || dwDisks == 0) {
        QM_LOG(3, "[Conductor] CheckPreOSTargetDrive: no disks");
        return;
    }
    if (CorrectPreOSImageLetter(pRequest, disks, dwDisks))
        QM_LOG(3, "[Conductor] CheckPreOSTargetDrive: the image lies on %c:",
               PreOSImageLetter(pRequest));
}

// Builds a fresh disk list for this call and looks for the signature in the destination record of
// block 0; further blocks are not looked at.
bool CConductor::CheckRecoverDataValid(const BYTE* pRequest) {
    if (!pRequest) return false;
    std::unique_ptr<CVirtualDiskAgent> agent(new (std::nothrow)
                                                 CVirtualDiskAgent(CommandPack(), nullptr));
    if (!agent) {
        QM_LOG(3, "[Conductor] CheckRecoverDataValid: no disk list");
        return false;
    }
    // The disks are loaded before the signature search, which goes by that list.
    agent->PreloadDisks();
    const bool bValid = IsDiskValid(agent.get(), PreOSReadU32(pRequest, PREOS_DEST_SIGNATURE_AT));
    if (!bValid) QM_LOG(3, "[Conductor] CheckRecoverDataValid: the destination disk is missing");
    return bValid;
}

bool CConductor::IsDiskValid(CVirtualDiskAgent* pAgent, DWORD dwSignature) {
    if (!pAgent) return false;
    QM_LOG(3, "[Conductor] IsDiskValid: signature 0x%08x", dwSignature);
    return pAgent->HasDiskSignature(dwSignature);
}

bool CConductor::IsFileValid(const BYTE* pRequest) {
    if (!pRequest) return false;
    PreOSImageFields fields{};
    // The fields hold the image password in plain text, so the wiper is set up before they are
    // filled and covers both returns.
    ScopedWipe<PreOSImageFields> wipe(fields);
    ReadPreOSImageFields(pRequest, fields);
    // A path that begins with a backslash passes unopened, so a true result does not prove that
    // such an image can be read.
    if (fields.szPath[0] == u'\\') {
        QM_LOG(3, "[Conductor] IsFileValid: a network path is not opened: %s", fields.szPath);
        return true;
    }
    std::unique_ptr<CImageDisk> image(new (std::nothrow) CImageDisk(CommandPack()));
    if (!image) return false;
    // The path, version, password and GUID all come from the request; only an answer of 0 counts
    // as readable.
    const DWORD r = image->Load(fields.szPath, fields.version, fields.szPassword, kVersionStamp,
                                fields.imageGuid);
    QM_LOG(3, "[Conductor] IsFileValid: %s answers 0x%x", fields.szPath, r);
    return r == 0;
}
