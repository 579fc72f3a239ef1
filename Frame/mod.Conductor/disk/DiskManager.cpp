/*
 * Turns what the GUI has selected into requests for the command pack, or opens the iSCSI panel of
 * the network-drive library. Execute picks the route from the manager type. The single-partition
 * and whole-disk routes build their request on the spot, with a record asked from the disk agent
 * at that moment. Deletion takes two steps: CheckPartitionAttributeDeletion builds the request and
 * keeps it, and a later Execute sends it and gives it up. m_pDeleteRequest and
 * m_dwDeleteRequestSize carry it between the two and agree whenever a method returns.
 */
#include "disk/DiskManager.h"

#include <cstring>
#include <new>

#include "FileRestoreRecords.h"
#include "Platform.h"
#include "frame/EngineLoader.h"

namespace {

constexpr char kNetworkDriveLibrary[] = "DURuzAdovu.dll";
constexpr char kPanelExport[] = "LaunchiSCSIPanel";
typedef uint32_t (*PFN_LaunchiSCSIPanel)();

// The partition attributes the deletion check reads: the flag byte at 316
// and the flag word at 322 of the back end's record.
bool IsBoot(const _PT_INFO& pt) {
    return pt.cFlags & (1u << 1);
}
bool IsSystem(const _PT_INFO& pt) {
    return pt.cFlags & (1u << 2);
}
bool IsReadOnly(const _PT_INFO& pt) {
    return pt.cFlags & (1u << 5);
}
bool IsProtected(const _PT_INFO& pt) {
    return pt.cFlags & (1u << 6);
}
bool IsVPExist(const _PT_INFO& pt) {
    return pt.cFlags & (1u << 7);
}
bool IsBad(const _PT_INFO& pt) {
    return pt.wFlags2 & (1u << 1);
}
bool IsDynamic(const _PT_INFO& pt) {
    return pt.wFlags2 & (1u << 2);
}
bool IsGPT(const _PT_INFO& pt) {
    return pt.wFlags2 & (1u << 3);
}
bool IsOffline(const _PT_INFO& pt) {
    return pt.wFlags2 & (1u << 4);
}
bool HaveVhdFile(const _PT_INFO& pt) {
    return pt.wFlags2 & (1u << 6);
}
bool IsDiskMount(const _PT_INFO& pt) {
    return pt.wFlags2 & (1u << 7);
}

// Disk flags that rule a disk out as the source of a disk operation:
// offline, read-only, the back end's bit 5, protected, mounted.
constexpr WORD kRefusedSourceDiskFlags = DISK_FLAG_OFFLINE | DISK_FLAG_READ_ONLY |
                                         DISK_FLAG_STATE5 | DISK_FLAG_PROTECTED |
                                         DISK_FLAG_IMAGE_MOUNTED;

bool IsManagedFileSystem(BYTE cFileSystem) {
    switch (cFileSystem) {
        case FS_FAT12:
        case FS_FAT16:
        case FS_FAT32:
        case FS_NTFS:
        case FS_REFS:
        case FS_EXFAT:
            return true;
        default:
            return false;
    }
}

// The context's text (260 characters, not always terminated inside them),
// cut to 259 and terminated, and its two u16 values.
void CopyContext(const BYTE* pContext, WCHAR (&szText)[QM_DM_CONTEXT_TEXT_CHARS], WORD& wValueA,
                 WORD& wValueB) {
    // The text is read as one fixed block, so the build fails if that block would reach past the
    // end of the context.
    static_assert(QM_CONTEXT_PATH_AT + sizeof szText <= QM_COMMON_CONTEXT_SIZE);
    WCHAR szSource[QM_DM_CONTEXT_TEXT_CHARS];
    std::memcpy(szSource, pContext + QM_CONTEXT_PATH_AT, sizeof szSource);
    // The search for the terminator stops after 259 characters, so the last element of szText
    // keeps the zero that memset wrote. A source of 260 characters without a terminator gives 259
    // characters and a zero.
    const size_t cch = WideLengthBounded(szSource, QM_DM_CONTEXT_TEXT_CHARS - 1);
    std::memset(szText, 0, sizeof szText);
    std::memcpy(szText, szSource, cch * sizeof(WCHAR));
    // The two values sit at byte offsets in a raw buffer; memcpy reads them without asking for
    // alignment.
    std::memcpy(&wValueA, pContext + QM_CONTEXT_VALUE_A_AT, sizeof wValueA);
    std::memcpy(&wValueB, pContext + QM_CONTEXT_VALUE_B_AT, sizeof wValueB);
}

void LogAttributes(const _PT_INFO& pt) {
    QM_LOG(1,
           "[Conductor] Partition(DiskNumber:%d, PartitionNumber:%d) IsBoot:%d IsSystem:%d "
           "IsReadOnly:%d IsProtected:%d IsVPExist:%d IsBad:%d IsDynamic:%d IsGPT:%d "
           "IsOffline:%d HaveVhdFile:%d IsDiskMount:%d\n",
           pt.cDiskNo, pt.cPartNo, IsBoot(pt), IsSystem(pt), IsReadOnly(pt), IsProtected(pt),
           IsVPExist(pt), IsBad(pt), IsDynamic(pt), IsGPT(pt), IsOffline(pt), HaveVhdFile(pt),
           IsDiskMount(pt));
}

}  // namespace

