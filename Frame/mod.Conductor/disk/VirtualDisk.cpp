/*
 * Keeps one process-wide cache of the machine's disks, with their partitions, layout blobs and
 * cluster bounds, filled by requests to the command pack. Queries answer from the cache under
 * m_lock, and some turn to the back end when a record is missing. A load asks for the disk count,
 * then the disk records, the layout blobs and the partitions of each disk; a refresh clears the
 * cache and runs that chain again, on the calling thread or on a worker. Methods whose work is
 * done by an inner helper hold m_lock around it, and the lock may be taken again by the thread
 * that holds it. The creation lock guards the instance pointer and the executor lock guards the
 * worker, so stopping the worker needs no m_lock.
 */
#include "disk/VirtualDisk.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "Platform.h"
#include "disk/DiskConvert.h"
#include "disk/PartitionSizeRules.h"
#include "frame/CodeLog.h"
#include "frame/EngineLoader.h"
#include "frame/ExitStop.h"
#include "frame/ModuleCount.h"

namespace {

// The value of the count load's requests (slot 39 on the first load, then
// slot 30); the reload's own refresh request carries the version stamp.
constexpr DWORD kCountLoadValue = 600000;
// RefreshDisk sleeps this long with m_lock held, so a query made during a rescan waits at least
// these 5 seconds.
constexpr DWORD kRescanWaitMs = 5000;
// Disk and partition numbers of the GUI records are bytes: a back end that
// counts more is offered room for no more than these.
constexpr DWORD kMaxDisks = 256;
constexpr DWORD kMaxPartitions = 256;
// The largest size accepted for a second attempt at a layout blob: the head plus 256 entries.
constexpr DWORD kMaxLayoutBlob = sizeof(_DISK_LAYOUT) + kMaxPartitions * sizeof(_DISK_LAYOUT_ENTRY);
// The cache keeps room for one entry more than the blob holds.
constexpr size_t kLayoutBlobSpare = sizeof(_DISK_LAYOUT_ENTRY);
// With 1 head and 64 sectors per track a cylinder is 64 sectors, which is 32 KiB with sectors of
// 512 bytes.
constexpr WORD kGeometryOverrideHeads = 1;
constexpr WORD kGeometryOverrideSectorsPerTrack = 64;
// The leading backslash is part of the comparison: the path is compared from its last backslash
// on, so the whole file name must match and not just its end.
constexpr char kConsoleHostName[] = "\\DOZezuverED.exe";

typedef void (*PFN_REFRESH_LOCK)();

// Process-wide lookups made once: the refresh hook of the product's other
// module and whether the host program is the console variant.
struct ProcessLookups {
    // Guards the other fields, which are filled on first need from whichever thread comes first.
    std::mutex lock;
    bool bHookLooked = false;
    PFN_REFRESH_LOCK pfnRefreshLock = nullptr;
    // -1 until the host's path has been looked at, then 1 for the console variant and 0 for any
    // other host.
    int nConsoleHost = -1;
};
ProcessLookups g_lookups;

// The refresh hook, looked up on first need; null without one.
PFN_REFRESH_LOCK RefreshHook() {
    std::lock_guard<std::mutex> g(g_lookups.lock);
    if (!g_lookups.bHookLooked) {
        // Set before the load is tried, so a module that is missing or lacks the export is not
        // looked for again on each query.
        g_lookups.bHookLooked = true;
        if (HMODULE h = LoadModuleFromLibraryFolder("KRConductor.dll")) {
            g_lookups.pfnRefreshLock =
                reinterpret_cast<PFN_REFRESH_LOCK>(GetProcAddress(h, "RefreshLock"));
            // The module stays loaded when the export is found, because the kept pointer leads
            // into its code; without the export there is no reason to hold it.
            if (!g_lookups.pfnRefreshLock) FreeLibrary(h);
        }
    }
    return g_lookups.pfnRefreshLock;
}

void CallRefreshHook() {
    // RefreshHook has released the lookup lock by the time the hook runs, so the hook's code never
    // runs under it.
    if (PFN_REFRESH_LOCK pfn = RefreshHook()) pfn();
}

// The console variant of the host sends no rescan or refresh requests.
bool IsConsoleHost() {
    std::lock_guard<std::mutex> g(g_lookups.lock);
    if (g_lookups.nConsoleHost < 0) {
        std::string path = GetHostExecutablePath();
        size_t slash = path.rfind('\\');
        // A path without a backslash counts as an ordinary host, and the name is compared without
        // letter case.
        g_lookups.nConsoleHost =
            slash != std::string::npos && strcasecmp(path.c_str() + slash, kConsoleHostName) == 0;
    }
    return g_lookups.nConsoleHost == 1;
}

// A record the back end left as we offered it (all zero) was not returned.
template <class Record>
bool IsUnfilled(const Record& r) {
    // Works only on records that were zeroed before the request. A record of disk 0 is still kept
    // as long as any of its other bytes is set.
    const BYTE* p = reinterpret_cast<const BYTE*>(&r);
    return std::all_of(p, p + sizeof r, [](BYTE b) { return b == 0; });
}

// Drops the records the back end did not fill.
template <class Record>
void DropUnfilled(std::vector<Record>& records) {
    // The remaining records keep their order, and the vector's new size is the count that the
    // callers go on with.
    records.erase(std::remove_if(records.begin(), records.end(), IsUnfilled<Record>),
                  records.end());
}

void ConvertDisk(const _DISK_INFO& info, _UI_DISK_INFO* pOut) {
    // Zeroed first so that a field the conversion does not set reads as 0 and not as what the
    // caller's buffer held before.
    std::memset(pOut, 0, sizeof *pOut);
    ConvertDiskInfoToUI(&info, pOut);
}

// What every partition record is given when it is cached: GPT partitions
// are primary, and a record without a sector size takes its disk's.
void NormalisePartition(_PT_INFO& p, const _DISK_INFO& disk) {
    if (p.wFlags2 & PT_FLAG2_GPT) p.cFlags |= PT_FLAG_PRIMARY;
    // The sector size shares its word with other bits. A size above the mask would spill into
    // them, so it is not merged; a size the record already has is kept.
    if ((p.dwSectorWord & PT_SECTOR_SIZE_MASK) == 0 && disk.dwBytesPerSector <= PT_SECTOR_SIZE_MASK)
        p.dwSectorWord |= disk.dwBytesPerSector;
}

void LogPartition(const _PT_INFO& p) {
    const int letter = p.cDriveLetter >= 'A' && p.cDriveLetter <= 'z' ? p.cDriveLetter : '*';
    QM_LOG(3,
           "[Conductor] disk = %d, pt = %d, start = %I64d, size = %I64d, used = %I64d, "
           "letter = %c, hidden sectors = %I64d, fs = %d, read-only = %d, hidden = %d",
           p.cDiskNo, p.cPartNo, p.u64StartSector, p.u64TotalSectors, p.u64UsedSectors, letter,
           p.u64HiddenSectors, p.cFileSystem, (p.cFlags & PT_FLAG_READ_ONLY) ? 1 : 0,
           (p.wFlags2 & PT_FLAG2_HIDDEN) ? 1 : 0);
}

void FillClusterBounds(const _PT_CLUSTER_BOUNDS_REPLY& reply, _PT_INFO* pOut,
                       _CLUSTER_BOUND* pFirst, _CLUSTER_BOUND* pSecond) {
    *pOut = reply.ptInfo;
    TakeClusterBoundRows(reply, reply.dwRows, pFirst, pSecond);
}

// A queued rescan. It holds a reference of the module from the moment it is
// queued until it has run or been dropped unrun: the library must not be
// unloaded while its worker has a rescan to run.
class CQueuedRescan final : public FunctorExecutor<unsigned int> {
public:
    explicit CQueuedRescan(CVirtualDisk* pList) : m_pList(pList) { ModuleAddRef(); }
    ~CQueuedRescan() override { ModuleRelease(); }
    // The 0 only marks the call in the log; the rescan is the same as one made directly.
    unsigned int Execute() override { return m_pList->RefreshDisk(0); }

