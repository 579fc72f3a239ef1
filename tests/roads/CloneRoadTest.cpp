// The clone object through the loaded library, as the GUI's clone wizard
// drives it: made by CreateObject(5), a source and a destination chosen,
// the layout fitted, Execute; the request slot 93 got read back from the
// journal, the clone followed to its end, and the destination as the
// reloaded list shows it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CloneRoadFixture.h"
#include "QueuedRequestHeader.h"

namespace {

using namespace clone_road;


// SetFlag23 turns the refusal into a success that has nothing to send. Start clears the journal
// last, so an empty journal means that neither Execute reached the back end.
TEST_F(CloneRoad, ANewObjectRunsNothingUntilItIsAllowedTo) {
    EXPECT_EQ(clone_->GetType(), 5u);
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x02017355u);
    clone_->SetFlag23();
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_TRUE(sim_->Journal().empty());
    clone_->SetCloneOption(7);
    EXPECT_EQ(clone_->GetCloneOption(), 7u);
}

TEST_F(CloneRoad, WithoutADestinationNothingIsQueuedAndTheListIsDropped) {
    _UI_DISK_INFO d{};
    ASSERT_EQ(info_->GetDiskInfo(0, &d, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(op_->SaveSelectSourceDisk(0), 0u);
    IUIMultiDiskTask* tasks = clone_;
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x3BB17001u);
    EXPECT_EQ(sim_->CountOf(kCloneSlot), 0u);
    DWORD n = 5;
    EXPECT_EQ(tasks->GetQueuedPartitions(nullptr, &n), 0x04717037u);
    // Cleared so that only the next query is counted: a slot 40 call after this point means the
    // disk record was no longer held, although it had been read at the top of the test.
    sim_->ClearJournal();
    ASSERT_EQ(info_->GetDiskInfo(0, &d, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_GT(sim_->CountOf(kDiskInfoSlot), 0u) << "the next query reloads the list";
}

// The source has exactly three partitions and no free region, so block count, letters and the
// destination's later list can be compared one to one.
TEST_F(CloneRoad, ADiskCloneSendsOneBodyAndTheDestinationTakesThePartitions) {
    Restart(Machine(kFullDisk, "bus=1"));
    ChooseDisks(0, 1);
    op_->SetBackupOptionByte(0xFF);  // only the low nibble is sent
    clock_.Advance(1000 + 37);
    sim_->ClearJournal();
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& body = sent[0];
    // The sizes expected in this suite fit 6608 bytes plus 985 for each block. A disk clone
    // carries one block more than it counts, so three partitions give 6608 + 4 * 985 = 10548; a
    // partition clone has no spare block and gives 7593.
    ASSERT_EQ(body.size(), 10548u);
    EXPECT_EQ(sim_->CallsOf(kCloneSlot)[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 10548, 0}));
    EXPECT_EQ(At<DWORD>(body, offsetof(_QM_DISK_CLONE, dwBlockCount)), 3u);
    EXPECT_EQ(At<DWORD>(body, 348), 8u);
    EXPECT_EQ(At<DWORD>(body, 336), 0x1E0u);
    EXPECT_EQ(Kind(body), QM_CLONE_KIND_DISK);
    const DWORD flags = Flags(body);
    EXPECT_TRUE(flags & QM_CLONE_FLAG_IGNORE_BAD_DATA);
    EXPECT_TRUE(flags & QM_CLONE_FLAG_DEST_GEOMETRY);
    EXPECT_FALSE(flags & (QM_CLONE_FLAG_SECTOR_BY_SECTOR | QM_CLONE_FLAG_RAW_COPY));
    // Only the low six bits of the tick count fit above the other flags: 1037 & 63 is 13. The
    // clock was advanced by an amount that leaves these bits nonzero, so a field never filled in
    // would show.
    EXPECT_EQ(flags >> QM_CLONE_TICKS_SHIFT, (1000u + 37u) & 63u);
    // The fourth block stays zero.
    const std::vector<uint8_t> zero(sizeof(PartitionPairBlock), 0);
    EXPECT_TRUE(std::equal(zero.begin(), zero.end(), body.begin() + BlockAt(3)));
    std::vector<BYTE> sentLetters;
    for (DWORD i = 0; i < 3; ++i) {
        const _PT_INFO src = Record(body, i, kSource), dest = Record(body, i, kDest);
        EXPECT_EQ(src.cDiskNo, 0u) << i;
        EXPECT_EQ(src.cPartNo, i) << i;
        EXPECT_EQ(UINT64{src.u64TotalSectors}, UINT64{dest.u64TotalSectors}) << i;
        EXPECT_EQ(dest.cDiskNo, 1u) << i;
        // Letters go as numbers from A: (255 for none); the layout gives
        // the copies letters of their own.
        EXPECT_TRUE(dest.cDriveLetter <= 25 || dest.cDriveLetter == 255) << i;
        // Turns the sent number back into the form the list uses, where no letter is 0: 2 becomes
        // 'C' and 255 becomes 0.
        sentLetters.push_back(dest.cDriveLetter == 255 ? 0 : BYTE('A' + dest.cDriveLetter));
    }
    // The clone has to be followed to its finished state before the list is read, since the
    // partitions are expected on disk 1 only then. The helper gives up after ten polls.
    EXPECT_EQ(FollowToTheEnd().back(), QM_PROGRESS_FINISHED);
    // The reloaded list shows the copies on disk 1.
    DWORD n = 0;
    ASSERT_EQ(info_->GetPartitionNum(&n, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    std::vector<BYTE> seen;
    for (DWORD i = 0; i < n; ++i) {
        const _UI_PARTITION_INFO p = Partition(1, i);
        // Free regions are skipped because they have no block in the request; partitions without a
        // letter stay in as 0, so the comparison checks order and number as well as letters.
        if (p.cAllocated) seen.push_back(p.cDriveLetter);
    }
    EXPECT_EQ(seen, sentLetters);
}

// Machine places its first argument between the lines of disk 0 and disk 1, which is how the text
// for the dynamic disk 2 gets in.
TEST_F(CloneRoad, ADynamicSourceSendsOneBlockOfDiskKindsOnly) {
    Restart(
        Machine("part sectors=204800000 fs=ntfs used=1000 letter=F\nfree sectors=rest\n"
                "disk 2 mbr sectors=500118192 flags=dynamic\n"
                "part sectors=204800000 fs=ntfs used=1000 letter=G\nfree sectors=rest\n",
                "bus=1"));
    ChooseDisks(2, 1, false);
    sim_->ClearJournal();
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& body = sent[0];
    // One counted block plus the spare one: 6608 + 2 * 985 = 8578.
    ASSERT_EQ(body.size(), 8578u);
    EXPECT_EQ(At<DWORD>(body, offsetof(_QM_DISK_CLONE, dwBlockCount)), 1u);
    const _PT_INFO src = Record(body, 0, kSource), dest = Record(body, 0, kDest),
                   live = Record(body, 0, kLive);
    EXPECT_EQ(src.cDiskNo, 2u);
    // Masking both bits checks two things at once: the dynamic bit is set and the GPT bit is
    // clear, as disk 2 is an MBR disk.
    EXPECT_EQ(src.wFlags2 & (PT_FLAG2_DYNAMIC | PT_FLAG2_GPT), PT_FLAG2_DYNAMIC);
    EXPECT_EQ(DWORD{src.dwSectorWord}, 512u);
    // The sum covers both fields: the block stands for a whole disk, so it names no sector range.
    EXPECT_EQ(src.u64StartSector + src.u64TotalSectors, 0u);
    EXPECT_EQ(dest.cDiskNo, 1u);
    // The destination record carries neither kind. That disk 1 is GPT is told by the live record
    // alone.
    EXPECT_EQ(dest.wFlags2 & (PT_FLAG2_DYNAMIC | PT_FLAG2_GPT), 0u);
    EXPECT_EQ(dest.u64StartSector + dest.u64TotalSectors, 0u);
    EXPECT_EQ(live.cDiskNo, 1u);
    EXPECT_EQ(live.wFlags2 & (PT_FLAG2_DYNAMIC | PT_FLAG2_GPT), PT_FLAG2_GPT);
    EXPECT_EQ(DWORD{live.dwSectorWord}, 512u);
}

// With no partition text, disk 0 has neither partitions nor a free region. Both selections are
// still accepted; it is Execute that refuses, before anything is sent.
TEST_F(CloneRoad, ASourceWithoutPartitionsSendsNothing) {
    Restart(Machine("", "bus=1"));
    ChooseDisks(0, 1, false);
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x16E17001u);
    EXPECT_EQ(sim_->CountOf(kCloneSlot), 0u);
}

TEST_F(CloneRoad, SectorBySectorMarksThePartitionsNotCopiedByContent) {
    Restart(
        Machine("part sectors=2048000 fs=0 used=0\n"
                "part sectors=2048000 fs=8 used=2048000\n"
                "part sectors=2048000 fs=ntfs used=1000 letter=F\nfree sectors=rest\n",
                "bus=1"));
    ChooseDisks(0, 1);
    // Both options are switched on, and the checks below show that only the sector-by-sector flag
    // reaches the request.
    op_->SetSelectionMode(1);  // the raw-copy flag, overruled
    op_->SetOptionByte1(1);
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& body = sent[0];
    EXPECT_TRUE(Flags(body) & QM_CLONE_FLAG_SECTOR_BY_SECTOR);
    EXPECT_FALSE(Flags(body) & QM_CLONE_FLAG_RAW_COPY);
    ASSERT_EQ(At<DWORD>(body, offsetof(_QM_DISK_CLONE, dwBlockCount)), 3u);
    // The flag for the whole request does not mark every partition: the blocks with fs=0 and fs=8
    // are marked, the NTFS one is not.
    const bool marked[] = {true, true, false};
    for (DWORD i = 0; i < 3; ++i)
        EXPECT_EQ((Record(body, i, kDest).wFlags2 & PT_FLAG2_SEC_BY_SEC) != 0, marked[i]) << i;
}

TEST_F(CloneRoad, APartitionCloneSendsOneBlockWithTheLiveDestination) {
    const _UI_PARTITION_INFO source = Partition(0, 2);  // D:
    const _UI_PARTITION_INFO target = Partition(1, 3);  // the free region of disk 1
    ASSERT_EQ(op_->SelectPartition(&source), 0u);
    ASSERT_EQ(op_->SaveSelectDestPartition(&target), 0u);
    // No layout yet: the destination partition is not in one.
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x1421731Du);
    EXPECT_EQ(sim_->CountOf(kCloneSlot), 0u);
    // The same clone is sent in both adjust modes. The mode changes the kind in the flags, while
    // the size, the block count and the live record are expected to stay the same.
    for (DWORD dwAdjustMode : {0u, 1u}) {
        SCOPED_TRACE(dwAdjustMode);
        // An Execute drops the list: its count loads it again.
        DWORD n = 0;
        ASSERT_EQ(info_->GetDiskNum(&n, QM_VERSION_STAMP, 0, nullptr), 0u);
        sim_->ClearJournal();
        // The first pass relies on the selection made at the top, which the refused Execute left
        // in place.
        if (dwAdjustMode) {  // the selection of a sent clone starts anew
            ASSERT_EQ(op_->SelectPartition(&source), 0u);
            ASSERT_EQ(op_->SaveSelectDestPartition(&target), 0u);
        }
        ASSERT_EQ(adjust_->ApplyAdjust({}), 0u);
        UINT64 u64Min = 0, u64Max = 0;
        _UI_PARTITION_INFO placed = target;
        ASSERT_EQ(adjust_->GetPartitionAdjustInfo(&placed, &u64Min, &u64Max), 0u);
        // This option and the next are switched on to show that neither flag appears in a
        // partition clone's request.
        op_->SetOptionByte1(1);  // never in a partition clone
        op_->SetOptionByte3(1);
        ASSERT_EQ(adjust_->SetAdjustMode(dwAdjustMode), 0u);
        _UI_PARTITION_INFO laidOut{};
        // Read before Execute, which drops the list. The letter the layout gave is needed below,
        // where it is converted to the number form the request uses.
        ASSERT_EQ(adjust_->GetAdjustPartition(&laidOut, &u64Min, &u64Max), 0u);
        ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<uint8_t>& body = sent[0];
        ASSERT_EQ(body.size(), 7593u);
        EXPECT_EQ(At<DWORD>(body, offsetof(_QM_DISK_CLONE, dwBlockCount)), 1u);
        EXPECT_EQ(Kind(body),
                  dwAdjustMode ? QM_CLONE_KIND_PARTITION_ADJUST : QM_CLONE_KIND_PARTITION);
        EXPECT_FALSE(Flags(body) & (QM_CLONE_FLAG_SECTOR_BY_SECTOR | QM_CLONE_FLAG_OPTION_BYTE3));
        EXPECT_EQ(Record(body, 0, kSource).cPartNo, 2u);
        EXPECT_EQ(Record(body, 0, kDest).cDriveLetter, DestinationDriveIndex(laidOut.cDriveLetter));
        // The free region's live record (its read answers 0x30D) is the third.
        const _PT_INFO live = Record(body, 0, kLive);
        // The live record describes the place as it is before the clone: still unallocated, and
        // starting at the sector the list showed for the chosen region.
        EXPECT_EQ(live.cDiskNo, 1u);
        EXPECT_EQ(live.cPartNo, target.cPartNo);
        EXPECT_EQ(live.cFileSystem, FS_UNALLOCATED);
        EXPECT_EQ(UINT64{live.u64StartSector}, UINT64{target.u64StartSector});
    }
}

TEST_F(CloneRoad, ARefusedSendDropsTheListsAndKeepsTheSelection) {
    ChooseDisks(0, 1);
    SimScript refuse;
    refuse.dwCode = 0x55;
    // The script refuses one call only, so the second Execute goes through with nothing reset in
    // between.
    sim_->Script(kCloneSlot, refuse);
    sim_->ClearJournal();
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x55u);
    // The same clone again, without choosing anew.
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto sent = Sent();
    // The journal holds the refused call as well, so the two bodies can be compared.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), sent[1].size());
    // The journal was cleared before the first Execute, and the test itself asks for no disk in
    // between, so these reads come from the Execute calls.
    EXPECT_GT(sim_->CountOf(kDiskInfoSlot), 0u) << "the lists were dropped";
}

// A clone pushed and the one set up go together: one batch of two clone
// packets, in queue order.
TEST_F(CloneRoad, TwoQueuedClonesGoAsOneBatchOfClonePackets) {
    IUIMultiDiskTask* tasks = clone_;
    ChooseDisks(0, 1);
    ASSERT_EQ(tasks->Push(), 0u);
    // Push moves the current choice into the queue, so the disks are chosen again to have a second
    // clone set up when Execute runs.
    ChooseDisks(0, 1);
    sim_->ClearJournal();
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& batch = sent[0];
    EXPECT_EQ(At<DWORD>(batch, 0), QUEUED_BATCH_MAGIC);
    EXPECT_EQ(At<DWORD>(batch, 4), 2u);
    // Walks the batch packet by packet. The length at offset 12 includes the packet's header, so
    // the body runs from at + CMBK_HEADER_SIZE to at + total, and the next packet begins at at +
    // total.
    size_t at = QUEUED_BATCH_HEAD_SIZE;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_LE(at + CMBK_HEADER_SIZE, batch.size());
        EXPECT_EQ(At<DWORD>(batch, at), CMBK_MAGIC);
        EXPECT_EQ(At<DWORD>(batch, at + 4), 0x00040059u);
        EXPECT_EQ(At<DWORD>(batch, at + 8), CMBK_HEADER_SIZE);
        EXPECT_EQ(At<WORD>(batch, at + 16), 1u);
        EXPECT_EQ(At<DWORD>(batch, at + 24), QM_VERSION_STAMP);
        EXPECT_EQ(At<DWORD>(batch, at + 180), CMBK_HEADER_SIZE);
        const DWORD total = At<DWORD>(batch, at + 12);
        // Copied out so that the offsets of _QM_DISK_CLONE count from the start of the body, as
        // they do in a clone sent alone.
        const std::vector<uint8_t> body(batch.begin() + at + CMBK_HEADER_SIZE,
                                        batch.begin() + at + total);
        EXPECT_EQ(Kind(body), QM_CLONE_KIND_DISK);
        EXPECT_GT(At<DWORD>(body, offsetof(_QM_DISK_CLONE, dwBlockCount)), 0u);
        at += total;
    }
    // The walk must end exactly at the end of the batch, which rules out trailing bytes and a
    // wrong packet length.
    EXPECT_EQ(at, batch.size());
    DWORD n = 0;
    EXPECT_EQ(tasks->GetQueuedPartitions(nullptr, &n), 0x04717037u) << "the queue is empty";
}

