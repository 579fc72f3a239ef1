// CUIDiskClone: Execute, Push and the disk and partition clone requests of
// command-pack slot 93 (DiskClone.h).
#include "clone/DiskClone.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disk/DiskUtil.h"
#include "disk/LayoutLock.h"
#include "frame/CodeLog.h"

namespace {

// File systems whose volume state the back end reads.
bool HasVolumeState(BYTE cFileSystem) {
    // A file system outside this list makes ApplyVolumeStateFlag leave the block's volume-state
    // bit clear, whatever the record's sector word says.
    switch (cFileSystem) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 7:
        case 13:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return true;
        default:
            return false;
    }
}

// File systems a sector-by-sector clone still copies by their content.
bool CopiedByContent(BYTE cFileSystem) {
    // ApplyCopyModeFlags uses the negated answer: an NTFS source clears PT_FLAG2_SEC_BY_SEC on its
    // destination, and a file system not named here sets it.
    return cFileSystem == FS_FAT16 || cFileSystem == FS_FAT32 || cFileSystem == FS_NTFS ||
           cFileSystem == FS_EXFAT || cFileSystem == FS_REFS;
}

// A live-record read: 0x30D has filled the record too.
bool ReadSucceeded(DWORD code) {
    // Used for partition reads, not disk reads, so a place on the disk that is unallocated space
    // does not stop the build.
    return QMSucceeded(code) || QMErrorNumber(code) == QMERR_UNALLOCATED;
}

// By value: the words are members of packed records.
WORD WithBits(WORD w, WORD bits, bool bOn) {
    // Sets or clears, so an old bit does not survive when bOn is false: 0x5 with bits 0x4 becomes
    // 0x1. Callers pass a masked word as bOn; any nonzero value counts as on, so the source and
    // target bits need not have the same position.
    return bOn ? static_cast<WORD>(w | bits) : static_cast<WORD>(w & ~bits);
}

// Both branches log the same values; the first block and the later ones differ just in the wording
// of the line.
void LogTarget(const _PT_INFO& dest, DWORD i) {
    if (i == 0)
        QM_LOG(1,
               "[Conductor] Start clone , target volume[%d] paramter :cluster = %d, start = "
               "%I64d , total = %I64d , used = %I64d\n",
               dest.cPartNo, dest.dwClusterSize, dest.u64StartSector, dest.u64TotalSectors,
               dest.u64UsedSectors);
    else
        QM_LOG(1,
               "[Conductor] Start clone , target volume[%d] paramter: cluster = %d ,start = "
               "%I64d , total = %I64d , used = %I64d\n",
               dest.cPartNo, dest.dwClusterSize, dest.u64StartSector, dest.u64TotalSectors,
               dest.u64UsedSectors);
}

}  // namespace

CUIDiskClone::CUIDiskClone() {
    // The running system, as the virtual-machine level wants it read once.
    GetCurrentOSVersion();
}

// Releases what the two kinds of work may have left behind, the clone request and the virtual-disk
// conversion.
CUIDiskClone::~CUIDiskClone() {
    DropRequest();
    DropConversion();
}

// The operation mode picks the route: whole-disk and partition clones go through the task queue,
// while system clones and virtual-machine conversions have their own routines. The three arguments
// are not used.
DWORD CUIDiskClone::Execute(DWORD, DWORD, void*) {  // slot 7
    switch (m_dwOperationMode) {
        case DISK_OP_MODE_WHOLE_DISK:
        case DISK_OP_MODE_PARTITION:
            return ExecuteQueuedClone();
        case DISK_OP_MODE_SYSTEM:
            return ExecuteSystemClone();
        case DISK_OP_MODE_VIRTUAL_MACHINE:
            return ExecuteVirtualDiskConversion();
        default:
            break;
    }
    // With m_dwFlag23 set, an unsupported mode counts as done rather than as an error;
    // BuildCloneRequest follows the same rule.
    if (m_dwFlag23) return 0;
    QM_LOG(1, "[Conductor] CUIDiskClone::Execute clone mode %d not supported\n", m_dwOperationMode);
    return CLONEERR_EXECUTE_MODE;
}

