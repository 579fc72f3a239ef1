// The restore form of the layout adjustment level on a feature class of the
// tests' own (common mixin, disk-list mixin, image level, selection level,
// disk operation level with the restore switches, this level with flag 0):
// the source disks are read from a version stored in the simulated back
// end's catalogue of images, the destinations are the default machine's
// live disks. What is asserted: which run a restore type dispatches to, the
// records the layouts hold (the walk of slots 6 to 8), the slots sent.
#include <algorithm>
#include <string>
#include <vector>

#include "CodeLogLines.h"
#include "DiskFeatureFixture.h"
#include "Platform.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImage.h"
#include "disk/CUIDiskAdjust.h"
#include "disk/CUIDiskInfoImpl.h"
#include "disk/ImageInnerVDisk.h"

namespace {

using namespace disk_test;

class ITestRestoreFeature : public IUICommon,
                            public IUIImage,
                            public IUIDiskInfo,
                            public IUIDiskOperation,
                            public IUIDiskAdjust {};

using RestoreChain = CUIDiskAdjust<
    CUIDiskOperationImpl<CUIBackupDiskOperationImpl<
                             CUIImage<CUIDiskInfoImpl<CUICommonImpl<ITestRestoreFeature>>>, true>,
                         RestoreDiskOperationSwitches>,
    0>;

class CTestRestoreAdjust : public RestoreChain {
public:
    DWORD GetType() override { return 66; }
    DWORD GetUsedDriveLetterMask() override {
        return bAllLettersUsed ? 0x3FFFFFF : RestoreChain::GetUsedDriveLetterMask();
    }
    void Type(DWORD m) { m_dwOperationMode = m; }
    void SystemSource(DWORD a, DWORD b) {
        m_dwSystemSource[0] = a;
        m_dwSystemSource[1] = b;
    }
    void Select(const std::vector<_UI_PARTITION_INFO>& list) {
        m_selectedList = list;
        if (!list.empty()) m_dwSourceDisk = list.front().cDiskNo;
    }
    void Disks(DWORD source, DWORD dest) {
        m_dwSourceDisk = source;
        m_dwDestDisk = dest;
    }
    void DestPartition(const _UI_PARTITION_INFO& p) { m_destPartition = p; }
    void Whole(DWORD v) { m_dwWholeDestination = v; }
    void FitBehind(BYTE v, std::vector<_PT_INFO> kept) {
        m_cRegionOption = v;
        m_sourcePartitions = std::move(kept);
    }
    DWORD RunSystem() { return AdjustSystem(); }
    UINT64 DestinationSize(const _DISK_INFO& dest, DWORD n, std::vector<BYTE>& letters) {
        return GetSystemRegionEnd(dest, n, letters);
    }
    const CDiskAllcation* DiskLayout() const { return m_pDiskLayout.get(); }
    bool HasPlacement() const { return m_pPlacement != nullptr; }
    bool HasCorrector() const { return m_pCorrector != nullptr; }

    bool bAllLettersUsed = false;
};

const std::u16string kPath = u"D:\\Images\\Restore.kri";
const GUID kImageId = {0x27272727, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr DWORD kStamp = 6000000;

// The disks stored in the image. 0: MBR, a 100 MiB boot and active
// partition, the system, a recovery partition (kind byte A 6), data. 1:
// GPT, EFI (kind byte B 1), MSR, the system. 2: 4096-byte sectors, a small
// NTFS and a small FAT32 system partition, data. The image keeps one boot
// partition: the last one marked.
constexpr char kImageDisks[] = R"(
disk 0 mbr sectors=16777216 signature=0x27000000
part sectors=204800 fs=ntfs used=40000 label="Boot" flags=boot,active
part sectors=4194304 fs=ntfs used=1500000 letter=C label="Windows" flags=system
part sectors=1048576 fs=ntfs used=2000 label="Recovery" extra=6,0
part sectors=4194304 fs=ntfs used=1000000 letter=D label="Data"
free sectors=rest
disk 1 gpt sectors=33554432
part sectors=204800 fs=fat32 used=20000 label="EFI" type=2 extra=1,0
part sectors=32768 label="MSR" type=4
part sectors=8388608 fs=ntfs used=3000000 letter=E label="Windows" flags=system number=5
free sectors=rest
disk 2 mbr sectors=2097152 bps=4096
part sectors=2048 fs=ntfs used=1000 label="Small" flags=system,state9
part sectors=4096 fs=fat32 used=1000 label="SmallFat" flags=system,state9
part sectors=200000 fs=ntfs used=1000 letter=F
free sectors=rest
)";

// Live disks added behind the default machine's two.
constexpr char kExtraLiveDisks[] = R"(
disk 2 raw sectors=41943040
disk 3 mbr sectors=300000
part sectors=200000 fs=ntfs used=1000 letter=K
free sectors=rest
)";