// Taking a task back leaves the sector-by-sector byte (slot 31) as it is;
// a refused send gives its task back whole, the byte included.
TEST_F(CloneRoad, PopLeavesTheSectorByteAndARefusedSendGivesItBack) {
    IUIMultiDiskTask* tasks = clone_;
    ChooseDisks(0, 1);
    op_->SetOptionByte1(1);
    ASSERT_EQ(tasks->Push(), 0u);
    // Push clears the byte along with the rest of the current choice; the Pop that follows does
    // not bring the 1 back.
    EXPECT_EQ(op_->GetOptionByte1(), 0u);
    ASSERT_EQ(tasks->Pop(), 0u);
    EXPECT_EQ(op_->GetOptionByte1(), 0u);
    // Set again so that the task Execute takes has the byte at 1. Reading 1 after the refusal then
    // shows that it was restored.
    op_->SetOptionByte1(1);
    SimScript refuse;
    refuse.dwCode = 0x55;
    sim_->Script(kCloneSlot, refuse);
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x55u);
    EXPECT_EQ(op_->GetOptionByte1(), 1u);
}

TEST_F(CloneRoad, TheConversionIsSentAndDropsTheLists) {
    _UI_PARTITION_INFO parts[] = {Partition(0, 1)};
    VMDiskArrayElement disk{};
    // The element only points to the array, so parts has to stay alive for the call.
    disk.pPartitions = parts;
    disk.dwPartitionCount = 1;
    IUIVMConfig* vm = clone_;
    ASSERT_EQ(vm->SelectVMDiskPartition(0, VM_DEFAULT_MACHINE_KIND, &disk, 1, 0), 0u);
    sim_->ClearJournal();
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(sim_->CountOf(87), 1u) << "the conversion is sent (P2VRoadTest.cpp)";
    // The conversion drops the lists as the queued clones do.
    _UI_DISK_INFO d{};
    ASSERT_EQ(info_->GetDiskInfo(0, &d, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_GT(sim_->CountOf(kDiskInfoSlot), 0u);
}

// Each row after the first changes one condition or the kind of operation, so a failing row names
// the rule that broke. Bus 7 together with a laid-out disk clone or a system clone gives 1.
TEST_F(CloneRoad, TheOptionalCloneOptionNeedsASystemGoingToAUsbDisk) {
    struct Case {
        const char* name;
        std::string disk1;
        int mode;  // 0 disk (-1: no layout), 1 partition, 2 system, 3 virtual disks
        DWORD dwDest;
        DWORD expected;
    } cases[] = {
        {"USB destination", "bus=7", 0, 1, 1},
        {"bus type 5", "bus=5", 0, 1, 0},
        {"flag bit 5", "bus=7 flags=state5", 0, 1, 0},
        {"no layout", "bus=7", -1, 1, 0},
        {"partition clone", "bus=7", 1, 1, 0},
        {"system clone", "bus=7", 2, 1, 1},
        {"conversion into virtual-disk files", "bus=7", 3, 1, 0},
        {"a disk that does not read", "bus=7", 2, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine and object for each case, so that no selection from the case before can
        // affect the answer.
        Restart(Machine(kSystemDisk, c.disk1));
        if (c.mode <= 0) {
            // Mode -1 makes the same selections as mode 0 but leaves out ApplyAdjust, and that
            // alone turns the answer from 1 to 0.
            ChooseDisks(0, 1, c.mode == 0);
        } else if (c.mode == 1) {
            const _UI_PARTITION_INFO source = Partition(0, 2);
            ASSERT_EQ(op_->SelectPartition(&source), 0u);
        } else if (c.mode == 2) {
            // These are the partitions marked boot and system in kSystemDisk. The conversion below
            // takes the same two and still expects 0, so the kind of operation decides, not the
            // partitions.
            op_->InitSystemSource({Partition(0, 0), Partition(0, 1)});
        } else {
            _UI_PARTITION_INFO parts[] = {Partition(0, 0), Partition(0, 1)};
            VMDiskArrayElement disk{};
            disk.diskInfo.cDiskNo = 0;
            disk.pPartitions = parts;
            disk.dwPartitionCount = 2;
            IUIVMConfig* vm = clone_;
            ASSERT_EQ(vm->SelectVMDiskPartition(0, VM_DEFAULT_MACHINE_KIND, &disk, 1, 0), 0u);
        }
        // Set last, for every mode, because only the disk modes have chosen a destination by now.
        // Disk 9 does not exist on this machine, which has disks 0 and 1.
        op_->SetDestDisk(c.dwDest);
        EXPECT_EQ(clone_->IsOptionalCloneOptionAvailable(), c.expected);
    }
}

}  // namespace
