// CVirtualDisk: the one process-wide cache of the machine's disks and
// partitions as the back end reports them, loaded through the command pack,
// answered from memory and rescanned on request. Feature objects read it
// through CVirtualDiskAgent.
//
// Thread promises: every member may be called from any thread. One
// re-entrant lock guards the lists; a refresh holds it across the rescan
// request, the 5-second wait and the reload, so every locked query waits for
// it. Queued rescans run one after another on the list's own one-thread
// executor. Lock order: an agent's lock, then this lock, never the reverse.
#pragma once

#include <memory>
#include <vector>

#include "DiskRecords.h"
#include "ICommandPack.h"
#include "QMResult.h"
#include "frame/Executor.h"
#include "frame/Thread.h"

// One cached disk: its record, its partition list in the back end's order
// (unallocated regions included) and its layout blob.
struct VirtualDiskEntry {
    _DISK_INFO diskInfo{};
    int32_t nPartitionCount = -1;  // -1 until the partition list has been loaded
    std::vector<_PT_INFO> partitions;
    // {u32 entry count, u32 disk number, entries of 164 bytes}, with room for
    // one entry more; empty when the disk has none.
    std::vector<BYTE> layoutBlob;
    // Whether the back end was asked for the blob since the record was
    // loaded: a record loaded alone (after the list was dropped) gets its
    // blob when it is first wanted.
    bool bLayoutBlobAsked = false;

    const _DISK_LAYOUT* LayoutBlob() const {
        return layoutBlob.empty() ? nullptr
                                  : reinterpret_cast<const _DISK_LAYOUT*>(layoutBlob.data());
    }
};

class CVirtualDisk {
public:
    // The process-wide list, made on first use with the first caller's
    // command pack (later packs are ignored); null while none exists and
    // none could be made (a null pack makes none).
    static CVirtualDisk* GetInstance(ICommandPack* pCommandPack);

    // Takes its own reference on the command pack and starts its executor.
    explicit CVirtualDisk(ICommandPack* pCommandPack);
    ~CVirtualDisk();

    // --- Queries from the cache (refresh hook, then the lock).
    DWORD GetDiskCount(DWORD* pCount);
    DWORD GetPartitionCount(DWORD dwDiskNo, DWORD* pCount);
    // By index: the disk at that position in disk-number order.
    DWORD GetUIDiskInfo(DWORD dwNumberOrIndex, _UI_DISK_INFO* pOut, bool bByIndex);
    // An unallocated region answers 0x30D with the record filled.
    DWORD GetUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut);
    // Copies the blob's entries; a null buffer or a count below the blob's
    // gets the needed count and error 8; no blob: count 0 and error 0x00A.
    DWORD GetLayoutBlob(DWORD dwDiskNo, _DISK_LAYOUT_ENTRY* pEntries, DWORD* pdwCount);
    // Bit n for every cached partition lettered 'A' + n (lock only).
    DWORD GetUsedDriveLetterMask();

    // --- Queries under the lock, without the hook.
    // The count must equal the number of cached disks.
    DWORD GetAllDiskInfos(_UI_DISK_INFO* pInfos, DWORD dwCount);
    DWORD GetUIPartitionInfoByLetter(BYTE cLetter, _UI_PARTITION_INFO* pOut);
    DWORD GetUIPartitionInfoBySignature(DWORD dwSignature, UINT64 u64StartSector,
                                        _UI_PARTITION_INFO* pOut);
    DWORD GetUIPartitionInfoByGuid(const GUID& partitionGuid, _UI_PARTITION_INFO* pOut);
    // From the cache, else through the back end (stored, then copied).
    DWORD GetDiskRecord(DWORD dwDiskNo, _DISK_INFO* pOut);
    DWORD GetPartitionRecord(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut);
    bool IsDiskEmpty(DWORD dwDiskNo);
    bool HasDiskSignature(DWORD dwSignature);
    // The partition's record at a sector size and its bound rows: FAT16
    // partitions get the FAT16 rows first and the FAT32 rows second, FAT32
    // partitions the FAT32 rows first and an empty second table; other file
    // systems leave both tables as they are. Asked of the back end once.
    DWORD GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwBytesPerSector,
                                    _PT_INFO* pOut, _CLUSTER_BOUND* pFirst,
                                    _CLUSTER_BOUND* pSecond);

    // --- Loads.
    // Count, all disk records and their layout blobs (hook and lock);
    // nothing is asked when another caller has just loaded them.
    DWORD LoadDiskCountLocked(DWORD* pCount, DWORD dwVersion = QM_VERSION_STAMP);
    DWORD LoadPartitionCount(DWORD dwDiskNo, DWORD* pCount, DWORD dwVersion);
    DWORD LoadDiskRecord(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion);
    DWORD LoadPartitionRecord(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut,
                              DWORD dwVersion);

    // --- Changes.
    // Empties the lists, asks the back end to rescan, waits 5 s and reloads,
    // all under the lock. Blocks the caller for the whole time.
    DWORD RefreshDisk(int nTest);
    // RefreshDisk(0) on the list's own executor; returns at once. While the
    // rescan is queued or running, QMCanUnloadNow answers FALSE.
    DWORD RefreshDiskAsync();
    // Reloads disks and partitions; dwLocked 1 for a caller holding the lock.
    DWORD ReloadDisks(DWORD dwLocked);
    void InvalidateDiskList();
    // Flag set: 1 head and 64 sectors per track; clear: the values the back
    // end reported.
    void SetDiskGeometryOverride(DWORD dwDiskNo, DWORD dwFlag);
    void RestoreAllGeometry();
    // A disk without partition style takes the given one.
    DWORD SetRawDiskStyle(DWORD dwDiskNo, DWORD dwGpt);
    DWORD SaveDiskEntry(DWORD dwDiskNo, VirtualDiskEntry& out);
    // The entry replaces the cached one of its disk number whole; the
    // geometry kept for the restore stays the one the back end reported.
    DWORD RestoreDiskEntry(const VirtualDiskEntry& entry);

    // Stops the process-wide list's worker for good (library unload or
    // process exit): queued rescans are dropped, a running one is waited
    // for; RefreshDiskAsync answers error 8 from then on.
    static void StopRescans();

    // For tests only: destroys the process-wide list and forgets the
    // console-host and refresh-hook lookups, as in a fresh process.
    static void ResetForTests();

    CVirtualDisk(const CVirtualDisk&) = delete;
    CVirtualDisk& operator=(const CVirtualDisk&) = delete;