bool DeletionRequestSizeFor(UINT64 n, DWORD& dwSize) {
    // The limit is found by division, so the check cannot overflow even for a huge n; multiplying
    // first could wrap and let too large a count through. Passing it also keeps n itself below
    // 2^32, which the cast of the count in CheckPartitionAttributeDeletion relies on. dwSize is
    // left alone on refusal.
    if (n == 0 || n > (0xFFFFFFFFull - QM_DM_DELETE_HEAD_SIZE) / sizeof(_PT_INFO)) return false;
    dwSize = static_cast<DWORD>(DiskManagerDeleteRequestSize(n));
    return true;
}

// The order decides which reason the user sees when several apply. A partition with cFlags 0x24
// has bit 2 (system) and bit 5 (read-only) set and gives QMERR_PARTITION_BOOT_OR_SYSTEM, because
// that test comes first.
DWORD CheckPartitionForDeletion(const _PT_INFO& pt) {
    if (IsSystem(pt) || IsBoot(pt)) return QMMakeResult(0x10D, QMERR_PARTITION_BOOT_OR_SYSTEM);
    if (IsProtected(pt) || IsVPExist(pt)) return QMMakeResult(0x111, QMERR_PARTITION_PROTECTED);
    if (IsReadOnly(pt)) return QMMakeResult(0x115, QMERR_PARTITION_READ_ONLY);
    if (HaveVhdFile(pt)) return QMMakeResult(0x119, QMERR_PARTITION_HOLDS_VHD);
    if (IsDiskMount(pt) || IsOffline(pt) || IsBad(pt))
        return QMMakeResult(0x11D, QMERR_DISK_STATE_REFUSED);
    return 0;
}

// The input comes from members set beforehand: SetManagerType and the selection calls, and for a
// deletion a successful CheckPartitionAttributeDeletion. The result of the chosen route is handed
// back unchanged.
DWORD CUIDiskManager::Execute(DWORD, DWORD, void*) {
    switch (m_dwManagerType) {
        case DISK_MANAGER_PARTITION:
            return RunPartitionRequest();
        case DISK_MANAGER_DISK:
            return RunDiskRequest();
        case DISK_MANAGER_DELETE:
            return RunDeleteRequest();
        case DISK_MANAGER_ISCSI:
            return LaunchPanel();
        default:
            QM_LOG(1, "[Conductor] CUIDiskManager::Execute invalid manager type 0x%x\n",
                   m_dwManagerType);
            return 0;
    }
}

