// CUIBackupDiskOperationImpl: the mixin level that gives a disk feature
// IUIBackupDiskOperation, the partitions chosen as the source of a backup,
// clone, restore or disk-management operation, with the flags that go with
// the choice (sector by sector, system, ignore bad data, the operation mode).
// The feature objects read these fields when they build their requests.
//
// Base is the disk-list mixin (CUIDiskInfoImpl), possibly with an image level
// between, over a feature interface that derives from IUIBackupDiskOperation.
// bDeriveSectorMode is the feature's switch: on (clone, disk restore, disk
// manager), each chosen partition decides the sector-by-sector flag; off
// (disk backup and its schedule editor), the flag stays as SetSelectionMode
// set it.
//
// Thread promises: none of its own. The GUI thread that drives the object
// calls these slots one at a time; the disk agent and the live list lock
// themselves.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

#include "DiskRecords.h"
#include "ICommandPack.h"
#include "IUIBackupDiskOperation.h"
#include "QMResult.h"
#include "disk/DiskConvert.h"
#include "disk/DiskUtil.h"
#include "disk/VirtualDiskAgent.h"
#include "frame/CodeLog.h"

// The operation modes the selection and the disk operation levels set.
enum : DWORD {
    DISK_OP_MODE_WHOLE_DISK = 0,
    DISK_OP_MODE_PARTITION = 1,
    DISK_OP_MODE_SYSTEM = 2,
    DISK_OP_MODE_NONE = 4,  // as constructed
};

// Whether a partition must be copied sector by sector, as the clone, restore
// and disk-manager side decides it when the partition is chosen. The flag
// fields are read by their place in the record: the one at 404 marks a
// partition that must be copied whole (a bad one), the one at 420 the back
// end's own sector-by-sector mark.
inline DWORD DeriveSectorBySector(const _UI_PARTITION_INFO& r) {
    const BYTE fs = r.cFileSystem;
    const bool bBad = r.dwSectorBySector != 0;
    DWORD dwFlag = NeedSectorBySector(fs);
    if (r.dwState5 || bBad || r.dwHidden) dwFlag = 1;
    // Small FAT16 partitions cannot be resized by the file system.
    if (fs == FS_FAT16) dwFlag = r.u64TotalBytes >= 0x1400000 ? 0 : 1;
    if (bBad) dwFlag = 1;
    return dwFlag;
}

// No member says `override`: the later disk operation interface declares
// three of these functions itself, and a class that marks some overriders
// and not others draws a warning.
template <class Base, bool bDeriveSectorMode>
class CUIBackupDiskOperationImpl : public Base {
public:
    CUIBackupDiskOperationImpl() = default;

    // --- IUIBackupDiskOperation.