    CQueuedRescan(const CQueuedRescan&) = delete;
    CQueuedRescan& operator=(const CQueuedRescan&) = delete;

private:
    // Not owned. It stays valid because the list's destructor stops the worker, and with it every
    // queued rescan, before the list goes away.
    CVirtualDisk* m_pList;
};

CCritSec g_creationLock;  // made when the library is loaded
// Read and written only under g_creationLock; null until the first GetInstance call that brings a
// command pack.
CVirtualDisk* g_pInstance = nullptr;

}  // namespace

// At unload the list is kept (it lives for the process), but its worker is
// stopped so that no thread runs the library's code after it. At process
// exit the stop armed by the list's constructor has already run.
struct CVirtualDiskInstance {
    ~CVirtualDiskInstance() { CVirtualDisk::StopRescans(); }
};
static CVirtualDiskInstance g_instanceGuard;

// Holding the creation lock keeps the pointer from being swapped out by ResetForTests meanwhile.
// The order is creation lock first, then the executor lock inside StopExecutor. RefreshDiskAsync
// fails from then on, while the cached list can still be queried.
void CVirtualDisk::StopRescans() {
    CAutoCriticalSection guard(g_creationLock);
    if (g_pInstance) g_pInstance->StopExecutor();
}

// A null pack asks for the existing list without making one, and the answer may be null. Once the
// list exists, the pack given is ignored. The list remains owned here, so callers must not delete
// it.
CVirtualDisk* CVirtualDisk::GetInstance(ICommandPack* pCommandPack) {
    CAutoCriticalSection guard(g_creationLock);
    if (!g_pInstance && pCommandPack) {
        try {
            // The nothrow form covers the memory of the object itself; the catch covers an
            // allocation that fails inside the constructor.
            g_pInstance = new (std::nothrow) CVirtualDisk(pCommandPack);
        } catch (const std::bad_alloc&) {
            g_pInstance = nullptr;
        }
    }
    return g_pInstance;
}

void CVirtualDisk::ResetForTests() {
    CVirtualDisk* pOld;
    {
        CAutoCriticalSection guard(g_creationLock);
        pOld = g_pInstance;
        g_pInstance = nullptr;
    }
    // Deleted after the creation lock is released, because the destructor waits for a running
    // rescan. The caller must be sure that no one still uses the old pointer.
    delete pOld;
    std::lock_guard<std::mutex> g(g_lookups.lock);
    g_lookups.bHookLooked = false;
    g_lookups.pfnRefreshLock = nullptr;
    g_lookups.nConsoleHost = -1;
}

CVirtualDisk::CVirtualDisk(ICommandPack* pCommandPack) : m_lpCommandPack(pCommandPack) {
    {
        // The executor is made under its own lock, as each access to m_pExecutor is.
        CAutoCriticalSection guard(m_executorLock);
        try {
            m_pExecutor = std::make_unique<CExecutorPool>();
            m_pExecutor->Start(1);
        } catch (const std::bad_alloc&) {
            m_pExecutor.reset();  // the list works without queued rescans
        }
    }
    // The worker's rescans reach the back end (loaded by now), the refresh
    // hook's module (looked up here) and the logger (loaded by the arming):
    // its stop at exit must run before their exit handlers.
    RefreshHook();
    ArmThreadStopAtExit();
    // Taken last, when nothing can fail any more.
    if (m_lpCommandPack) m_lpCommandPack->AddRef();
}

CVirtualDisk::~CVirtualDisk() {
    // The worker goes first: a running rescan still uses the command pack and the cached lists, so
    // both must outlive it.
    StopExecutor();
    if (m_lpCommandPack) m_lpCommandPack->Release();
}

void CVirtualDisk::StopExecutor() {
    std::unique_ptr<CExecutorPool> pExecutor;
    {
        CAutoCriticalSection guard(m_executorLock);
        // The pool is taken out under the lock but destroyed after it, so the wait for a running
        // rescan does not hold up RefreshDiskAsync, which finds a null pointer and fails at once.
        // A second call swaps out nothing and does no harm.
        pExecutor.swap(m_pExecutor);
    }
    // Waits for a rescan that is running; queued ones are dropped.
    pExecutor.reset();
}

