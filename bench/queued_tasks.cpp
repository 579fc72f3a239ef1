// The multi-disk task queue's work that grows with its input: the predicted
// layout of a partition task on a basic disk of 128 partitions with a full
// layout blob, and the reading of a batch of 64 queued restore packets as
// the back end reads it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DiskRestoreRecords.h"
#include "clone/CUIMultiDiskTask.h"
#include "clone/QueuedLayout.h"
#include "frame/QueuedRequest.h"

namespace {

// Both benchmarks prepare their input outside the timed loop. The first shrinks one partition of a
// saved disk through ApplyQueuedLayout, with the request's fields placed at the offsets in
// kLayout. The second joins packets made by WrapQueuedRequest behind a batch head and times
// ReadQueuedRequestBatch over them.
constexpr QueuedRequestLayout kLayout = QueuedRequestTraits<_QM_DISK_RESTORE>::kLayout;

void BM_PartitionTaskOn128Partitions(benchmark::State& state) {
    VirtualDiskEntry saved;
    saved.diskInfo.dwDiskNo = 1;
    // The last partition ends at 2048 + 128 * 20000 = 2562048, which leaves 2048 sectors free
    // behind it.
    saved.diskInfo.u64TotalSectors = 128ull * 20000 + 4096;
    saved.diskInfo.wHeads = 255;
    saved.diskInfo.wSectorsPerTrack = 63;
    saved.diskInfo.dwBytesPerSector = 512;
    for (BYTE i = 0; i < 128; ++i) {
        _PT_INFO p{};
        p.cDiskNo = 1;
        p.cPartNo = i;
        p.cAllocated = 1;
        p.cFileSystem = FS_NTFS;
        // Partitions touch without gaps: number 0 starts at 2048, number 1 at 22048.
        p.u64StartSector = 2048 + UINT64{i} * 20000;
        p.u64TotalSectors = 20000;
        saved.partitions.push_back(p);
    }
    saved.nPartitionCount = 128;
    // Room for 129 entries, though the head counts 128 and the loop fills 128; the last one stays
    // zero.
    saved.layoutBlob.assign(sizeof(_DISK_LAYOUT) + 129 * sizeof(_DISK_LAYOUT_ENTRY), 0);
    const _DISK_LAYOUT head{128, 1};
    std::memcpy(saved.layoutBlob.data(), &head, sizeof head);
    for (DWORD i = 0; i < 128; ++i)
        std::memcpy(saved.layoutBlob.data() + sizeof head + i * sizeof(_DISK_LAYOUT_ENTRY), &i, 4);
    std::vector<BYTE> body(DiskRestoreRequestSize(1), 0);
    // Partition 64 keeps its start at sector 1282048 and is halved from 20000 to 10000 sectors.
    _PT_INFO p = saved.partitions[64];
    p.u64TotalSectors = 10000;
    p.cDriveLetter = 255;
    const DWORD one = 1;
    std::memcpy(body.data() + kLayout.blockCount, &one, 4);
    std::memcpy(body.data() + kLayout.firstDestRecord, &p, sizeof p);
    for (auto _ : state) {
        // A new entry per pass, so no result of the previous pass is carried over.
        VirtualDiskEntry out;
        benchmark::DoNotOptimize(ApplyQueuedLayout(body.data(), body.size(), kLayout,
                                                   QUEUED_TASK_PARTITION, saved, out));
        benchmark::DoNotOptimize(out.partitions.data());
    }
}
BENCHMARK(BM_PartitionTaskOn128Partitions);

void BM_ReadBatchOf64Packets(benchmark::State& state) {
    const std::vector<BYTE> request(DiskRestoreRequestSize(4), 0x11);
    std::vector<BYTE> batch(8, 0);
    const DWORD head[2] = {QUEUED_BATCH_MAGIC, 64};
    std::memcpy(batch.data(), head, sizeof head);
    for (int i = 0; i < 64; ++i) {
        std::unique_ptr<BYTE[]> packet;
        WrapQueuedRequest(packet, QM_DISK_RESTORE_COMMAND, request.data(),
                          static_cast<DWORD>(request.size()));
        // 184 bytes precede the request in the wrapped packet. The bytes are copied here because
        // the packet is freed at the end of this round.
        batch.insert(batch.end(), packet.get(), packet.get() + 184 + request.size());
    }
    std::vector<QueuedRequestView> views;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadQueuedRequestBatch(batch.data(), batch.size(), views));
        benchmark::DoNotOptimize(views.data());
    }
}
BENCHMARK(BM_ReadBatchOf64Packets);

}  // namespace

BENCHMARK_MAIN();
