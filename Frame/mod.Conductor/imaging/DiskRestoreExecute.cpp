// CUIDiskRestore: Execute, Push and the restore requests of command-pack
// slot 85 (DiskRestore.h).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "MachineFacts.h"
#include "disk/DiskUtil.h"
#include "disk/LayoutLock.h"
#include "files/ImageSourceBlock.h"
#include "frame/CodeLog.h"
#include "frame/TaskConverters.h"
#include "imaging/DiskRestore.h"

namespace {

// By value: the fields handed in are members of packed records.
template <class T>
void PutAt(BYTE* p, size_t at, T value) {
    // The byte offsets passed in need not suit the alignment of T, so the value is copied bytewise
    // instead of being stored through a cast pointer. The width written follows the argument's
    // type: a 64-bit start sector writes eight bytes at the offset.
    std::memcpy(p + at, &value, sizeof value);
}

// The blocks trail the fixed part of the request in the same buffer, so the address is worked out
// in bytes from the start of the record. There is no bounds check: i must stay below the block
// count given to AllocateRequest.
PartitionPairBlock& BlockAt(_QM_DISK_RESTORE& request, DWORD i) {
    return *reinterpret_cast<PartitionPairBlock*>(reinterpret_cast<BYTE*>(&request) +
                                                  offsetof(_QM_DISK_RESTORE, blocks) +
                                                  size_t{i} * sizeof(PartitionPairBlock));
}

DWORD KindBits(DWORD dwKind) { return dwKind << QM_RESTORE_KIND_SHIFT; }

}  // namespace

// The three arguments are ignored; the choice rests on m_dwOperationMode alone. Disk and partition
// restores go through the task queue, while system and virtual-disk restores build and send their
// own requests.
DWORD CUIDiskRestore::Execute(DWORD, DWORD, void*) {  // slot 7
    switch (m_dwOperationMode) {
    case RESTORE_TYPE_DISK:
        if (m_dwFileRestoreSwitch) return StartFileRestore();
        return ExecuteQueued();
    case RESTORE_TYPE_PARTITION:
        return ExecuteQueued();
    case RESTORE_TYPE_SYSTEM:
        return RecoverSystem();
    case RESTORE_TYPE_VIRTUAL_DISK:
        return RestoreToVirtualDisk();
    default:
        break;
    }
    // No restore type at all counts as success when m_dwFlag23 is set; otherwise it falls into the
    // same unsupported error as an unknown type.
    if (m_dwOperationMode == RESTORE_TYPE_NONE && m_dwFlag23) return 0;
    QM_LOG(1, "[Conductor] CUIDiskRestore::Execute restore type %d not supported\n",
           m_dwOperationMode);
    return QM_ERROR(QMERR_RESTORE_TYPE_UNSUPPORTED);
}

DWORD CUIDiskRestore::ExecuteQueued() {
    // A request that cannot be built or queued ends here, before anything runs and with the cached
    // disk list untouched.
    if (DWORD code = Push(); !QMSucceeded(code)) return code;
    const DWORD code = ExecuteMultiTask();
    // Runs whatever the result was, because a restore that failed part-way may already have
    // changed the disk. The result code is kept aside and returned unchanged.
    if (CVirtualDiskAgent* pAgent = GetDiskAgent()) pAgent->InvalidateDiskList();
    QM_LOG(1, "[Conductor] CUIDiskRestore::Execute result 0x%x\n", code);
    return code;
}

DWORD CUIDiskRestore::Push() {  // IUIMultiDiskTask slot 3
    QM_LOG(1, "[Conductor] CUIDiskRestore::Push destination disk %d\n", m_dwDestDisk);
    // Checked before building, so a missing destination leaves the previous request bytes as they
    // were.
    if (m_dwDestDisk == DISK_NONE) return QM_ERROR(QMERR_FAILED);
    if (DWORD code = BuildCurrentRequest(); !QMSucceeded(code)) return code;
    // The size is read only after BuildCurrentRequest, since each build allocates m_request anew.
    // A pointer or size taken before that call would be stale.
    return PushTask(&Request(), static_cast<DWORD>(m_request.size()));
}

