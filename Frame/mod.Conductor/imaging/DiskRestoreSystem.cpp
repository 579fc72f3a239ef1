// CUIDiskRestore: the system restore (restore type 2, DiskRestore.h): the
// system request built from the adjusted system layout, the in-place request
// onto the destination's matching system partitions, and the switch to a
// disk restore of the system disk.
#include <algorithm>
#include <cstring>
#include <new>

#include "disk/LayoutLock.h"
#include "frame/CodeLog.h"
#include "imaging/DiskRestore.h"

namespace {

PartitionPairBlock& SystemBlockAt(std::vector<BYTE>& request, DWORD i) {
    return *reinterpret_cast<PartitionPairBlock*>(request.data() +
                                                  offsetof(_QM_DISK_RESTORE, blocks) +
                                                  size_t{i} * sizeof(PartitionPairBlock));
}

// A buffer of that many zero bytes; false when it cannot be had or exceeds
// what a request size (u32) can carry.
bool AllocateZeroed(std::vector<BYTE>& buffer, UINT64 u64Bytes) {
    // Tested before the cast to size_t, which could cut a larger value short on a 32-bit build and
    // yield a buffer that is too small.
    if (u64Bytes > 0xFFFFFFFFull) return false;
    try {
        buffer.assign(static_cast<size_t>(u64Bytes), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

// Only a list of exactly two entries with different disk numbers gives false. Disks 0 and 0 give
// true, 0 and 1 give false. An empty list also gives true, so RecoverSystem tests for that itself
// before reading the first entry.
bool CUIDiskRestore::IsSystemOnOneDisk() const {
    const std::vector<_UI_PARTITION_INFO>& list = m_selectedList;
    return !(list.size() == 2 && list[0].cDiskNo != list[1].cDiskNo);
}

// Picks one of three ways. With the restore option set, a system on one disk becomes a queued disk
// restore and one on two disks is adjusted and sent as a system request. Without the option, the
// in-place request is used if every system partition has a match on the destination, and the
// system request otherwise.
DWORD CUIDiskRestore::RecoverSystem() {
    QM_LOG(3, "[Conductor] CUIDiskRestore::RecoverSystem() \n");
    // Set before any branch, because BuildDiskRestoreRequest turns it into the system-run bit when
    // the restore continues as a disk restore.
    m_dwSystemRun = 1;
    if (GetRestoreOption()) {
        if (IsSystemOnOneDisk()) {
            // The whole system disk through the queue; the object stays a
            // disk restore of it.
            if (m_selectedList.empty()) return QM_ERROR(QMERR_BAD_ARGUMENT);
            m_dwSourceDisk = m_selectedList.front().cDiskNo;
            // BuildCurrentRequest chooses by this mode, so it must be changed before
            // ExecuteQueued. It is not put back: a later Execute on this object takes the disk
            // branch.
            m_dwOperationMode = RESTORE_TYPE_DISK;
            QM_LOG(3, "[Conductor] CUIDiskRestore::RecoverSystem() recover disk\n");
            // The old layouts go first, so that AdjustDisk builds its layout for the disk chosen
            // just above.
            ReleaseLayouts();
            if (DWORD code = AdjustDisk(1, {}, 0); !QMSucceeded(code)) return code;
            return ExecuteQueued();
        }
        // Freeing and rebuilding the layout objects happen in one hold, so no other thread taking
        // the lock can find them missing in between. The lock is released at the end of this
        // branch; SendSystemRequest takes it again.
        CAutoCriticalSection hold(g_layoutClassesLock);
        FreeLayoutObjects();
        if (DWORD code = AdjustSystem(); !QMSucceeded(code)) return code;
    } else {
        std::vector<_PT_INFO> system;
        // A failed or empty system list counts as no match and leads to the system request instead
        // of an error. The first partition without a match ends the loop.
        bool bAllMatch = QMSucceeded(GetSystemSource(system)) && !system.empty();
        for (size_t i = 0; bAllMatch && i < system.size(); ++i) {
            _PT_INFO match{};
            bAllMatch = FindMatchingDestPartition(system[i], m_dwDestDisk, &match);
        }
        if (bAllMatch) return RecoverSystemInPlace();
    }
    return SendSystemRequest();
}

// Fills the fixed part of a system request once its blocks are in place. The image name is
// included only without the restore option. False means FillLocation ran out of memory.
bool CUIDiskRestore::FillSystemHead(_QM_DISK_RESTORE& r, DWORD dwBlocks, DWORD dwOptions) {
    r.dwStamp = QM_DISK_RESTORE_STAMP;
    r.dwBlockCount = dwBlocks;
    r.version = SelectedVersion();
    if (!FillLocation(r, GetRestoreOption() == 0)) return false;
    r.dwOptions = dwOptions | QM_RESTORE_OPT_SYSTEM_RUN;
    // Has to follow FillLocation: it takes the drive letter from the path stored there and may
    // overwrite the account fields.
    FillImageLocationId(r);
    return true;
}

// Hands the finished m_request straight to the command pack, without the task queue that
// ExecuteQueued uses. The disk list is invalidated even on failure, as the disks may have changed
// by then.
DWORD CUIDiskRestore::SendRequest() {
    ICommandPack* pPack = m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD code = pPack->StartDiskRestore(QM_VERSION_STAMP, m_request.data(),
                                               static_cast<DWORD>(m_request.size()), 0);
    if (CVirtualDiskAgent* pAgent = GetDiskAgent()) pAgent->InvalidateDiskList();
    QM_LOG(1, "[Conductor] CUIDiskRestore::Execute result 0x%x\n", code);
    return code;
}

// Sends one block per selected partition, followed by the extra source partition records. The
// layout lock is held until the method returns, the send included, because the corrector's records
// are read throughout.
DWORD CUIDiskRestore::SendSystemRequest() {
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    const std::shared_ptr<CImageDisk> layout = Layout();
    if (m_selectedList.empty() || !pAgent || !layout) return QM_ERROR(QMERR_BAD_ARGUMENT);
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (!m_pCorrector) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // The count is capped so that the cast cannot wrap, and the comparison below then detects the
    // cap: 70000 entries give n = 65535, which differs from the list size and is refused.
    const DWORD n = static_cast<DWORD>(std::min<size_t>(m_selectedList.size(), 0xFFFF));
    const size_t m = m_sourcePartitions.size();
    // Bits 13-20 carry the count of extra records: more cannot be sent.
    if (n != m_selectedList.size() || m > QM_RESTORE_EXTRA_MAX) return QM_ERROR(QMERR_INVALID);
    const DWORD dwExtra = static_cast<DWORD>(m);

    DropRequest();
    if (!AllocateZeroed(m_request, SystemRestoreRequestSize(n, dwExtra)))
        return QM_ERROR(QMERR_NO_MEMORY);

    // The destination's allocated partitions, in list order: the current
    // record of each block in turn, zero once they run out.
    std::vector<_PT_INFO> current;
    try {
        DWORD dwCount = 0;
        if (QMSucceeded(pAgent->GetPartitionNum(&dwCount, m_dwDestDisk, QM_VERSION_STAMP, 0,
                                                nullptr)))
            for (DWORD i = 0; i < dwCount; ++i) {
                _PT_INFO pt{};
                // Partitions that cannot be read or are not allocated are skipped, so positions in
                // this list need not equal partition indexes on the disk.
                if (QMSucceeded(pAgent->GetPartitionInfo(m_dwDestDisk, i, &pt)) && pt.cAllocated)
                    current.push_back(pt);
            }
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }

    size_t nextCurrent = 0;
    for (DWORD i = 0; i < n; ++i) {
        const _UI_PARTITION_INFO& entry = m_selectedList[i];
        PartitionPairBlock& block = SystemBlockAt(m_request, i);
        _PT_INFO source{};
        if (DWORD code = layout->GetPartitionRecordByNumber(entry.cDiskNo, entry.cPartNo, &source);
            !QMSucceeded(code))
            return code;
        source.cDiskNo = entry.cDiskNo;
        source.cPartNo = entry.cPartNo;
        block.sourceRecord = source;
        // The destination is looked up by the source partition's number and boot state, so
        // AdjustSystem or an earlier adjustment must have placed each selected partition in the
        // corrector.
        const _ADJUST_PT_INFO* pDest = m_pCorrector->GetPartition(entry.cPartNo, entry.dwBoot != 0);
        if (!pDest) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
        block.destinationRecord = PrepareDestRecord(pDest->ptInfo);
        // Paired by position, not by partition number. With three selected partitions and two
        // allocated ones on the destination, the third block's live record stays zero.
        if (nextCurrent < current.size()) block.liveRecord = current[nextCurrent++];
    }
    // The extra records start right after the n-th block, where a request of n blocks would end.
    // SystemRestoreRequestSize reserved room for them, and their count travels in the options.
    BYTE* pExtra = m_request.data() + DiskRestoreRequestSize(n);
    for (size_t j = 0; j < m; ++j)
        std::memcpy(pExtra + j * sizeof(_PT_INFO), &m_sourcePartitions[j], sizeof(_PT_INFO));

    const DWORD dwKind =
        GetRestoreOption() ? QM_RESTORE_KIND_SYSTEM : QM_RESTORE_KIND_SYSTEM_IN_PLACE;
    // The extra count shares the options word with the kind and the common bits; three extra
    // records at bit 13 add 0x6000. The limit checked above keeps it from reaching the bits
    // beyond.
    const DWORD dwOptions = (dwKind << QM_RESTORE_KIND_SHIFT) |
                            (dwExtra << QM_RESTORE_EXTRA_SHIFT) | CommonOptionBits();
    if (!FillSystemHead(Request(), n, dwOptions)) return QM_ERROR(QMERR_NO_MEMORY);
    return SendRequest();
}

// Writes each system partition onto the one it matches on the destination, so the destination
// records come from the live disk and not from the corrector. RecoverSystem keeps none of its
// matches, hence the second search here; a partition that no longer matches ends the restore
// before anything is sent.
DWORD CUIDiskRestore::RecoverSystemInPlace() {
    const std::shared_ptr<CImageDisk> layout = Layout();
    if (!GetDiskAgent() || !layout) return QM_ERROR(QMERR_BAD_ARGUMENT);
    std::vector<_PT_INFO> system;
    if (DWORD code = GetSystemSource(system); !QMSucceeded(code)) return code;
    if (system.empty() || system.size() > 0xFFFF) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const DWORD n = static_cast<DWORD>(system.size());

    // 9685 + 985 per system partition: one spare block stays zero.
    DropRequest();
    // Three system partitions give four blocks, 9685 + 3 * 985 = 12640 bytes, while the head still
    // reports a count of three.
    if (!AllocateZeroed(m_request, DiskRestoreRequestSize(n + 1))) return QM_ERROR(QMERR_NO_MEMORY);
    for (DWORD i = 0; i < n; ++i) {
        PartitionPairBlock& block = SystemBlockAt(m_request, i);
        const BYTE cDisk = system[i].cDiskNo, cPart = system[i].cPartNo;
        _PT_INFO source{};
        if (DWORD code = layout->GetPartitionRecordByNumber(cDisk, cPart, &source);
            !QMSucceeded(code))
            return code;
        source.cDiskNo = cDisk;
        source.cPartNo = cPart;
        _PT_INFO match{};
        if (!FindMatchingDestPartition(system[i], m_dwDestDisk, &match))
            return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
        block.sourceRecord = source;
        block.liveRecord = match;
        // Comes after liveRecord is stored, so that record keeps the real size. With a source of
        // 1000 sectors and a match of 1500, a sector-by-sector restore sends live 1500 and
        // destination 1000.
        if (m_dwSectorBySector) match.u64TotalSectors = source.u64TotalSectors;
        block.destinationRecord = match;
    }
    // The two restore-option bits are masked out, so they are never sent with an in-place request
    // even if m_dwRestoreOption2 is set.
    const DWORD dwOptions =
        (QM_RESTORE_KIND_SYSTEM_IN_PLACE << QM_RESTORE_KIND_SHIFT) |
        (CommonOptionBits() & ~(QM_RESTORE_OPT_RESTORE_OPTION | QM_RESTORE_OPT_RESTORE_OPTION2));
    if (!FillSystemHead(Request(), n, dwOptions)) return QM_ERROR(QMERR_NO_MEMORY);
    return SendRequest();
}