class RestoreAdjust : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        ASSERT_NE(Log(), nullptr);
        version_ = UseStoredImage(kImageDisks, kExtraLiveDisks, kPath, kImageId);
        Log()->Clear();
    }
    // A restore object with its agent and the image's version selected.
    FeaturePtr<CTestRestoreAdjust> Open(bool bAgent = true, bool bVersion = true) {
        auto f = Make<CTestRestoreAdjust>();
        if (bAgent) {
            EXPECT_EQ(f->CreateDiskAgent(), 0u);
        }
        EXPECT_EQ(f->SetImageLocation(kPath.c_str(), nullptr, nullptr, 0), 0u);
        f->SetImageGuid(&kImageId);
        if (bVersion) {
            EXPECT_EQ(f->SelectVersion(version_, kStamp, 0, nullptr), 0u);
        }
        Ctl()->ClearJournal();
        return f;
    }
    // A partition stored in the image, as the GUI's record.
    static _UI_PARTITION_INFO Stored(CTestRestoreAdjust& f, BYTE disk, BYTE part) {
        _PT_INFO pt{};
        EXPECT_EQ(f.GetImageReaderSource().layout->FindPartitionRecord(disk, part, &pt), 0u);
        _UI_PARTITION_INFO ui{};
        ConvertPtInfoToUI(&pt, &ui);
        return ui;
    }
    // A live partition by its entry index.
    static _UI_PARTITION_INFO Live(CTestRestoreAdjust& f, DWORD disk, DWORD index) {
        _UI_PARTITION_INFO ui{};
        EXPECT_EQ(f.GetPartitionInfo(disk, index, &ui, kStamp, 0, nullptr), 0u);
        return ui;
    }
    // The partitions of the adjusted layout in walk order (slots 6 and 7;
    // 808 asks for slot 8's free region first).
    static std::vector<_UI_PARTITION_INFO> Walk(CTestRestoreAdjust& f) {
        std::vector<_UI_PARTITION_INFO> out;
        bool bFirst = true;
        for (int guard = 0; guard < 64; ++guard) {
            _UI_PARTITION_INFO rec{};
            const DWORD code = QMErrorNumber(bFirst ? f.GetFirstAdjustPartition(&rec)
                                                    : f.GetNextAdjustPartition(&rec));
            if (code == 808) {
                EXPECT_EQ(f.GetFreeSpaceInfo(&rec), 0u);
                continue;
            }
            if (code != 0 && code != 781) break;
            if (code == 0) out.push_back(rec);
            bFirst = false;
        }
        return out;
    }
    static std::vector<std::u16string> Labels(const std::vector<_UI_PARTITION_INFO>& parts) {
        std::vector<std::u16string> out;
        for (const auto& p : parts)
            out.emplace_back(std::begin(p.szLabel),
                             std::find(std::begin(p.szLabel), std::end(p.szLabel), u'\0'));
        return out;
    }
    // The image disks slot 79 was asked for, in order.
    std::vector<DWORD> DisksAsked(DWORD slot) {
        std::vector<DWORD> disks;
        for (const SimCall& c : Ctl()->CallsOf(slot))
            disks.push_back(RequestU32(c, offsetof(_DISK_ADJUST_REQUEST, dwDiskNo)));
        return disks;
    }

    _QM_VERSION version_{};
};

