// CUIDiskRestore: the slots of the restore's own level (DiskRestore.h).
#include "imaging/DiskRestore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "disk/LayoutLock.h"
#include "frame/CodeLog.h"

namespace {

// A partition record's bytes per sector, 0 read as 512.
DWORD PartitionBytesPerSector(const _UI_PARTITION_INFO& p) {
    return p.dwBytesPerSector ? p.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
}

bool IsFat32OrNtfs(const _UI_PARTITION_INFO& p) {
    return p.cFileSystem == FS_FAT32 || p.cFileSystem == FS_NTFS;
}

// Copies the value bytewise, because the record is a plain byte buffer whose fields need not be
// aligned for their type. It checks no bounds: the caller must already know that at + sizeof value
// lies inside the buffer.
template <class T>
void PutAt(BYTE* pRecord, size_t at, const T& value) {
    std::memcpy(pRecord + at, &value, sizeof value);
}

}  // namespace

CUIDiskRestore::CUIDiskRestore() {
    // The running system, as the virtual-machine level wants it read once.
    GetCurrentOSVersion();
}

CUIDiskRestore::~CUIDiskRestore() {
    DropRequest();
    m_vDiskRequest.clear();
}

// The entries are gathered first, since their number decides the size of the record; the buffer is
// written only after the size check. A failure up to that point therefore leaves it untouched, and
// a null buffer with a valid pSize serves as the size query.
DWORD CUIDiskRestore::ExportRestoreDescription(BYTE* pBuffer, DWORD* pSize) {  // slot 31
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    const DWORD dwType = m_dwOperationMode;
    std::vector<_RESTORE_DESCRIPTION_ENTRY> entries;
    try {
        if (dwType == RESTORE_TYPE_DISK || dwType == RESTORE_TYPE_VIRTUAL_DISK) {
            const std::shared_ptr<CImageDisk> layout = Layout();
            if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
            // Only the answer of this call matters, not the count: a source disk the layout cannot
            // count ends the export with the layout's own error before the corrector is walked.
            DWORD dwCount = 0;
            if (DWORD code = layout->CountDiskPartitions(m_dwSourceDisk, &dwCount);
                !QMSucceeded(code))
                return code;
            // The corrector is a layout class: walked under their lock.
            CAutoCriticalSection hold(g_layoutClassesLock);
            // No corrector and a corrector without partitions end the same way. GetNextPartition
            // takes no position, so the walk's place is kept in the corrector itself, and another
            // walk in between would upset this one.
            _PT_INFO* pt = m_pCorrector ? m_pCorrector->GetFirstPartition() : nullptr;
            if (!pt) return QM_ERROR(QMERR_EMPTY_ADJUSTED_LAYOUT);
            for (; pt; pt = m_pCorrector->GetNextPartition()) {
                _RESTORE_DESCRIPTION_ENTRY e{};
                e.dwDiskNo = m_dwSourceDisk;
                e.wDriveLetter = pt->cDriveLetter;
                entries.push_back(e);
            }
        } else if (dwType == RESTORE_TYPE_PARTITION) {
            // A partition restore is described by the first selected entry alone; further entries
            // in the selection do not reach the record.
            if (m_selectedList.empty()) return QM_ERROR(QMERR_BAD_ARGUMENT);
            const _UI_PARTITION_INFO& first = m_selectedList.front();
            _RESTORE_DESCRIPTION_ENTRY e{};
            e.dwDiskNo = first.cDiskNo;
            // A partition without a drive letter is exported as '*', so the field is not 0 in this
            // mode. The disk branch above copies the letter as it stands, 0 included.
            e.wDriveLetter = first.cDriveLetter ? first.cDriveLetter : '*';
            entries.push_back(e);
        } else {
            return QM_ERROR(QMERR_RESTORE_TYPE_UNSUPPORTED);
        }
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }

    const DWORD dwNeeded = RestoreDescriptionSize(static_cast<DWORD>(entries.size()));
    // Both the size query and a short buffer come here. The needed size is reported only in this
    // case; on success *pSize keeps the caller's value.
    if (!pBuffer || *pSize < dwNeeded) {
        *pSize = dwNeeded;
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }

    // The image file name, cut to its field.
    const std::u16string path = CopyImagePath();
    // A path without a backslash gives an empty name, not the whole path.
    const size_t slash = path.rfind(u'\\');
    std::u16string name = slash == std::u16string::npos ? u"" : path.substr(slash + 1);
    // One character is held back for the terminator pushed next: a name of exactly
    // RESTORE_IMAGE_NAME_CHARS characters loses its last one.
    name.resize(std::min<size_t>(name.size(), RESTORE_IMAGE_NAME_CHARS - 1));
    name.push_back(u'\0');
    std::memcpy(pBuffer + offsetof(_RESTORE_DESCRIPTION, szImageName), name.data(),
                name.size() * sizeof(WCHAR));

    const _QM_VERSION version = SelectedVersion();
    // The eight bytes of the version starting at wYear are taken over as one block, so this
    // depends on the field order of _QM_VERSION.
    std::memcpy(pBuffer + offsetof(_RESTORE_DESCRIPTION, u64VersionDate),
                reinterpret_cast<const BYTE*>(&version) + offsetof(_QM_VERSION, wYear),
                sizeof(UINT64));
    PutAt(pBuffer, offsetof(_RESTORE_DESCRIPTION, dwRestoreType), dwType);
    // The restore type written above tells a reader which form follows: two whole partition
    // records, or two disk numbers side by side, the source first and the destination right behind
    // it.
    if (dwType == RESTORE_TYPE_PARTITION) {
        PutAt(pBuffer, offsetof(_RESTORE_DESCRIPTION, sourcePartition), m_selectedList.front());
        PutAt(pBuffer, offsetof(_RESTORE_DESCRIPTION, destPartition), m_destPartition);
    } else {
        PutAt(pBuffer, offsetof(_RESTORE_DESCRIPTION, disks), m_dwSourceDisk);
        PutAt(pBuffer, offsetof(_RESTORE_DESCRIPTION, disks) + sizeof(DWORD), m_dwDestDisk);
    }
    PutAt(pBuffer, offsetof(_RESTORE_DESCRIPTION, dwEntryCount),
          static_cast<DWORD>(entries.size()));
    // Entry i starts i entry sizes behind the first, the same layout RestoreDescriptionSize has to
    // allow for. A change to the entry record must keep the two in step.
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at =
            offsetof(_RESTORE_DESCRIPTION, entries) + i * sizeof(_RESTORE_DESCRIPTION_ENTRY);
        PutAt(pBuffer, at + offsetof(_RESTORE_DESCRIPTION_ENTRY, dwDiskNo), entries[i].dwDiskNo);
        PutAt(pBuffer, at + offsetof(_RESTORE_DESCRIPTION_ENTRY, wDriveLetter),
              entries[i].wDriveLetter);
    }
    return 0;
}