// --- Lookups under the lock.

VirtualDiskEntry* CVirtualDisk::FindEntryLocked(DWORD dwDiskNo) {
    // The pointer returned leads into m_diskList. It is good only while m_lock is held and until a
    // disk is added, removed or sorted.
    for (VirtualDiskEntry& e : m_diskList)
        if (e.diskInfo.dwDiskNo == dwDiskNo) return &e;
    return nullptr;
}

// Null both for an unknown disk and for an unknown partition. The pointer is good for as long as
// the partition list is not changed and m_lock is held.
const _PT_INFO* CVirtualDisk::FindPartitionLocked(DWORD dwDiskNo, DWORD dwPartNo) {
    const VirtualDiskEntry* e = FindEntryLocked(dwDiskNo);
    if (!e) return nullptr;
    for (const _PT_INFO& p : e->partitions)
        if (p.cPartNo == dwPartNo) return &p;
    return nullptr;
}

void CVirtualDisk::ClearListsLocked() {
    // The lists are emptied together with the count, because a count of 0 is what makes
    // LoadDiskCountLocked ask the back end again. m_dwFirstLoad is left alone, so a clear does not
    // bring back the request of the first load.
    m_diskList.clear();
    m_clusterBounds.clear();
    m_snapshots.clear();
    m_dwDiskCount = 0;
}

void CVirtualDisk::TakeSnapshotLocked(const _DISK_INFO& info) {
    // One snapshot per disk number: a newer one overwrites the older in place, so the restore
    // loops find a single match.
    for (_DISK_INFO& s : m_snapshots)
        if (s.dwDiskNo == info.dwDiskNo) {
            s = info;
            return;
        }
    m_snapshots.push_back(info);
}

void CVirtualDisk::SyncDiskCountLocked() {
    m_dwDiskCount = static_cast<DWORD>(m_diskList.size());
}

void CVirtualDisk::StoreDiskRecordLocked(const _DISK_INFO& info) {
    if (VirtualDiskEntry* e = FindEntryLocked(info.dwDiskNo)) {
        e->diskInfo = info;
        // The old partitions and layout blob stay in the entry, but -1 marks the partition count
        // as not known until the partitions are read again. The new record also replaces any
        // geometry override in the cache.
        e->nPartitionCount = -1;
    } else {
        VirtualDiskEntry entry;
        entry.diskInfo = info;
        m_diskList.push_back(std::move(entry));
        // Kept in order of disk number, which is what gives the index of GetUIDiskInfo its
        // meaning. Adding and sorting move the entries, so pointers and references to entries
        // taken earlier must not be used after this.
        std::stable_sort(m_diskList.begin(), m_diskList.end(),
                         [](const VirtualDiskEntry& a, const VirtualDiskEntry& b) {
                             return a.diskInfo.dwDiskNo < b.diskInfo.dwDiskNo;
                         });
    }
    // The snapshot keeps the geometry the back end reported, whatever
    // override the cached record carries.
    TakeSnapshotLocked(info);
    // Once loaded, the count is that of the cached disks.
    if (m_dwDiskCount) SyncDiskCountLocked();
}

// --- Queries from the cache.

DWORD CVirtualDisk::GetDiskCount(DWORD* pCount) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    // The hook belongs to another module and is called before m_lock is taken, here and in the
    // other queries that call it. The count is written even when the answer is the not-cached
    // error, and is then 0.
    CallRefreshHook();
    CAutoCriticalSection guard(m_lock);
    *pCount = m_dwDiskCount;
    return m_dwDiskCount ? 0 : QM_ERROR(QMERR_DISK_NOT_CACHED);
}

DWORD CVirtualDisk::GetPartitionCount(DWORD dwDiskNo, DWORD* pCount) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    CallRefreshHook();
    CAutoCriticalSection guard(m_lock);
    const VirtualDiskEntry* e = FindEntryLocked(dwDiskNo);
    // A negative count means the partitions have not been read; a disk that was read and has none
    // answers 0 with success.
    if (!e || e->nPartitionCount < 0) return QM_ERROR(QMERR_DISK_NOT_CACHED);
    *pCount = static_cast<DWORD>(e->nPartitionCount);
    return 0;
}

DWORD CVirtualDisk::GetUIDiskInfo(DWORD dwNumberOrIndex, _UI_DISK_INFO* pOut, bool bByIndex) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    CallRefreshHook();
    CAutoCriticalSection guard(m_lock);
    const VirtualDiskEntry* e = nullptr;
    // An index is a position in the sorted list and not a disk number. With disks 0 and 2 cached,
    // index 1 gives disk 2, while number 1 is not found.
    if (bByIndex)
        e = dwNumberOrIndex < m_diskList.size() ? &m_diskList[dwNumberOrIndex] : nullptr;
    else
        e = FindEntryLocked(dwNumberOrIndex);
    if (!e) return QM_ERROR(QMERR_DISK_NOT_CACHED);
    ConvertDisk(e->diskInfo, pOut);
    return 0;
}

DWORD CVirtualDisk::GetUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    CallRefreshHook();
    CAutoCriticalSection guard(m_lock);
    const _PT_INFO* p = FindPartitionLocked(dwDiskNo, dwPartNo);
    if (!p) return QM_ERROR(QMERR_DISK_NOT_CACHED);
    return ConvertPtInfoToUI(p, pOut);
}