private:
    struct ClusterBoundsEntry {
        DWORD dwDiskNo;
        DWORD dwPartNo;
        DWORD dwBytesPerSector;
        _PT_CLUSTER_BOUNDS_REPLY reply;
    };

    VirtualDiskEntry* FindEntryLocked(DWORD dwDiskNo) QM_REQUIRES(m_lock);
    const _PT_INFO* FindPartitionLocked(DWORD dwDiskNo, DWORD dwPartNo) QM_REQUIRES(m_lock);
    void ClearListsLocked() QM_REQUIRES(m_lock);
    void StoreDiskRecordLocked(const _DISK_INFO& info) QM_REQUIRES(m_lock);
    void TakeSnapshotLocked(const _DISK_INFO& info) QM_REQUIRES(m_lock);
    void SyncDiskCountLocked() QM_REQUIRES(m_lock);
    DWORD LoadDiskCountInner(DWORD* pCount, DWORD dwVersion) QM_REQUIRES(m_lock);
    DWORD LoadAllDiskRecordsLocked(DWORD dwCount) QM_REQUIRES(m_lock);
    void LoadLayoutBlobLocked(VirtualDiskEntry& entry) QM_REQUIRES(m_lock);
    DWORD LoadPartitionCountLocked(DWORD dwDiskNo, DWORD* pCount, DWORD dwVersion)
        QM_REQUIRES(m_lock);
    void StorePartitionListLocked(VirtualDiskEntry& entry, std::vector<_PT_INFO>& parts)
        QM_REQUIRES(m_lock);
    DWORD AskDiskRecordLocked(DWORD dwDiskNo, DWORD dwVersion, _DISK_INFO& out) QM_REQUIRES(m_lock);
    DWORD AskPartitionRecordLocked(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwVersion, _PT_INFO& out)
        QM_REQUIRES(m_lock);
    // Stops the executor for good (library unload or process exit).
    void StopExecutor();

    CCritSec m_lock;
    ICommandPack* m_lpCommandPack;  // own reference
    DWORD m_dwDiskCount QM_GUARDED_BY(m_lock) = 0;
    std::vector<VirtualDiskEntry> m_diskList QM_GUARDED_BY(m_lock);  // by disk number
    // The disk records as the back end reported them, one per disk.
    std::vector<_DISK_INFO> m_snapshots QM_GUARDED_BY(m_lock);
    std::vector<ClusterBoundsEntry> m_clusterBounds QM_GUARDED_BY(m_lock);
    DWORD m_dwFirstLoad QM_GUARDED_BY(m_lock) = 1;
    // Runs the queued rescans; stopped before anything else goes.
    CCritSec m_executorLock;
    std::unique_ptr<CExecutorPool> m_pExecutor QM_GUARDED_BY(m_executorLock);
};