bool CUIDiskRestore::InPreBootEnvironment() const {
    DWORD dwMode = 0;
    std::memcpy(&dwMode, m_CommonContext + QM_CTX_OPERATING_MODE, sizeof dwMode);
    return dwMode == 1 || dwMode == 2;
}

bool CUIDiskRestore::DeviceStateAllowsImageQuery() {
    if (InPreBootEnvironment()) return true;
    const _QM_REQ_HEADER header{QM_VERSION_STAMP, sizeof(DWORD)};
    DWORD dwState = 0;
    const DWORD code = m_lpCommandPack->QueryDeviceState(&header, &dwState, 0);
    // A failed query counts as a refusal, just like state 1, so slots 38 and 39 then answer 0 and
    // the error code is not passed on.
    return QMSucceeded(code) && dwState != 1;
}

// The answer 0 has three causes: the device state forbids the question, no layout is loaded, or
// the disk is not a system disk. The command pack is checked first because the state query calls
// through it.
DWORD CUIDiskRestore::QueryImageDiskValue(DWORD dwDiskNo) {  // slot 38
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!DeviceStateAllowsImageQuery()) return 0;
    const std::shared_ptr<CImageDisk> layout = Layout();
    return layout && layout->IsSystemDisk(dwDiskNo) ? 1 : 0;
}

DWORD CUIDiskRestore::QueryImageDiskValue2(DWORD dwDiskNo, DWORD dwPartNo) {  // slot 39
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!DeviceStateAllowsImageQuery()) return 0;
    const std::shared_ptr<CImageDisk> layout = Layout();
    return layout && layout->IsSystemPartition(dwDiskNo, dwPartNo) ? 1 : 0;
}

DWORD CUIDiskRestore::SetRestoreSwitch(int nOn, DWORD dwValue, DWORD dwMsgId,
                                       UINT64 u64Context) {  // slot 40
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // Without a message id the context means nothing to the back end and is passed as 0.
    const UINT64 u64Passed = dwMsgId ? u64Context : 0;
    const DWORD code = nOn ? m_lpCommandPack->EnableRestoreOption(dwValue, 0, u64Passed)
                           : m_lpCommandPack->DisableRestoreOption(dwValue, 0, u64Passed);
    // With a message id the result of the switch travels in the first payload value, and the
    // return value tells only how the notification went.
    if (!dwMsgId) return code;
    const DWORD payload[2] = {code, 0};
    return NotifyCallback(reinterpret_cast<void*>(static_cast<uintptr_t>(u64Context)), dwMsgId,
                          payload, sizeof payload);
}

