// The layouts at the size of a large layout, 128 partitions: the base's
// records inserted in descending partition order (each insertion walks the
// whole list) and each then found; the bound set of a 128-entry layout blob
// built and every partition's blocks copied out; every partition of a GPT
// whole-disk layout corrected in turn; and the walk over that layout, with a
// free region between every two partitions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "QMResult.h"
#include "disk/DiskAllcation.h"
#include "disk/DiskLayout.h"
#include "disk/PartitionCorrector.h"
#include "disk/PtBounder.h"

namespace {

constexpr int kPartitions = 128;

// Builds the NTFS record that the set-ups in this file start from. Record no covers 204,800
// sectors from 2048 + no * 204800, so neighbours touch without a gap: record 1 starts at 206,848,
// where record 0 ends. The fields not named here stay zero through the value-initialisation, and
// callers that need gaps or flags overwrite the copy they get.
_ADJUST_PT_INFO Record(int no) {
    _ADJUST_PT_INFO a{};
    a.ptInfo.cPartNo = static_cast<BYTE>(no);
    a.ptInfo.cAllocated = 1;
    a.ptInfo.cFileSystem = FS_NTFS;
    // The cast comes before the multiplication, so the product is computed in 64 bits.
    a.ptInfo.u64StartSector = 2048 + static_cast<UINT64>(no) * 204800;
    a.ptInfo.u64TotalSectors = 204800;
    return a;
}

void BM_InsertDescendingThenFind(benchmark::State& state) {
    _DISK_INFO disk{};
    disk.u64TotalSectors = 1ull << 32;
    disk.dwBytesPerSector = 512;
    std::vector<_ADJUST_PT_INFO> records;
    // The records are prepared outside the timed loop, with 127 first and 0 last, so that the loop
    // measures insertion and lookup without building the input.
    for (int no = kPartitions - 1; no >= 0; --no) records.push_back(Record(no));
    for (auto _ : state) {
        // A new layout per iteration makes each pass start with an empty list. With one layout
        // kept across passes, the second pass would insert into a list that already held the 128
        // records.
        CDiskLayout layout(disk, 1);
        for (const _ADJUST_PT_INFO& r : records) layout.InsertAdjustRecord(r);
        for (int no = 0; no < kPartitions; ++no)
            benchmark::DoNotOptimize(layout.FindAdjustRecord(static_cast<DWORD>(no), 0));
    }
    // One item stands for one insertion together with one lookup, 128 of them per iteration.
    state.SetItemsProcessed(state.iterations() * kPartitions);
}
BENCHMARK(BM_InsertDescendingThenFind)->Name("Layout/Insert128DescendingThenFind");

// Answers both size queries with the same prepared blob, whatever disk is asked for, so the
// benchmark measures the bounder's work and no disk access. It keeps a reference to the vector,
// which must therefore outlive the reader and must not be resized while a returned pointer is in
// use. Release does nothing because the reader lives on the benchmark's stack.
class BlobReader : public IBoundReader {
public:
    explicit BlobReader(const std::vector<BYTE>& blob) : m_blob(blob) {}
    const _DISK_LAYOUT* GetDiskAdjustSize(DWORD, std::u16string, std::u16string,
                                          const void*) override {
        return Blob();
    }
    const _DISK_LAYOUT* GetLocalDiskAdjustSize(DWORD) override { return Blob(); }
    void Release() override {}

private:
    const _DISK_LAYOUT* Blob() const {
        return reinterpret_cast<const _DISK_LAYOUT*>(m_blob.data());
    }
    const std::vector<BYTE>& m_blob;
};

void BM_BoundSetOf128Entries(benchmark::State& state) {
    // The blob is one header followed directly by 128 entries. The header's first value carries
    // that entry count, so it has to agree with the size allocated here.
    std::vector<BYTE> blob(sizeof(_DISK_LAYOUT) + kPartitions * sizeof(_DISK_LAYOUT_ENTRY));
    const _DISK_LAYOUT head{kPartitions, 0};
    std::memcpy(blob.data(), &head, sizeof head);
    for (int i = 0; i < kPartitions; ++i) {
        _DISK_LAYOUT_ENTRY e{};
        e.dwPartNo = static_cast<DWORD>(i);
        for (int k = 0; k < 8; ++k) {
            // The cluster sizes come from the bounder's own FAT32 table, narrowed to WORD. The
            // same eight sizes serve the fat16 rows, which differ just in the second value, 300000
            // against 600000.
            const WORD spc = static_cast<WORD>(FAT32_BOUND_TABLE[k].dwSectorsPerCluster);
            e.fat32[k] = {spc, 600000};
            e.fat16[k] = {spc, 300000};
        }
        // Entry i goes to byte offset sizeof head + i * sizeof e. Copying the bytes avoids writing
        // through a cast pointer into the byte vector.
        std::memcpy(blob.data() + sizeof head + i * sizeof e, &e, sizeof e);
    }
    BlobReader reader(blob);
    _CLUSTER_BOUND own[8], other[8];
    for (auto _ : state) {
        // The bounder is created inside the loop so that no bound set held from an earlier
        // iteration can answer the 128 queries; the cost of building the set is part of each
        // measurement.
        CPtBounder bounder(0);
        bounder.SetReader(&reader, nullptr);
        for (int i = 0; i < kPartitions; ++i)
            bounder.GetPartitionBound(0, static_cast<DWORD>(i), FS_FAT32, own, other);
        benchmark::DoNotOptimize(own);
    }
    state.SetItemsProcessed(state.iterations() * kPartitions);
}
BENCHMARK(BM_BoundSetOf128Entries)->Name("Bounder/SetOf128EntriesAndEveryBlock");

// A GPT destination holding 128 NTFS partitions of 204,800 sectors from 2048,
// each one unit behind the one before.
CDiskAllcation GptLayout() {
    // The one disk record is passed as both source and destination, so the layout starts with no
    // size difference between the two.
    _DISK_INFO dest{};
    dest.u64TotalSectors = 1ull << 32;
    dest.dwBytesPerSector = 512;
    dest.wSectorsPerTrack = 63;
    dest.wHeads = 255;
    dest.wFlags = DISK_FLAG_GPT;
    CDiskAllcation layout(dest, dest);
    _CLUSTER_BOUND rows[8] = {};
    for (int no = 0; no < kPartitions; ++no) {
        _PT_INFO p = Record(no).ptInfo;
        // The stride is 204,808 sectors, which replaces the gapless start set by Record. Partition
        // 0 ends at 206,848 and partition 1 starts at 206,856, leaving 8 free sectors. The last
        // partition starts at 26,012,664 and ends at 26,217,464, far below the disk's 2^32
        // sectors.
        p.u64StartSector = 2048 + static_cast<UINT64>(no) * (204800 + 8);
        p.dwSectorWord = 512;
        p.dwClusterSize = 8;
        p.wFlags2 = PT_FLAG2_STATE9;
        layout.AddSourcePartition(&p, rows, rows);
    }
    return layout;
}

void BM_CorrectEveryPartition(benchmark::State& state) {
    CDiskAllcation layout = GptLayout();
    // The corrector is built over the layout declared just before it. That order also makes the
    // layout outlive the corrector, since locals are destroyed in reverse.
    CPartitionCorrector corrector(layout.GetDestDiskRecord(), layout);
    std::vector<_PT_INFO> edits;
    // The partitions are copied out before timing starts. The loop then feeds the same 128
    // starting values on every pass, whatever the corrector does to the records it is given.
    for (_PT_INFO* p = corrector.GetFirstPartition(); p; p = corrector.GetNextPartition())
        edits.push_back(*p);
    for (auto _ : state) {
        for (const _PT_INFO& edit : edits) {
            // CorrectPartition takes a pointer it may write through, so it gets a scratch copy and
            // the saved edit stays unchanged for the next pass. A nonzero answer counts as failure
            // and ends the benchmark with an error.
            _PT_INFO p = edit;
            if (corrector.CorrectPartition(&p, 0)) {
                state.SkipWithError("a partition of the layout did not pass its correction");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kPartitions);
}
BENCHMARK(BM_CorrectEveryPartition)->Name("Corrector/CorrectEachOf128GptPartitions");

// Walks the layout with a first/next pair of calls that answer by code. 0x31D ends the walk, and
// 0x328 reports a free region, which is fetched with GetFreeSpace before the interrupted call is
// repeated. Any step that gives neither code is counted as a partition, so free regions do not add
// to steps.
void BM_WalkOfTheLayout(benchmark::State& state) {
    CDiskAllcation layout = GptLayout();
    _PT_INFO p{};
    for (auto _ : state) {
        int steps = 0;
        DWORD r = layout.GetFirstPartition(&p);
        // Remembers whether a partition has been handed out yet. A free region met before the
        // first partition must be followed by GetFirstPartition again; after that, the walk
        // resumes with GetNextPartition.
        bool bFirst = true;
        while (QMErrorNumber(r) != 0x31D) {
            if (QMErrorNumber(r) == 0x328) {
                layout.GetFreeSpace(&p);
                r = bFirst ? layout.GetFirstPartition(&p) : layout.GetNextPartition(&p);
                continue;
            }
            bFirst = false;
            ++steps;
            r = layout.GetNextPartition(&p);
        }
        benchmark::DoNotOptimize(steps);
    }
    state.SetItemsProcessed(state.iterations() * kPartitions);
}
BENCHMARK(BM_WalkOfTheLayout)->Name("DiskAllcation/WalkOf128GptPartitions");

}  // namespace

// The benchmarks further down are registered too: their BENCHMARK lines define static objects in
// this same source file, and these are initialised before main runs.
BENCHMARK_MAIN();

// The single-partition placement on a GPT disk of 128 entries: 127 NTFS
// partitions and, in the middle, the target, a free region of 2,000,000
// sectors. A partition placed there again and again (each time from the
// same source record), and the layout list of partitions and free regions
// built over the 128 entries.
#include "disk/PtAllocation.h"

namespace {

constexpr int kPlacementEntries = 128;
// 128 / 2 gives entry 64, with 64 entries before it and 63 behind.
constexpr BYTE kMiddle = kPlacementEntries / 2;
constexpr UINT64 kTargetSectors = 2000000;

// Fills the 128 entries in ascending order with 8 sectors between neighbours. Entry 64 is the
// unallocated target: it runs from 13,109,760 to 15,109,760, and entry 65 starts at 15,109,768.
CPtAllocation GptPlacement() {
    _DISK_INFO disk{};
    disk.u64TotalSectors = 1ull << 32;
    disk.dwBytesPerSector = 512;
    disk.wSectorsPerTrack = 63;
    disk.wHeads = 255;
    disk.wFlags = DISK_FLAG_GPT;
    CPtAllocation placement(disk);
    _CLUSTER_BOUND rows[8] = {};
    UINT64 start = 2048;
    for (int no = 0; no < kPlacementEntries; ++no) {
        _PT_INFO p = Record(no).ptInfo;
        p.u64StartSector = start;
        p.dwSectorWord = 512;
        p.wFlags2 = PT_FLAG2_GPT;
        // The target's size has to be replaced before start is advanced below, because the next
        // entry's position is derived from it.
        if (no == kMiddle) {
            p.cAllocated = 0;
            p.cFileSystem = FS_UNALLOCATED;
            p.u64TotalSectors = kTargetSectors;
        }
        placement.AddSourcePartition(&p, rows, rows);
        // A running start is needed here, as the target is larger than its neighbours and a fixed
        // stride would put the entries behind it inside the region.
        start += p.u64TotalSectors + 8;
    }
    return placement;
}

void BM_AdjustPartitionIntoTheMiddle(benchmark::State& state) {
    CPtAllocation placement = GptPlacement();
    _PT_INFO source = Record(0).ptInfo;
    source.dwSectorWord = 512;
    // The source has 1,000,003 sectors, about half the target region, so it fits without
    // shrinking. The added 3 makes its size no multiple of 8 sectors. Its used part is 500,000
    // sectors.
    source.u64TotalSectors = kTargetSectors / 2 + 3;
    source.u64UsedSectors = kTargetSectors / 4;
    source.dwDiskSignature = 0x5005;
    for (auto _ : state) {
        // The record and the region pair are renewed per iteration, since AdjustPartition receives
        // both by pointer. The placement object itself is kept across iterations.
        _PT_INFO p = source;
        UINT64 region[2] = {};
        if (placement.AdjustPartition(&p, kMiddle, region, 0, 0, 0, 0)) {
            state.SkipWithError("the partition was not placed");
            return;
        }
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdjustPartitionIntoTheMiddle)
    ->Name("PtAllocation/AdjustPartitionIntoTheMiddleOf128GptEntries");

void BM_BuildLayoutList(benchmark::State& state) {
    // Being const, the placement can be handed to the list builder on every pass without being
    // prepared again; the set-up stays outside the timing.
    const CPtAllocation placement = GptPlacement();
    PartitionRecordList out;
    for (auto _ : state) {
        placement.BuildLayoutList(placement.GetPartitions(), &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kPlacementEntries);
}
BENCHMARK(BM_BuildLayoutList)->Name("PtAllocation/BuildLayoutListOf128GptEntries");

}  // namespace

// The whole-disk adjustments: the 128 partitions of the GPT layout above,
// each holding 51,200 sectors of data, fitted onto a disk half as large as
// the layout (the shrink road) and onto one twice as large (re-aligned); and
// a system migration of two partitions that must be shrunk. Copying the
// prepared layout for each run is not timed.
namespace {

// Copies the GPT layout onto a destination sized from the layout's extent, the end of its last
// partition, and not from its 2^32-sector disk. With an extent of 26,217,464 sectors, a factor of
// 0.5 gives 13,109,756 sectors and a factor of 2.0 gives 52,435,952, both including the extra
// 1024. The 128 * 51,200 = 6,553,600 used sectors fit even the smaller one.
CDiskAllcation GptLayoutOnto(double factor) {
    const CDiskAllcation source = GptLayout();
    // This is a reference into source, so source must stay alive and unchanged while it is read.
    const _PT_INFO& last = source.GetSourcePartitions().back();
    const UINT64 extent = last.u64StartSector + last.u64TotalSectors;
    _DISK_INFO dest = source.GetDestDiskRecord();
    dest.u64TotalSectors = static_cast<UINT64>(double(extent) * factor) + 1024;
    dest.dwSignature = 1;
    CDiskAllcation layout(dest, source.GetSourceDiskRecord());
    // The partitions are added again to the new layout because it was constructed with a different
    // destination. Each keeps its position, size and bounds and gains the used-sector count, which
    // limits how far it can shrink.
    for (const _ADJUST_PT_INFO& r : *source.GetRecordList()) {
        _PT_INFO p = r.ptInfo;
        p.u64UsedSectors = 51200;
        layout.AddSourcePartition(&p, r.ownBound, r.otherBound);
    }
    return layout;
}

// Times one adjustment per iteration on a fresh copy of the prepared layout. The callable takes
// the copy by non-const reference and returns zero on success; any other value stops the run with
// an error. The caller's items value is the number of partitions handled per run.
template <class Adjust>
void RunAdjustment(benchmark::State& state, const CDiskAllcation& prepared, Adjust adjust,
                   int items) {
    for (auto _ : state) {
        state.PauseTiming();
        // The copy is needed because an adjustment changes the layout: a second run on the same
        // object would start from an already fitted one. Timing resumes before the call, so the
        // copy's destruction at the end of the body is still measured.
        CDiskAllcation layout(prepared);
        state.ResumeTiming();
        if (adjust(layout)) {
            state.SkipWithError("the adjustment failed");
            return;
        }
        benchmark::DoNotOptimize(layout);
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_AdjustOntoHalfTheSize(benchmark::State& state) {
    // The partitions total 26,214,400 sectors and the destination has 13,109,756, so they cannot
    // all keep their size.
    RunAdjustment(
        state, GptLayoutOnto(0.5), [](CDiskAllcation& l) { return l.AdjustPartitions(0, 1, 0, 0); },
        kPartitions);
}
BENCHMARK(BM_AdjustOntoHalfTheSize)->Name("DiskAllcation/AdjustPartitions128OntoHalf");

void BM_AdjustOntoTwiceTheSize(benchmark::State& state) {
    RunAdjustment(
        state, GptLayoutOnto(2.0), [](CDiskAllcation& l) { return l.AdjustPartitions(0, 1, 0, 0); },
        kPartitions);
}
BENCHMARK(BM_AdjustOntoTwiceTheSize)->Name("DiskAllcation/AdjustPartitions128OntoTwice");

void BM_AdjustSystemOfTwoPartitions(benchmark::State& state) {
    // Counted in 512-byte sectors: 2,097,152 * 512 bytes is 1 GiB.
    constexpr UINT64 kGiB = 2097152;
    _DISK_INFO dest{};
    dest.u64TotalSectors = 100 * kGiB;
    dest.dwBytesPerSector = 512;
    dest.wSectorsPerTrack = 63;
    dest.wHeads = 255;
    CDiskAllcation prepared(dest, dest);
    _CLUSTER_BOUND rows[8] = {};
    // The two sizes add up to exactly 120 GiB on a 100 GiB disk, so something has to shrink. It is
    // possible because the used parts are just 51,200 sectors and 20 GiB.
    const UINT64 totals[2] = {204800, 120 * kGiB - 204800};
    const UINT64 used[2] = {51200, 20 * kGiB};
    for (int i = 0; i < 2; ++i) {
        _PT_INFO p = Record(i + 1).ptInfo;
        // The first partition starts at 2048 and the second at 206,848, directly behind it.
        p.u64StartSector = 2048 + i * totals[0];
        p.u64TotalSectors = totals[i];
        p.u64UsedSectors = used[i];
        // Partition 1 gets the system flag and partition 2 the boot flag; both are primary.
        p.cFlags = static_cast<BYTE>(PT_FLAG_PRIMARY | (i ? PT_FLAG_BOOT : PT_FLAG_SYSTEM));
        p.dwSectorWord = 512;
        p.wFlags2 = PT_FLAG2_STATE9;
        prepared.AddSourcePartition(&p, rows, rows);
    }
    RunAdjustment(
        state, prepared, [](CDiskAllcation& l) { return l.AdjustSystem(0, 0, 100 * kGiB, 0); }, 2);
}
BENCHMARK(BM_AdjustSystemOfTwoPartitions)->Name("DiskAllcation/AdjustSystemOfTwoPartitions");

}  // namespace

// The restore's whole-disk layout: a GPT disk of 128 NTFS partitions stored
// in an image of the simulated back end, laid out onto a smaller live GPT
// disk (each run reads the stored disk's bounds, lays out, gives letters and
// makes the corrector), through a feature chain of the restore form.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "StandIn.h"
#include "CmdPack/SimControl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImage.h"
#include "disk/CUIDiskAdjust.h"
#include "disk/CUIDiskInfoImpl.h"
#include "disk/ImageInnerVDisk.h"
#include "disk/VirtualDisk.h"

namespace {

// Joins the interfaces the feature chain implements into one type, which the innermost template of
// CBenchRestore takes as its base.
class IBenchRestoreFeature : public IUICommon,
                             public IUIImage,
                             public IUIDiskInfo,
                             public IUIDiskOperation,
                             public IUIDiskAdjust {};

class CBenchRestore
    : public CUIDiskAdjust<
          CUIDiskOperationImpl<
              CUIBackupDiskOperationImpl<
                  CUIImage<CUIDiskInfoImpl<CUICommonImpl<IBenchRestoreFeature>>>, true>,
              RestoreDiskOperationSwitches>,
          0> {
public:
    DWORD GetType() override { return 3; }
    // Sets the mode and both disk numbers directly in the inherited members. It must be called
    // before ApplyAdjust, which takes no disk numbers from the benchmark.
    void WholeDisk(DWORD source, DWORD dest) {
        m_dwOperationMode = DISK_OP_MODE_WHOLE_DISK;
        m_dwSourceDisk = source;
        m_dwDestDisk = dest;
    }
};

// Writes the machine description that LoadMachineText parses, one line per item. GptDiskText(0,
// 20000000, 0) yields a disk line and a free line, hence an empty disk. With 128 partitions the
// text holds 26,214,400 sectors of partitions, which fit the 30,000,000-sector image disk but not
// the 20,000,000-sector destination.
std::string GptDiskText(DWORD disk, UINT64 sectors, int partitions) {
    std::string text =
        "disk " + std::to_string(disk) + " gpt sectors=" + std::to_string(sectors) + "\n";
    for (int i = 0; i < partitions; ++i)
        text += "part sectors=204800 fs=ntfs used=20000 flags=state9\n";
    // A disk holds at most 128 entries: a full one has no free region behind.
    return partitions < kPartitions ? text + "free sectors=rest\n" : text;
}

void BM_RestoreAdjustDiskOf128Partitions(benchmark::State& state) {
    auto control = StandIn<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
    auto factory = StandIn<PFN_QMCreateObject>("CmdPack", "QMCreateObject");
    ISimControl* ctl = control ? control() : nullptr;
    void* p = nullptr;
    // The tests run left to right, so the factory is not called unless both entry points were
    // found.
    if (!ctl || !factory || factory(QM_FACTORY_VERSION, CMDPACK_OBJECT_ID, &p) != 0) {
        state.SkipWithError("the simulated back end cannot be loaded");
        return;
    }
    // The void pointer is first turned back into IQmCreator, and the dynamic_cast then checks at
    // run time that this creator makes ICommandPack objects. A mismatch gives null and is reported
    // below.
    auto* creator = dynamic_cast<CQmBaseCreator<ICommandPack>*>(static_cast<IQmCreator*>(p));
    ICommandPack* pack = creator ? creator->CreateObject() : nullptr;
    std::string error;
    ctl->Reset();
    if (!pack || !ctl->LoadMachineText(GptDiskText(0, 30000000, kPartitions), false, &error)) {
        state.SkipWithError(("the image disk cannot be made: " + error).c_str());
        return;
    }
    SimImageVersion version;
    version.version.dwKey = 1;
    // The stored disk is taken from the machine before the second LoadMachineText puts the live
    // destination in its place; both are disk 0.
    version.disks.push_back(SimStoredDisk{ctl->Machine().disks.front()});
    // The version key and, below, the image id are copied out before their owners are moved from,
    // since the restore still needs them afterwards.
    const _QM_VERSION selected = version.version;
    SimImage image;
    image.imageId = GUID{0x128, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    image.versions.push_back(std::move(version));
    const GUID imageId = image.imageId;
    // The live destination: 20,000,000 sectors, less than the image disk's partitions.
    ctl->LoadMachineText(GptDiskText(0, 20000000, 0), false, &error);
    ctl->Machine().images[u"D:\\Images\\Bench.kri"] = std::move(image);
    CVirtualDisk::ResetForTests();
    // The virtual disk is reset and reloaded after the live disk is in the machine, so that it
    // reads the destination and not the disk used to make the image.
    CVirtualDisk::GetInstance(pack)->ReloadDisks(0);
    {
        // The inner scope destroys the restore object before the pack it was initialised with is
        // released.
        CBenchRestore restore;
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        restore.Init(pack, context);
        restore.CreateDiskAgent();
        restore.SetImageLocation(u"D:\\Images\\Bench.kri", nullptr, nullptr, 0);
        restore.SetImageGuid(&imageId);
        restore.SelectVersion(selected, 6000000, 0, nullptr);
        restore.WholeDisk(0, 0);
        for (auto _ : state) {
            const DWORD code = restore.ApplyAdjust({});
            if (code) {
                state.SkipWithError("the layout failed");
                // This leaves the loop without returning, so the reset and release steps after the
                // block still run.
                break;
            }
            // Emptying the simulator's journal after each run keeps it from growing with the
            // iteration count.
            ctl->ClearJournal();
        }
        state.SetItemsProcessed(state.iterations() * kPartitions);
    }
    CVirtualDisk::ResetForTests();
    pack->Release();
    ctl->Reset();
}
BENCHMARK(BM_RestoreAdjustDiskOf128Partitions)
    ->Name("RestoreAdjust/AdjustDiskOf128GptPartitionsOntoSmaller");

}  // namespace