// The count goes in as the room of pEntries, in entries, and comes out as the number the blob
// holds. With 40 entries cached and room for 16, it is set to 40, nothing is copied and
// QMERR_NO_MEMORY is returned, so the caller can come back with enough room. A null pEntries asks
// for the count alone.
DWORD CVirtualDisk::GetLayoutBlob(DWORD dwDiskNo, _DISK_LAYOUT_ENTRY* pEntries, DWORD* pdwCount) {
    if (!pdwCount) return QM_ERROR(QMERR_INVALID);
    CallRefreshHook();
    CAutoCriticalSection guard(m_lock);
    VirtualDiskEntry* e = FindEntryLocked(dwDiskNo);
    if (!e) return QM_ERROR(QMERR_DISK_NOT_CACHED);
    // Asked at most once per entry unless memory ran out, so a disk without a blob does not cost a
    // request on each query.
    if (!e->bLayoutBlobAsked && e->layoutBlob.empty() && m_lpCommandPack) {
        try {
            LoadLayoutBlobLocked(*e);
        } catch (const std::bad_alloc&) {
            // Answered as a disk without a blob; asked again next time.
            e->bLayoutBlobAsked = false;
        }
    }
    const _DISK_LAYOUT* pBlob = e->LayoutBlob();
    if (!pBlob) {
        *pdwCount = 0;
        return QM_ERROR(QMERR_NO_LAYOUT_BLOB);
    }
    const DWORD dwCount = pBlob->dwCount;
    if (!pEntries || *pdwCount < dwCount) {
        *pdwCount = dwCount;
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    *pdwCount = dwCount;
    // The entries follow the head directly. The count was checked against the size of the reply
    // when the blob was cached, so the copy stays within it.
    std::memcpy(pEntries, e->layoutBlob.data() + sizeof(_DISK_LAYOUT),
                dwCount * sizeof(_DISK_LAYOUT_ENTRY));
    return 0;
}

// Bit 0 stands for A, so partitions with the letters C and D give 4 + 8 = 12. Lower-case letters
// count as upper-case, and other bytes, such as the 0 of a partition without a letter, set no bit.
// Only cached partitions are seen: an empty cache gives 0.
DWORD CVirtualDisk::GetUsedDriveLetterMask() {
    CAutoCriticalSection guard(m_lock);
    DWORD mask = 0;
    for (const VirtualDiskEntry& e : m_diskList)
        for (const _PT_INFO& p : e.partitions) {
            BYTE c = p.cDriveLetter;
            if (c >= 'a' && c <= 'z') c = static_cast<BYTE>(c - 'a' + 'A');
            if (c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
        }
    return mask;
}

// --- Queries under the lock only.

DWORD CVirtualDisk::GetAllDiskInfos(_UI_DISK_INFO* pInfos, DWORD dwCount) {
    CAutoCriticalSection guard(m_lock);
    // The room must match the cached count exactly, not just be large enough. A null array is
    // accepted only for a count of 0 on an empty cache.
    if (dwCount != m_diskList.size() || (!pInfos && dwCount)) {
        QM_LOG(3,
               "[Conductor] GetAllDiskInfos() has invalid parameters : nDiskNum = %d, "
               "m_diskList.size = %d",
               dwCount, static_cast<DWORD>(m_diskList.size()));
        return QM_ERROR(QMERR_INVALID);
    }
    for (DWORD i = 0; i < dwCount; ++i) ConvertDisk(m_diskList[i].diskInfo, &pInfos[i]);
    return 0;
}

DWORD CVirtualDisk::GetUIPartitionInfoByLetter(BYTE cLetter, _UI_PARTITION_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    // 0 is what an entry without a letter holds: no partition carries it.
    if (cLetter == 0) return QM_ERROR(QMERR_NO_MATCHING_PARTITION);
    CAutoCriticalSection guard(m_lock);
    // The first match in disk order wins. The letter is compared as it stands, without folding
    // case.
    for (const VirtualDiskEntry& e : m_diskList)
        for (const _PT_INFO& p : e.partitions)
            if (p.cDriveLetter == cLetter) {
                ConvertPtInfoToUI(&p, pOut);
                return 0;
            }
    return QM_ERROR(QMERR_NO_MATCHING_PARTITION);
}

DWORD CVirtualDisk::GetUIPartitionInfoBySignature(DWORD dwSignature, UINT64 u64StartSector,
                                                  _UI_PARTITION_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    CAutoCriticalSection guard(m_lock);
    // Both values must match: partitions with the same disk signature are told apart by their
    // start sector.
    for (const VirtualDiskEntry& e : m_diskList)
        for (const _PT_INFO& p : e.partitions)
            if (p.dwDiskSignature == dwSignature && p.u64StartSector == u64StartSector) {
                ConvertPtInfoToUI(&p, pOut);
                return 0;
            }
    return QM_ERROR(QMERR_NO_MATCHING_PARTITION);
}

DWORD CVirtualDisk::GetUIPartitionInfoByGuid(const GUID& partitionGuid, _UI_PARTITION_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    CAutoCriticalSection guard(m_lock);
    for (const VirtualDiskEntry& e : m_diskList)
        for (const _PT_INFO& p : e.partitions) {
            GUID id = p.id.partitionGuid;
            if (id == partitionGuid) {
                ConvertPtInfoToUI(&p, pOut);
                return 0;
            }
        }
    return QM_ERROR(QMERR_NO_MATCHING_PARTITION);
}

DWORD CVirtualDisk::GetDiskRecord(DWORD dwDiskNo, _DISK_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    CAutoCriticalSection guard(m_lock);
    // A cached record is handed out as it is, with a geometry override if one is set. A disk that
    // is not cached is asked for, and a successful answer adds it to the cache.
    if (const VirtualDiskEntry* e = FindEntryLocked(dwDiskNo)) {
        *pOut = e->diskInfo;
        return 0;
    }
    return AskDiskRecordLocked(dwDiskNo, QM_VERSION_STAMP, *pOut);
}

DWORD CVirtualDisk::GetPartitionRecord(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    CAutoCriticalSection guard(m_lock);
    if (const _PT_INFO* p = FindPartitionLocked(dwDiskNo, dwPartNo)) {
        *pOut = *p;
    } else {
        DWORD code = AskPartitionRecordLocked(dwDiskNo, dwPartNo, QM_VERSION_STAMP, *pOut);
        if (!QMSucceeded(code)) return code;
    }
    // The record is filled in for unallocated space too; the error code only tells the caller what
    // kind of record it got.
    return pOut->cAllocated ? 0 : QM_ERROR(QMERR_UNALLOCATED);
}

bool CVirtualDisk::IsDiskEmpty(DWORD dwDiskNo) {
    CAutoCriticalSection guard(m_lock);
    const VirtualDiskEntry* e = FindEntryLocked(dwDiskNo);
    // A disk whose partitions have not been read is not known to be empty.
    if (!e || e->nPartitionCount < 0) return false;
    // On a GPT disk, allocated partitions of types 2 and 4 do not count as content, and a disk
    // with no records at all is empty. Any other disk is empty only when its single record is
    // unallocated space, so no records there gives false.
    if (e->diskInfo.wFlags & DISK_FLAG_GPT) {
        for (const _PT_INFO& p : e->partitions) {
            const DWORD dwType = (p.wFlags2 & PT_FLAG2_TYPE_MASK) >> PT_FLAG2_TYPE_SHIFT;
            if (p.cAllocated && dwType != 2 && dwType != 4) return false;
        }
        return true;
    }
    return e->partitions.size() == 1 && !e->partitions[0].cAllocated;
}

// Stops at the first match, so the log lists the disks only up to that one.
bool CVirtualDisk::HasDiskSignature(DWORD dwSignature) {
    CAutoCriticalSection guard(m_lock);
    QM_LOG(1, "================All Disk Signatures==============");
    bool bFound = false;
    for (const VirtualDiskEntry& e : m_diskList) {
        QM_LOG(1, "diskNo = %d, signatrue = %d", e.diskInfo.dwDiskNo, e.diskInfo.dwSignature);
        if (e.diskInfo.dwSignature == dwSignature) {
            bFound = true;
            break;
        }
    }
    QM_LOG(1, "================All Disk Signatures==============");
    return bFound;
}

DWORD CVirtualDisk::GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo,
                                              DWORD dwBytesPerSector, _PT_INFO* pOut,
                                              _CLUSTER_BOUND* pFirst, _CLUSTER_BOUND* pSecond) {
    if (!pOut || !pFirst || !pSecond) return QM_ERROR(QMERR_INVALID);
    CAutoCriticalSection guard(m_lock);
    // The sector size is part of the key, so the same partition asked about with 512 and with 4096
    // bytes per sector gets two entries.
    for (const ClusterBoundsEntry& c : m_clusterBounds)
        if (c.dwDiskNo == dwDiskNo && c.dwPartNo == dwPartNo &&
            c.dwBytesPerSector == dwBytesPerSector) {
            FillClusterBounds(c.reply, pOut, pFirst, pSecond);
            return 0;
        }
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);

    _PT_CLUSTER_BOUNDS_REPLY reply{};
    const CommandHeader header{QM_VERSION_STAMP, sizeof reply};
    const DWORD request[3] = {dwDiskNo, dwPartNo, dwBytesPerSector};
    DWORD code = m_lpCommandPack->GetPartitionClusterBounds(&header, request, &reply, 0);
    if (!QMSucceeded(code)) return code;
    // Done before the answer is handed out and before it is cached, so the first query and later
    // ones see the same flags.
    if (reply.ptInfo.wFlags2 & PT_FLAG2_GPT) {
        reply.ptInfo.cFlags |= PT_FLAG_PRIMARY;
        reply.ptInfo.cFlags &= static_cast<BYTE>(~PT_FLAG_LOGICAL);
    }
    // Filled before the allocation check, so the caller gets the record of unallocated space along
    // with the error. Such an answer is not cached and is asked for again next time.
    FillClusterBounds(reply, pOut, pFirst, pSecond);
    if (!reply.ptInfo.cAllocated) return QM_ERROR(QMERR_UNALLOCATED);
    try {
        m_clusterBounds.push_back({dwDiskNo, dwPartNo, dwBytesPerSector, reply});
    } catch (const std::bad_alloc&) {
        // Answered all the same; the next query asks again.
    }
    return 0;
}