DWORD CUIDiskRestore::SetRestoreTargetPath(const WCHAR* pszPath) {  // slot 42
    if (!pszPath || !pszPath[0]) return QM_ERROR(QMERR_INVALID);
    // A path that does not fit whole would send the restore elsewhere.
    const WCHAR* pEnd = std::find(pszPath, pszPath + RESTORE_TARGET_PATH_CHARS, u'\0');
    // No terminator within the field: the longest path accepted has RESTORE_TARGET_PATH_CHARS - 1
    // characters.
    if (pEnd == pszPath + RESTORE_TARGET_PATH_CHARS) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // The copy below stops before the terminator, so the zeroed buffer is what ends the string.
    WCHAR buffer[RESTORE_TARGET_PATH_CHARS] = {};
    std::copy(pszPath, pEnd, buffer);
    return m_lpCommandPack->SetRestoreTargetPath(QM_VERSION_STAMP, buffer, 0);
}

DWORD CUIDiskRestore::CheckScriptedDestination(DWORD dwMode, const _UI_DISK_INFO& dest,
                                               const std::vector<_UI_PARTITION_INFO>& list) {
    constexpr DWORD kUnsuitable = QM_ERROR(QMERR_UNSUITABLE_DESTINATION);
    if (list.empty()) return kUnsuitable;
    const _UI_PARTITION_INFO& first = list.front();
    // Only the first partition's sector size is compared. A record with 0 counts as 512: it passes
    // at once for a destination of 512, while one of 4096 goes on to the file system rules.
    if (PartitionBytesPerSector(first) == dest.dwBytesPerSector) return 0;
    switch (dwMode) {
    case SCRIPTED_RESTORE_PARTITION:
        return IsFat32OrNtfs(first) ? 0 : kUnsuitable;
    case SCRIPTED_RESTORE_DISK: {
        bool bAllocated = false, bFat32OrNtfs = false;
        for (const _UI_PARTITION_INFO& p : list) {
            if (p.cFileSystem == FS_UNALLOCATED) continue;
            bAllocated = true;
            bFat32OrNtfs = bFat32OrNtfs || IsFat32OrNtfs(p);
        }
        // One FAT32 or NTFS partition is enough, so NTFS beside another file system passes. A list
        // of other file systems alone is refused, and a list of nothing but unallocated entries
        // passes.
        return bAllocated && !bFat32OrNtfs ? kUnsuitable : 0;
    }
    default:
        return kUnsuitable;
    }
}