// Only partition and disk restores have a request for the queue. Any other mode fails here without
// touching m_request.
DWORD CUIDiskRestore::BuildCurrentRequest() {
    if (m_dwOperationMode == RESTORE_TYPE_PARTITION) return BuildPartitionRestoreRequest();
    if (m_dwOperationMode == RESTORE_TYPE_DISK) return BuildDiskRestoreRequest();
    return QM_ERROR(QMERR_FAILED);
}

void CUIDiskRestore::DropRequest() {
    // clear() only resets the size and leaves the old bytes in memory. The request carries the
    // account and image passwords, so it is overwritten first.
    std::fill(m_request.begin(), m_request.end(), BYTE{0});
    m_request.clear();
}

DWORD CUIDiskRestore::AllocateRequest(DWORD dwBlocks) {
    // The old content has to be wiped before assign(), which may move to a new buffer and free the
    // old one with the passwords still in it.
    DropRequest();
    try {
        // Every byte starts at zero, so blocks and fields a builder does not fill reach the
        // receiver as zero. References obtained from Request() or BlockAt before this call must
        // not be used after it.
        m_request.assign(DiskRestoreRequestSize(dwBlocks), 0);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    Request().dwStamp = QM_DISK_RESTORE_STAMP;
    return 0;
}

// Turns a layout record into the form a request carries: the start sector takes in the hidden
// sectors and the drive letter becomes an index. It works on a copy, so the corrector's record
// stays unchanged and can be prepared again without the hidden sectors being added twice.
_PT_INFO CUIDiskRestore::PrepareDestRecord(const _PT_INFO& layoutRecord) {
    _PT_INFO dest{};
    FillDynamicDiskGuid(&layoutRecord, &dest);
    AddHiddenSectorsToStart(dest);
    dest.cDriveLetter = DriveIndex(dest.cDriveLetter);
    return dest;
}

// Reads the image's record for one partition. A partition the image lacks is not an error, since a
// layout may hold partitions with no source; other failures are returned to the caller.
DWORD CUIDiskRestore::ReadSourceRecord(CImageDisk& layout, DWORD dwDiskNo, DWORD dwPartNo,
                                       _PT_INFO* pOut) {
    *pOut = _PT_INFO{};
    const DWORD code = layout.GetPartitionRecordByNumber(dwDiskNo, dwPartNo, pOut);
    if (!QMSucceeded(code)) {
        // A partition the image does not hold leaves a zero source record.
        const DWORD dwNumber = QMErrorNumber(code);
        if (dwNumber != QMERR_NO_PARTITION_AT && dwNumber != QMERR_UNALLOCATED) return code;
        *pOut = _PT_INFO{};
    }
    // Set after the lookup so that the numbers are present even in the zero record. For disk 1,
    // partition 5 missing from the image, the result is all zero except cDiskNo 1 and cPartNo 5.
    pOut->cDiskNo = static_cast<BYTE>(dwDiskNo);
    pOut->cPartNo = static_cast<BYTE>(dwPartNo);
    return 0;
}

// Copies the image path, credentials, name, GUID and kind code into the request. It returns false
// only when copying the texts runs out of memory, which callers report as QMERR_NO_MEMORY.
// FillImageLocationId must come later, as it reads the path and may replace the account fields
// written here.
bool CUIDiskRestore::FillLocation(_QM_DISK_RESTORE& r, bool bWithName) {
    ImageLocationTexts location;
    try {
        location = CopyImageLocation();
    } catch (const std::bad_alloc&) {
        return false;
    }
    PutTextField(r.szImagePath, location.strImagePath);
    PutTextField(r.szPassword, location.strAccountPassword);
    PutTextField(r.szUserName, location.strAccountUser);
    PutTextField(r.szImagePassword, location.strImagePassword);
    // The texts hold both passwords in clear, so the temporary copy is wiped as soon as the
    // request has them.
    WipeImageLocation(location);
    if (bWithName) {
        WCHAR szName[QM_DISK_RESTORE_NAME_CHARS] = {};
        GetImageName(szName);
        PutTextField(r.szImageName, FieldView(szName));
    }
    GetImageGuid(&r.imageGuid);
    r.cKindCode = EncodeKindInHighNibble(location.dwLocationFlag);
    return true;
}

// Collects the option bits shared by the disk, partition and system requests. The kind, the
// system-run bit and the extra-record count are not included; callers OR them in.
DWORD CUIDiskRestore::CommonOptionBits() {
    DWORD dwBits = 0;
    if (m_dwSectorBySector) dwBits |= QM_RESTORE_OPT_SECTOR_BY_SECTOR;
    if (GetRestoreOption() & 1) dwBits |= QM_RESTORE_OPT_RESTORE_OPTION;
    if (m_dwDestGeometryFlag) dwBits |= QM_RESTORE_OPT_ALIGNMENT;
    if (m_dwRestoreOptionFlag) dwBits |= QM_RESTORE_OPT_RESTORE_FLAG;
    {
        // The corrector can be replaced under this lock, so the pointer test and the read of its
        // disk record have to happen in one hold. SendSystemRequest calls in with the lock already
        // held, so it must remain re-entrant for its owning thread.
        CAutoCriticalSection hold(g_layoutClassesLock);
        if (m_pCorrector && (m_pCorrector->GetDiskRecord().wFlags & DISK_FLAG_NOT_INITIALISED))
            dwBits |= QM_RESTORE_OPT_DEST_NOT_INITIALISED;
    }
    if (m_dwRestoreOption2 & 1) dwBits |= QM_RESTORE_OPT_RESTORE_OPTION2;
    // Only the low eight bits of the tick count are kept, so larger values wrap: 0x1234 is sent as
    // 0x34. Without the mask the higher bits would spill into neighbouring option bits.
    dwBits |= (GetElapsedTicks() & 0xFFu) << QM_RESTORE_TICKS_SHIFT;
    return dwBits;
}

// Builds one block per partition of the adjusted layout, pairing its destination record with the
// image partition of the same number on the source disk. Failures after the allocation drop the
// request, so no half-filled one stays behind.
DWORD CUIDiskRestore::BuildDiskRestoreRequest() {
    const std::shared_ptr<CImageDisk> layout = Layout();
    if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
    DWORD dwImageParts = 0;
    if (DWORD code = layout->CountDiskPartitions(m_dwSourceDisk, &dwImageParts);
        !QMSucceeded(code))
        return code;
    std::vector<_PT_INFO> parts;
    try {
        CAutoCriticalSection hold(g_layoutClassesLock);
        // The walk's position lives in the corrector, so the whole walk needs the lock. Copying
        // the records lets the rest of the method work without holding it.
        for (_PT_INFO* pt = m_pCorrector ? m_pCorrector->GetFirstPartition() : nullptr; pt;
             pt = m_pCorrector->GetNextPartition())
            parts.push_back(*pt);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    if (parts.empty()) return QM_ERROR(QMERR_EMPTY_ADJUSTED_LAYOUT);
    // Room for the image's partitions + 1, and for every layout partition
    // when the layout holds more.
    const DWORD dwBlocks = std::max<DWORD>(dwImageParts + 1, static_cast<DWORD>(parts.size()));
    if (DWORD code = AllocateRequest(dwBlocks)) return code;
    _QM_DISK_RESTORE& r = Request();
    DWORD dwOptions = KindBits(QM_RESTORE_KIND_DISK);
    r.version = SelectedVersion();

    _DISK_INFO destDisk{};
    // Without an agent, or when the query fails, the record is all zero. The destination then
    // counts as neither GPT nor offline, and the build goes on.
    if (CVirtualDiskAgent* pAgent = GetDiskAgent())
        if (!QMSucceeded(pAgent->GetDiskInfo(m_dwDestDisk, &destDisk))) destDisk = _DISK_INFO{};
    const bool bToGpt = GetAdjustFlag() != 0 && (destDisk.wFlags & DISK_FLAG_GPT);
    for (DWORD i = 0; i < parts.size(); ++i) {
        _PT_INFO record = parts[i];
        // Layout records may still be marked as non-GPT although the destination disk is GPT. They
        // are marked here, before PrepareDestRecord copies them into the block.
        if (bToGpt && !(record.wFlags2 & PT_FLAG2_GPT)) record.wFlags2 |= PT_FLAG2_GPT;
        PartitionPairBlock& block = BlockAt(r, i);
        block.destinationRecord = PrepareDestRecord(record);
        if (DWORD code = ReadSourceRecord(*layout, m_dwSourceDisk, record.cPartNo,
                                          &block.sourceRecord);
            !QMSucceeded(code)) {
            DropRequest();
            return code;
        }
    }
    r.dwBlockCount = static_cast<DWORD>(parts.size());
    if (!FillLocation(r)) {
        DropRequest();
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    dwOptions |= CommonOptionBits();
    if (m_dwSystemRun) dwOptions |= QM_RESTORE_OPT_SYSTEM_RUN;
    r.dwOptions = dwOptions;
    for (DWORD i = 0; i < r.dwBlockCount; ++i) {
        _PT_INFO& dest = BlockAt(r, i).destinationRecord;
        // The offline mark follows the destination disk as it is now. It is cleared as well as
        // set, so a mark carried over in the layout record cannot survive.
        if (destDisk.wFlags & DISK_FLAG_OFFLINE)
            dest.wFlags2 |= PT_FLAG2_OFFLINE;
        else
            dest.wFlags2 &= static_cast<WORD>(~PT_FLAG2_OFFLINE);
    }
    FillImageLocationId(r);
    return WrapCurrentRequest(m_request.data(), static_cast<DWORD>(m_request.size()));
}

// Builds a single block: the destination from the adjusted layout, the source from the first
// selected partition, and the live record from the disk as it stands.
DWORD CUIDiskRestore::BuildPartitionRestoreRequest() {
    if (DWORD code = AllocateRequest(1)) return code;
    _QM_DISK_RESTORE& r = Request();
    // This changes the object, not just the request: once set, the adjust kind also applies to
    // later builds, as nothing here resets it.
    if (GetRestoreOption()) m_dwAdjustMode = 1;
    DWORD dwOptions =
        KindBits(m_dwAdjustMode ? QM_RESTORE_KIND_PARTITION_ADJUST : QM_RESTORE_KIND_PARTITION);
    r.dwBlockCount = 1;
    PartitionPairBlock& block = BlockAt(r, 0);
    {
        // pStored points into the corrector, so its record is copied into the block before the
        // lock is released.
        CAutoCriticalSection hold(g_layoutClassesLock);
        const _ADJUST_PT_INFO* pStored =
            m_pCorrector ? m_pCorrector->GetPartition(m_destPartition.cPartNo,
                                                      m_sourcePartition.dwBoot != 0)
                         : nullptr;
        if (!pStored) {
            DropRequest();
            return QM_ERROR(QMERR_EMPTY_ADJUSTED_LAYOUT);
        }
        block.destinationRecord = PrepareDestRecord(pStored->ptInfo);
    }
    r.version = SelectedVersion();
    const std::shared_ptr<CImageDisk> layout = Layout();
    if (!layout) {
        DropRequest();
        return QM_ERROR(QMERR_NO_LAYOUT);
    }
    if (m_selectedList.empty()) {
        DropRequest();
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    }
    const _UI_PARTITION_INFO& source = m_selectedList.front();
    if (DWORD code =
            ReadSourceRecord(*layout, source.cDiskNo, source.cPartNo, &block.sourceRecord);
        !QMSucceeded(code)) {
        DropRequest();
        return code;
    }
    if (!FillLocation(r)) {
        DropRequest();
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    if (!pAgent) {
        DropRequest();
        return QM_ERROR(QMERR_RESTORE_NO_AGENT);
    }
    _PT_INFO live{};
    const DWORD code =
        pAgent->GetPartitionInfo(m_destPartition.cDiskNo, m_destPartition.cPartNo, &live);
    // An unallocated target is a valid place to restore to, so that one error is let through.
    if (!QMSucceeded(code) && QMErrorNumber(code) != QMERR_UNALLOCATED) {
        DropRequest();
        return code;
    }
    if (live.wFlags2 & PT_FLAG2_OFFLINE)
        block.destinationRecord.wFlags2 |= PT_FLAG2_OFFLINE;
    else
        block.destinationRecord.wFlags2 &= static_cast<WORD>(~PT_FLAG2_OFFLINE);
    block.liveRecord = live;
    r.dwOptions = dwOptions | CommonOptionBits();
    // The raw disk style follows the source partition: 1 for GPT, 0 otherwise, which includes a
    // source record left zero because the image lacks the partition.
    pAgent->SetRawDiskStyle(m_destPartition.cDiskNo,
                            (block.sourceRecord.wFlags2 & PT_FLAG2_GPT) ? 1 : 0);
    FillImageLocationId(r);
    return WrapCurrentRequest(m_request.data(), static_cast<DWORD>(m_request.size()));
}

// When the image lies on a local fixed or removable drive, replaces the account fields with an id
// of the volume: its start sector plus the disk GUID or signature. In all other cases, including
// any failed query, it returns quietly and the account fields stay as they were.
void CUIDiskRestore::FillImageLocationId(_QM_DISK_RESTORE& r) {
    const WCHAR c = r.szImagePath[0];
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) || r.szImagePath[1] != u':')
        return;
    // Letters are compared in upper case below, so a path beginning "d:" gives 'D' and the root
    // "D:\".
    const BYTE cLetter = static_cast<BYTE>(c >= u'a' ? c - (u'a' - u'A') : c);
    const WCHAR root[4] = {static_cast<WCHAR>(cLetter), u':', u'\\', 0};
    const UINT uType = GetDriveTypeW(root);
    // Network drives and other types stop here and so keep the user name and password.
    if (uType != DRIVE_FIXED && uType != DRIVE_REMOVABLE) return;
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    if (!pAgent) return;
    DWORD dwDisks = 0;
    if (!QMSucceeded(pAgent->GetDiskNum(&dwDisks, QM_VERSION_STAMP, 0, nullptr))) return;
    for (DWORD i = 0; i < dwDisks; ++i) {
        _UI_DISK_INFO disk{};
        if (!QMSucceeded(pAgent->GetUIDiskInfoByIndex(i, &disk))) return;
        VirtualDiskEntry entry;
        try {
            if (!QMSucceeded(pAgent->SaveDiskEntry(disk.cDiskNo, entry))) return;
        } catch (const std::bad_alloc&) {
            return;
        }
        for (const _PT_INFO& pt : entry.partitions) {
            if (pt.cDriveLetter != cLetter) continue;
            // The account fields give way to the id whole: nothing of the
            // password may stay behind it.
            std::memset(r.szUserName, 0, sizeof r.szUserName);
            std::memset(r.szPassword, 0, sizeof r.szPassword);
            BYTE* p = reinterpret_cast<BYTE*>(&r);
            // The start sector goes over the start of szPassword, and the disk id over the start
            // of szUserName: the GUID with two marks for GPT, the signature otherwise. The first
            // partition with the letter ends the search.
            PutAt(p, offsetof(_QM_DISK_RESTORE, szPassword), pt.u64StartSector);
            if (pt.wFlags2 & PT_FLAG2_GPT) {
                PutAt(p, 6648, QM_RESTORE_LOCATION_GPT_MARK1);
                PutAt(p, 6650, QM_RESTORE_LOCATION_GPT_MARK2);
                PutAt(p, offsetof(_QM_DISK_RESTORE, szUserName), pt.id.diskGuid);
            } else {
                PutAt(p, offsetof(_QM_DISK_RESTORE, szUserName), pt.dwDiskSignature);
            }
            return;
        }
    }
}
