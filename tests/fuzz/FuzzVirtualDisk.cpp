// libFuzzer harness for the live disk list over a back end whose every disk
// slot answers a result code and reply bytes taken from the input: a reload,
// then every query, load and change of the list on the disks it holds and on
// disk and partition numbers from the input, a rescan and a second load.
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzBackEnd.h"
#include "disk/VirtualDisk.h"

namespace {

using fuzz_backend::CheckTerminated;
using fuzz_backend::TheInput;

void CheckRecord(const _UI_DISK_INFO& ui) {
    CheckTerminated(ui.szModel);
    CheckTerminated(ui.szBusType);
}
void CheckRecord(const _UI_PARTITION_INFO& ui) {
    CheckTerminated(ui.szLabel);
    CheckTerminated(ui.szFileSystem);
}

// What the list answers about one disk number.
void ProbeDisk(CVirtualDisk& list, DWORD dwDiskNo) {
    _UI_DISK_INFO disk{};
    if (list.GetUIDiskInfo(dwDiskNo, &disk, false) == 0) CheckRecord(disk);
    DWORD dwParts = 0;
    if (list.GetPartitionCount(dwDiskNo, &dwParts) == 0) {
        for (DWORD p = 0; p < std::min<DWORD>(dwParts, 300); ++p) {
            _UI_PARTITION_INFO part{};
            list.GetUIPartitionInfo(dwDiskNo, p, &part);
            CheckRecord(part);
            _PT_INFO pt{};
            list.GetPartitionRecord(dwDiskNo, p, &pt);
        }
    }
    // The layout blob into exactly the room it asks for.
    DWORD dwEntries = 0;
    list.GetLayoutBlob(dwDiskNo, nullptr, &dwEntries);
    if (dwEntries <= 4096) {
        std::vector<_DISK_LAYOUT_ENTRY> entries(dwEntries);
        DWORD dwRoom = dwEntries;
        if (list.GetLayoutBlob(dwDiskNo, entries.data(), &dwRoom) == 0 && dwRoom > dwEntries)
            std::abort();
    }

    const DWORD dwPartNo = TheInput().Number(1);
    _UI_PARTITION_INFO part{};
    if (list.LoadPartitionRecord(dwDiskNo, dwPartNo, &part, QM_VERSION_STAMP) == 0)
        CheckRecord(part);
    if (list.LoadDiskRecord(dwDiskNo, &disk, QM_VERSION_STAMP) == 0) CheckRecord(disk);
    list.LoadPartitionCount(dwDiskNo, &dwParts, QM_VERSION_STAMP);
    _DISK_INFO record{};
    list.GetDiskRecord(dwDiskNo, &record);
    _PT_INFO pt{};
    _CLUSTER_BOUND first[8], second[8];
    list.GetPartitionClusterBounds(dwDiskNo, dwPartNo, TheInput().Number(2), &pt, first, second);
    // Asked again: from the cache when the first was kept.
    list.GetPartitionClusterBounds(dwDiskNo, dwPartNo, TheInput().Number(2), &pt, first, second);
    list.GetUIPartitionInfoBySignature(pt.dwDiskSignature, pt.u64StartSector, &part);
    GUID id = pt.id.partitionGuid;
    list.GetUIPartitionInfoByGuid(id, &part);

    list.IsDiskEmpty(dwDiskNo);
    list.SetRawDiskStyle(dwDiskNo, TheInput().Number(1) & 1);
    list.SetDiskGeometryOverride(dwDiskNo, 1);
    VirtualDiskEntry saved;
    if (list.SaveDiskEntry(dwDiskNo, saved) == 0) {
        if (TheInput().Number(1) & 1) saved.partitions.clear();
        list.RestoreDiskEntry(saved);
    }
    list.SetDiskGeometryOverride(dwDiskNo, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FakeClock clock;  // the rescan's 5-second wait passes at once
    static ScopedClock scoped(&clock);
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    {
        CVirtualDisk list(&pack);
        list.ReloadDisks(0);

        DWORD dwCount = 0;
        list.GetDiskCount(&dwCount);
        std::vector<_UI_DISK_INFO> disks(std::min<DWORD>(dwCount, 300));
        if (list.GetAllDiskInfos(disks.data(), static_cast<DWORD>(disks.size())) == 0)
            for (const _UI_DISK_INFO& d : disks) CheckRecord(d);
        for (DWORD i = 0; i <= disks.size(); ++i) {
            _UI_DISK_INFO d{};
            if (list.GetUIDiskInfo(i, &d, true) == 0) {
                CheckRecord(d);
                ProbeDisk(list, d.cDiskNo);
            }
        }
        ProbeDisk(list, TheInput().Number(4));
        list.RestoreAllGeometry();
        list.GetUsedDriveLetterMask();
        _UI_PARTITION_INFO part{};
        list.GetUIPartitionInfoByLetter(static_cast<BYTE>(TheInput().Number(1)), &part);
        list.HasDiskSignature(TheInput().Number(4));

        list.RefreshDisk(0);
        ProbeDisk(list, TheInput().Number(1));
        list.InvalidateDiskList();
        list.LoadDiskCountLocked(&dwCount);
        ProbeDisk(list, TheInput().Number(1));
    }
    return 0;
}
