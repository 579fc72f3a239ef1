// The live disk list against the simulated back end: what it asks of the
// back end and in which order, what it caches, and how it bears a back end
// that answers more than it returns.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "CodeLog/CodeLogControl.h"
#include "DiskListFixture.h"
#include "disk/DiskConvert.h"
#include "frame/CodeLog.h"
#include "frame/EngineLoader.h"

namespace {

using namespace disk_test;

using VirtualDisk = DiskListTest;

// Puts one CVirtualDisk over a simulated back end and compares each result code with the calls the
// back end saw. A machine text sets the simulated disks, and the journal keeps the calls in order
// by slot number, so a test usually loads the list, clears the journal, makes its call and then
// reads the slots. An expected empty journal means the answer came from the cache. Script queues
// replies for a slot, one per call, while SetFault holds for the slot until it is cleared or
// replaced. The list and the clock are shared by the whole process, which is why tests that need
// another setup call ResetForTests before GetInstance.
typedef int (*PFN_RefreshLockCalls)();

constexpr DWORD kStamp = QM_VERSION_STAMP;

TEST_F(VirtualDisk, FirstCountLoadAsksOnceThenAnswersFromTheCache) {
    DWORD n = 0;
    // An unloaded list answers with a code of its own and asks nothing: the slots compared below
    // begin with the load's 39.
    EXPECT_EQ(QMErrorNumber(list_->GetDiskCount(&n)), QMERR_DISK_NOT_CACHED);
    ASSERT_EQ(list_->LoadDiskCountLocked(&n), 0u);
    EXPECT_EQ(n, 2u);
    // The first load sends 39 once, then the refresh request 30, the disk count 34, the disk
    // records 35 and one layout request 45 for each of the two disks.
    EXPECT_EQ(Slots(), (std::vector<DWORD>{39, 30, 34, 35, 45, 45}));
    auto journal = Ctl()->Journal();
    EXPECT_EQ(journal[0].args, (std::vector<UINT64>{600000, 0, 0}));
    EXPECT_EQ(journal[1].args, (std::vector<UINT64>{600000, 0}));
    EXPECT_EQ(+HeaderOf(journal[2]).dwVersion, kStamp);
    EXPECT_EQ(+HeaderOf(journal[2]).u64Size, 4u);
    // The room offered for records follows from the count just answered: two disks give twice the
    // record size, and the request repeats the 2 in its first field.
    EXPECT_EQ(+HeaderOf(journal[3]).u64Size, 2 * sizeof(_DISK_INFO));
    EXPECT_EQ(RequestU32(journal[3], 0), 2u);
    EXPECT_EQ(RequestU32(journal[3], 4), 1u);
    EXPECT_EQ(journal[4].args[0], 0u);
    EXPECT_EQ(journal[4].args[1], DISK_LAYOUT_FIRST_OFFER);
    // The four extra bytes hold the size field that stands in front of the blob in the reply.
    EXPECT_EQ(+HeaderOf(journal[4]).u64Size, DISK_LAYOUT_FIRST_OFFER + 4);
    EXPECT_EQ(journal[5].args[0], 1u);

    // Emptying the journal here makes the empty slot list below prove that neither call reached
    // the back end.
    Ctl()->ClearJournal();
    ASSERT_EQ(list_->GetDiskCount(&n), 0u);
    ASSERT_EQ(list_->LoadDiskCountLocked(&n), 0u) << "already loaded: nothing is asked";
    EXPECT_TRUE(Slots().empty());

    // Emptied, the list loads again, without the first-load request.
    list_->InvalidateDiskList();
    EXPECT_EQ(QMErrorNumber(list_->GetDiskCount(&n)), QMERR_DISK_NOT_CACHED);
    ASSERT_EQ(list_->LoadDiskCountLocked(&n), 0u);
    EXPECT_EQ(Slots(), (std::vector<DWORD>{30, 34, 35, 45, 45}));
}

// Notes how far the journal had come when the list slept.
class JournalClock : public FakeClock {
public:
    // Takes the journal's length before handing on to the base class, which keeps the sum that
    // TotalSlept reports. The length tells which calls came before the wait.
    void Sleep(DWORD ms) override {
        journalAtSleep.push_back(Ctl()->Journal().size());
        FakeClock::Sleep(ms);
    }
    std::vector<size_t> journalAtSleep;
};

TEST_F(VirtualDisk, RefreshRescansWaitsFiveSecondsThenReloadsOnce) {
    JournalClock clock;
    // The clock is declared before the object that installs it, so it is destroyed after it and
    // the list is not left with a dead clock.
    ScopedClock scoped(&clock);
    // The rescan brings a third disk.
    std::string error;
    ASSERT_TRUE(
        Ctl()->LoadMachineText("disk 0 mbr sectors=100000\npart sectors=rest fs=ntfs\n"
                               "disk 1 gpt sectors=200000\nfree sectors=rest\n"
                               "disk 4 raw sectors=300000\n",
                               true, &error))
        << error;
    ASSERT_EQ(LoadList(), 0u);
    Ctl()->ClearJournal();

    ASSERT_EQ(list_->RefreshDisk(0), 0u);
    // The trace reads 31 for the rescan, 30 for the reload, then 30, 34, 35 and three 45s for the
    // count load. Disks 0 and 1 follow with a partition count 41 and a partition list 36 each; raw
    // disk 4 is asked for its count alone. There is no 39, because LoadList has already sent it.
    EXPECT_EQ(Slots(), (std::vector<DWORD>{31, 30, 30, 34, 35, 45, 45, 45, 41, 36, 41, 36, 41}));
    auto journal = Ctl()->Journal();
    EXPECT_EQ(journal[0].args, (std::vector<UINT64>{kStamp, 0}));
    EXPECT_EQ(journal[1].args, (std::vector<UINT64>{kStamp, 0})) << "the reload's request";
    EXPECT_EQ(journal[2].args, (std::vector<UINT64>{600000, 0})) << "the count load's";
    // A single entry of 1 says that the list slept once, when the rescan was the one call in the
    // journal. Waiting later would read the disks before they had time to appear.
    EXPECT_EQ(clock.journalAtSleep, (std::vector<size_t>{1})) << "one wait, after the rescan";
    EXPECT_EQ(clock.TotalSlept(), 5000u);

    DWORD n = 0;
    ASSERT_EQ(list_->GetDiskCount(&n), 0u);
    EXPECT_EQ(n, 3u);
    // The argument is the disk number 4, not the position 2 that this disk has in the list.
    ASSERT_EQ(list_->GetPartitionCount(4, &n), 0u);
    EXPECT_EQ(n, 0u) << "a raw disk has no entries; nothing is asked for them";
}

TEST_F(VirtualDisk, RefreshOnAFreshListAlsoSendsTheFirstLoadRequest) {
    ASSERT_EQ(list_->RefreshDisk(-1), 0u);
    // The reload's own 30 goes out before 39, since the first-load request belongs to the count
    // load that runs inside the reload.
    EXPECT_EQ(Slots(), (std::vector<DWORD>{31, 30, 39, 30, 34, 35, 45, 45, 41, 36, 41, 36}));
    auto journal = Ctl()->Journal();
    // The two refresh requests differ in their first argument: the reload sends the version stamp,
    // the count load sends 600000. That is how the journal tells them apart.
    EXPECT_EQ(journal[1].args[0], kStamp);
    EXPECT_EQ(journal[3].args[0], 600000u);
}

// The reload's refresh request is answered for nothing; the count load's
// ends the reload when it fails.
TEST_F(VirtualDisk, OnlyTheCountLoadsRefreshRequestCanEndAReload) {
    SimScript refuse;
    refuse.dwCode = 0x00517123;
    // A scripted reply is used up by one call, so this refusal meets the reload's request and the
    // count load's request passes.
    Ctl()->Script(30, refuse);
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    EXPECT_EQ(Ctl()->CountOf(34), 1u);

    list_->InvalidateDiskList();
    Ctl()->ClearJournal();
    // Replies are taken in the order they were queued. The empty one is spent on the first call to
    // slot 30, which moves the refusal to the second.
    Ctl()->Script(30, SimScript{});  // the reload's passes
    Ctl()->Script(30, refuse);       // the count load's fails
    EXPECT_EQ(list_->ReloadDisks(0), 0x00517123u);
    // The load stops at the refused request: no count, record or layout is asked for, and the list
    // stays unloaded with the back end's code handed to the caller.
    EXPECT_EQ(Slots(), (std::vector<DWORD>{30, 30}));
    DWORD n = 0;
    EXPECT_EQ(QMErrorNumber(list_->GetDiskCount(&n)), QMERR_DISK_NOT_CACHED);
}

TEST_F(VirtualDisk, ReloadWithoutRescanDropsDisksNoLongerReported) {
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    // The new machine replaces both earlier disks, and disk 1 changes from GPT to MBR. A reload
    // that merged records by disk number would keep disk 0 or the old style.
    LoadMachine("disk 1 mbr sectors=90000\nfree sectors=rest\n");
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    DWORD n = 0;
    ASSERT_EQ(list_->GetDiskCount(&n), 0u);
    EXPECT_EQ(n, 1u);
    _UI_DISK_INFO ui{};
    // With false the first argument is a disk number, with true a position in the list. Number 0
    // is gone, while position 0 now holds disk 1.
    EXPECT_EQ(QMErrorNumber(list_->GetUIDiskInfo(0, &ui, false)), QMERR_DISK_NOT_CACHED);
    ASSERT_EQ(list_->GetUIDiskInfo(0, &ui, true), 0u);
    EXPECT_EQ(+ui.cDiskNo, 1);
    EXPECT_EQ(+ui.cGpt, 0) << "disk 1 as the back end reports it now";
    // The remaining disk has no partition, so letters left over from the earlier partitions would
    // show up here.
    EXPECT_EQ(list_->GetUsedDriveLetterMask(), 0u);
}

TEST_F(VirtualDisk, ConsoleHostSkipsRescanAndRefreshButStillWaits) {
    struct Case {
        const char* path;
        bool console;
    } cases[] = {
        {"/opt/app/DOZezuverED.exe", true},
        {"/opt/app/dozezuvered.EXE", true},
        {"/opt/app/xDOZezuverED.exe", false},
        {"/opt/app/DOZezuverED.exe.bak", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SetHostExecutablePath(c.path);
        // This drops the list the fixture made, so the loop works with the pointer GetInstance
        // returns and not with list_.
        CVirtualDisk::ResetForTests();
        Ctl()->ClearJournal();
        FakeClock clock;
        ScopedClock scoped(&clock);
        CVirtualDisk* list = CVirtualDisk::GetInstance(pack_);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->RefreshDisk(0), 0u);
        EXPECT_EQ(clock.TotalSlept(), 5000u);
        // For the console host 31, 30 and 39 are all absent and the queries begin at the count 34,
        // yet the five seconds checked above are still spent.
        if (c.console)
            EXPECT_EQ(Slots(), (std::vector<DWORD>{34, 35, 45, 45, 41, 36, 41, 36}));
        else
            EXPECT_EQ(Ctl()->CountOf(31), 1u);
    }
    SetHostExecutablePath("");
}

TEST_F(VirtualDisk, LargeLayoutBlobIsFetchedAgainWithTheNeededSize) {
    // 15 entries: more than the first request offers room for.
    std::vector<uint8_t> blob(sizeof(_DISK_LAYOUT) + 15 * sizeof(_DISK_LAYOUT_ENTRY));
    // The pattern makes the comparison at the end meaningful, since a zeroed or shifted copy would
    // differ. The cast keeps the low byte, so index 37 gives 259 and stores 3.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    const _DISK_LAYOUT head{15, 0};
    // The head is written after the pattern, which would otherwise overwrite its count of 15.
    std::memcpy(blob.data(), &head, sizeof head);
    Ctl()->Machine().disks[0].layoutBlob = blob;
    ASSERT_EQ(LoadList(), 0u);

    auto calls = Ctl()->CallsOf(45);
    // Disk 0 takes two calls, the first offer and the repeat, and disk 1 takes one.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args[1], DISK_LAYOUT_FIRST_OFFER);
    EXPECT_EQ(calls[1].args[0], 0u);
    // The repeat offers exactly the size the back end named in its refusal, not a guess or a
    // doubled buffer.
    EXPECT_EQ(calls[1].args[1], blob.size());
    EXPECT_EQ(+HeaderOf(calls[1]).u64Size, blob.size() + 4);
    EXPECT_EQ(calls[2].args[0], 1u);

    DWORD n = 0;
    // The last argument is the room in entries on the way in and the number of entries on the way
    // out. Without a buffer the call is a size query: it reports 15 along with the code.
    EXPECT_EQ(QMErrorNumber(list_->GetLayoutBlob(0, nullptr, &n)), QMERR_NO_MEMORY);
    EXPECT_EQ(n, 15u);
    // One entry more than needed, so that the 15 that comes back cannot be mistaken for the 16
    // that went in.
    std::vector<_DISK_LAYOUT_ENTRY> entries(16);
    n = 14;
    EXPECT_EQ(QMErrorNumber(list_->GetLayoutBlob(0, entries.data(), &n)), QMERR_NO_MEMORY);
    EXPECT_EQ(n, 15u);
    n = 16;
    ASSERT_EQ(list_->GetLayoutBlob(0, entries.data(), &n), 0u);
    EXPECT_EQ(n, 15u);
    // Entries are copied without the head, hence the comparison starts just behind it in the blob.
    EXPECT_EQ(std::memcmp(entries.data(), blob.data() + sizeof head, 15 * sizeof entries[0]), 0);
}

TEST_F(VirtualDisk, PartitionListMarksOnlyTheLastActivePartitionBoot) {
    LoadMachine(
        "disk 0 mbr sectors=900000 bps=4096\n"
        "part sectors=1000 fs=ntfs flags=active\n"
        "part sectors=1000 fs=ntfs flags=boot\n"
        "part sectors=1000 fs=ntfs flags=active\n"
        "part sectors=1000 fs=ntfs\n"
        "disk 1 gpt sectors=900000\n"
        "part sectors=1000 fs=ntfs letter=E flags=logical\n");
    // A record without its sector size takes its disk's.
    Ctl()->Machine().disks[0].partitions[3].info.dwSectorWord &= ~PT_SECTOR_SIZE_MASK;
    ASSERT_EQ(list_->ReloadDisks(0), 0u);

    // Partitions 0 and 2 are active and partition 1 arrives with the boot flag. The list drops
    // that flag and marks the last active one, so 2 wins over 0 and a boot flag without active
    // counts for nothing.
    const BYTE expectBoot[] = {0, 0, PT_FLAG_BOOT, 0};
    for (DWORD i = 0; i < 4; ++i) {
        _PT_INFO pt{};
        ASSERT_EQ(list_->GetPartitionRecord(0, i, &pt), 0u);
        EXPECT_EQ(pt.cFlags & PT_FLAG_BOOT, expectBoot[i]) << "partition " << i;
        EXPECT_EQ(PartitionSectorSize(pt), 4096u);
    }
    _PT_INFO gpt{};
    ASSERT_EQ(list_->GetPartitionRecord(1, 0, &gpt), 0u);
    EXPECT_EQ(gpt.cFlags & PT_FLAG_PRIMARY, PT_FLAG_PRIMARY) << "GPT partitions are primary";
    // Slot 42 is the query for a single partition record. The reload has stored the records, so
    // reading five of them leaves the slot untouched.
    EXPECT_EQ(Ctl()->CountOf(42), 0u) << "answered from the cache";
}

TEST_F(VirtualDisk, GeometryOverrideAndTheValuesTheBackEndReported) {
    ASSERT_EQ(LoadList(), 0u);
    _UI_DISK_INFO ui{};
    ASSERT_EQ(list_->GetUIDiskInfo(0, &ui, false), 0u);
    const DWORD spt = ui.dwSectorsPerTrack, spc = ui.dwSectorsPerCylinder;
    // 64 is the value the override writes. If the disk already had it, the checks below would pass
    // without an override.
    ASSERT_NE(spc, 64u);

    // 1 puts the override on and 0 takes it off. The first argument is the disk number.
    list_->SetDiskGeometryOverride(0, 1);
    ASSERT_EQ(list_->GetUIDiskInfo(0, &ui, false), 0u);
    EXPECT_EQ(+ui.dwSectorsPerTrack, 64u);
    EXPECT_EQ(+ui.dwSectorsPerCylinder, 64u);
    // A disk record stored meanwhile does not take the override into the
    // values kept for the restore.
    _UI_DISK_INFO other{};
    // Storing disk 1 while disk 0 is overridden must leave disk 0's kept values alone; otherwise
    // the clearing below would bring back 64.
    ASSERT_EQ(list_->LoadDiskRecord(1, &other, kStamp), 0u);

    list_->SetDiskGeometryOverride(0, 0);
    ASSERT_EQ(list_->GetUIDiskInfo(0, &ui, false), 0u);
    EXPECT_EQ(+ui.dwSectorsPerTrack, spt);
    EXPECT_EQ(+ui.dwSectorsPerCylinder, spc);

    // Both disks are overridden so that one call has more than one entry to restore.
    list_->SetDiskGeometryOverride(0, 1);
    list_->SetDiskGeometryOverride(1, 1);
    list_->RestoreAllGeometry();
    ASSERT_EQ(list_->GetUIDiskInfo(0, &ui, true), 0u);
    EXPECT_EQ(+ui.dwSectorsPerCylinder, spc);
    list_->SetDiskGeometryOverride(7, 1);  // not cached: nothing happens

    // An entry saved under the override brings the override back into the
    // cached record only, not into the values kept for the restore.
    for (bool bAll : {false, true}) {
        SCOPED_TRACE(bAll ? "RestoreAllGeometry" : "override cleared");
        list_->SetDiskGeometryOverride(0, 1);
        VirtualDiskEntry saved;
        ASSERT_EQ(list_->SaveDiskEntry(0, saved), 0u);
        // The value goes from 64 under the override to the reported one here, back to 64 with the
        // saved entry, and to the reported one again at the end. If restoring the entry also
        // replaced the kept values, the last step would stay at 64.
        list_->SetDiskGeometryOverride(0, 0);
        ASSERT_EQ(list_->RestoreDiskEntry(saved), 0u);
        ASSERT_EQ(list_->GetUIDiskInfo(0, &ui, false), 0u);
        EXPECT_EQ(+ui.dwSectorsPerCylinder, 64u) << "the saved record as it was";
        if (bAll)
            list_->RestoreAllGeometry();
        else
            list_->SetDiskGeometryOverride(0, 0);
        ASSERT_EQ(list_->GetUIDiskInfo(0, &ui, false), 0u);
        EXPECT_EQ(+ui.dwSectorsPerTrack, spt);
        EXPECT_EQ(+ui.dwSectorsPerCylinder, spc);
    }
}

TEST_F(VirtualDisk, ClusterBoundsAreAskedOncePerSectorSize) {
    LoadMachine(
        "disk 0 mbr sectors=9000000\n"
        "part sectors=204800 fs=fat16 cluster=2048 used=20000\n"
        "part sectors=532480 fs=fat32 used=61440\n"
        "part sectors=100000 fs=ntfs\n"
        "free sectors=rest\n"
        "disk 1 gpt sectors=9000000\n"
        "part sectors=532480 fs=fat32 used=61440 flags=logical\n");
    _PT_INFO pt{};
    _CLUSTER_BOUND first[8], second[8];

    // FAT16: its own rows first, the FAT32 rows second, limits from the tables.
    ASSERT_EQ(list_->GetPartitionClusterBounds(0, 0, 512, &pt, first, second), 0u);
    EXPECT_EQ(+pt.cPartNo, 0);
    for (int i = 0; i < 8; ++i) {
        // A row without a minimum is an unused one and has a maximum of zero too. The other rows
        // take their maximum from the table.
        if (first[i].u64MinSectors)
            EXPECT_EQ(+first[i].u64MaxSectors, +FAT16_BOUND_TABLE[i].dwMaxSectors) << i;
        else
            EXPECT_EQ(+first[i].u64MaxSectors, 0u) << i;
        EXPECT_EQ(+first[i].dwSectorsPerCluster, +FAT16_BOUND_TABLE[i].dwSectorsPerCluster);
        EXPECT_EQ(+second[i].dwSectorsPerCluster, +FAT32_BOUND_TABLE[i].dwSectorsPerCluster);
        EXPECT_EQ(+first[i].dwZero, 0u);
    }
    // The same partition with the same sector size is answered from what was kept, and the count
    // of slot 46 stays at 1.
    ASSERT_EQ(list_->GetPartitionClusterBounds(0, 0, 512, &pt, first, second), 0u);
    EXPECT_EQ(Ctl()->CountOf(46), 1u);
    ASSERT_EQ(list_->GetPartitionClusterBounds(0, 0, 4096, &pt, first, second), 0u);
    EXPECT_EQ(Ctl()->CountOf(46), 2u) << "another sector size is another question";

    // FAT32: its rows first, an empty second table.
    std::memset(second, 0xAB, sizeof second);
    ASSERT_EQ(list_->GetPartitionClusterBounds(0, 1, 512, &pt, first, second), 0u);
    EXPECT_EQ(+first[0].dwSectorsPerCluster, 1u);
    EXPECT_EQ(+first[0].u64MaxSectors, +FAT32_BOUND_TABLE[0].dwMaxSectors);
    for (const auto& row : second) EXPECT_EQ(+row.dwSectorsPerCluster, 0u);

    // Other file systems leave both tables as they are.
    std::memset(first, 0xAB, sizeof first);
    std::memset(second, 0xAB, sizeof second);
    ASSERT_EQ(list_->GetPartitionClusterBounds(0, 2, 512, &pt, first, second), 0u);
    EXPECT_EQ(+first[7].dwZero, 0xABABABABu);
    EXPECT_EQ(+second[0].dwSectorsPerCluster, 0xABABABABu);

    // An unallocated region answers 0x30D and is asked again next time.
    const size_t before = Ctl()->CountOf(46);
    EXPECT_EQ(QMErrorNumber(list_->GetPartitionClusterBounds(0, 3, 512, &pt, first, second)),
              QMERR_UNALLOCATED);
    EXPECT_EQ(QMErrorNumber(list_->GetPartitionClusterBounds(0, 3, 512, &pt, first, second)),
              QMERR_UNALLOCATED);
    EXPECT_EQ(Ctl()->CountOf(46), before + 2);

    // A GPT partition is primary and never logical.
    ASSERT_EQ(list_->GetPartitionClusterBounds(1, 0, 512, &pt, first, second), 0u);
    // The machine text gives this partition the logical flag. The mask covers both bits, so the
    // check fails if logical remains or primary is absent.
    EXPECT_EQ(pt.cFlags & (PT_FLAG_PRIMARY | PT_FLAG_LOGICAL), PT_FLAG_PRIMARY);

    EXPECT_EQ(QMErrorNumber(list_->GetPartitionClusterBounds(0, 0, 512, nullptr, first, second)),
              QMERR_INVALID);
    // Disk 0 has four regions, so number 9 does not exist. The test asks for some error and leaves
    // open which.
    EXPECT_NE(QMErrorNumber(list_->GetPartitionClusterBounds(0, 9, 512, &pt, first, second)), 0u);
}

TEST_F(VirtualDisk, AllDiskInfosNeedsTheExactCount) {
    ICodeLogControl* log = nullptr;
    // The log's control is looked up as an export at run time. The lookup can give null, which the
    // assertion below turns into a clear failure.
    if (auto fn = testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl"))
        log = fn();
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(LoadList(), 0u);
    // Lines written while loading are dropped, so that the search below sees what the three
    // refused calls wrote.
    log->Clear();

    _UI_DISK_INFO infos[3];
    std::memset(infos, 0xEE, sizeof infos);
    // The count must match the list exactly: 1 is refused although two disks could be cut short,
    // and 3 is refused although the array has room for three.
    EXPECT_EQ(QMErrorNumber(list_->GetAllDiskInfos(infos, 1)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(list_->GetAllDiskInfos(infos, 3)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(list_->GetAllDiskInfos(nullptr, 2)), QMERR_INVALID);
    EXPECT_EQ(+infos[0].cDiskNo, 0xEE) << "nothing written";
    bool logged = false;
    // The text searched for carries the numbers of the first refused call, 1 asked against 2 held.
    // Any matching line at level 3 is enough.
    for (const auto& l : log->Lines())
        logged |= l.dwLevel == 3 && l.text.find(
                                        "GetAllDiskInfos() has invalid parameters : nDiskNum = 1, "
                                        "m_diskList.size = 2") != std::string::npos;
    EXPECT_TRUE(logged);

    ASSERT_EQ(list_->GetAllDiskInfos(infos, 2), 0u);
    EXPECT_EQ(+infos[0].cDiskNo, 0);
    EXPECT_EQ(+infos[1].cDiskNo, 1);
    EXPECT_EQ(+infos[1].cGpt, 1);
    // The third element keeps its pattern, so the call wrote two records and no more.
    EXPECT_EQ(+infos[2].cDiskNo, 0xEE);
}

TEST_F(VirtualDisk, LookupsByLetterSignatureAndGuid) {
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    // Bit 0 stands for A, so C, D and E are bits 2, 3 and 4, which makes the mask 0x1C.
    EXPECT_EQ(list_->GetUsedDriveLetterMask(), (1u << 2) | (1u << 3) | (1u << 4));  // C D E

    _UI_PARTITION_INFO ui{};
    ASSERT_EQ(list_->GetUIPartitionInfoByLetter('E', &ui), 0u);
    EXPECT_EQ(+ui.cDiskNo, 1);
    EXPECT_EQ(QMErrorNumber(list_->GetUIPartitionInfoByLetter('e', &ui)),
              QMERR_NO_MATCHING_PARTITION)
        << "the letter is compared as it stands";

    _PT_INFO pt{};
    ASSERT_EQ(list_->GetPartitionRecord(0, 2, &pt), 0u);
    // The key is the pair of disk signature and start sector. The call below keeps the signature
    // and changes the sector to 1, and must find nothing.
    ASSERT_EQ(list_->GetUIPartitionInfoBySignature(pt.dwDiskSignature, pt.u64StartSector, &ui), 0u);
    EXPECT_EQ(+ui.cPartNo, 2);
    EXPECT_EQ(QMErrorNumber(list_->GetUIPartitionInfoBySignature(pt.dwDiskSignature, 1, &ui)),
              QMERR_NO_MATCHING_PARTITION);

    ASSERT_EQ(list_->GetPartitionRecord(1, 2, &pt), 0u);
    GUID id = pt.id.partitionGuid;
    ASSERT_EQ(list_->GetUIPartitionInfoByGuid(id, &ui), 0u);
    EXPECT_EQ(+ui.cDiskNo, 1);
    EXPECT_EQ(+ui.cPartNo, 2);
    // One changed bit is enough to make the identifier a stranger, so the comparison covers this
    // field in full.
    id.Data1 ^= 1;
    EXPECT_EQ(QMErrorNumber(list_->GetUIPartitionInfoByGuid(id, &ui)), QMERR_NO_MATCHING_PARTITION);

    EXPECT_TRUE(list_->HasDiskSignature(0x5EED0002));
    EXPECT_FALSE(list_->HasDiskSignature(0x12345678));
}

TEST_F(VirtualDisk, EmptyDisks) {
    LoadMachine(
        "disk 0 gpt sectors=9000000\n"
        "part sectors=532480 fs=fat32 type=2\npart sectors=32768 type=4\nfree sectors=rest\n"
        "disk 1 gpt sectors=9000000\n"
        "part sectors=532480 fs=fat32 type=2\npart sectors=100000 fs=ntfs\n"
        "disk 2 mbr sectors=9000000\nfree sectors=rest\n"
        "disk 3 mbr sectors=9000000\npart sectors=1000 fs=ntfs\nfree sectors=rest\n"
        "disk 4 raw sectors=9000000\n");
    EXPECT_FALSE(list_->IsDiskEmpty(0)) << "nothing cached";
    ASSERT_EQ(LoadList(), 0u);
    // LoadList brings the disk records and the layouts, not the partitions. A disk whose
    // partitions are unknown is not reported as empty.
    EXPECT_FALSE(list_->IsDiskEmpty(0)) << "partitions not read yet";
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    // Disk 0 counts as empty though it has two partitions, of type 2 and type 4. Disk 1 shows that
    // a type 2 partition beside an NTFS one is not enough, disk 2 is free space alone, and raw
    // disk 4 is not called empty.
    const bool expected[] = {true, false, true, false, false};
    for (DWORD d = 0; d < 5; ++d) EXPECT_EQ(list_->IsDiskEmpty(d), expected[d]) << "disk " << d;
    EXPECT_FALSE(list_->IsDiskEmpty(9));
}

TEST_F(VirtualDisk, RawDiskTakesAPartitionStyleOnce) {
    LoadMachine("disk 0 mbr sectors=9000000\nfree sectors=rest\ndisk 5 raw sectors=2097152\n");
    ASSERT_EQ(LoadList(), 0u);
    _UI_DISK_INFO ui{};
    // 5 is the disk number; the disk stands at position 1. The call changes the cached record,
    // which then reads as an initialised GPT disk.
    ASSERT_EQ(list_->SetRawDiskStyle(5, 1), 0u);
    ASSERT_EQ(list_->GetUIDiskInfo(5, &ui, false), 0u);
    EXPECT_EQ(+ui.cGpt, 1);
    EXPECT_EQ(+ui.cNotInitialised, 0);
    // The call succeeds without changing anything, so callers cannot tell from the result whether
    // the style was taken.
    ASSERT_EQ(list_->SetRawDiskStyle(5, 0), 0u);  // no longer raw: unchanged
    ASSERT_EQ(list_->GetUIDiskInfo(5, &ui, false), 0u);
    EXPECT_EQ(+ui.cGpt, 1);
    ASSERT_EQ(list_->SetRawDiskStyle(0, 1), 0u);
    ASSERT_EQ(list_->GetUIDiskInfo(0, &ui, false), 0u);
    EXPECT_EQ(+ui.cGpt, 0) << "an initialised disk keeps its style";
}

TEST_F(VirtualDisk, SavedEntryComesBackWithItsOwnBlob) {
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    VirtualDiskEntry saved;
    ASSERT_EQ(list_->SaveDiskEntry(1, saved), 0u);
    ASSERT_NE(saved.LayoutBlob(), nullptr);
    EXPECT_EQ(saved.nPartitionCount, 4);

    list_->SetDiskGeometryOverride(1, 1);
    // The record of partition 3 is removed but nPartitionCount stays at 4. This separates the
    // count from the records after the restore.
    saved.partitions.pop_back();
    ASSERT_EQ(list_->RestoreDiskEntry(saved), 0u);
    // Clearing the caller's blob after the restore shows whether the list still depends on it. The
    // layout read below must succeed all the same.
    saved.layoutBlob.clear();  // the list holds a copy of its own
    DWORD n = 0;
    ASSERT_EQ(list_->GetPartitionCount(1, &n), 0u);
    EXPECT_EQ(n, 4u) << "the count travels with the entry";
    _UI_PARTITION_INFO ui{};
    EXPECT_EQ(QMErrorNumber(list_->GetUIPartitionInfo(1, 3, &ui)), QMERR_DISK_NOT_CACHED);
    n = 8;
    std::vector<_DISK_LAYOUT_ENTRY> entries(8);
    ASSERT_EQ(list_->GetLayoutBlob(1, entries.data(), &n), 0u);
    // Layout entries and partitions are counted apart: this disk has three of the first and four
    // of the second.
    EXPECT_EQ(n, 3u);
    _UI_DISK_INFO disk{};
    ASSERT_EQ(list_->GetUIDiskInfo(1, &disk, false), 0u);
    EXPECT_NE(+disk.dwSectorsPerCylinder, 64u) << "the saved geometry came back";

    // The disk number inside the saved record decides which entry is replaced. Restoring needs an
    // entry that is already there and does not add one.
    saved.diskInfo.dwDiskNo = 9;
    EXPECT_EQ(QMErrorNumber(list_->RestoreDiskEntry(saved)), QMERR_DISK_NOT_IN_LIST);
    EXPECT_EQ(QMErrorNumber(list_->SaveDiskEntry(9, saved)), QMERR_DISK_NOT_IN_LIST);
}

TEST_F(VirtualDisk, QueuedRescansRunOneAfterAnotherOnTheListsOwnThread) {
    ASSERT_EQ(LoadList(), 0u);
    Ctl()->ClearJournal();
    SimScript block;
    // The scripted call blocks but keeps its normal answer, so each rescan goes on as usual once
    // it is released.
    block.bUseCode = false;
    block.bBlock = true;
    Ctl()->SetFault(31, block);
    ASSERT_EQ(list_->RefreshDiskAsync(), 0u);
    ASSERT_EQ(list_->RefreshDiskAsync(), 0u);
    // Both requests have returned at once, so the test waits until the first rescan is really
    // inside slot 31 before it counts.
    ASSERT_TRUE(WaitUntil([] { return Ctl()->BlockedIn(31) == 1; }));
    EXPECT_EQ(Ctl()->CountOf(31), 1u) << "the second waits for the first";
    Ctl()->Unblock(31);
    // The fault is still set, so the second rescan blocks in its turn. Two calls with one of them
    // blocked means that the first has left the slot and the second has arrived.
    ASSERT_TRUE(WaitUntil([] { return Ctl()->CountOf(31) == 2 && Ctl()->BlockedIn(31) == 1; }));
    // The fault goes before the release, so that no later call to slot 31 can block.
    Ctl()->ClearFault(31);
    Ctl()->Unblock(31);
    // The count waits on the lock the second rescan holds.
    DWORD n = 0;
    ASSERT_EQ(list_->GetDiskCount(&n), 0u);
    EXPECT_EQ(n, 2u);
    // Each rescan loaded the count once, and the total wait below is two times 5000.
    EXPECT_EQ(Ctl()->CountOf(34), 2u);
    EXPECT_EQ(clock_.TotalSlept(), 10000u);
}

TEST_F(VirtualDisk, RefreshHookIsCalledBeforeEveryLockedQuery) {
    // Once the folder is overridden, a logger loaded for the first time would be looked for in the
    // temporary folder, which holds nothing but the probe.
    GetCodeLog();  // the logger is loaded from the real folder first
    testing_support::TempDir dir;
    std::filesystem::copy_file(testing_support::BinFolder() + "/RefreshLockProbe.so",
                               dir.path() + "/KRConductor.so");
    // The override has to be in place before the new list is made, since this list is meant to
    // load the probe under the expected library name.
    SetLibraryFolderOverride(dir.path());
    CVirtualDisk::ResetForTests();
    CVirtualDisk* list = CVirtualDisk::GetInstance(pack_);
    ASSERT_NE(list, nullptr);
    // Opening a library that is already loaded from the same path gives the same instance, so this
    // function reads the very counter that the list's hook raises.
    auto count = reinterpret_cast<PFN_RefreshLockCalls>(
        dlsym(dlopen((dir.path() + "/KRConductor.so").c_str(), RTLD_NOW), "RefreshLockCalls"));
    DWORD n = 0;
    list->GetDiskCount(&n);
    ASSERT_NE(count, nullptr);
    // Later checks are relative to this number, because creating the list and the first query may
    // already have called the hook more than once.
    const int base = count();
    EXPECT_GE(base, 1);
    list->LoadDiskCountLocked(&n);
    EXPECT_EQ(count(), base + 1);
    _UI_DISK_INFO ui{};
    list->GetUIDiskInfo(0, &ui, false);
    list->GetAllDiskInfos(&ui, 1);  // takes the lock without the hook
    // Two queries ran since the last check and one of them used the hook, so the count rises from
    // base + 1 to base + 2.
    EXPECT_EQ(count(), base + 2);
    list->RefreshDisk(0);
    EXPECT_EQ(count(), base + 3) << "once for the whole refresh";
    // The override is lifted and the list dropped, so that later tests do not get a list tied to
    // the probe.
    SetLibraryFolderOverride("");
    CVirtualDisk::ResetForTests();
}

// --- The one list of the process.

TEST(VirtualDiskInstance, TwoThreadsOnAFreshProcessGetOneList) {
    // The two tests of this group do without the fixture, so they check the control, reset the
    // list and compare the object counts themselves.
    ASSERT_NE(Ctl(), nullptr);
    Ctl()->Reset();
    const int live = Ctl()->LiveObjects();
    // A race for the first list may go unnoticed in a single try, so it is repeated with a fresh
    // list each time.
    for (int round = 0; round < 50; ++round) {
        CVirtualDisk::ResetForTests();
        ICommandPack* packs[2] = {MakePack(), MakePack()};
        CVirtualDisk* got[2] = {};
        // Both threads spin on this flag until they are released together, which brings their
        // calls to GetInstance close to each other.
        std::atomic<bool> go{false};
        std::thread threads[2];
        for (int i = 0; i < 2; ++i)
            threads[i] = std::thread([&, i] {
                while (!go) std::this_thread::yield();
                // Each thread writes its own element, and the main thread reads them after join,
                // so the array needs no lock.
                got[i] = CVirtualDisk::GetInstance(packs[i]);
            });
        go = true;
        for (auto& t : threads) t.join();
        ASSERT_NE(got[0], nullptr);
        ASSERT_EQ(got[0], got[1]);
        // With the test's own references gone, the one pack still alive is the one the list holds.
        for (ICommandPack* p : packs) p->Release();
        // Two lists would each keep a pack of their own.
        ASSERT_EQ(Ctl()->LiveObjects(), live + 1);
    }
    CVirtualDisk::ResetForTests();
    EXPECT_EQ(Ctl()->LiveObjects(), live);
}

TEST(VirtualDiskInstance, TheFirstCallersPackIsKeptAndLaterOnesIgnored) {
    ASSERT_NE(Ctl(), nullptr);
    CVirtualDisk::ResetForTests();
    // A null pack is refused while no list exists. Once there is one, null is accepted below and
    // returns the list.
    EXPECT_EQ(CVirtualDisk::GetInstance(nullptr), nullptr) << "no pack, no list";
    const int live = Ctl()->LiveObjects();
    ICommandPack* first = MakePack();
    ICommandPack* later = MakePack();
    CVirtualDisk* list = CVirtualDisk::GetInstance(first);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(CVirtualDisk::GetInstance(later), list);
    EXPECT_EQ(CVirtualDisk::GetInstance(nullptr), list);
    // The test holds the sole reference to the later pack, so this release destroys it, and the
    // count of live + 1 is the first pack.
    later->Release();
    EXPECT_EQ(Ctl()->LiveObjects(), live + 1) << "the later pack is gone";
    first->Release();
    EXPECT_EQ(Ctl()->LiveObjects(), live + 1) << "the list keeps the first";
    // Dropping the list releases its reference to the first pack, which brings the count back to
    // where it started.
    CVirtualDisk::ResetForTests();
    EXPECT_EQ(Ctl()->LiveObjects(), live);
}

// --- A back end that answers more than it returns, or lies about sizes.

TEST_F(VirtualDisk, CountsAboveWhatTheListsHoldGiveWhatWasReturned) {
    // The reply is a little-endian count: 5 disks where two exist, and 9 partitions in the next
    // line. The call itself reports success, so the list has nothing but the returned records to
    // correct it.
    Ctl()->SetFault(34, SimScript{true, 0, {5, 0, 0, 0}});
    Ctl()->SetFault(41, SimScript{true, 0, {9, 0, 0, 0}});
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    DWORD n = 0;
    ASSERT_EQ(list_->GetDiskCount(&n), 0u);
    EXPECT_EQ(n, 2u);
    _UI_DISK_INFO infos[2];
    EXPECT_EQ(list_->GetAllDiskInfos(infos, 2), 0u);
    ASSERT_EQ(list_->GetPartitionCount(0, &n), 0u);
    // Disk 0 returned four records, so the list reports 4 and not the 9 it was told.
    EXPECT_EQ(n, 4u);
    // The disk-0 records the back end did not write did not overwrite disk 0.
    _DISK_INFO d0{};
    ASSERT_EQ(list_->GetDiskRecord(0, &d0), 0u);
    EXPECT_NE(+d0.u64TotalSectors, 0u);

    // A count beyond any machine is offered room for 256 disks at most.
    Ctl()->SetFault(34, SimScript{true, 0, {0xFF, 0xFF, 0xFF, 0xFF}});
    list_->InvalidateDiskList();
    Ctl()->ClearJournal();
    ASSERT_EQ(LoadList(), 0u);
    auto asked = Ctl()->CallsOf(35);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(RequestU32(asked[0], 0), 256u);
    EXPECT_EQ(+HeaderOf(asked[0]).u64Size, 256u * sizeof(_DISK_INFO));
}

TEST_F(VirtualDisk, LayoutBlobsWhoseSizesLieAreNotKept) {
    // Builds the start of a layout reply: the size field, then the blob's entry count, then four
    // zero bytes.
    auto blobReply = [](DWORD size, DWORD count) {
        std::vector<uint8_t> r(12, 0);
        std::memcpy(r.data(), &size, 4);
        std::memcpy(r.data() + 4, &count, 4);
        return r;
    };
    struct Case {
        const char* name;
        SimScript first;
        // The first three replies report success with sizes that do not fit together. The others
        // answer 8, the refusal that names a needed size in its first field, and a plausible size
        // larger than the offer, such as 3000, is the one that earns a second call.
        size_t calls;  // slot-45 calls for disk 0
    } cases[] = {
        {"size field beyond the room, count beyond it too",
         SimScript{true, 0, blobReply(0xFFFFFFFF, 1000)}, 1},
        {"count beyond the size field", SimScript{true, 0, blobReply(8 + 164, 2)}, 1},
        {"size field too small for a head", SimScript{true, 0, blobReply(4, 0)}, 1},
        {"needed size absurd", SimScript{true, 8, blobReply(0xFFFFFFF0, 0)}, 1},
        {"needed size no larger than offered", SimScript{true, 8, blobReply(100, 0)}, 1},
        {"needed size, then a second refusal", SimScript{true, 8, blobReply(3000, 0)}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list_->InvalidateDiskList();
        Ctl()->ClearJournal();
        Ctl()->Script(45, c.first);
        // The second refusal names an even larger size. The list gives up there, since a third try
        // would let the back end keep it asking.
        if (c.calls == 2) Ctl()->Script(45, SimScript{true, 8, blobReply(5000, 0)});
        ASSERT_EQ(LoadList(), 0u);
        auto calls = Ctl()->CallsOf(45);
        // One call more than the case expects for disk 0, because disk 1 is asked for its layout
        // as well.
        ASSERT_EQ(calls.size(), c.calls + 1);
        // Starts at a value no case can give, so the zero below shows that the count is written
        // even when there is no blob.
        DWORD n = 99;
        EXPECT_EQ(QMErrorNumber(list_->GetLayoutBlob(0, nullptr, &n)), QMERR_NO_LAYOUT_BLOB);
        EXPECT_EQ(n, 0u);
        // Disk 1 has a blob, so the call without a buffer answers as a size query. A bad reply for
        // one disk does not spoil the next.
        EXPECT_EQ(list_->GetLayoutBlob(1, nullptr, &n) & 0xFFF, QMERR_NO_MEMORY) << "disk 1 kept";
    }
}

TEST_F(VirtualDisk, DiskNotInTheListGetsCodes) {
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    DWORD n = 0;
    _UI_DISK_INFO ui{};
    _UI_PARTITION_INFO pui{};
    _PT_INFO pt{};
    _DISK_INFO di{};
    EXPECT_EQ(QMErrorNumber(list_->GetPartitionCount(7, &n)), QMERR_DISK_NOT_CACHED);
    EXPECT_EQ(QMErrorNumber(list_->GetUIDiskInfo(7, &ui, false)), QMERR_DISK_NOT_CACHED);
    // Positions run from 0 to 1 here, so 2 is the first one past the end.
    EXPECT_EQ(QMErrorNumber(list_->GetUIDiskInfo(2, &ui, true)), QMERR_DISK_NOT_CACHED);
    EXPECT_EQ(QMErrorNumber(list_->GetUIPartitionInfo(7, 0, &pui)), QMERR_DISK_NOT_CACHED);
    // Disk 0 is in the list but partition 200 is not, and both cases share one code.
    EXPECT_EQ(QMErrorNumber(list_->GetUIPartitionInfo(0, 200, &pui)), QMERR_DISK_NOT_CACHED);
    EXPECT_EQ(QMErrorNumber(list_->GetLayoutBlob(7, nullptr, &n)), QMERR_DISK_NOT_CACHED);
    EXPECT_EQ(QMErrorNumber(list_->SetRawDiskStyle(7, 1)), QMERR_DISK_NOT_CACHED);
    // The back end is asked, and its answer handed on.
    EXPECT_EQ(list_->GetDiskRecord(7, &di), 2u);
    EXPECT_EQ(list_->GetPartitionRecord(7, 0, &pt), 2u);
    EXPECT_EQ(list_->LoadPartitionCount(7, &n, kStamp), 2u);
    EXPECT_EQ(QMErrorNumber(list_->GetDiskCount(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(list_->GetLayoutBlob(0, nullptr, nullptr)), QMERR_INVALID);
    ASSERT_EQ(list_->GetDiskCount(&n), 0u);
    EXPECT_EQ(n, 2u) << "failed questions add no disk";
}

TEST_F(VirtualDisk, UnterminatedModelTextStaysInItsField) {
    // Fills the field to its last byte, leaving no terminator for a copy to stop at.
    std::memset(Ctl()->Machine().disks[0].info.szModel, 'M', sizeof(_DISK_INFO::szModel));
    ASSERT_EQ(LoadList(), 0u);
    _UI_DISK_INFO ui;
    std::memset(&ui, 0xEE, sizeof ui);
    ASSERT_EQ(list_->GetUIDiskInfo(0, &ui, false), 0u);
    // The destination holds 256 characters and the last must be the terminator, which leaves 255.
    // The 0xEE fill ensures that the terminator comes from the call.
    EXPECT_EQ(WideLengthBounded(ui.szModel, 256), 255u);
    EXPECT_EQ(+ui.szModel[254], u'M');
}

TEST_F(VirtualDisk, UnallocatedRegionIsCopiedWithItsCode) {
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    _PT_INFO pt{};
    // The code here describes the region and does not mean that the record is absent: the caller
    // gets both and has to treat them together.
    EXPECT_EQ(QMErrorNumber(list_->GetPartitionRecord(0, 3, &pt)), QMERR_UNALLOCATED);
    EXPECT_EQ(+pt.cPartNo, 3);
    EXPECT_NE(+pt.u64TotalSectors, 0u);
    _UI_PARTITION_INFO ui{};
    EXPECT_EQ(QMErrorNumber(list_->GetUIPartitionInfo(0, 3, &ui)), QMERR_UNALLOCATED);
    EXPECT_EQ(+ui.szLabel[0], u'*');
    // An unallocated region is shown as wholly free, and its label begins with an asterisk in
    // place of a volume name.
    EXPECT_EQ(+ui.u64FreeBytes, +ui.u64TotalBytes);
}

}  // namespace
