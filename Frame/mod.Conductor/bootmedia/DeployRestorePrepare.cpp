// CDeployTask: the restore object made ready from the task.
#include <cstring>
#include <string>

#include "Clock.h"
#include "ICommandPack.h"
#include "ITaskXML.h"
#include "IUIDiskRestore.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "bootmedia/DeployImageRecord.h"
#include "bootmedia/DeployTask.h"
#include "frame/CodeLog.h"
#include "imaging/DiskRestore.h"

using namespace deploy_detail;

namespace {

constexpr int kLogLevel = 3;
constexpr DWORD kAllPartitions = 0xFFFFFFFF;

// The kind sits above the low PT_FLAG2_TYPE_SHIFT bits of wFlags2; the shift drops the bits below
// it.
DWORD GptKind(const _PT_INFO& pt) {
    return pt.wFlags2 >> PT_FLAG2_TYPE_SHIFT;
}

}  // namespace

// --- The restore.

DWORD CDeployTask::CreateDeployObject(ITaskXML* pTask) {
    // The order runs from the image to the disk: open the image, check the destination, set the
    // options, then fit the layout. A null m_pRestore ends the task here.
    IUIDiskRestore* pRestore = m_pRestore;
    if (!pTask || !pRestore) return QM_ERROR(QMERR_DEPLOY_NO_OBJECT);
    bool bPresent = false;
    _UI_NET_PATH image = ReadImageFile(pTask, bPresent);
    ImageTexts texts;
    const bool bTexts = ReadImageTexts(image, texts);
    // The record holds the password, so it is wiped before the first return that follows, whether
    // or not the texts could be read. From here on the password is in texts, whose destructor
    // overwrites it.
    WipeImageRecord(image);
    if (!bTexts) return QM_ERROR(QMERR_DEPLOY_NO_OBJECT);
    QM_LOG(kLogLevel, "[Conductor] %S qmImageStorage.szPath : %s", "CreateDeployObject",
           texts.path.c_str());
    // Checked up front because SetDeployRestoreOption silently passes over an object of another
    // type, which would leave deploy mode unset.
    if (!dynamic_cast<CUIDiskRestore*>(pRestore)) return QM_ERROR(QMERR_NOT_DISK_RESTORE);

    // OpenDeployImage takes a record, so a second one is built. ReadImageTexts found each text
    // shorter than its field, so the copies fit with their terminators.
    _UI_NET_PATH location{};
    WStrCopyField(location.szPath, QM_NET_PATH_FIELD_CHARS, texts.path.c_str());
    WStrCopyField(location.szUserName, QM_NET_USER_CHARS, texts.user.c_str());
    WStrCopyField(location.szPassword, QM_NET_PASSWORD_CHARS, texts.password.c_str());
    const DWORD dwOpen = OpenDeployImage(pRestore, location);
    WipeImageRecord(location);
    if (!QMSucceeded(dwOpen)) return dwOpen;

    const DWORD dwDiskNo = pTask->GetDestinationDiskNo();
    const DWORD dwOverwritten = pTask->GetOverwrittenFlag() ? 1 : 0;
    _UI_DISK_INFO dest{};
    DWORD dwCode = static_cast<IUIDiskInfo*>(pRestore)->GetDiskInfo(dwDiskNo, &dest,
                                                                    QM_VERSION_STAMP, 0, nullptr);
    if (!QMSucceeded(dwCode)) return dwCode;
    // These tests come before SetDeployRestoreOption, so a dynamic or occupied disk is refused
    // before it is made the destination.
    if (dest.cDynamic) return QM_ERROR(QMERR_DEPLOY_DYNAMIC_DEST);
    if (DWORD dwOver = HandleIfOverwritten(pRestore, dest, dwOverwritten)) return dwOver;
    // The fill at the end of FitImageToDestination asks the object for its destination disk, so
    // the number must be set first.
    SetDeployRestoreOption(pRestore, dwDiskNo);
    QM_LOG(kLogLevel, "[Conductor] %S diskNo : %d", "CreateDeployObject", dwDiskNo);
    return FitImageToDestination(pRestore, dest, dwDiskNo, pTask->GetChangeSID() != FALSE);
}

