// The pre-OS task's work that grows with the pending data: the walk of a
// batch of 64 queued restore packets, each read for its image fields and put
// through the drive-letter search over 16 disks of 32 partitions, of which
// the last partition of the last disk holds the image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "QueuedRequestHeader.h"
#include "bootmedia/PreOSTaskData.h"

namespace {

// Batch lays out the packets once in memory, and the benchmark hands those bytes to WalkPreOSBatch
// on each pass. The callback it passes reads the request's image fields and then lets
// CorrectPreOSImageLetter query ListedDisks. Request and disk list must agree on signature and
// start sector: Batch writes the values that ListedDisks reports for its last partition.
constexpr DWORD kPackets = 64, kDisks = 16, kParts = 32;
constexpr DWORD kSignature = 0x5EED0100;

// A live list where only the last disk carries the image's signature.
class ListedDisks final : public IUIDiskInfo {
public:
    // Calls this list does not serve return the nonzero 778, while the served ones return 0.
    DWORD GetAllDiskInfos(_UI_DISK_INFO*, DWORD) override { return 778; }
    DWORD GetDiskNum(DWORD* pCount, DWORD, DWORD, void*) override {
        *pCount = kDisks;
        return 0;
    }
    DWORD GetPartitionNum(DWORD* pCount, DWORD, DWORD, DWORD, void*) override {
        *pCount = kParts;
        return 0;
    }
    DWORD GetDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD, DWORD, void*) override {
        *pOut = _UI_DISK_INFO{};
        pOut->cDiskNo = static_cast<BYTE>(dwDiskNo);
        // Disk 15 gets 0x5EED0100 itself; disks 0 to 14 get 0x5EED0101 to 0x5EED010F, so no
        // earlier disk matches.
        pOut->dwSignature = kSignature + (dwDiskNo == kDisks - 1 ? 0 : dwDiskNo + 1);
        return 0;
    }
    DWORD GetPtInfo(DWORD, DWORD dwPartNo, _PT_INFO* pOut) override {
        *pOut = _PT_INFO{};
        // Must stay the same formula as in Batch: partition 31 starts at 2048 + 31 * 4096 =
        // 129024.
        pOut->u64StartSector = 2048 + UINT64{dwPartNo} * 4096;
        // Differs from the D: in the request's path, so there is a letter to correct.
        pOut->cDriveLetter = 'E';
        return 0;
    }
    DWORD GetPartitionInfo(DWORD, DWORD, _UI_PARTITION_INFO*, DWORD, DWORD, void*) override {
        return 778;
    }
    DWORD RefreshDiskAsync() override { return 778; }
    DWORD CreateDiskAgent() override { return 778; }
};

std::vector<BYTE> Batch() {
    std::vector<BYTE> request(PREOS_REQUEST_SIZE, 0);
    const char16_t path[] = u"D:\\Backups\\Demo.kri";
    // sizeof counts the terminating null too.
    std::memcpy(request.data() + PREOS_IMAGE_PATH_AT, path, sizeof path);
    const DWORD options = PREOS_OPT_CORRECT_LETTER;
    std::memcpy(request.data() + PREOS_OPTIONS_AT, &options, 4);
    std::memcpy(request.data() + PREOS_LOCATION_ID_AT, &kSignature, 4);
    const UINT64 sector = 2048 + UINT64{kParts - 1} * 4096;
    std::memcpy(request.data() + PREOS_LOCATION_SECTOR_AT, &sector, 8);
    QueuedRequestHeader h{};
    h.dwMagic = CMBK_MAGIC;
    h.dwHeaderSize = CMBK_HEADER_SIZE;
    h.dwTotalSize = CMBK_HEADER_SIZE + PREOS_REQUEST_SIZE;
    std::vector<BYTE> batch(QUEUED_BATCH_HEAD_SIZE);
    // The count must equal the number of packets the loop below appends.
    const DWORD head[2] = {QUEUED_BATCH_MAGIC, kPackets};
    std::memcpy(batch.data(), head, sizeof head);
    for (DWORD i = 0; i < kPackets; ++i) {
        const BYTE* p = reinterpret_cast<const BYTE*>(&h);
        // Header and request follow each other without padding, which is the length dwTotalSize
        // gives.
        batch.insert(batch.end(), p, p + sizeof h);
        batch.insert(batch.end(), request.begin(), request.end());
    }
    return batch;
}

void BM_WalkBatchOf64WithTheLetterSearch(benchmark::State& state) {
    const std::vector<BYTE> original = Batch();
    std::vector<BYTE> batch = original;
    ListedDisks disks;
    for (auto _ : state) {
        DWORD corrected = 0;
        const DWORD code = WalkPreOSBatch(batch.data(), static_cast<DWORD>(batch.size()),
                                          [&](BYTE* pRequest, DWORD) -> DWORD {
                                              PreOSImageFields fields;
                                              ReadPreOSImageFields(pRequest, fields);
                                              // Nothing else uses the fields, so the compiler
                                              // could otherwise drop the read.
                                              benchmark::DoNotOptimize(fields);
                                              if (CorrectPreOSImageLetter(pRequest, disks, kDisks))
                                                  ++corrected;
                                              return 0;
                                          });
        // Fewer than 64 corrections would mean a pass timed less work than intended.
        if (code != 0 || corrected != kPackets) state.SkipWithError("the walk failed");
        benchmark::DoNotOptimize(batch.data());
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_WalkBatchOf64WithTheLetterSearch);

}  // namespace

BENCHMARK_MAIN();