// --- Loads.

DWORD CVirtualDisk::LoadDiskCountLocked(DWORD* pCount, DWORD dwVersion) {
    // Takes m_lock itself, so the caller need not hold it. The back end is asked only while the
    // cached count is 0.
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    CallRefreshHook();
    CAutoCriticalSection guard(m_lock);
    // Another caller may have loaded the list while this one waited.
    if (m_dwDiskCount) {
        *pCount = m_dwDiskCount;
        return 0;
    }
    try {
        return LoadDiskCountInner(pCount, dwVersion);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
}

// Runs with m_lock held and lets bad_alloc through to its callers, which turn it into an error
// code. A console host goes straight to reading the count, without the requests before it, and
// leaves m_dwFirstLoad set.
DWORD CVirtualDisk::LoadDiskCountInner(DWORD* pCount, DWORD dwVersion) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const bool bConsole = IsConsoleHost();
    if (m_dwFirstLoad && !bConsole) {
        m_lpCommandPack->DiskListOp39(kCountLoadValue, 0, 0);
        m_dwFirstLoad = 0;
    }
    // The count load's own refresh request: unlike the reload's, its
    // failure ends the load.
    if (!bConsole) {
        DWORD code = m_lpCommandPack->DiskListOp30(kCountLoadValue, 0);
        if (!QMSucceeded(code)) return code;
    }
    const CommandHeader header{dwVersion, sizeof(DWORD)};
    DWORD dwCount = 0;
    DWORD code = m_lpCommandPack->DiskListOp34(&header, &dwCount, 0);
    if (!QMSucceeded(code)) return code;
    // The count just read only sets how much room is offered. What the caller gets is the number
    // of disks really cached, after unfilled records are dropped.
    code = LoadAllDiskRecordsLocked(dwCount);
    if (!QMSucceeded(code)) return code;
    // Asked again on each load, even for a disk whose blob is cached. A blob that cannot be read
    // does not fail the load.
    for (VirtualDiskEntry& e : m_diskList) LoadLayoutBlobLocked(e);
    *pCount = m_dwDiskCount;
    return 0;
}

