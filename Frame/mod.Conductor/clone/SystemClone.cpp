// CUIDiskClone, mode 2: the system migration's request of command-pack slot
// 93, built from the selected system partitions and the fitted layout and
// sent directly, not through the task queue (DiskClone.h).
#include <new>

#include "clone/CloneStatistics.h"
#include "clone/DiskClone.h"
#include "disk/LayoutLock.h"
#include "frame/CodeLog.h"

namespace {

// The agent counts a result as failed when its low 12 bits are set.
bool AgentFailed(DWORD code) {
    return QMErrorNumber(code) != 0;
}

}  // namespace

BYTE SystemBootMarks(BYTE cFlags, const _UI_PARTITION_INFO& entry) {
    constexpr BYTE kMarks = QM_CLONE_BLOCK_SYSTEM | QM_CLONE_BLOCK_BOOT;
    if (entry.cGpt) {
        // Each mark follows its attribute once either is set.
        if (!entry.dwSystem && !entry.dwBoot) return cFlags;
        return static_cast<BYTE>((cFlags & ~kMarks) | (entry.dwSystem ? QM_CLONE_BLOCK_SYSTEM : 0) |
                                 (entry.dwBoot ? QM_CLONE_BLOCK_BOOT : 0));
    }
    // Byte 426 marks a partition of a dynamic disk: it gets no marks.
    if (!entry.cMbrType && entry.dwBoot) return static_cast<BYTE>(cFlags | kMarks);
    return cFlags;
}

void CUIDiskClone::MarkSystemBootBlock(DWORD i, const _UI_PARTITION_INFO& entry) {
    if (!m_dwSystemSource[1] || i >= Request().dwBlockCount) return;
    BlockAt(i).cBlockFlags = SystemBootMarks(BlockAt(i).cBlockFlags, entry);
}

void CUIDiskClone::FillSystemRecord() {
    _QM_DISK_CLONE& r = Request();
    DWORD dwForm = QM_CLONE_SYSTEM_RECORD_NONE;
    // The layout's partition number 0, boot or not.
    const _PT_INFO* p0 = m_pCorrector->GetFirstPartition();
    while (p0 && p0->cPartNo != 0) p0 = m_pCorrector->GetNextPartition();
    if (p0 && (p0->cFlags & PT_FLAG_SYSTEM)) {
        r.systemRecord = *p0;
        r.systemRecord.cDriveLetter = DestinationDriveIndex(r.systemRecord.cDriveLetter);
        dwForm = QM_CLONE_SYSTEM_RECORD_COPIED;
    }
    r.dwFlags |= dwForm << QM_CLONE_SYSTEM_RECORD_SHIFT;
}

DWORD CUIDiskClone::FillSystemBlocks(CVirtualDiskAgent& agent, const _DISK_INFO& dest) {
    for (DWORD i = 0; i < m_selectedList.size(); ++i) {
        const _UI_PARTITION_INFO& e = m_selectedList[i];
        PartitionPairBlock& block = BlockAt(i);
        block.sourceRecord.cDiskNo = e.cDiskNo;
        block.sourceRecord.cPartNo = e.cPartNo;
        // Unlike a disk clone, a record delivered with 0x30D fails the run.
        if (DWORD code = agent.GetPartitionInfo(e.cDiskNo, e.cPartNo, &block.sourceRecord)) {
            QM_LOG(1, "[Conductor] ExecuteSystemClone read of disk %d volume %d failed 0x%x\n",
                   e.cDiskNo, e.cPartNo, code);
            return code;
        }
        if (e.cFileSystem == FS_REFS && e.dwState9 == 0) block.cBlockFlags |= QM_CLONE_BLOCK_REFS;
        const _ADJUST_PT_INFO* pStored = m_pCorrector->GetPartition(e.cPartNo, e.dwBoot != 0);
        if (!pStored) return CLONEERR_SYSTEM_NO_PLACE;
        _PT_INFO copy = pStored->ptInfo;
        copy.wFlags2 = (dest.wFlags & DISK_FLAG_GPT)
                           ? static_cast<WORD>(copy.wFlags2 | PT_FLAG2_GPT)
                           : static_cast<WORD>(copy.wFlags2 & ~PT_FLAG2_GPT);
        FillDynamicDiskGuid(&copy, &block.destinationRecord);
        AddHiddenSectorsToStart(block.destinationRecord);
        block.destinationRecord.cDriveLetter =
            DestinationDriveIndex(block.destinationRecord.cDriveLetter);
        ApplyVolumeStateFlag(block, block.destinationRecord);
        MarkSystemBootBlock(i, e);
    }
    return 0;
}

void CUIDiskClone::FillGptThirdRecord(CVirtualDiskAgent& agent) {
    PartitionPairBlock& block = BlockAt(0);
    if (!(block.destinationRecord.wFlags2 & PT_FLAG2_GPT)) return;
    // A read that delivers no record leaves the third record zero.
    _PT_INFO first{};
    const DWORD code = agent.GetPartitionInfo(m_dwDestDisk, 0, &first);
    if (AgentFailed(code) && QMErrorNumber(code) != QMERR_UNALLOCATED) return;
    const DWORD kind = PartitionTypeIndex(first);
    if (kind == 2 || kind == 4) block.liveRecord = first;
}

DWORD CUIDiskClone::BuildSystemCloneRequest() {
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    const DWORD n = static_cast<DWORD>(m_selectedList.size());
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (n == 0 || !pAgent || !m_pCorrector) return CLONEERR_SYSTEM_INCOMPLETE;
    if (DWORD code = AllocateRequest(n, QM_CLONE_KIND_PARTITION_ADJUST, CLONEERR_SYSTEM_ALLOCATION))
        return code;
    _QM_DISK_CLONE& r = Request();
    r.dwBlockCount = n;
    if (m_dwSystemSource[1]) FillSystemRecord();
    _DISK_INFO dest{};
    if (DWORD code = pAgent->GetDiskInfo(m_dwDestDisk, &dest); AgentFailed(code)) return code;
    if (DWORD code = FillSystemBlocks(*pAgent, dest)) return code;
    ApplyCopyModeFlags();
    MarkDestinationOffline(dest);
    FillGptThirdRecord(*pAgent);
    if (m_pCorrector->GetDiskRecord().wFlags & DISK_FLAG_NOT_INITIALISED)
        r.dwFlags |= QM_CLONE_FLAG_DEST_UNINITIALISED;
    if (m_cOptionByte3) r.dwFlags |= QM_CLONE_FLAG_OPTION_BYTE3;
    if (m_dwSystemSource[0] & 1) r.dwFlags |= QM_CLONE_FLAG_SYSTEM_MARKS;
    r.dwFlags |= CommonFlagBits() | QM_CLONE_FLAG_SYSTEM;
    return 0;
}

DWORD CUIDiskClone::ExecuteSystemClone() {
    DWORD code = BuildSystemCloneRequest();
    if (code == 0 && !m_lpCommandPack) code = QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (code) {
        // A failed build sends and reports nothing, and keeps no body.
        DropRequest();
        QM_LOG(1, "[Conductor] ExecuteSystemClone build failed 0x%x\n", code);
        return code;
    }
    code = m_lpCommandPack->StartDiskClone(QM_VERSION_STAMP, m_request.data(),
                                           static_cast<DWORD>(m_request.size()), 0);
    QM_LOG(1, "[Conductor] ExecuteSystemClone result 0x%x\n", code);
    ReportSystemCloneStatistics(*this, m_dwOperationMode);
    return code;
}