DWORD CUIDiskManager::RunPartitionRequest() {
    if (!m_lpCommandPack) return QMMakeResult(0x057, QMERR_NO_COMMAND_PACK);
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    if (!pAgent) return QMMakeResult(0x05B, QMERR_NO_DISK_AGENT);
    // The request has room for one partition record. SelectPartition appends without looking for
    // duplicates under this type, so choosing the same partition twice is refused here as well.
    if (m_selectedList.size() != 1) return QMMakeResult(0x05F, QMERR_NOT_ONE_PARTITION);

    std::unique_ptr<DiskManagerPartitionRequest> pRequest(new (std::nothrow)
                                                              DiskManagerPartitionRequest{});
    if (!pRequest) return QM_ERROR(QMERR_ALLOC);
    CopyContext(m_CommonContext, pRequest->szContextText, pRequest->wContextValueA,
                pRequest->wContextValueB);
    pRequest->dwKind = QM_DM_REQUEST_KIND;
    // Only bit 0 of the flag value counts: 3 sets QM_DM_FLAG_REQUEST_BIT, 2 does not.
    pRequest->dwFlags = (m_dwRequestFlag & 1) ? QM_DM_FLAG_REQUEST_BIT : 0;
    const _UI_PARTITION_INFO& selected = m_selectedList.front();
    _PT_INFO pt{};
    // The selection holds the GUI's form of the partition, while the request carries a _PT_INFO,
    // which the agent looks up by disk and partition number. When the lookup fails, nothing is
    // sent.
    const DWORD code = pAgent->GetPartitionInfo(selected.cDiskNo, selected.cPartNo, &pt);
    if (!QMSucceeded(code)) return code;
    pRequest->partition = pt;
    return m_lpCommandPack->DiskManagerRun0(QM_VERSION_STAMP, pRequest.get(), 0);
}

DWORD CUIDiskManager::RunDiskRequest() {
    if (!m_lpCommandPack) return QMMakeResult(0x076, QMERR_NO_COMMAND_PACK);
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    if (!pAgent) return QMMakeResult(0x07A, QMERR_NO_DISK_AGENT);
    std::unique_ptr<DiskManagerDiskRequest> pRequest(new (std::nothrow) DiskManagerDiskRequest{});
    if (!pRequest) return QMMakeResult(0x083, QMERR_ALLOC);
    pRequest->dwCount = 1;
    _DISK_INFO disk{};
    // m_dwSourceDisk is what SaveSelectSourceDisk last accepted; only the number was kept, so the
    // full record is asked for again here.
    const DWORD code = pAgent->GetDiskInfo(m_dwSourceDisk, &disk);
    if (!QMSucceeded(code)) return code;
    pRequest->disk = disk;
    return m_lpCommandPack->DiskManagerRun1(QM_VERSION_STAMP, pRequest.get(),
                                            QM_DM_DISK_REQUEST_SIZE, 0);
}

DWORD CUIDiskManager::RunDeleteRequest() {
    if (!m_lpCommandPack) return QMMakeResult(0x09B, QMERR_NO_COMMAND_PACK);
    if (!m_pDeleteRequest) return QMMakeResult(0x09F, QMERR_NO_DELETE_REQUEST);
    // Sent as slot 32 checked it: the selection may have changed since, but
    // this is what the user confirmed. Sent once, whatever the answer.
    std::unique_ptr<BYTE[]> pRequest = std::move(m_pDeleteRequest);
    const DWORD dwSize = m_dwDeleteRequestSize;
    // The size goes with the buffer, so DeletionRequestSize answers 0 once DeletionRequest answers
    // null. A second Execute is refused until a new check succeeds.
    m_dwDeleteRequestSize = 0;
    // The request value is filled in only now, so a SetRequestValue made after the check still
    // reaches the back end.
    std::memcpy(pRequest.get() + offsetof(DiskManagerDeleteRequest, dwRequestValue),
                &m_dwRequestValue, sizeof m_dwRequestValue);
    return m_lpCommandPack->DiskManagerRun2(QM_VERSION_STAMP, pRequest.get(), dwSize, 0);
}

DWORD CUIDiskManager::LaunchPanel() {
    QM_LOG(1, "[Conductor] LaunchiSCSIPanel start\n");
    auto pfnLaunch = reinterpret_cast<PFN_LaunchiSCSIPanel>(
        GetProcFromModule(kNetworkDriveLibrary, kPanelExport));
    if (!pfnLaunch) {
        QM_LOG(3, "[Conductor] LaunchiSCSIPanel: %S or its export %S is missing\n",
               kNetworkDriveLibrary, kPanelExport);
        return QMMakeResult(0x04D, QMERR_PANEL_FAILED);
    }
    const uint32_t dwResult = pfnLaunch();
    QM_LOG(1, "[Conductor] LaunchiSCSIPanel return 0x%x\n", dwResult);
    // Any nonzero answer of the panel becomes the same result as a failed lookup; the value itself
    // is kept only in the log.
    return dwResult != 0 ? QMMakeResult(0x04D, QMERR_PANEL_FAILED) : 0;
}

