// libFuzzer harness for the layout stored in an image over a back end whose
// every image slot answers a result code and reply bytes taken from the
// input: a load (with its repeats), every query on the disks and partitions
// it holds and on numbers from the input, the cluster bounds twice, the
// sector-by-sector marks set and restored, and a second load.
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>

#include "FuzzBackEnd.h"
#include "disk/ImageDisk.h"

namespace {

using fuzz_backend::CheckTerminated;
using fuzz_backend::TheInput;

void CheckRecord(const _UI_PARTITION_INFO& ui) {
    CheckTerminated(ui.szLabel);
    CheckTerminated(ui.szFileSystem);
}

void Probe(CImageDisk& d) {
    DWORD dwDisks = 0;
    d.GetDiskCount(&dwDisks);
    for (DWORD i = 0; i <= dwDisks && i < 300; ++i) {
        _UI_DISK_INFO disk{};
        WORD extra = 0;
        d.GetDiskInfo(i, &disk);
        d.GetDiskInfoByNumber(disk.cDiskNo, &disk, &extra);
        DWORD dwParts = 0;
        d.GetPartitionCount(i, &dwParts);
        for (DWORD p = 0; p <= dwParts && p < 300; ++p) {
            _UI_PARTITION_INFO ui{};
            if (d.GetPartitionInfo(i, p, &ui) == 0) CheckRecord(ui);
            _PT_INFO pt{};
            d.GetPartitionRecord(i, p, &pt);
            d.GetPartitionRecordByDisk(disk.cDiskNo, p, &pt);
            d.GetPartitionRecordByNumber(disk.cDiskNo, pt.cPartNo, &pt);
            d.IsSystemPartition(disk.cDiskNo, pt.cPartNo);
        }
        d.IsSystemDisk(disk.cDiskNo);
    }
    const DWORD dwDiskNo = TheInput().Number(1), dwPartNo = TheInput().Number(1);
    _UI_PARTITION_INFO ui{};
    if (d.GetPartitionInfoByLetter(static_cast<BYTE>(TheInput().Number(1)), &ui) == 0)
        CheckRecord(ui);
    _PT_INFO pt{};
    d.FindPartitionRecord(dwDiskNo, dwPartNo, &pt);
    d.FindPartitionRecordByIndex(dwDiskNo, TheInput().Number(1), &pt);
    DWORD n = 0;
    d.CountDiskPartitions(dwDiskNo, &n);
    _CLUSTER_BOUND first[8], second[8];
    const DWORD dwSectorSize = TheInput().Number(2);
    d.GetPartitionClusterBounds(dwDiskNo, dwPartNo, dwSectorSize, &pt, first, second);
    d.GetPartitionClusterBounds(dwDiskNo, dwPartNo, dwSectorSize, &pt, first, second);
    d.SetPartitionAttrBits(TheInput().Number(1), dwDiskNo, CImageDisk::kWholeDisk);
    d.SetPartitionAttrBits(TheInput().Number(1), dwDiskNo, dwPartNo);
    d.ResetPartitionAttrBits(dwDiskNo, dwPartNo);
    d.ResetPartitionAttrBits(dwDiskNo, CImageDisk::kWholeDisk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    const _QM_VERSION version{};
    const GUID id{};
    CImageDisk d(&pack);
    d.Load(u"\\\\.\\Tape0\\img.kri", version, u"pw", QM_VERSION_STAMP, id);
    Probe(d);
    d.Load(u"D:\\img.kri", version, nullptr, QM_VERSION_STAMP, id);
    Probe(d);
    return 0;
}