// Queues the request and runs the queue if that worked. The agent's disk list is invalidated on
// failure too, because a run that stopped midway may already have changed the destination.
DWORD CUIDiskClone::ExecuteQueuedClone() {
    DWORD code = Push();
    if (QMSucceeded(code)) code = ExecuteMultiTask(true);
    if (CVirtualDiskAgent* pAgent = GetDiskAgent()) pAgent->InvalidateDiskList();
    QM_LOG(1, "[Conductor] CUIDiskClone::Execute result 0x%x\n", code);
    return code;
}

DWORD CUIDiskClone::Push() {  // IUIMultiDiskTask slot 3
    QM_LOG(1, "[Conductor] CUIDiskClone::Push destination disk %d\n", m_dwDestDisk);
    // Checked before the build, so a missing destination costs no disk reads and leaves the
    // previous request as it was.
    if (m_dwDestDisk == DISK_NONE) return CLONEERR_NO_DEST_DISK;
    if (DWORD code = BuildCloneRequest(); !QMSucceeded(code)) return code;
    // A build that made no body leaves nothing to queue: the queue refuses.
    const _QM_DISK_CLONE* pBody = m_request.empty() ? nullptr : &Request();
    return PushTask(pBody, static_cast<DWORD>(m_request.size()));
}

// Picks the builder for the mode. Other modes drop the old request, so that Push cannot queue a
// body left from an earlier build.
DWORD CUIDiskClone::BuildCloneRequest() {
    if (m_dwOperationMode == DISK_OP_MODE_WHOLE_DISK) return BuildDiskCloneRequest();
    if (m_dwOperationMode == DISK_OP_MODE_PARTITION) return BuildPartitionCloneRequest();
    DropRequest();
    return m_dwFlag23 ? 0 : CLONEERR_PUSH_MODE;
}

// Finds block i by its offset in the byte buffer that holds the header and the blocks behind it.
// There is no bounds check: i must be below the count given to AllocateRequest. The reference dies
// when the request is dropped or allocated again.
PartitionPairBlock& CUIDiskClone::BlockAt(DWORD i) {
    return *reinterpret_cast<PartitionPairBlock*>(m_request.data() +
                                                  offsetof(_QM_DISK_CLONE, blocks) +
                                                  size_t{i} * sizeof(PartitionPairBlock));
}

// Makes a zeroed body with room for dwBlocks blocks and fills the header's option, stamp and kind.
// The caller passes the code to answer when there is no memory, so disk and partition builds
// report different errors. dwBlockCount stays 0 until the blocks are filled.
DWORD CUIDiskClone::AllocateRequest(DWORD dwBlocks, DWORD dwKind, DWORD dwNoMemory) {
    DropRequest();
    const UINT64 cbRequest = DiskCloneRequestSize(dwBlocks);
    // The size is computed in 64 bits and limited to 32, because the builders and Push later pass
    // it on as a DWORD and a larger one would be cut.
    if (cbRequest > 0xFFFFFFFFu) return dwNoMemory;
    try {
        m_request.assign(static_cast<size_t>(cbRequest), 0);
    } catch (const std::bad_alloc&) {
        return dwNoMemory;
    }
    _QM_DISK_CLONE& r = Request();
    // Just the low four bits of the option are kept, so 0x13 is stored as 3, and neighbouring bits
    // of the word stay clear.
    r.dwOptionWord = DWORD{m_cBackupOption & 0x0Fu} << QM_CLONE_OPTION_SHIFT;
    r.dwStamp = QM_DISK_CLONE_STAMP;
    r.dwFlags = dwKind << QM_CLONE_KIND_SHIFT;
    return 0;
}

DWORD CUIDiskClone::CommonFlagBits() const {
    DWORD dwBits = 0;
    if (m_bIsIgnoreBadData) dwBits |= QM_CLONE_FLAG_IGNORE_BAD_DATA;
    if (m_dwCloneOption) dwBits |= QM_CLONE_FLAG_CLONE_OPTION;
    if (m_dwDestGeometryFlag) dwBits |= QM_CLONE_FLAG_DEST_GEOMETRY;
    // The ticks are masked before the shift, so a large value wraps within its own bits instead of
    // spilling into the flags beside it.
    dwBits |= (GetElapsedTicks() & QM_CLONE_TICKS_MASK) << QM_CLONE_TICKS_SHIFT;
    return dwBits;
}