DWORD CUIDiskManager::CheckPartitionAttributeDeletion() {
    if (m_selectedList.empty()) return QMMakeResult(0x0C4, QMERR_NOTHING_TO_DELETE);
    // An earlier request is dropped before the new one is built, so a failure from here on cannot
    // leave a request for an older selection to be sent.
    m_pDeleteRequest.reset();
    m_dwDeleteRequestSize = 0;
    const UINT64 n = m_selectedList.size();
    // A size that does not fit the request's u32 cannot be sent.
    DWORD dwSize = 0;
    if (!DeletionRequestSizeFor(n, dwSize)) return QMMakeResult(0x0CF, QMERR_ALLOC);
    std::unique_ptr<BYTE[]> pRequest(new (std::nothrow) BYTE[dwSize]());
    if (!pRequest) return QMMakeResult(0x0CF, QMERR_ALLOC);
    // The size is stored ahead of the buffer, hence each failure return below sets it back to 0.
    m_dwDeleteRequestSize = dwSize;

    auto* pHead = reinterpret_cast<DiskManagerDeleteRequest*>(pRequest.get());
    CopyContext(m_CommonContext, pHead->szContextText, pHead->wContextValueA,
                pHead->wContextValueB);
    pHead->dwKind = QM_DM_REQUEST_KIND;
    pHead->dwCount = static_cast<DWORD>(n);

    // On any failure below the half-built request goes, so that Execute
    // refuses until a later check succeeds.
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    if (!pAgent) {
        m_dwDeleteRequestSize = 0;
        return QMMakeResult(0x0DF, QMERR_NO_DISK_AGENT);
    }
    BYTE* pRecord = pRequest.get() + QM_DM_DELETE_HEAD_SIZE;
    // All or nothing: the first partition that cannot be read or is refused ends the check. With
    // three selected and only the second one flagged, as read-only, the result is
    // QMERR_PARTITION_READ_ONLY and no request is kept, though the first had passed.
    for (const _UI_PARTITION_INFO& selected : m_selectedList) {
        _PT_INFO pt{};
        DWORD code = pAgent->GetPartitionInfo(selected.cDiskNo, selected.cPartNo, &pt);
        if (QMSucceeded(code)) {
            // Logged before the verdict, so the log shows the flags behind a refusal too.
            LogAttributes(pt);
            code = CheckPartitionForDeletion(pt);
        }
        if (!QMSucceeded(code)) {
            m_dwDeleteRequestSize = 0;
            return code;
        }
        std::memcpy(pRecord, &pt, sizeof pt);
        pRecord += sizeof pt;
    }
    // Only a request whose partitions all passed becomes visible to Execute; until here the local
    // owner frees the buffer on any return.
    m_pDeleteRequest = std::move(pRequest);
    return 0;
}

DWORD CUIDiskManager::SelectPartition(const _UI_PARTITION_INFO* pInfo) {
    // The type in force at the time of the call decides the rule, so SetManagerType has to come
    // before the selection.
    if (m_dwManagerType != DISK_MANAGER_PARTITION)
        return CUIDiskManagerBase::SelectPartition(pInfo);
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    if (!IsManagedFileSystem(pInfo->cFileSystem)) return QMMakeResult(0x134, QMERR_FS_NOT_MANAGED);
    try {
        m_selectedList.push_back(*pInfo);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // Set after the append, so running out of memory leaves the mode as it was.
    m_dwOperationMode = DISK_OP_MODE_PARTITION;
    return 0;
}

DWORD CUIDiskManager::SaveSelectSourceDisk(DWORD dwDiskNo) {
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    if (!pAgent) return QMMakeResult(0x146, QMERR_NO_DISK_AGENT);
    _DISK_INFO disk{};
    const DWORD code = pAgent->GetDiskInfo(dwDiskNo, &disk);
    if (!QMSucceeded(code)) return code;
    if (disk.wFlags & kRefusedSourceDiskFlags) return QMMakeResult(0x152, QMERR_DISK_STATE_REFUSED);
    // Mode and source are stored only after the disk was read and accepted, so a refusal leaves
    // the mode untouched too.
    m_dwOperationMode = DISK_OP_MODE_WHOLE_DISK;
    m_dwSourceDisk = dwDiskNo;
    return 0;
}