TEST_F(RestoreAdjust, TheRestoreTypeChoosesTheRun) {
    struct Case {
        DWORD type;
        DWORD systemSource;
        bool disk;       // a whole-disk layout stays
        bool placement;  // a single-partition placement stays
    } cases[] = {
        {0, 0, true, false}, {2, 1, true, false}, {2, 0, false, true},
        {1, 0, false, true}, {3, 0, false, true}, {4, 0, false, true},
    };
    for (const Case& c : cases) {
        auto f = Open();
        f->Select({Stored(*f, 0, 1)});
        f->Disks(0, 1);
        f->DestPartition(Live(*f, 0, 2));
        f->Type(c.type);
        f->SystemSource(c.systemSource, 0);
        EXPECT_EQ(f->ApplyAdjust({}), 0u) << c.type;
        EXPECT_EQ(f->DiskLayout() != nullptr, c.disk) << c.type;
        EXPECT_EQ(f->HasPlacement(), c.placement) << c.type;
        // Every run reads the image disk's bounds through slot 79.
        EXPECT_EQ(DisksAsked(79), std::vector<DWORD>{0}) << c.type;
    }
}

TEST_F(RestoreAdjust, AWholeDiskRestoreLaysTheImageDiskOut) {
    // An MBR image disk onto the GPT disk: slot 19 asks for an MBR layout.
    auto f = Open();
    f->Disks(0, 1);
    f->Type(0);
    f->CheckDestDiskInfo();
    EXPECT_EQ(f->GetAdjustFlag(), 1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    ASSERT_NE(f->DiskLayout(), nullptr);
    const _DISK_INFO& mbr = f->DiskLayout()->GetDestDiskRecord();
    EXPECT_FALSE(mbr.wFlags & DISK_FLAG_GPT);
    EXPECT_EQ(+mbr.wReserved2, 2);
    EXPECT_EQ(Labels(Walk(*f)),
              (std::vector<std::u16string>{u"Boot", u"Windows", u"Recovery", u"Data"}));
    EXPECT_EQ(DisksAsked(79), std::vector<DWORD>{0});
    EXPECT_TRUE(Logged(3, "[Conductor] AdjustDisk success"));

    // A list restricts the partitions.
    ASSERT_EQ(f->ApplyAdjust({3}), 0u);
    EXPECT_EQ(Labels(Walk(*f)), std::vector<std::u16string>{u"Data"});

    // A GPT image disk onto a disk without a partition style takes GPT.
    auto g = Open();
    g->Disks(1, 2);
    g->Type(0);
    ASSERT_EQ(g->ApplyAdjust({}), 0u);
    const _DISK_INFO& gpt = g->DiskLayout()->GetDestDiskRecord();
    EXPECT_TRUE(gpt.wFlags & DISK_FLAG_GPT);
    EXPECT_FALSE(gpt.wFlags & DISK_FLAG_NOT_INITIALISED);
    EXPECT_EQ(Labels(Walk(*g)), (std::vector<std::u16string>{u"EFI", u"MSR", u"Windows"}));

    // A failing bound read releases the layouts.
    SimScript fail;
    fail.bUseCode = true;
    fail.dwCode = 0x0571702A;
    Ctl()->SetFault(79, fail);
    auto h = Open();
    h->Disks(0, 1);
    h->Type(0);
    EXPECT_NE(h->ApplyAdjust({}), 0u);
    EXPECT_EQ(h->DiskLayout(), nullptr);
    EXPECT_FALSE(h->HasCorrector());
}

TEST_F(RestoreAdjust, APartitionWithoutBoundsAtTheDestinationSectorSizeIsRescaled) {
    // The image answers no record at 512 bytes a sector (slot 82 fails).
    SimScript fail;
    fail.bUseCode = true;
    fail.dwCode = 2;
    Ctl()->SetFault(82, fail);
    auto f = Open();
    f->Disks(2, 1);
    f->Type(0);
    // The NTFS partitions: a FAT one without bounds has no cluster to grow with.
    ASSERT_EQ(f->ApplyAdjust({0, 2}), 0u);
    const auto parts = Walk(*f);
    ASSERT_EQ(parts.size(), 2u);
    for (const auto& p : parts) {
        EXPECT_EQ(+p.dwBytesPerSector, 512u);
        EXPECT_EQ(+p.u64UsedBytes, 1000u * 4096);  // 1000 sectors became 8000
    }
    EXPECT_FALSE(Ctl()->CallsOf(82).empty());

    // The rule itself: rounded up, never wrapped, the bound blocks cleared.
    struct Case {
        UINT64 sectors;
        DWORD from, to;
        UINT64 expected;
    } cases[] = {
        {1000, 4096, 512, 8000},
        {1001, 512, 4096, 126},
        {0, 512, 4096, 0},
        {~UINT64(0) / 2, 4096, 512, ~UINT64(0)},
    };
    for (const Case& c : cases) {
        _PT_INFO pt{};
        pt.dwSectorWord = c.from;
        pt.u64UsedSectors = pt.u64TotalSectors = c.sectors;
        _CLUSTER_BOUND own[CLUSTER_BOUND_ROWS], other[CLUSTER_BOUND_ROWS];
        std::memset(own, 0xAB, sizeof own);
        std::memset(other, 0xAB, sizeof other);
        RescaleToSectorSize(pt, c.to, own, other);
        EXPECT_EQ(+pt.u64UsedSectors, c.expected) << c.sectors;
        EXPECT_EQ(+pt.u64TotalSectors, c.expected) << c.sectors;
        EXPECT_EQ(PartitionSectorSize(pt), c.to);
        const _CLUSTER_BOUND zero[CLUSTER_BOUND_ROWS] = {};
        EXPECT_EQ(std::memcmp(own, zero, sizeof own), 0);
        EXPECT_EQ(std::memcmp(other, zero, sizeof other), 0);
    }
}

TEST_F(RestoreAdjust, TheSystemRunTakesTheSystemPartitionsOfEachImageDisk) {
    auto f = Open();
    f->Select({Stored(*f, 0, 1)});
    f->Disks(0, 1);
    f->Type(2);
    f->SystemSource(1, 0);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    // The boot and active partition, the system, and beside a boot
    // partition the one with kind byte A 6; not the data.
    EXPECT_EQ(Labels(Walk(*f)), (std::vector<std::u16string>{u"Boot", u"Windows", u"Recovery"}));
    EXPECT_TRUE(Logged(3, "[Conductor] AdjustSystem err nRslt = 0x0"));

    // With the system-source flag clear only the answer and the corrector
    // stay (the whole destination: its partitions are not the system's).
    f->SystemSource(0, 0);
    f->Whole(1);
    EXPECT_EQ(f->RunSystem(), 0u);
    EXPECT_EQ(f->DiskLayout(), nullptr);
    EXPECT_TRUE(f->HasCorrector());

    // One disk named twice, apart, is walked once (no second intake).
    auto g = Open();
    g->Select({Stored(*g, 0, 1), Stored(*g, 1, 5), Stored(*g, 0, 3)});
    g->Disks(0, 1);
    g->SystemSource(1, 0);
    EXPECT_EQ(g->RunSystem(), 0u);
    EXPECT_EQ(DisksAsked(79), (std::vector<DWORD>{0, 1}));
    EXPECT_EQ(Walk(*g).size(), 4u);
}

TEST_F(RestoreAdjust, SystemPartitionsOfAnotherSectorSizeFollowTheGptRule) {
    // The data partition names the disk: the destination keeps its style.
    auto f = Open();
    f->Select({Stored(*f, 2, 2)});
    f->Disks(2, 1);
    f->SystemSource(1, 0);
    ASSERT_EQ(f->RunSystem(), 0u);
    const auto parts = Walk(*f);
    ASSERT_EQ(parts.size(), 2u);
    // Sized against the FAT32 minimum, with its own file system kept; bit 5
    // (copied sector by sector) unless it is FAT32 itself.
    EXPECT_EQ(parts[0].cFileSystem, FS_NTFS);
    EXPECT_GT(+parts[0].u64TotalBytes, 2048u * 4096);
    EXPECT_NE(+parts[0].dwState5, 0u);
    EXPECT_EQ(parts[1].cFileSystem, FS_FAT32);
    EXPECT_EQ(+parts[1].dwState5, 0u);
    // The records at 512 bytes a sector came from the image.
    EXPECT_EQ(Ctl()->CallsOf(82).size(), 2u);

    // Without the record at that size the run fails: no rescaled guess.
    SimScript fail;
    fail.bUseCode = true;
    fail.dwCode = 2;
    Ctl()->SetFault(82, fail);
    auto g = Open();
    g->Select({Stored(*g, 2, 2)});
    g->Disks(2, 1);
    g->SystemSource(1, 0);
    EXPECT_NE(g->RunSystem(), 0u);
    EXPECT_EQ(g->DiskLayout(), nullptr);
}

TEST_F(RestoreAdjust, TwoEntriesOnTwoImageDisksPutTheSystemFirst) {
    // Image disk 0 keeps only its boot partition (and the data).
    auto& parts = Ctl()->Machine().images[kPath].versions[0].disks[0].disk.partitions;
    parts.erase(parts.begin() + 1, parts.begin() + 3);
    struct Case {
        std::vector<std::pair<BYTE, BYTE>> selection;
        std::vector<std::u16string> walk;
    } cases[] = {
        {{{0, 0}, {1, 5}}, {u"Windows", u"Boot"}},
        {{{0, 0}, {1, 5}, {1, 5}}, {u"Boot", u"Windows"}},
    };
    for (const Case& c : cases) {
        auto f = Open();
        std::vector<_UI_PARTITION_INFO> list;
        for (auto [disk, part] : c.selection) list.push_back(Stored(*f, disk, part));
        f->Select(list);
        f->Disks(0, 1);
        f->SystemSource(1, 0);
        ASSERT_EQ(f->RunSystem(), 0u);
        EXPECT_EQ(Labels(Walk(*f)), c.walk);
    }
}

TEST_F(RestoreAdjust, ASystemThatDoesNotFitNamesTheSizeItNeeds) {
    ScopedEnvironment environment;
    auto f = Open();
    f->Select({Stored(*f, 0, 1)});
    f->Disks(0, 3);
    f->SystemSource(1, 0);
    EXPECT_EQ(QMErrorNumber(f->RunSystem()), 0x975u);
    std::u16string value;
    EXPECT_TRUE(GetEnvironmentValue(u"MINIDESTDISKSIZE", value));
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(f->DiskLayout(), nullptr);
}

TEST_F(RestoreAdjust, AnExplicitListOfAGptImageDiskGetsAnEfiPartitionInFront) {
    auto f = Open();
    f->Select({Stored(*f, 1, 5)});
    f->Disks(1, 0);
    f->Type(2);
    f->SystemSource(1, 1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    ASSERT_NE(f->DiskLayout(), nullptr);
    EXPECT_TRUE(f->DiskLayout()->GetDestDiskRecord().wFlags & DISK_FLAG_GPT);
    const auto parts = Walk(*f);
    ASSERT_EQ(parts.size(), 2u);
    const _UI_PARTITION_INFO& efi = parts[0];
    EXPECT_EQ(std::u16string(efi.szLabel), u"EFI");
    EXPECT_EQ(efi.cPartNo, 0);
    EXPECT_EQ(efi.cFileSystem, FS_FAT32);
    EXPECT_EQ(+efi.u64TotalBytes, 614400u * 512);
    EXPECT_EQ(efi.cGpt, 1);
    EXPECT_EQ(std::u16string(parts[1].szLabel), u"Windows");
    // No bounds are read for an explicit list.
    EXPECT_TRUE(Ctl()->CallsOf(79).empty());

    // An MBR, non-dynamic image disk: the GPT disk is laid out without GPT
    // (the listed partition is not a system one, so the style comes from
    // the image disk alone).
    // The GUI's record may come with a label that fills its field.
    auto g = Open();
    _UI_PARTITION_INFO data = Stored(*g, 0, 3);
    std::fill(std::begin(data.szLabel), std::end(data.szLabel), u'X');
    g->Select({data});
    g->Disks(0, 1);
    g->SystemSource(1, 1);
    ASSERT_EQ(g->RunSystem(), 0u);
    EXPECT_FALSE(g->DiskLayout()->GetDestDiskRecord().wFlags & DISK_FLAG_GPT);
    EXPECT_EQ(Walk(*g).size(), 1u);

    // No letter left at all.
    auto h = Open();
    h->bAllLettersUsed = true;
    h->Select({Stored(*h, 1, 5)});
    h->Disks(1, 2);
    h->SystemSource(1, 1);
    EXPECT_EQ(QMErrorNumber(h->RunSystem()), 0x257u);
    EXPECT_EQ(h->DiskLayout(), nullptr);
}

// The explicit list is fitted by the migration's shared body: a record of
// another sector size (no bounds come with it) is counted again in the
// destination's sectors, not laid out with the image's sector counts.
TEST_F(RestoreAdjust, AnExplicitRecordOfAnotherSectorSizeIsCountedInTheDestinationsSectors) {
    auto f = Open();
    const _UI_PARTITION_INFO data = Stored(*f, 2, 2);
    ASSERT_EQ(data.dwBytesPerSector, 4096u);
    f->Select({data});
    f->Disks(2, 2);
    f->SystemSource(1, 1);
    ASSERT_EQ(f->RunSystem(), 0u);
    const auto parts = Walk(*f);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(+parts[0].u64TotalBytes, 200000ull * 4096);
    EXPECT_EQ(+parts[0].dwBytesPerSector, 512u);
}

TEST_F(RestoreAdjust, TheSystemDestinationSize) {
    auto f = Open();
    _DISK_INFO disk0{}, disk1{};
    ASSERT_EQ(f->GetDiskAgent()->GetDiskInfo(0, &disk0), 0u);
    ASSERT_EQ(f->GetDiskAgent()->GetDiskInfo(1, &disk1), 0u);
    const _UI_PARTITION_INFO c = Live(*f, 0, 1);
    const UINT64 cStart = c.u64StartSector;
    auto size = [&](DWORD dest, DWORD n, std::vector<BYTE>* pLetters = nullptr) {
        f->Disks(0, dest);
        std::vector<BYTE> letters;
        const UINT64 v = f->DestinationSize(dest ? disk1 : disk0, n, letters);
        if (pLetters) *pLetters = letters;
        return v;
    };
    _PT_INFO kept{};
    // The system-source flag and the whole-destination option: the total.
    f->SystemSource(1, 0);
    EXPECT_EQ(size(0, 2), +disk0.u64TotalSectors);
    f->SystemSource(0, 0);
    f->Whole(1);
    EXPECT_EQ(size(0, 2), +disk0.u64TotalSectors);
    f->Whole(0);
    // Fit behind the kept partitions: up to the next one, else the total
    // (less the GPT tail); as many kept as the disk holds: the total.
    kept.cPartNo = 0;
    f->FitBehind(1, {kept});
    EXPECT_EQ(size(0, 2), cStart - 1);
    kept.cPartNo = 2;
    f->FitBehind(1, {kept});
    EXPECT_EQ(size(1, 2), disk1.u64TotalSectors - 1024);
    f->FitBehind(1, std::vector<_PT_INFO>(4, kept));
    EXPECT_EQ(size(0, 2), +disk0.u64TotalSectors);
    // Otherwise the system partitions' end, with their letters.
    f->FitBehind(0, {kept});
    std::vector<BYTE> letters;
    EXPECT_EQ(size(0, 2, &letters), cStart + c.u64TotalBytes / 512);
    EXPECT_EQ(letters, (std::vector<BYTE>{0, 'C'}));
}

TEST_F(RestoreAdjust, HiddenSectorsReachingTheStartLeaveNoRoom) {
    // The entry behind the kept one claims more hidden sectors than its start.
    Ctl()->Machine().disks[0].partitions[1].info.u64HiddenSectors = 0xFFFFFFFFFFFF;
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    auto f = Open();
    _DISK_INFO disk0{};
    ASSERT_EQ(f->GetDiskAgent()->GetDiskInfo(0, &disk0), 0u);
    _PT_INFO kept{};
    f->FitBehind(1, {kept});
    f->Disks(0, 0);
    std::vector<BYTE> letters;
    EXPECT_EQ(f->DestinationSize(disk0, 2, letters), 0u);
    ScopedEnvironment environment;
    f->Select({Stored(*f, 0, 1)});
    EXPECT_EQ(QMErrorNumber(f->RunSystem()), 0x975u);
}

TEST_F(RestoreAdjust, APartitionIsPlacedOnTheChosenDestinationPartition) {
    auto f = Open();
    f->Select({Stored(*f, 0, 3)});
    f->DestPartition(Live(*f, 0, 2));
    f->Type(1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    EXPECT_TRUE(f->HasPlacement());
    EXPECT_EQ(DisksAsked(79), std::vector<DWORD>{0});  // the chosen one's bounds
    EXPECT_TRUE(Ctl()->CallsOf(82).empty());

    // A partition of another sector size is read again at the destination's.
    auto g = Open();
    g->Select({Stored(*g, 2, 2)});
    g->DestPartition(Live(*g, 0, 2));
    g->Type(1);
    ASSERT_EQ(g->ApplyAdjust({}), 0u);
    EXPECT_EQ(Ctl()->CallsOf(82).size(), 1u);

    // No destination partitions: 0 and no placement.
    auto h = Open();
    h->Select({Stored(*h, 0, 3)});
    _UI_PARTITION_INFO raw{};
    raw.cDiskNo = 2;
    h->DestPartition(raw);
    h->Type(1);
    EXPECT_EQ(h->ApplyAdjust({}), 0u);
    EXPECT_FALSE(h->HasPlacement());
}

TEST_F(RestoreAdjust, WhatIsMissingOrOutOfTheImage) {
    // No image layout: 581 from the reader, for every run.
    auto f = Open(true, false);
    f->Select({});
    f->Disks(0, 1);
    f->Type(0);
    EXPECT_EQ(QMErrorNumber(f->ApplyAdjust({})), 0x245u);
    f->SystemSource(1, 0);
    EXPECT_EQ(QMErrorNumber(f->RunSystem()), 0x245u);
    // No disk agent: 5.
    auto g = Open(false, true);
    g->Disks(0, 1);
    EXPECT_EQ(QMErrorNumber(g->RunSystem()), 0x005u);
    g->Type(0);
    EXPECT_EQ(QMErrorNumber(g->ApplyAdjust({})), 0x005u);
    // A disk or a partition the image lacks: the layout's own code.
    auto h = Open();
    CImageInnerVDisk inner(h.get(), h->GetDiskAgent(), 9, 1, pack_);
    _DISK_INFO d{};
    EXPECT_NE(inner.GetDiskInfo(9, &d), 0u);
    _PT_INFO pt{};
    EXPECT_NE(inner.GetPartitionInfo(0, 77, &pt), 0u);
    EXPECT_NE(inner.GetPartitionInfoAt(77, &pt), 0u);
    DWORD n = 5;
    EXPECT_EQ(inner.GetPartitionNum(9, &n), 0u);
    EXPECT_EQ(n, 0u);
    h->Disks(9, 1);
    h->Type(0);
    EXPECT_NE(h->ApplyAdjust({}), 0u);
    EXPECT_EQ(h->DiskLayout(), nullptr);
}

}  // namespace