void CUIDiskClone::ApplyVolumeStateFlag(PartitionPairBlock& block, const _PT_INFO& record) const {
    // Cleared first, so the result depends on the record alone. The block's other bits are kept,
    // among them QM_CLONE_BLOCK_REFS, which the builders set beforehand.
    block.cBlockFlags &= static_cast<BYTE>(~QM_CLONE_BLOCK_VOLUME_STATE);
    // The bit needs a normal copy, a state marked as present, a listed file system and a state
    // value that is set; one missing condition leaves it clear.
    if (m_dwSectorBySector == 0 && (record.dwSectorWord & PT_VOLUME_STATE_PRESENT) &&
        HasVolumeState(record.cFileSystem) && (record.dwSectorWord & PT_VOLUME_STATE_VALUE))
        block.cBlockFlags |= QM_CLONE_BLOCK_VOLUME_STATE;
}

// Copies the corrector's partitions while the lock is held for the whole walk, so the slower disk
// reads can follow without it and do not depend on later layout changes. No corrector and an empty
// layout give the same error.
DWORD CUIDiskClone::CopyLayoutPartitions(std::vector<_PT_INFO>& out) {
    out.clear();
    try {
        CAutoCriticalSection hold(g_layoutClassesLock);
        for (_PT_INFO* pt = m_pCorrector ? m_pCorrector->GetFirstPartition() : nullptr; pt;
             pt = m_pCorrector->GetNextPartition())
            out.push_back(*pt);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return out.empty() ? CLONEERR_DISK_NO_LAYOUT : 0;
}

// Pairs layout entry i with block i: the destination record comes from the layout, the source
// record from a read of the source disk. A failed read returns with the body half filled, and
// BuildDiskCloneRequest then drops it.
DWORD CUIDiskClone::FillBasicBlocks(CVirtualDiskAgent& agent, const std::vector<_PT_INFO>& layout) {
    for (DWORD i = 0; i < layout.size(); ++i) {
        const _PT_INFO& entry = layout[i];
        PartitionPairBlock& block = BlockAt(i);
        FillDynamicDiskGuid(&entry, &block.destinationRecord);
        AddHiddenSectorsToStart(block.destinationRecord);
        block.sourceRecord.cDiskNo = static_cast<BYTE>(m_dwSourceDisk);
        // The layout entry's number is used to read the source disk, so the layout must keep the
        // source's partition numbers; renumbering it would pair the wrong partitions.
        block.sourceRecord.cPartNo = entry.cPartNo;
        if (DWORD code = agent.GetPartitionInfo(m_dwSourceDisk, entry.cPartNo, &block.sourceRecord);
            !ReadSucceeded(code))
            return code;
        // This is a plain assignment that replaces the whole flag byte, so it has to come before
        // ApplyVolumeStateFlag, whose bit it would otherwise erase.
        if (entry.cFileSystem == FS_REFS)
            block.cBlockFlags = (entry.wFlags2 & PT_FLAG2_STATE9) ? 0 : QM_CLONE_BLOCK_REFS;
        ApplyVolumeStateFlag(block, entry);
        _PT_INFO& dest = block.destinationRecord;
        dest.cDriveLetter = DestinationDriveIndex(dest.cDriveLetter);
        LogTarget(dest, i);
        QM_LOG(3, "[Conductor] Start clone , target volume nDriver = %d , bPrimary = %d\n",
               dest.cDriveLetter, (dest.cFlags & PT_FLAG_PRIMARY) ? 1 : 0);
        if (i > 0)
            QM_LOG(3, "[Conductor] sign source = 0x%x , sign dest = 0x%x\n",
                   block.sourceRecord.dwDiskSignature, dest.dwDiskSignature);
    }
    // Set once the blocks are complete. ApplyCopyModeFlags and MarkDestinationOffline loop up to
    // this count, so they do nothing if they run earlier.
    Request().dwBlockCount = static_cast<DWORD>(layout.size());
    return 0;
}

// A dynamic source is described as a whole disk: one block carries the disk numbers, the dynamic
// and GPT bits and the sector sizes, and no partition is read.
void CUIDiskClone::FillDynamicBlock(CVirtualDiskAgent& agent, const _DISK_INFO& source) {
    PartitionPairBlock& block = BlockAt(0);
    _PT_INFO& src = block.sourceRecord;
    src.cDiskNo = static_cast<BYTE>(m_dwSourceDisk);
    src.wFlags2 = WithBits(src.wFlags2, PT_FLAG2_DYNAMIC, source.wFlags & DISK_FLAG_DYNAMIC);
    src.wFlags2 = WithBits(src.wFlags2, PT_FLAG2_GPT, source.wFlags & DISK_FLAG_GPT);
    src.dwSectorWord = source.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
    block.destinationRecord.cDiskNo = static_cast<BYTE>(m_dwDestDisk);
    block.liveRecord.cDiskNo = static_cast<BYTE>(m_dwDestDisk);
    _DISK_INFO dest{};
    // A failed read is passed over here and leaves the destination's bits and sector sizes at
    // zero; BuildDiskCloneRequest reads the same disk again afterwards and drops the request if
    // that read fails.
    if (QMSucceeded(agent.GetDiskInfo(m_dwDestDisk, &dest))) {
        block.liveRecord.wFlags2 =
            WithBits(block.liveRecord.wFlags2, PT_FLAG2_DYNAMIC, dest.wFlags & DISK_FLAG_DYNAMIC);
        block.liveRecord.wFlags2 =
            WithBits(block.liveRecord.wFlags2, PT_FLAG2_GPT, dest.wFlags & DISK_FLAG_GPT);
        block.liveRecord.dwSectorWord = dest.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
        block.destinationRecord.dwSectorWord = dest.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
    }
    // Two blocks were allocated but one is counted; the spare stays zeroed.
    Request().dwBlockCount = 1;
}

void CUIDiskClone::ApplyCopyModeFlags() {
    _QM_DISK_CLONE& r = Request();
    // m_cOptionByte1 takes precedence: when m_dwSectorBySector is set as well, the request gets
    // the sector-by-sector flag and not the raw-copy flag.
    if (m_cOptionByte1) {
        r.dwFlags |= QM_CLONE_FLAG_SECTOR_BY_SECTOR;
        for (DWORD i = 0; i < r.dwBlockCount; ++i) {
            PartitionPairBlock& block = BlockAt(i);
            const _PT_INFO& src = block.sourceRecord;
            _PT_INFO& dest = block.destinationRecord;
            // In this mode the destination takes the source's dynamic, GPT and primary bits and
            // its hidden sectors in place of the layout's. The source records must therefore have
            // been read before this loop runs.
            dest.wFlags2 =
                WithBits(dest.wFlags2, PT_FLAG2_SEC_BY_SEC, !CopiedByContent(src.cFileSystem));
            dest.wFlags2 = WithBits(dest.wFlags2, PT_FLAG2_DYNAMIC, src.wFlags2 & PT_FLAG2_DYNAMIC);
            dest.wFlags2 = WithBits(dest.wFlags2, PT_FLAG2_GPT, src.wFlags2 & PT_FLAG2_GPT);
            dest.cFlags = static_cast<BYTE>((dest.cFlags & ~PT_FLAG_PRIMARY) |
                                            (src.cFlags & PT_FLAG_PRIMARY));
            dest.u64HiddenSectors = src.u64HiddenSectors;
        }
    } else if (m_dwSectorBySector) {
        r.dwFlags |= QM_CLONE_FLAG_RAW_COPY;
    }
}

// Copies the destination disk's offline state into the counted blocks, and clears the bit when the
// disk is online.
void CUIDiskClone::MarkDestinationOffline(const _DISK_INFO& dest) {
    for (DWORD i = 0; i < Request().dwBlockCount; ++i)
        BlockAt(i).destinationRecord.wFlags2 =
            WithBits(BlockAt(i).destinationRecord.wFlags2, PT_FLAG2_OFFLINE,
                     dest.wFlags & DISK_FLAG_OFFLINE);
}

// Reads the source disk, sizes and fills the body, then adds the flags that depend on the finished
// blocks. A failure after the allocation drops the body, so Push cannot find a partial one.
DWORD CUIDiskClone::BuildDiskCloneRequest() {
    DropRequest();
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    if (!pAgent) return CLONEERR_DISK_NO_AGENT;
    _DISK_INFO source{};
    if (DWORD code = pAgent->GetDiskInfo(m_dwSourceDisk, &source); !QMSucceeded(code)) return code;
    const bool bDynamic = (source.wFlags & DISK_FLAG_DYNAMIC) != 0;
    std::vector<_PT_INFO> layout;
    DWORD dwBlocks = 2;  // a dynamic source: one block and the spare
    if (!bDynamic) {
        DWORD dwCount = 0;
        if (DWORD code =
                pAgent->GetPartitionNum(&dwCount, m_dwSourceDisk, QM_VERSION_STAMP, 0, nullptr);
            !QMSucceeded(code))
            return code;
        // A basic disk without partitions answers success with no body, which Push passes to the
        // queue as a null pointer and size 0.
        if (dwCount == 0) return 0;
        if (DWORD code = CopyLayoutPartitions(layout)) return code;
        // Room for the source's partitions and one more, and for every
        // layout partition when the layout holds more.
        dwBlocks = std::max<DWORD>(dwCount + 1, static_cast<DWORD>(layout.size()));
    }
    // With 4 source partitions, a layout of 3 allocates max(5, 3) = 5 blocks and a layout of 6
    // allocates 6, so the index used by FillBasicBlocks stays inside the body.
    if (DWORD code = AllocateRequest(dwBlocks, QM_CLONE_KIND_DISK, CLONEERR_DISK_ALLOCATION))
        return code;
    if (bDynamic) {
        FillDynamicBlock(*pAgent, source);
    } else if (DWORD code = FillBasicBlocks(*pAgent, layout)) {
        DropRequest();
        return code;
    }
    _QM_DISK_CLONE& r = Request();
    ApplyCopyModeFlags();
    _DISK_INFO dest{};
    if (DWORD code = pAgent->GetDiskInfo(m_dwDestDisk, &dest); !QMSucceeded(code)) {
        DropRequest();
        return code;
    }
    MarkDestinationOffline(dest);
    if (m_cOptionByte3) r.dwFlags |= QM_CLONE_FLAG_OPTION_BYTE3;
    QM_LOG(3, "[Conductor] Start clone , source disk[%d]\n", m_dwSourceDisk);
    // The flags are added before WrapCurrentRequest, which is handed the body as it stands at that
    // moment.
    r.dwFlags |= CommonFlagBits();
    QM_LOG(3, "[Conductor] m_pDiskClone->bIsIgnoreBadData = %d\n",
           (r.dwFlags & QM_CLONE_FLAG_IGNORE_BAD_DATA) ? 1 : 0);
    return WrapCurrentRequest(m_request.data(), static_cast<DWORD>(m_request.size()));
}

// Builds a request with one block for the first selected partition; further entries of the
// selection are not read. The destination comes from the layout, the source and live records from
// the disks.
DWORD CUIDiskClone::BuildPartitionCloneRequest() {
    DropRequest();
    // Without a source partition there is nothing to read.
    if (m_selectedList.empty()) return QM_ERROR(QMERR_NOT_ONE_PARTITION);
    if (DWORD code = AllocateRequest(
            1, m_dwAdjustMode ? QM_CLONE_KIND_PARTITION_ADJUST : QM_CLONE_KIND_PARTITION,
            CLONEERR_PARTITION_ALLOCATION))
        return code;
    _QM_DISK_CLONE& r = Request();
    r.dwBlockCount = 1;
    PartitionPairBlock& block = BlockAt(0);
    {
        // pStored points into the corrector's layout, so the record is taken over before the lock
        // is released and the pointer is not used afterwards.
        CAutoCriticalSection hold(g_layoutClassesLock);
        const _ADJUST_PT_INFO* pStored =
            m_pCorrector
                ? m_pCorrector->GetPartition(m_destPartition.cPartNo, m_sourcePartition.dwBoot != 0)
                : nullptr;
        if (!pStored) {
            DropRequest();
            return CLONEERR_PARTITION_NO_LAYOUT;
        }
        FillDynamicDiskGuid(&pStored->ptInfo, &block.destinationRecord);
    }
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    if (!pAgent) {
        DropRequest();
        return CLONEERR_PARTITION_NO_AGENT;
    }
    const _UI_PARTITION_INFO& source = m_selectedList.front();
    // The numbers come from the selected entry itself, not from m_dwSourceDisk as in the
    // whole-disk build.
    block.sourceRecord.cDiskNo = source.cDiskNo;
    block.sourceRecord.cPartNo = source.cPartNo;
    if (DWORD code = pAgent->GetPartitionInfo(source.cDiskNo, source.cPartNo, &block.sourceRecord);
        !ReadSucceeded(code)) {
        DropRequest();
        return code;
    }
    _PT_INFO& dest = block.destinationRecord;
    AddHiddenSectorsToStart(dest);
    if (m_dwSectorBySector) r.dwFlags |= QM_CLONE_FLAG_RAW_COPY;
    if (source.cFileSystem == FS_REFS && source.dwState9 == 0)
        block.cBlockFlags |= QM_CLONE_BLOCK_REFS;
    // The destination record still holds the layout's file system and sector word here, matching
    // the whole-disk build, which passes the layout entry.
    ApplyVolumeStateFlag(block, dest);
    QM_LOG(1,
           "[Conductor] Start clone , target volume[%d] paramter : cluster = %d ,start = %I64d "
           ", total = %I64d , used = %I64d\n",
           dest.cPartNo, dest.dwClusterSize, dest.u64StartSector, dest.u64TotalSectors,
           dest.u64UsedSectors);
    QM_LOG(3, "[Conductor] Start clone , target volume nDriver = %d , bPrimary = %d\n",
           dest.cDriveLetter, (dest.cFlags & PT_FLAG_PRIMARY) ? 1 : 0);
    {
        CAutoCriticalSection hold(g_layoutClassesLock);
        // The corrector is tested again because the lock was released after the lookup above.
        if (m_pCorrector) m_pCorrector->DumpAdjustVolumes();
    }
    // Converted after the log line above, so the log shows the letter value from the layout first
    // and the converted index next.
    dest.cDriveLetter = DestinationDriveIndex(dest.cDriveLetter);
    QM_LOG(3, "[Conductor] Start clone , target volume nDriver = %d\n", dest.cDriveLetter);
    QM_LOG(3, "[Conductor] Start clone , source disk[%d] volume[%d]\n", source.cDiskNo,
           source.cPartNo);
    // Reads what is on the destination now, as opposed to the planned layout. Unallocated space
    // passes ReadSucceeded, so cloning into free space goes on.
    _PT_INFO live{};
    if (DWORD code =
            pAgent->GetPartitionInfo(m_destPartition.cDiskNo, m_destPartition.cPartNo, &live);
        !ReadSucceeded(code)) {
        DropRequest();
        return code;
    }
    block.liveRecord = live;
    // The offline bit follows the live partition record here, while the whole-disk build takes it
    // from the disk's flags.
    dest.wFlags2 = WithBits(dest.wFlags2, PT_FLAG2_OFFLINE, live.wFlags2 & PT_FLAG2_OFFLINE);
    r.dwFlags |= CommonFlagBits();
    QM_LOG(3, "[Conductor] m_pDiskClone->bIsIgnoreBadData = %d\n",
           (r.dwFlags & QM_CLONE_FLAG_IGNORE_BAD_DATA) ? 1 : 0);
    return WrapCurrentRequest(m_request.data(), static_cast<DWORD>(m_request.size()));
}
