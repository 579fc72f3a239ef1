// CUIDiskClone: the conversion of live disks into virtual-disk files (clone
// mode 3, DiskClone.h): one request for every partition of the virtual disks
// the virtual-machine level set up, sent to command-pack slot 87.
#include <algorithm>
#include <cstring>
#include <string>

#include "Clock.h"
#include "SecureMemory.h"
#include "VirtualDiskConversionRecords.h"
#include "clone/DiskClone.h"
#include "disk/DiskUtil.h"
#include "disk/LayoutLock.h"
#include "files/ImageSourceBlock.h"
#include "frame/CodeLog.h"
#include "imaging/VirtualDiskNames.h"

namespace {

// Where the back end's hardware defaults (slot 263) hold hardware values
// 1, 3 and 2.
constexpr size_t kHardware1At = 4;
constexpr size_t kHardware3At = 12;
constexpr size_t kHardware2At = 24;
// More blocks than this are refused rather than sized.
constexpr UINT64 kMaxConversionBlocks = 0xFFFF;

constexpr DWORD P2VERR_NO_PARTITION = QMMakeResult(508, QMERR_EMPTY_ADJUSTED_LAYOUT);  // 0x1FC1731D
constexpr DWORD P2VERR_ALLOCATION = QMMakeResult(472, QMERR_NO_MEMORY);                // 0x1D817008
static_assert(P2VERR_NO_PARTITION == 0x1FC1731D && P2VERR_ALLOCATION == 0x1D817008);

DWORD ReplyU32(const BYTE* p, size_t at) {
    DWORD v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

UINT64 PartitionEnd(const _PT_INFO& pt) {
    return SaturatingAdd(UINT64{pt.u64StartSector}, UINT64{pt.u64TotalSectors});
}

// A live-record read: 0x30D has filled the record too.
bool ReadSucceeded(DWORD code) {
    return QMSucceeded(code) || QMErrorNumber(code) == QMERR_UNALLOCATED;
}

// A virtual disk's layout gives its partitions no letters of their own: an
// entry marked as lettered (255) keeps its source's letter, one marked as
// not (254) gets none.
BYTE LaidOutLetter(const _PT_INFO& laid, const _PT_INFO& source) {
    constexpr BYTE kLettered = 255;
    const BYTE c = laid.cDriveLetter;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return c;
    return c == kLettered ? source.cDriveLetter : 0;
}

}  // namespace

void CUIDiskClone::DropConversion() {
    // The body holds the target account's password.
    if (!m_conversion.empty()) SecureZeroMemory(m_conversion.data(), m_conversion.size());
    m_conversion.clear();
}

DWORD CUIDiskClone::ExecuteVirtualDiskConversion() {
    DropConversion();
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    if (!pAgent) return QM_ERROR(QMERR_FAILED);
    if (!m_vmConfig.dwHardware1 || !m_vmConfig.dwHardware2 || !m_vmConfig.dwHardware3) {
        BYTE reply[VM_HARDWARE_REPLY_BYTES] = {};
        DWORD v1 = 0, v2 = 0, v3 = 0;
        if (QMSucceeded(GetVMHardwareDefaults(m_vmConfig.dwMachineKind, m_vmConfig.dwGuestSystemId,
                                              reply, &v1, &v2, &v3))) {
            m_vmConfig.dwHardware1 = ReplyU32(reply, kHardware1At);
            m_vmConfig.dwHardware3 = ReplyU32(reply, kHardware3At);
            m_vmConfig.dwHardware2 = ReplyU32(reply, kHardware2At);
        }
    }

    UINT64 u64Blocks = 0;
    for (const VMDiskEntry& disk : m_vmDisks) u64Blocks += disk.partitions.size();
    if (u64Blocks == 0) return QM_ERROR(QMERR_VM_NO_DISKS);
    if (u64Blocks > kMaxConversionBlocks) return QM_ERROR(QMERR_INVALID);
    const DWORD n = static_cast<DWORD>(u64Blocks);

    // The dated folder goes only into the request's copy of the
    // configuration: the GUI's folder stays, so every run composes the same
    // form. A name that leads out of the folder or a path that does not fit
    // its field is refused.
    const std::u16string_view name = FieldView(m_vmConfig.szMachineName);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::u16string folder;
    if (!ComposeVirtualDiskFolder(FieldView(m_vmConfig.szTargetFolder), name, now, &folder))
        return QM_ERROR(QMERR_INVALID);
    const bool bVhd = m_vmConfig.dwDiskFormat != 0;

    try {
        m_conversion.assign(static_cast<size_t>(VirtualDiskConversionRequestSize(n)), 0);
    } catch (const std::bad_alloc&) {
        return P2VERR_ALLOCATION;
    }
    auto& r = *reinterpret_cast<VirtualDiskConversionRequest*>(m_conversion.data());
    r.dwStamp = QM_DISK_CLONE_STAMP;
    r.dwFlags = QM_CLONE_KIND_DISK << QM_CLONE_KIND_SHIFT;
    r.vmConfig = m_vmConfig;
    std::memset(r.vmConfig.szTargetFolder, 0, sizeof r.vmConfig.szTargetFolder);
    PutTextField(r.vmConfig.szTargetFolder, folder);

    // The layouts are read once, under the layout lock; the back end is
    // asked and sent to without it, so that a slow answer holds no other
    // object's layouts.
    std::vector<std::vector<_PT_INFO>> layouts;
    std::vector<bool> laidOut;
    try {
        CAutoCriticalSection hold(g_layoutClassesLock);
        for (const VMDiskEntry& disk : m_vmDisks) {
            laidOut.push_back(disk.pLayout && disk.pLayout->pCorrector);
            layouts.push_back(VMLayoutPartitions(disk));
        }
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    DWORD b = 0;
    for (DWORD d = 0; d < m_vmDisks.size(); ++d) {
        VMDiskEntry& disk = m_vmDisks[d];
        if (!laidOut[d]) continue;  // no layout
        if (disk.setting.nControllerType == VM_CONTROLLER_UNDECIDED)
            if (DWORD code = ResolveVMControllerKind(d, disk.setting); !QMSucceeded(code))
                return code;
        const std::vector<_PT_INFO>& layout = layouts[d];
        if (layout.empty()) return P2VERR_NO_PARTITION;
        // Block p pairs layout entry p with chosen partition p: lists that
        // differ in count would pair a destination with another source and
        // could overrun the body.
        if (layout.size() != disk.partitions.size() || b + layout.size() > n)
            return QM_ERROR(QMERR_VM_LAYOUT_MISMATCH);
        for (const _PT_INFO& pt : layout)
            disk.setting.nDiskSize = std::max(UINT64{disk.setting.nDiskSize}, PartitionEnd(pt));
        std::u16string file;
        if (!ComposeVirtualDiskFile(folder, name, d, bVhd, &file)) return QM_ERROR(QMERR_INVALID);

        for (size_t p = 0; p < layout.size(); ++p, ++b) {
            VirtualDiskPartitionRecord& block = r.blocks[b];
            block.destinationRecord = layout[p];
            AddHiddenSectorsToStart(block.destinationRecord);
            if (DWORD code = pAgent->GetPartitionInfo(
                    disk.sourceDisk.cDiskNo, disk.partitions[p].cPartNo, &block.sourceRecord);
                !ReadSucceeded(code))
                return code;
            block.destinationRecord.cDriveLetter =
                DestinationDriveIndex(LaidOutLetter(block.destinationRecord, block.sourceRecord));
            VMDiskSetting copy = disk.setting;
            std::memset(copy.szFileName, 0, sizeof copy.szFileName);
            PutTextField(copy.szFileName, file);
            // The disk's own boot mark stays; a boot partition adds it.
            if (block.destinationRecord.cFlags & PT_FLAG_BOOT) copy.dwFlags |= VM_DISK_BOOT;
            block.setting = copy;
        }
    }
    if (b == 0) return QM_ERROR(QMERR_VM_NO_DISKS);
    // The count is that of the blocks filled: a disk without a layout adds
    // none.
    r.dwBlockCount = b;
    if (m_dwSectorBySector) r.dwFlags |= QM_CLONE_FLAG_RAW_COPY;
    QM_LOG(3, "[Conductor] Start clone , source disk[%d]\n", r.blocks[0].sourceRecord.cDiskNo);
    if (m_bIsIgnoreBadData) r.dwFlags |= QM_CLONE_FLAG_IGNORE_BAD_DATA;
    QM_LOG(3, "[Conductor] m_pDiskClone->bIsIgnoreBadData = %d\n", m_bIsIgnoreBadData);

    ICommandPack* pPack = m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD code = pPack->StartP2VConversion(QM_VERSION_STAMP, m_conversion.data(),
                                                 static_cast<DWORD>(m_conversion.size()), 0);
    QM_LOG(1, "[Conductor] CUIDiskClone::ExecuteVirtualDiskConversion result 0x%x\n", code);
    // Like the queued clones, a conversion that was sent drops the live
    // lists, whatever the back end answered; one refused before leaves them.
    pAgent->InvalidateDiskList();
    return code;
}