DWORD CUIDiskRestore::ReadFirstImageDisk(_UI_DISK_INFO& disk,
                                         std::vector<_UI_PARTITION_INFO>& list,
                                         DWORD dwSourcePartition, size_t* pSourceAt) {
    IUIImageDiskInfo& image = *this;
    *pSourceAt = SIZE_MAX;
    DWORD dwDisks = 0;
    if (DWORD code = image.GetImageDiskCount(&dwDisks); !QMSucceeded(code)) return code;
    if (dwDisks == 0) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (DWORD code = image.GetImageDiskInfo(0, &disk); !QMSucceeded(code)) return code;
    DWORD dwParts = 0;
    if (DWORD code = image.GetImagePartitionCount(&dwParts, 0); !QMSucceeded(code)) return code;
    try {
        list.resize(dwParts);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    for (DWORD i = 0; i < dwParts; ++i) {
        if (DWORD code = image.GetImagePartitionInfo(0, i, &list[i]); !QMSucceeded(code))
            return code;
        // The first match wins, and what is kept is the position in the list, not the partition
        // number. SIZE_MAX stays when nothing matches; that is no error here, as only partition
        // mode needs the source.
        if (list[i].cPartNo == dwSourcePartition && *pSourceAt == SIZE_MAX) *pSourceAt = i;
    }
    return 0;
}

DWORD CUIDiskRestore::ChooseScriptedDestPartition(DWORD dwDestDisk, DWORD dwDestPartition) {
    IUIDiskInfo& live = *this;
    DWORD dwCount = 0;
    if (DWORD code = live.GetPartitionNum(&dwCount, dwDestDisk, QM_VERSION_STAMP, 0, nullptr);
        !QMSucceeded(code))
        return code;
    for (DWORD i = 0; i < dwCount; ++i) {
        _UI_PARTITION_INFO rec{};
        const DWORD code =
            live.GetPartitionInfo(dwDestDisk, i, &rec, QM_VERSION_STAMP, 0, nullptr);
        // An unallocated area is an expected answer and the walk goes on past it. Another failure
        // ends the search, and the caller then gets the bad-argument error below, not the code of
        // the failed read.
        if (!QMSucceeded(code) && QMErrorNumber(code) != QMERR_UNALLOCATED) break;
        if (rec.cPartNo == dwDestPartition) return SaveSelectDestPartition(&rec);
    }
    // Adjusting without a destination partition would lay out nothing.
    QM_LOG(1, "[Conductor] SetupScriptedRestore: no partition %d on disk %d\n", dwDestPartition,
           dwDestDisk);
    return QM_ERROR(QMERR_BAD_ARGUMENT);
}

// Source, destination and adjustment are set in this order through the same slots a GUI would use.
// Any failure returns at once and undoes nothing, so choices made by the earlier steps stay in the
// object.
DWORD CUIDiskRestore::SetupScriptedRestore(DWORD dwDestDisk, DWORD dwDestPartition,
                                           DWORD dwSourcePartition, DWORD dwMode,
                                           BYTE cWholeSystem) {  // slot 44
    // The signed reading refuses disk numbers from 0x80000000 up, such as 0xFFFFFFFF for -1.
    if (static_cast<int>(dwDestDisk) < 0 || dwMode > SCRIPTED_RESTORE_SYSTEM)
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    // The whole-system switch outranks the mode: with it set, modes for a disk or a partition also
    // take the system branches below, and both partition numbers go unused.
    const bool bSystem = cWholeSystem || dwMode == SCRIPTED_RESTORE_SYSTEM;

    // Step 3: the first disk stored in the image.
    _UI_DISK_INFO imageDisk{};
    std::vector<_UI_PARTITION_INFO> list;
    size_t sourceAt = SIZE_MAX;
    if (DWORD code = ReadFirstImageDisk(imageDisk, list, dwSourcePartition, &sourceAt);
        !QMSucceeded(code))
        return code;

    // Step 4: the source.
    IUIDiskOperation& operation = *this;
    if (bSystem) {
        operation.SetSystemRecoveryFlag(1);
        if (cWholeSystem) {
            SetRestoreOption(1);
            SetRestoreOption2(1);
        }
    } else if (dwMode == SCRIPTED_RESTORE_PARTITION) {
        // Cleared first so that the selection holds just the partition chosen here and nothing
        // from an earlier choice.
        operation.ClearSelection();
        if (sourceAt == SIZE_MAX) {
            QM_LOG(1, "[Conductor] SetupScriptedRestore: image disk 0 has no partition %d\n",
                   dwSourcePartition);
            return QM_ERROR(QMERR_BAD_ARGUMENT);
        }
        if (DWORD code = operation.SelectPartition(&list[sourceAt]); !QMSucceeded(code))
            return code;
    } else if (DWORD code = operation.SaveSelectSourceDisk(imageDisk.cDiskNo);
               !QMSucceeded(code)) {
        return code;
    }

    // Steps 5 and 6: the destination and whether it can take the source.
    _UI_DISK_INFO dest{};
    IUIDiskInfo& live = *this;
    if (DWORD code = live.GetDiskInfo(dwDestDisk, &dest, QM_VERSION_STAMP, 0, nullptr);
        !QMSucceeded(code))
        return code;
    // The mode is passed as given, without the whole-system switch. A whole-system call in disk
    // mode is thus judged by the disk rule, not by the stricter system one.
    if (DWORD code = CheckScriptedDestination(dwMode, dest, list); !QMSucceeded(code))
        return code;

    // Step 7.
    operation.SetDestDisk(dwDestDisk);
    operation.SetDestGeometryFlag(1);
    if (dwMode == SCRIPTED_RESTORE_SYSTEM && !cWholeSystem) operation.SetSystemOption(1);

    // Step 8: the destination side of the mode.
    IUIDiskAdjust& adjust = *this;
    if (bSystem) {
        if (DWORD code = adjust.IsSuitForSystem(dwDestDisk); !QMSucceeded(code)) return code;
    } else if (dwMode == SCRIPTED_RESTORE_PARTITION) {
        if (DWORD code = ChooseScriptedDestPartition(dwDestDisk, dwDestPartition);
            !QMSucceeded(code))
            return code;
    } else {
        // Refused before the disk is saved as the destination, though SetDestDisk above has
        // already recorded its number.
        if (dest.cDynamic) return QM_ERROR(QMERR_DYNAMIC_DEST_DISK);
        if (DWORD code = operation.SaveSelectDestDisk(dwDestDisk, {}); !QMSucceeded(code))
            return code;
        // Needed only when a source disk that is neither dynamic nor GPT meets a GPT destination,
        // where the partition styles differ.
        if (!imageDisk.cDynamic && !imageDisk.cGpt && dest.cGpt) adjust.CheckDestDiskInfo();
    }

    // Step 9.
    return adjust.ApplyAdjust({});
}