    DWORD SelectPartition(const _UI_PARTITION_INFO* pInfo) {  // slot 1
        if (!pInfo) return QM_ERROR(QMERR_INVALID);
        try {
            m_selectedList.push_back(*pInfo);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        m_dwOperationMode = DISK_OP_MODE_PARTITION;
        if constexpr (bDeriveSectorMode) m_dwSectorBySector = DeriveSectorBySector(*pInfo);
        m_dwLastSelectionSectorBySector = m_dwSectorBySector;
        return 0;
    }
    DWORD GetSelectedCount() {  // slot 2
        return static_cast<DWORD>(m_selectedList.size());
    }
    DWORD GetSelectedPartition(_UI_PARTITION_INFO* pOut, DWORD dwIndex) {  // slot 3
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        if (dwIndex >= m_selectedList.size()) return QM_ERROR(QMERR_INDEX_OUT_OF_RANGE);
        *pOut = m_selectedList[dwIndex];
        return 0;
    }
    DWORD GetSelectedList(std::vector<_UI_PARTITION_INFO>& list) {  // slot 4
        try {
            list = m_selectedList;
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        return 0;
    }
    DWORD GetSelectedPartitions(_UI_PARTITION_INFO* pInfos, DWORD* pCount) {  // slot 5
        if (!pCount) return QM_ERROR(QMERR_INVALID);
        if (!pInfos) {
            *pCount = GetSelectedCount();
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        const size_t n = std::min<size_t>(*pCount, m_selectedList.size());
        for (size_t i = 0; i < n; ++i) pInfos[i] = m_selectedList[i];
        return 0;
    }
    DWORD ClearSelection() {  // slot 6
        m_selectedList.clear();
        return 0;
    }
    void SetSelectionMode(DWORD dwSectorBySector) {  // slot 7
        m_dwSectorBySector = dwSectorBySector;
    }
    DWORD GetSelectionMode() {  // slot 8
        return m_dwSectorBySector;
    }
    DWORD SelectSystem(DWORD dwFlag) {  // slot 9
        QM_LOG(3, "[Conductor] Backup system : %d", dwFlag);
        m_dwBackupSystem = dwFlag;
        m_selectedList.clear();
        if (!dwFlag) return 0;
        if (DWORD code = this->CreateDiskAgent()) return code;
        CVirtualDiskAgent* pAgent = this->GetDiskAgent();
        DWORD dwDiskCount = 0;
        DWORD code = pAgent->GetDiskNum(&dwDiskCount, QM_VERSION_STAMP, 0, nullptr);
        if (!QMSucceeded(code)) return code;
        if (dwDiskCount == 0) return QM_ERROR(QMERR_BAD_ARGUMENT);

        bool bFoundBoot = false, bFoundSystem = false;
        code = 0;
        for (DWORD i = 0; i < dwDiskCount && !(bFoundBoot && bFoundSystem); ++i) {
            code = ScanDiskForSystem(pAgent, i, bFoundBoot, bFoundSystem);
            if (!QMSucceeded(code)) break;
        }
        if (!QMSucceeded(code)) {
            m_selectedList.clear();
            return code;
        }
        // What was found stays selected: the GUI shows it with the error.
        if (m_selectedList.empty() || !bFoundBoot || !bFoundSystem)
            return QM_ERROR(QMERR_NO_SYSTEM_SOURCE);
        return 0;
    }

    // --- Own virtual operations: slots 30, 17 and 18 of the disk operation
    // interface where the feature has it, new virtual operations elsewhere.

    virtual void SetBackupOptionByte(BYTE cValue) { m_cBackupOption = cValue; }
    virtual void SetBackupValue(DWORD dwIgnoreBadData) { m_bIsIgnoreBadData = dwIgnoreBadData; }
    virtual DWORD GetBackupValue() { return m_bIsIgnoreBadData; }

    // The selection as the levels above read it.
    const std::vector<_UI_PARTITION_INFO>& SelectedPartitions() const { return m_selectedList; }

    CUIBackupDiskOperationImpl(const CUIBackupDiskOperationImpl&) = delete;
    CUIBackupDiskOperationImpl& operator=(const CUIBackupDiskOperationImpl&) = delete;

protected:
    ~CUIBackupDiskOperationImpl() = default;

    BYTE m_cBackupOption = 0;  // the clone object uses its low 4 bits
    DWORD m_dwSectorBySector = 0;
    DWORD m_dwLastSelectionSectorBySector = 0;  // the flag as the last SelectPartition left it
    DWORD m_dwBackupSystem = 0;                 // the argument of the last SelectSystem
    std::vector<_UI_PARTITION_INFO> m_selectedList;
    DWORD m_dwOperationMode = DISK_OP_MODE_NONE;
    DWORD m_bIsIgnoreBadData = 1;
    DWORD m_dwSystemSource[2] = {0, 0};  // the disk operation level's

private:
    // Selects the boot and system partitions of the disk at one position of
    // the live list. Partitions of a dynamic disk are passed over.
    DWORD ScanDiskForSystem(CVirtualDiskAgent* pAgent, DWORD dwPosition, bool& bFoundBoot,
                            bool& bFoundSystem) {
        _UI_DISK_INFO disk{};
        DWORD code = pAgent->GetUIDiskInfoByIndex(dwPosition, &disk);
        if (!QMSucceeded(code)) return code;
        DWORD dwPartCount = 0;
        code = pAgent->GetPartitionNum(&dwPartCount, disk.cDiskNo, QM_VERSION_STAMP, 0, nullptr);
        if (!QMSucceeded(code)) return code;
        for (DWORD j = 0; j < dwPartCount; ++j) {
            _UI_PARTITION_INFO part{};
            code = pAgent->GetUIPartitionInfo(disk.cDiskNo, j, &part, QM_VERSION_STAMP, 0, nullptr);
            if (QMErrorNumber(code) == QMERR_UNALLOCATED) continue;
            if (!QMSucceeded(code)) return code;
            if (disk.cDynamic) continue;
            bool bSelected = false;
            if (part.dwBoot) {
                code = this->SelectPartition(&part);
                if (!QMSucceeded(code)) return code;
                bSelected = true;
                bFoundBoot = true;
                QM_LOG(1, "[Conductor] Backup boot Partition(DiskNumber:%d, PartitionNumber:%d)",
                       part.cDiskNo, part.cPartNo);
            }
            if (part.dwSystem) {
                if (!bSelected) {
                    code = this->SelectPartition(&part);
                    if (!QMSucceeded(code)) return code;
                    QM_LOG(1,
                           "[Conductor] Backup System Partition(DiskNumber:%d, PartitionNumber:%d)",
                           part.cDiskNo, part.cPartNo);
                }
                bFoundSystem = true;
            }
        }
        return 0;
    }
};
