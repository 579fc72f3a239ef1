// CUIDiskRestore: the restore of image disks into virtual-disk files
// (restore type 3, DiskRestore.h): one request for every partition of the
// virtual disks the virtual-machine level set up, sent to command-pack slot
// 86.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Clock.h"
#include "SecureMemory.h"
#include "disk/LayoutLock.h"
#include "files/ImageSourceBlock.h"
#include "frame/CodeLog.h"
#include "imaging/DiskRestore.h"
#include "imaging/VirtualDiskNames.h"

namespace {

// The end is exclusive: start 2048 with 1000 sectors gives 3048, which is also the least number of
// sectors a disk needs to hold the partition.
UINT64 PartitionEnd(const _PT_INFO& pt) {
    return SaturatingAdd(UINT64{pt.u64StartSector}, UINT64{pt.u64TotalSectors});
}

}  // namespace

void CUIDiskRestore::DropVirtualDiskRequest() {
    // Overwritten before clear(), which would leave the bytes in memory, because the head inside
    // this buffer contains the passwords.
    std::fill(m_vDiskRequest.begin(), m_vDiskRequest.end(), BYTE{0});
    m_vDiskRequest.clear();
}

// Measures the room needed, writes one record per laid-out partition across all the virtual disks,
// then adds the head and sends the whole buffer. Names, sizes and controller kinds are worked out
// on copies.
DWORD CUIDiskRestore::RestoreToVirtualDisk() {
    DropVirtualDiskRequest();
    // One missing hardware value is enough to replace all three with the defaults for this machine
    // kind and guest system, so they stay a matching set.
    if (!m_vmConfig.dwHardware1 || !m_vmConfig.dwHardware2 || !m_vmConfig.dwHardware3) {
        BYTE reply[VM_HARDWARE_REPLY_BYTES] = {};
        DWORD v1 = 0, v2 = 0, v3 = 0;
        GetVMHardwareDefaults(m_vmConfig.dwMachineKind, m_vmConfig.dwGuestSystemId, reply, &v1,
                              &v2, &v3);
        SetVMTriple(v1, v2, v3);
    }

    // Room for the larger of the partitions chosen and those laid out; the
    // layouts are read once, under the layout lock.
    UINT64 u64Chosen = 0, u64Laid = 0;
    std::vector<std::vector<_PT_INFO>> layouts;
    try {
        CAutoCriticalSection hold(g_layoutClassesLock);
        // Every disk adds an entry, even one with no chosen partitions, so that layouts[i] below
        // belongs to m_vmDisks[i].
        for (const VMDiskEntry& disk : m_vmDisks) {
            u64Chosen += disk.partitions.size();
            layouts.push_back(VMLayoutPartitions(disk));
            u64Laid += layouts.back().size();
        }
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    if (u64Chosen == 0) return QM_ERROR(QMERR_VM_NO_DISKS);
    // With 3 partitions chosen and 4 laid out there is room for 4 records. dwRecordCount later
    // reports how many were really written.
    const UINT64 u64Room = std::max(u64Chosen, u64Laid);
    if (u64Room > 0xFFFF) return QM_ERROR(QMERR_INVALID);

    // The dated folder is composed from slot 23's folder every time and
    // goes only into the request's copy of the block.
    VMConfigBlock config = m_vmConfig;
    const std::u16string_view name = FieldView(m_vmConfig.szMachineName);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::u16string folder;
    if (!ComposeVirtualDiskFolder(FieldView(m_vmConfig.szTargetFolder), name, now, &folder))
        return QM_ERROR(QMERR_INVALID);
    PutTextField(config.szTargetFolder, folder);
    const bool bVhd = m_vmConfig.dwDiskFormat != 0;

    const std::shared_ptr<CImageDisk> layout = Layout();
    if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
    const UINT64 u64Size = VirtualDiskRestoreRequestSize(static_cast<DWORD>(u64Room));
    try {
        m_vDiskRequest.assign(static_cast<size_t>(u64Size), 0);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    auto& r = *reinterpret_cast<VirtualDiskRestoreRequest*>(m_vDiskRequest.data());
    r.vmConfig = config;

    // Runs on across the disks, so the records lie back to back whichever disk they belong to.
    DWORD dwWritten = 0;
    for (DWORD i = 0; i < m_vmDisks.size(); ++i) {
        const VMDiskEntry& disk = m_vmDisks[i];
        // The index still advances over a skipped disk, so file names follow the position in
        // m_vmDisks and may leave a gap.
        if (disk.partitions.empty()) continue;  // nothing becomes a file
        VMDiskSetting setting = disk.setting;
        if (setting.nControllerType == VM_CONTROLLER_UNDECIDED)
            if (DWORD code = ResolveVMControllerKind(i, setting); !QMSucceeded(code)) return code;
        const std::vector<_PT_INFO>& parts = layouts[i];
        if (parts.empty()) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
        // The file must reach past its last partition. A set size of 100000 sectors with a
        // partition ending at 120000 becomes 120000, and a GPT disk gets 2048 more, 122048.
        UINT64 u64Sectors = setting.nDiskSize;
        for (const _PT_INFO& pt : parts) u64Sectors = std::max(u64Sectors, PartitionEnd(pt));
        if (setting.dwFlags & VM_DISK_GPT) u64Sectors = SaturatingAdd(u64Sectors, 2048);
        setting.nDiskSize = u64Sectors;
        std::u16string file;
        if (!ComposeVirtualDiskFile(folder, name, i, bVhd, &file)) return QM_ERROR(QMERR_INVALID);
        // Clears the whole field, so that no tail of an earlier, longer name remains behind the
        // new one.
        std::memset(setting.szFileName, 0, sizeof setting.szFileName);
        PutTextField(setting.szFileName, file);

        for (const _PT_INFO& pt : parts) {
            // Keeps the record pointer below inside the buffer, which was sized for u64Room
            // records.
            if (dwWritten >= u64Room) return QM_ERROR(QMERR_INVALID);
            auto* pRec = reinterpret_cast<VirtualDiskPartitionRecord*>(
                m_vDiskRequest.data() + offsetof(VirtualDiskRestoreRequest, records) +
                size_t{dwWritten} * sizeof(VirtualDiskPartitionRecord));
            const BYTE cPart = pt.cPartNo;
            if (DWORD code = ReadSourceRecord(*layout, disk.sourceDisk.cDiskNo, cPart,
                                              &pRec->sourceRecord);
                !QMSucceeded(code))
                return code;
            pRec->destinationRecord = PrepareDestRecord(pt);
            VMDiskSetting copy = setting;
            // PrepareDestRecord can move the start by the hidden sectors, so the end is checked
            // again. If it is now 120063 against a size of 120000, this record carries 120063; the
            // disk's other records keep their own value.
            copy.nDiskSize = std::max(UINT64{copy.nDiskSize}, PartitionEnd(pRec->destinationRecord));
            const BYTE cFlags = pRec->sourceRecord.cFlags;
            // Both bits are cleared first because they describe this partition, not the disk. A
            // partition missing from the image has a zero source record and so leaves both off.
            copy.dwFlags &= ~(VM_DISK_BOOT | VM_DISK_SWITCH4);
            if (cFlags & PT_FLAG_SYSTEM) copy.dwFlags |= VM_DISK_BOOT;
            if (cFlags & PT_FLAG_BOOT) copy.dwFlags |= VM_DISK_SWITCH4;
            pRec->setting = copy;
            ++dwWritten;
        }
    }
    r.dwRecordCount = dwWritten;
    // The head as a disk restore request has it, then copied in whole.
    std::unique_ptr<_QM_DISK_RESTORE> pHead(new (std::nothrow) _QM_DISK_RESTORE{});
    if (!pHead) return QM_ERROR(QMERR_NO_MEMORY);
    // The head's copy holds the passwords: wiped whichever way this ends.
    ScopedWipe<_QM_DISK_RESTORE> wipe(*pHead);
    if (!FillLocation(*pHead)) return QM_ERROR(QMERR_NO_MEMORY);
    pHead->dwStamp = QM_DISK_RESTORE_STAMP;
    pHead->version = SelectedVersion();
    // The restore option is set regardless of GetRestoreOption, and CommonOptionBits is not used,
    // so sector-by-sector is the only bit that varies.
    DWORD dwOptions = (QM_RESTORE_KIND_VIRTUAL_DISK << QM_RESTORE_KIND_SHIFT) |
                      QM_RESTORE_OPT_RESTORE_OPTION;
    if (m_dwSectorBySector) dwOptions |= QM_RESTORE_OPT_SECTOR_BY_SECTOR;
    pHead->dwOptions = dwOptions;
    // Copied only once every head field is set, since later changes to pHead would not reach the
    // request.
    std::memcpy(r.head, pHead.get(), sizeof r.head);

    ICommandPack* pPack = m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD code = pPack->StartRestoreToVirtualDisk(
        QM_VERSION_STAMP, m_vDiskRequest.data(), static_cast<DWORD>(m_vDiskRequest.size()), 0);
    QM_LOG(1, "[Conductor] CUIDiskRestore::RestoreToVirtualDisk result 0x%x\n", code);
    return code;
}