DWORD CVirtualDisk::LoadAllDiskRecordsLocked(DWORD dwCount) {
    // A count of 300 is cut to 256. A count of 0 sends no request and, as an empty set, removes
    // all cached disks below.
    const DWORD dwAsked = std::min(dwCount, kMaxDisks);
    std::vector<_DISK_INFO> records(dwAsked);
    if (dwAsked) {
        const CommandHeader header{QM_VERSION_STAMP, UINT64{dwAsked} * sizeof(_DISK_INFO)};
        const DWORD request[2] = {dwAsked, 1};
        DWORD code = m_lpCommandPack->GetAllDiskInfo(&header, request, records.data(), 0);
        // Returns before anything is erased, so a failed request leaves the cached disks as they
        // were.
        if (!QMSucceeded(code)) return code;
        DropUnfilled(records);
    }
    // The answer is the whole set: a cached disk the back end no longer
    // reports is gone.
    auto reported = [&](DWORD dwDiskNo) {
        return std::any_of(records.begin(), records.end(),
                           [&](const _DISK_INFO& r) { return r.dwDiskNo == dwDiskNo; });
    };
    // Snapshots and cluster bounds go with their disk, since a new disk may later take the same
    // number. What belongs to a disk still reported stays.
    std::erase_if(m_diskList,
                  [&](const VirtualDiskEntry& e) { return !reported(e.diskInfo.dwDiskNo); });
    std::erase_if(m_snapshots, [&](const _DISK_INFO& s) { return !reported(s.dwDiskNo); });
    std::erase_if(m_clusterBounds,
                  [&](const ClusterBoundsEntry& c) { return !reported(c.dwDiskNo); });
    for (const _DISK_INFO& r : records) StoreDiskRecordLocked(r);
    // Needed on the first load: StoreDiskRecordLocked updates the count only when it is no longer
    // 0.
    SyncDiskCountLocked();
    return 0;
}

void CVirtualDisk::LoadLayoutBlobLocked(VirtualDiskEntry& entry) {
    const DWORD dwDiskNo = entry.diskInfo.dwDiskNo;
    // Set before the request, so a failed answer also counts as asked and GetLayoutBlob does not
    // repeat it.
    entry.bLayoutBlobAsked = true;
    DWORD dwOffer = DISK_LAYOUT_FIRST_OFFER;
    std::vector<BYTE> reply;
    // The first attempt offers a fixed room. If the back end answers QMERR_NO_MEMORY, the size at
    // the start of its reply becomes the room of the second and last attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Zeroed for each attempt, so a size left by the first reply cannot be taken for the
        // answer of the second.
        reply.assign(sizeof(DWORD) + dwOffer, 0);
        const CommandHeader header{QM_VERSION_STAMP, reply.size()};
        DWORD code = m_lpCommandPack->DiskListOp45(&header, _LAYOUT_BLOB_REQUEST{dwDiskNo, dwOffer},
                                                   reply.data(), 0);
        DWORD dwSize;
        std::memcpy(&dwSize, reply.data(), sizeof dwSize);
        if (QMSucceeded(code)) {
            // The size field is believed only within the room offered, and
            // the blob's own count only within that size.
            const size_t cbHeld = std::min<size_t>(dwSize, dwOffer);
            _DISK_LAYOUT head{};
            if (cbHeld >= sizeof head)
                std::memcpy(&head, reply.data() + sizeof(DWORD), sizeof head);
            // Worked out in 64 bits, so a huge count cannot wrap round to a small size. A head
            // that claims 3 entries in a reply with room for only 2 is refused.
            const UINT64 cbBlob = sizeof head + UINT64{head.dwCount} * sizeof(_DISK_LAYOUT_ENTRY);
            if (cbHeld < sizeof head || cbBlob > cbHeld) {
                QM_LOG(3, "[Conductor] disk %d: layout blob of %d bytes does not hold %d entries",
                       dwDiskNo, dwSize, head.dwCount);
                return;
            }
            // Only the head and its entries are copied, and the spare entry stays zero. The blob
            // is built aside and swapped in last, so running out of memory here leaves the old one
            // in place.
            std::vector<BYTE> blob(static_cast<size_t>(cbBlob) + kLayoutBlobSpare, 0);
            std::memcpy(blob.data(), reply.data() + sizeof(DWORD), static_cast<size_t>(cbBlob));
            entry.layoutBlob.swap(blob);
            return;
        }
        if (attempt > 0 || QMErrorNumber(code) != QMERR_NO_MEMORY) return;
        // A size no larger than the offer would only repeat the same failure, and the upper limit
        // keeps a wrong size from causing a huge allocation.
        if (dwSize <= dwOffer || dwSize > kMaxLayoutBlob) {
            QM_LOG(3, "[Conductor] disk %d: layout blob size %d refused", dwDiskNo, dwSize);
            return;
        }
        dwOffer = dwSize;
    }
}

DWORD CVirtualDisk::LoadPartitionCount(DWORD dwDiskNo, DWORD* pCount, DWORD dwVersion) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    CAutoCriticalSection guard(m_lock);
    try {
        return LoadPartitionCountLocked(dwDiskNo, pCount, dwVersion);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
}

// Runs with m_lock held. The list is asked for with the room the count suggests, at most 256
// records, and the caller gets the number of records that came back filled. For a disk that is not
// cached the count is still answered, but nothing is stored.
DWORD CVirtualDisk::LoadPartitionCountLocked(DWORD dwDiskNo, DWORD* pCount, DWORD dwVersion) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{dwVersion, sizeof(DWORD)};
    DWORD dwCount = 0;
    DWORD code = m_lpCommandPack->DiskListOp41(&header, dwDiskNo, &dwCount, 0);
    if (!QMSucceeded(code)) return code;
    std::vector<_PT_INFO> parts(std::min(dwCount, kMaxPartitions));
    if (!parts.empty()) {
        const CommandHeader listHeader{QM_VERSION_STAMP, UINT64{parts.size()} * sizeof(_PT_INFO)};
        const DWORD request[3] = {static_cast<DWORD>(parts.size()), dwDiskNo, 0};
        code = m_lpCommandPack->GetAllPartitionInfo(&listHeader, request, parts.data(), 0);
        if (!QMSucceeded(code)) return code;
        DropUnfilled(parts);
    }
    *pCount = static_cast<DWORD>(parts.size());
    // Comes after the count is taken, because storing swaps the list out of the vector.
    if (VirtualDiskEntry* e = FindEntryLocked(dwDiskNo)) StorePartitionListLocked(*e, parts);
    return 0;
}