// Setting the location and opening the newest version form one try; if either fails, both are
// repeated after a pause. When the tries run out, the caller gets the code of the step that failed
// last.
DWORD CDeployTask::OpenDeployImage(IUIDiskRestore* pRestore, const _UI_NET_PATH& image) {
    auto* pImage = static_cast<IUIImage*>(pRestore);
    DWORD dwCode = 0;
    for (int nTry = 0; nTry < DEPLOY_IMAGE_TRIES; ++nTry) {
        dwCode = static_cast<IUIImageOperation*>(pImage)->SetImageLocation(
            image.szPath, image.szUserName, image.szPassword, 0);
        QM_LOG(kLogLevel,
               "[Conductor] %S qmImageStorage.szPath2 : %s, userName: %s, retry: %d, "
               "nRslt: 0x%x",
               "CreateDeployObject", image.szPath, image.szUserName, nTry, dwCode);
        if (QMSucceeded(dwCode)) {
            dwCode = pImage->OpenNewestVersion();
            QM_LOG(kLogLevel, "[Conductor] %S InitializeSystemRecovery, retry: %d, nRslt: 0x%x",
                   "CreateDeployObject", nTry, dwCode);
            if (QMSucceeded(dwCode)) return dwCode;
        }
        Sleep(DEPLOY_RETRY_MS);
    }
    return dwCode;
}

DWORD CDeployTask::FitImageToDestination(IUIDiskRestore* pRestore, const _UI_DISK_INFO& dest,
                                         DWORD dwDiskNo, bool bChangeSid) {
    auto* pImageDisks = static_cast<IUIImageDiskInfo*>(pRestore);
    auto* pOperation = static_cast<IUIDiskOperation*>(pRestore);
    auto* pAdjust = static_cast<IUIDiskAdjust*>(pRestore);
    DWORD dwCount = 0;
    DWORD dwCode = pImageDisks->GetImageDiskCount(&dwCount);
    if (!QMSucceeded(dwCode)) return dwCode;
    // Only the image's first disk, at position 0, is taken as the source below, so an image
    // without disks has to end here.
    if (dwCount == 0) return QM_ERROR(QMERR_IMAGE_NO_DISK);
    _UI_DISK_INFO image{};
    if (!QMSucceeded(dwCode = pImageDisks->GetImageDiskInfo(0, &image))) return dwCode;
    if (!QMSucceeded(dwCode = pOperation->SaveSelectSourceDisk(image.cDiskNo))) return dwCode;
    pOperation->SetDestGeometryFlag(1);
    pRestore->SetRestoreOption2(bChangeSid ? 1 : 0);
    if (NeedsDestDiskCheck(image, dest)) pAdjust->CheckDestDiskInfo();

    dwCode = pAdjust->ApplyAdjust({});
    if (QMErrorNumber(dwCode) == QMERR_DEST_DISK_TOO_SMALL) {
        QM_LOG(kLogLevel, "[Conductor] %S disk<%d, %I64u> is too small", "CreateDeployObject",
               dwDiskNo, dest.u64Size);
        // Once more with the image's partitions no longer held to their
        // places and sizes.
        DWORD dwSource = 0;
        if (!QMSucceeded(dwCode = pOperation->GetSourceDisk(&dwSource))) return dwCode;
        static_cast<IUIImage*>(pRestore)->SetPartitionAttrBits(0, dwSource, kAllPartitions);
        pOperation->SetSelectionMode(0);
        dwCode = pAdjust->ApplyAdjust({});
    }
    // Covers the first adjustment and the repeated one. The fill below starts from the layout
    // ApplyAdjust left, so it must not run after a failure.
    if (!QMSucceeded(dwCode)) return dwCode;
    // The fill keeps the final layout it leaves; its outcome is not the result.
    AutoFillDstDisk();
    return 0;
}