void CVirtualDisk::StorePartitionListLocked(VirtualDiskEntry& entry, std::vector<_PT_INFO>& parts) {
    // The size stands for none active. If the second and the fourth of four partitions are marked
    // active, index 3 remains, and the fourth alone gets the boot flag. With none marked, the boot
    // flags stay as reported.
    size_t nLastActive = parts.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        LogPartition(parts[i]);
        NormalisePartition(parts[i], entry.diskInfo);
        if (parts[i].wFlags2 & PT_FLAG2_ACTIVE) nLastActive = i;
    }
    // Only the last partition marked active keeps the boot flag.
    if (nLastActive < parts.size()) {
        for (_PT_INFO& p : parts) p.cFlags &= static_cast<BYTE>(~PT_FLAG_BOOT);
        parts[nLastActive].cFlags |= PT_FLAG_BOOT;
    }
    entry.partitions.swap(parts);
    // A count of 0 or more marks the partitions as read, which GetPartitionCount and IsDiskEmpty
    // depend on.
    entry.nPartitionCount = static_cast<int32_t>(entry.partitions.size());
}

DWORD CVirtualDisk::LoadDiskRecord(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    CAutoCriticalSection guard(m_lock);
    _DISK_INFO info{};
    // Asks the back end even when the disk is cached. Storing the answer sets the partition count
    // back to -1 and drops a geometry override, so the partitions must be loaded again before they
    // can be counted.
    DWORD code = AskDiskRecordLocked(dwDiskNo, dwVersion, info);
    if (!QMSucceeded(code)) return code;
    ConvertDisk(info, pOut);
    return 0;
}

DWORD CVirtualDisk::AskDiskRecordLocked(DWORD dwDiskNo, DWORD dwVersion, _DISK_INFO& out) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    _DISK_INFO info{};
    const CommandHeader header{dwVersion, sizeof info};
    const DWORD request[2] = {dwDiskNo, 1};
    DWORD code = m_lpCommandPack->GetDiskInfo(&header, request, &info, 0);
    if (!QMSucceeded(code)) return code;
    try {
        StoreDiskRecordLocked(info);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // Written only after the record is stored, so the output is untouched on any failure.
    out = info;
    return 0;
}

DWORD CVirtualDisk::LoadPartitionRecord(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut,
                                        DWORD dwVersion) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    CAutoCriticalSection guard(m_lock);
    _PT_INFO info{};
    // Goes to the back end even for a cached partition, and updates the cached record if the disk
    // is cached.
    DWORD code = AskPartitionRecordLocked(dwDiskNo, dwPartNo, dwVersion, info);
    if (!QMSucceeded(code)) return code;
    return ConvertPtInfoToUI(&info, pOut);
}

DWORD CVirtualDisk::AskPartitionRecordLocked(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwVersion,
                                             _PT_INFO& out) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // {u32 1, u32 328}, then the record.
    BYTE reply[2 * sizeof(DWORD) + sizeof(_PT_INFO)] = {};
    const CommandHeader header{dwVersion, sizeof reply};
    const DWORD request[3] = {dwDiskNo, dwPartNo, 1};
    DWORD code = m_lpCommandPack->DiskListOp42(&header, request, reply, 0);
    if (!QMSucceeded(code)) return code;
    _PT_INFO info;
    std::memcpy(&info, reply + 2 * sizeof(DWORD), sizeof info);
    // For a disk that is not cached the record is only handed back, as reported and without the
    // sector size of its disk filled in.
    if (VirtualDiskEntry* e = FindEntryLocked(dwDiskNo)) {
        NormalisePartition(info, e->diskInfo);
        // Matched by the number in the reply, not by the one asked for. A new record goes to the
        // end, so the list need not be in order of partition number.
        auto same = std::find_if(e->partitions.begin(), e->partitions.end(),
                                 [&](const _PT_INFO& p) { return p.cPartNo == info.cPartNo; });
        try {
            if (same != e->partitions.end())
                *same = info;
            else
                e->partitions.push_back(info);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        // One record does not make the list complete: a count of -1 stays as it is until the whole
        // list is read.
        if (e->nPartitionCount >= 0)
            e->nPartitionCount = static_cast<int32_t>(e->partitions.size());
    }
    out = info;
    return 0;
}

// --- Changes.

DWORD CVirtualDisk::RefreshDisk(int nTest) {
    QM_LOG(1, "CVirtualDisk::RefreshDisk enter. nTest = %d", nTest);
    CallRefreshHook();
    DWORD code;
    {
        // Held from the clearing to the end of the reload, so no other thread finds the list half
        // filled. If the reload fails early, the list stays empty.
        CAutoCriticalSection guard(m_lock);
        ClearListsLocked();
        if (m_lpCommandPack && !IsConsoleHost()) m_lpCommandPack->DiskListOp31(QM_VERSION_STAMP, 0);
        Sleep(kRescanWaitMs);
        // The 1 tells ReloadDisks that m_lock is held and the hook has already been called, so the
        // hook does not run under the lock.
        code = ReloadDisks(1);
    }
    QM_LOG(1, "CVirtualDisk::RefreshDisk leave. qmRet = 0x%X", code);
    return code;
}