// True when a basic MBR image goes to a GPT disk. Equal partition styles, a GPT image on an MBR
// disk and a dynamic image all give false.
bool CDeployTask::NeedsDestDiskCheck(const _UI_DISK_INFO& image, const _UI_DISK_INFO& dest) {
    return !image.cDynamic && !image.cGpt && dest.cGpt;
}

// Returns 0 when the disk may be used. With the overwrite flag set the disk is not read at all;
// without it, a disk that holds data gives QMERR_DEST_NOT_EMPTY.
DWORD CDeployTask::HandleIfOverwritten(IUIDiskRestore* pRestore, const _UI_DISK_INFO& dest,
                                       DWORD dwOverwritten) {
    QM_LOG(kLogLevel, "[CDeployTask] HandleIfOverwritten enter, targetDisk: %d overwritten:%d",
           dest.cDiskNo, dwOverwritten);
    DWORD dwResult = 0;
    if (!dwOverwritten && pRestore) {
        auto* pInfo = static_cast<IUIDiskInfo*>(pRestore);
        DWORD dwCount = 0;
        dwResult = pInfo->GetPartitionNum(&dwCount, dest.cDiskNo, QM_VERSION_STAMP, 0, nullptr);
        bool bHoldsData = false;
        DWORD dwFree = 0;
        // The loop can stop before all entries are counted in dwFree, but then data or a read
        // error has already settled the result.
        for (DWORD i = 0; QMSucceeded(dwResult) && i < dwCount && !bHoldsData; ++i) {
            _PT_INFO pt{};
            const DWORD dwRead = pInfo->GetPtInfo(dest.cDiskNo, i, &pt);
            // An entry not read is not taken for free space.
            if (QMErrorNumber(dwRead) == QMERR_UNALLOCATED ||
                (QMSucceeded(dwRead) && !pt.cAllocated)) {
                ++dwFree;
                continue;
            }
            if (!QMSucceeded(dwRead)) {
                dwResult = dwRead;
                break;
            }
            const DWORD dwKind = GptKind(pt);
            // On an MBR disk one allocated partition is enough. A GPT disk with one partition of
            // each DEPLOY_GPT_KIND value and free space still counts as empty; a partition of
            // another kind makes it occupied.
            bHoldsData = !dest.cGpt || (dwKind != DEPLOY_GPT_KIND_A && dwKind != DEPLOY_GPT_KIND_B);
        }
        // An MBR disk is empty with one entry only, that one free; with no
        // entry at all it is taken as holding data.
        if (QMSucceeded(dwResult) && !dest.cGpt && !(dwCount == 1 && dwFree == 1))
            bHoldsData = true;
        // A read error keeps its own code, so the caller can tell an unreadable disk from an
        // occupied one.
        if (QMSucceeded(dwResult) && bHoldsData) dwResult = QM_ERROR(QMERR_DEST_NOT_EMPTY);
    }
    QM_LOG(kLogLevel, "[CDeployTask] HandleIfOverwritten leave, result: 0x%x", dwResult);
    return dwResult;
}

void CDeployTask::SetDeployRestoreOption(IUIDiskRestore* pRestore, DWORD dwDiskNo) {
    if (!pRestore) return;
    static_cast<IUIDiskOperation*>(pRestore)->SetDestDisk(dwDiskNo);
    if (auto* pDisk = dynamic_cast<CUIDiskRestore*>(pRestore)) pDisk->SetDeployMode(1);
}

// --- Progress for the server.

DWORD CDeployTask::CopyRestoreProgress(IUIDiskRestore* pRestore, _QM_PROGRESS_INFO* pOut) {
    if (!pRestore || !pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    auto* pObject = dynamic_cast<CUIDiskRestore*>(pRestore);
    if (!pObject) return QM_ERROR(QMERR_FAILED);
    pObject->CopyProgressCache(pOut);
    return 0;
}