DWORD CVirtualDisk::RefreshDiskAsync() {
    // Held while the call is queued, so StopExecutor cannot take the pool away in between. Success
    // means only that the rescan is queued; its own result goes to the log and not to this caller.
    CAutoCriticalSection guard(m_executorLock);
    if (!m_pExecutor) return QM_ERROR(QMERR_NO_MEMORY);
    auto* pCall = new (std::nothrow) CQueuedRescan(this);
    if (!pCall) return QM_ERROR(QMERR_NO_MEMORY);
    try {
        m_pExecutor->QueueCall(pCall, this);
    } catch (const std::bad_alloc&) {
        delete pCall;  // never queued: no one else will delete it
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}

DWORD CVirtualDisk::ReloadDisks(DWORD dwLocked) {
    if (!dwLocked) CallRefreshHook();
    CAutoCriticalSection guard(m_lock);  // re-entrant for a caller that holds it
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    try {
        // The reload's refresh request, whose answer is not looked at; the
        // count load sends one of its own.
        if (!IsConsoleHost()) m_lpCommandPack->DiskListOp30(QM_VERSION_STAMP, 0);
        DWORD dwCount = 0;
        DWORD code = LoadDiskCountInner(&dwCount, QM_VERSION_STAMP);
        if (!QMSucceeded(code)) return code;
        // Storing the disk records set the partition counts of disks already cached to -1, so each
        // disk's partitions are read again here. A disk whose read fails keeps the unknown count,
        // and the loop goes on to the next.
        for (size_t i = 0; i < m_diskList.size(); ++i) {
            DWORD dwParts = 0;
            code = LoadPartitionCountLocked(m_diskList[i].diskInfo.dwDiskNo, &dwParts,
                                            QM_VERSION_STAMP);
        }
        return code;
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
}

void CVirtualDisk::InvalidateDiskList() {
    CAutoCriticalSection guard(m_lock);
    // Nothing is asked for here; the next count load finds a count of 0 and fills the list again.
    if (!m_diskList.empty()) ClearListsLocked();
}

// Changes only the cached record, never the disk. Any flag but 0 sets the override and 0 takes the
// reported geometry back from the snapshot. Setting it twice needs one restore, since the snapshot
// never holds the override. A disk that is not cached is ignored.
void CVirtualDisk::SetDiskGeometryOverride(DWORD dwDiskNo, DWORD dwFlag) {
    CAutoCriticalSection guard(m_lock);
    VirtualDiskEntry* e = FindEntryLocked(dwDiskNo);
    if (!e) return;
    if (dwFlag) {
        e->diskInfo.wHeads = kGeometryOverrideHeads;
        e->diskInfo.wSectorsPerTrack = kGeometryOverrideSectorsPerTrack;
        return;
    }
    for (const _DISK_INFO& s : m_snapshots)
        if (s.dwDiskNo == dwDiskNo) {
            e->diskInfo.wHeads = s.wHeads;
            e->diskInfo.wSectorsPerTrack = s.wSectorsPerTrack;
        }
}

void CVirtualDisk::RestoreAllGeometry() {
    CAutoCriticalSection guard(m_lock);
    // Covers each cached disk that has a snapshot; for one without an override this writes back
    // the same values.
    for (const _DISK_INFO& s : m_snapshots)
        if (VirtualDiskEntry* e = FindEntryLocked(s.dwDiskNo)) {
            e->diskInfo.wHeads = s.wHeads;
            e->diskInfo.wSectorsPerTrack = s.wSectorsPerTrack;
        }
}

DWORD CVirtualDisk::SetRawDiskStyle(DWORD dwDiskNo, DWORD dwGpt) {
    CallRefreshHook();
    CAutoCriticalSection guard(m_lock);
    VirtualDiskEntry* e = FindEntryLocked(dwDiskNo);
    if (!e) return QM_ERROR(QMERR_DISK_NOT_CACHED);
    // A reference, so the change lands in the cached record; the back end is not told. A disk that
    // is already initialised keeps its style and the call still succeeds.
    WORD& flags = e->diskInfo.wFlags;
    if (flags & DISK_FLAG_NOT_INITIALISED) {
        flags &= static_cast<WORD>(~DISK_FLAG_NOT_INITIALISED);
        flags = dwGpt ? static_cast<WORD>(flags | DISK_FLAG_GPT)
                      : static_cast<WORD>(flags & ~DISK_FLAG_GPT);
    }
    return 0;
}

DWORD CVirtualDisk::SaveDiskEntry(DWORD dwDiskNo, VirtualDiskEntry& out) {
    CallRefreshHook();
    CAutoCriticalSection guard(m_lock);
    const VirtualDiskEntry* e = FindEntryLocked(dwDiskNo);
    if (!e) return QM_ERROR(QMERR_DISK_NOT_IN_LIST);
    try {
        // The copy takes the partitions and the layout blob along, so later changes to the cache
        // do not reach it. It is meant to go back through RestoreDiskEntry.
        out = *e;
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}

DWORD CVirtualDisk::RestoreDiskEntry(const VirtualDiskEntry& entry) {
    CallRefreshHook();
    CAutoCriticalSection guard(m_lock);
    VirtualDiskEntry* e = FindEntryLocked(entry.diskInfo.dwDiskNo);
    // A disk that has left the cache since the save is not added again.
    if (!e) return QM_ERROR(QMERR_DISK_NOT_IN_LIST);
    try {
        // Copied before anything is changed, because the copy may run out of memory; the move into
        // the cache comes last.
        VirtualDiskEntry copy = entry;  // the cache keeps its own blob
        // An entry saved under a geometry override carries the override: the
        // snapshot keeps the geometry the back end reported.
        _DISK_INFO snapshot = entry.diskInfo;
        // If the entry was saved with 1 head and 64 sectors and the snapshot says 255 and 63, the
        // snapshot keeps 255 and 63 while the cached record gets 1 and 64 back. A later restore of
        // the geometry then still finds the reported values.
        for (const _DISK_INFO& s : m_snapshots)
            if (s.dwDiskNo == snapshot.dwDiskNo) {
                snapshot.wHeads = s.wHeads;
                snapshot.wSectorsPerTrack = s.wSectorsPerTrack;
            }
        TakeSnapshotLocked(snapshot);
        *e = std::move(copy);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}
