// The system migration through the loaded library: the clone object made by
// CreateObject(5), the system partitions handed to InitSystemSource, the
// layout fitted onto the destination, Execute; the body slot 93 got read
// back from the journal, and the two usage-statistics events the stand-in
// wrapper received when the installation turns them on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CloneRoadFixture.h"
#include "CloudStatWrap/CloudStatControl.h"

namespace {

using namespace clone_road;

// Partition 0 carries the boot mark and partition 1 the system mark, so the tests can tell the two
// apart. The three partitions take 415639552 of the 500118192 sectors, and the free region after
// them gets index 3, which the failure test hands over on purpose. Disk 1 is left to the test,
// which appends its own destination text.
const std::string kSourceDisk =
    "disk 0 mbr sectors=500118192 model=\"Source\"\n"
    "part sectors=1124352 fs=ntfs used=71680 label=\"System Reserved\" flags=boot,active\n"
    "part sectors=204800000 fs=ntfs used=83886080 letter=C label=\"System\" flags=system\n"
    "part sectors=209715200 fs=ntfs used=41943040 letter=D label=\"Data\"\n"
    "free sectors=rest\n";

// Reads the flag byte of block i straight from the sent bytes, so a test sees what the back end
// received and not what the clone object believes it sent. The tests mask it with 0x0C, the bits
// of the boot and system marks.
BYTE BlockFlags(const std::vector<uint8_t>& body, DWORD i) {
    return At<BYTE>(body, BlockAt(i) + offsetof(PartitionPairBlock, cBlockFlags));
}

// A test calls Restart with a machine text, then ChooseSystem, then Execute, and reads the body
// back with Sent. The order matters: ChooseSystem takes its records from the machine loaded last.
class SystemCloneRoad : public CloneRoad {
protected:
    // A fatal assertion in the base SetUp leaves that function alone, so this one still runs.
    // stat_ stays null when the export is not found, which is why TearDown tests it.
    void SetUp() override {
        CloneRoad::SetUp();
        auto control = road::ExportOf<PFN_CloudStatControl>(testing_support::BinFolder(),
                                                            "CloudStatWrap.so", "CloudStatControl");
        ASSERT_NE(control, nullptr);
        stat_ = control();
        // The wrapper is reached through a library export and not owned by the fixture, so events
        // of an earlier test must be dropped before anything is counted.
        stat_->Reset();
        // The installation's settings in a folder of the test's own.
        ASSERT_FALSE(dir_.path().empty());
        // The settings file is looked for in the folder res beside the folder of the host
        // executable, so both folders are needed. No host file is created; its path alone leads to
        // the settings.
        std::filesystem::create_directories(dir_.path() + "/bin");
        std::filesystem::create_directories(dir_.path() + "/res");
        SetHostExecutablePath(dir_.path() + "/bin/conductor-host");
    }
    void TearDown() override {
        CloneRoad::TearDown();
        // The host path is set by a free function and would outlive the fixture, leaving the next
        // test pointed into this test's temporary folder.
        SetHostExecutablePath("");
        if (stat_) stat_->Reset();
    }
    // Opening the stream truncates the file, so a second call replaces the earlier setting. The
    // temporary stream is closed at the end of the statement, so the text is on disk before the
    // caller goes on to Execute.
    void TurnStatistics(bool bOn) {
        std::ofstream(dir_.path() + "/res/UIConfig.ini")
            << "[Public]\nSendUsageStatistics=" << (bOn ? 1 : 0) << "\n";
    }
    // The system partitions of disk 0 onto disk 1, fitted. The simulated
    // list sets byte 426 on every MBR entry; the records handed over read
    // as a basic disk's unless `bDynamic`.
    void ChooseSystem(std::vector<DWORD> parts = {0, 1}, bool bDynamic = false) {
        std::vector<_UI_PARTITION_INFO> list;
        for (DWORD p : parts) {
            list.push_back(Partition(0, p));
            if (!bDynamic) list.back().cMbrType = 0;
        }
        // The source and the destination disk must both be known before ApplyAdjust fits the
        // layout. Handing over a new source afterwards, without fitting again, is what the failure
        // test uses to get a partition that has no place.
        op_->InitSystemSource(list);
        op_->SetDestDisk(1);
        ASSERT_EQ(adjust_->ApplyAdjust({}), 0u);
        // Reading and fitting made calls of their own; with the journal cleared here, what a test
        // finds in it comes from Execute onwards.
        sim_->ClearJournal();
    }

    ICloudStatControl* stat_ = nullptr;
    testing_support::TempDir dir_;
};

TEST_F(SystemCloneRoad, ThreeSystemPartitionsGoAsOneBareBodyAndTheListsStay) {
    Restart(kSourceDisk + "disk 1 gpt sectors=1953525168\nfree sectors=rest\n");
    ChooseSystem({0, 1, 2});
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& body = sent[0];
    // Three blocks make 9563 bytes and the single block of the next test makes 7593, so one block
    // more costs (9563 - 7593) / 2 = 985 bytes.
    ASSERT_EQ(body.size(), 9563u);
    EXPECT_EQ(sim_->CallsOf(kCloneSlot)[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 9563, 0}));
    EXPECT_NE(std::memcmp(body.data(), "CMBK", 4), 0) << "no packet header";
    EXPECT_EQ(At<DWORD>(body, offsetof(_QM_DISK_CLONE, dwBlockCount)), 3u);
    EXPECT_EQ(At<DWORD>(body, 348), 8u);
    const DWORD flags = Flags(body);
    // Comparing the masked value proves that all the bits are set; a plain truth test of the mask
    // would pass with just one of them.
    EXPECT_EQ(flags & (QM_CLONE_KIND_MASK | QM_CLONE_FLAG_SYSTEM),
              QM_CLONE_KIND_MASK | QM_CLONE_FLAG_SYSTEM);
    EXPECT_TRUE(flags & QM_CLONE_FLAG_SYSTEM_MARKS);
    EXPECT_FALSE(flags & QM_CLONE_FLAG_DEST_UNINITIALISED);
    for (DWORD i = 0; i < 3; ++i) {
        const _PT_INFO dest = At<_PT_INFO>(body, BlockAt(i) + kDest);
        EXPECT_EQ(dest.cDiskNo, 1u) << i;
        EXPECT_TRUE(dest.wFlags2 & PT_FLAG2_GPT) << i;
        // The letter byte is an index from 0 to 25 or the value 255, not a character: a 'C' stored
        // as 67 would fail here.
        EXPECT_TRUE(dest.cDriveLetter <= 25 || dest.cDriveLetter == 255) << i;
    }
    // Basic MBR source: only the boot partition carries the marks.
    EXPECT_EQ(BlockFlags(body, 0) & 0x0C, 0x0C);
    EXPECT_EQ(BlockFlags(body, 1) & 0x0C, 0);
    EXPECT_EQ(BlockFlags(body, 2) & 0x0C, 0);
    // The layout's partition 0 is the boot partition, not the system one.
    EXPECT_EQ((flags >> QM_CLONE_SYSTEM_RECORD_SHIFT) & 3, QM_CLONE_SYSTEM_RECORD_NONE);
    // The agent's lists were not dropped: the next query is answered from them.
    _UI_DISK_INFO d{};
    ASSERT_EQ(info_->GetDiskInfo(0, &d, QM_VERSION_STAMP, 0, nullptr), 0u);
    // The journal was last cleared before Execute, so this also shows that the run itself asked
    // for no disk information.
    EXPECT_EQ(sim_->CountOf(kDiskInfoSlot), 0u);
    EXPECT_TRUE(stat_->Events().empty()) << "the statistics are off by default";
    // Records of a dynamic disk get no marks.
    ChooseSystem({0, 1, 2}, true);
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    // ChooseSystem emptied the journal again, so the body of the first run is gone and index 0 is
    // the new one.
    ASSERT_EQ(Sent().size(), 1u);
    // Partition 0 had both bits a moment ago. The records now differ in cMbrType alone, which
    // ChooseSystem left as the simulated list gave it.
    EXPECT_EQ(BlockFlags(Sent()[0], 0) & 0x0C, 0);
}

// Here one partition is system, boot and active at once and also comes first in the layout, so the
// system record is filled. In the test above the boot partition comes first and the record stays
// at NONE.
TEST_F(SystemCloneRoad, ASystemPartitionFirstInTheLayoutIsSentAsTheSystemRecord) {
    Restart(
        "disk 0 mbr sectors=500118192\n"
        "part sectors=204800000 fs=ntfs used=83886080 letter=C flags=system,boot,active\n"
        "free sectors=rest\n"
        "disk 1 mbr sectors=500118192\nfree sectors=rest\n");
    ChooseSystem({0});
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& body = sent[0];
    ASSERT_EQ(body.size(), 7593u);
    EXPECT_EQ((Flags(body) >> QM_CLONE_SYSTEM_RECORD_SHIFT) & 3, QM_CLONE_SYSTEM_RECORD_COPIED);
    // The system record sits at a fixed place in the request itself, outside the blocks, so it is
    // read without BlockAt.
    const _PT_INFO system = At<_PT_INFO>(body, offsetof(_QM_DISK_CLONE, systemRecord));
    EXPECT_EQ(system.cPartNo, 0u);
    EXPECT_TRUE(system.cFlags & PT_FLAG_SYSTEM);
    EXPECT_TRUE(system.cDriveLetter <= 25 || system.cDriveLetter == 255);
    // The destination is an MBR disk this time, so the flag that the GPT destinations set must be
    // absent.
    EXPECT_FALSE(At<_PT_INFO>(body, BlockAt(0) + kDest).wFlags2 & PT_FLAG2_GPT);
}

TEST_F(SystemCloneRoad, TheSystemOfTheBackEndGivesNoMarks) {
    Restart(kSourceDisk + "disk 1 gpt sectors=1953525168\nfree sectors=rest\n");
    // The source is found by the back end and not handed over as a list, so ChooseSystem cannot be
    // used and its remaining steps are repeated here, the clearing of the journal included.
    op_->InitSystemSourceEx(1);
    op_->SetDestDisk(1);
    ASSERT_EQ(adjust_->ApplyAdjust({}), 0u);
    sim_->ClearJournal();
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& body = sent[0];
    const DWORD n = At<DWORD>(body, offsetof(_QM_DISK_CLONE, dwBlockCount));
    // The number of blocks is the back end's choice, so it is read from the body. Zero must be
    // ruled out, or the loop at the end would pass without checking a block.
    ASSERT_GT(n, 0u);
    EXPECT_EQ(body.size(), DiskCloneRequestSize(n));
    EXPECT_EQ((Flags(body) >> QM_CLONE_SYSTEM_RECORD_SHIFT) & 3, 0u);
    // The flag for the marks is set in the request although no block carries one, so the flag
    // alone says nothing about the blocks.
    EXPECT_TRUE(Flags(body) & QM_CLONE_FLAG_SYSTEM_MARKS);
    for (DWORD i = 0; i < n; ++i) EXPECT_EQ(BlockFlags(body, i) & 0x0C, 0) << i;
}

TEST_F(SystemCloneRoad, AGptDestinationTakesItsFirstPartitionOfKind2Or4AsThirdRecord) {
    // Kind 1 is the counter-example: the same machine with a first partition of that kind must
    // leave the third record empty.
    for (DWORD kind : {1u, 2u, 4u}) {
        SCOPED_TRACE(kind);
        Restart(kSourceDisk + "disk 1 gpt sectors=1953525168\npart sectors=32768 fs=0 type=" +
                std::to_string(kind) + "\nfree sectors=rest\n");
        ChooseSystem();
        ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        const _PT_INFO live = At<_PT_INFO>(sent[0], BlockAt(0) + kLive);
        if (kind == 1) {
            // The whole record is compared with zero bytes, as a partly filled one could still
            // show zeros in the fields a test would pick.
            const std::vector<uint8_t> zero(sizeof(_PT_INFO), 0);
            EXPECT_EQ(std::memcmp(sent[0].data() + BlockAt(0) + kLive, zero.data(), zero.size()),
                      0);
        } else {
            // Disk 1 tells a filled record from an empty one. Part number 0 could not do so, since
            // it is also what an all-zero record reads as.
            EXPECT_EQ(live.cDiskNo, 1u);
            EXPECT_EQ(live.cPartNo, 0u);
            EXPECT_EQ(PartitionTypeIndex(live), kind);
        }
        // The destination is disk 1, so a record filled in block 1 as well would read 1 here and
        // not 0.
        EXPECT_EQ(At<_PT_INFO>(sent[0], BlockAt(1) + kLive).cDiskNo, 0u) << "block 0 only";
    }
}

TEST_F(SystemCloneRoad, AFailureBeforeTheSendSendsAndReportsNothing) {
    Restart(kSourceDisk + "disk 1 gpt sectors=1953525168\nfree sectors=rest\n");
    // The statistics are on, so that the empty event list further down shows that a failed run
    // reports nothing, and not merely that reporting is off.
    TurnStatistics(true);
    // No layout yet.
    op_->InitSystemSource({Partition(0, 0), Partition(0, 1)});
    op_->SetDestDisk(1);
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x29517009u);
    // A partition the layout does not place.
    ChooseSystem();
    // The layout just fitted places partitions 0 and 1. The new source adds partition 2 without
    // another ApplyAdjust, so that one has no place on the destination.
    op_->InitSystemSource({Partition(0, 0), Partition(0, 1), Partition(0, 2)});
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x2CF1731Du);
    // The free region reads with 0x30D: unlike a disk clone, the run fails.
    op_->InitSystemSource({Partition(0, 0), Partition(0, 3)});
    EXPECT_EQ(QMErrorNumber(clone_->Execute(QM_VERSION_STAMP, 0, nullptr)), QMERR_UNALLOCATED);
    // ChooseSystem last cleared the journal, so this count covers the two runs after it. The
    // events were not reset in between, so the next line covers all three.
    EXPECT_EQ(sim_->CountOf(kCloneSlot), 0u);
    EXPECT_TRUE(stat_->Events().empty());
    // A refused send is returned as it is, and still reported.
    op_->InitSystemSource({Partition(0, 0), Partition(0, 1)});
    // The script answers the send with a bare code, so the run gets past its own checks and fails
    // at the back end. The two events of the run are still reported.
    SimScript refuse;
    refuse.dwCode = 0x55;
    sim_->Script(kCloneSlot, refuse);
    EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x55u);
    EXPECT_EQ(stat_->Events().size(), 2u);
}

struct Reported {
    std::string target, source;
};

class SystemCloneStatistics : public SystemCloneRoad {
protected:
    // One system clone of disk 0's system onto disk 1 of the machine; the
    // texts of the two events.
    Reported Run(const std::string& disk1, DWORD dwAnswer = 0) {
        // The order lets one test call Run several times: the machine is replaced and the old
        // events are dropped, so the count of two belongs to this run.
        Restart(kSourceDisk + disk1);
        TurnStatistics(true);
        stat_->Reset();
        stat_->SetAnswer(dwAnswer);
        ChooseSystem();
        EXPECT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        const auto events = stat_->Events();
        EXPECT_EQ(events.size(), 2u);
        // Run returns a value, so the fatal ASSERT macros cannot be used in it. The early return
        // keeps the indexes below from reaching events that are not there.
        if (events.size() != 2) return {};
        for (const CloudStatEvent& e : events) {
            EXPECT_EQ(e.cFlag, 0);
            EXPECT_EQ(e.cSecond, 0);
            EXPECT_EQ(e.texts.size(), 9u);
        }
        // The first five texts are compared as one list; after them come the event's name, a fixed
        // word, the description and a last text. The description at index 7 is what the tests look
        // at.
        const std::vector<std::string> head = {"lumoraSendType", "0", "Window", "SystemTransfer",
                                               "Activity"};
        EXPECT_EQ(std::vector<std::string>(events[0].texts.begin(), events[0].texts.begin() + 5),
                  head);
        EXPECT_EQ(events[0].texts[5], "Info_Target");
        EXPECT_EQ(events[1].texts[5], "Info_Source");
        EXPECT_EQ(events[0].texts[6], "Attribute");
        EXPECT_EQ(events[0].texts[8], "TestOnly_{00000000-0000-0000-0000-000000000000}");
        return {events[0].texts[7], events[1].texts[7]};
    }
};

TEST_F(SystemCloneStatistics, TheDestinationEventDescribesTheDiskAsItWas) {
    // 976773168 sectors of 512 bytes are 500107862016 bytes; divided by 2^30 that is 465.76, the
    // size in the expected texts.
    const std::string gpt = "disk 1 gpt sectors=976773168 model=\"M\"\n";
    const std::string three =
        "part sectors=204800 fs=fat32 used=1000 type=2\n"
        "part sectors=32768 fs=0 type=4\n"
        "part sectors=2048000 fs=ntfs used=1000 letter=F\n"
        "free sectors=rest\n";
    // The count is 3 because the free region is not counted, and not 2, the number of partitions
    // the clone puts there: the text describes the disk before the run.
    EXPECT_EQ(Run(gpt + three).target,
              "{\"Diskinfo\":\"[M, 465.76GB, GPT]\",\"PartitionCount\":\"3\"}");
    EXPECT_EQ(Run(gpt + "free sectors=rest\n").target,
              "{\"Diskinfo\":\"[M, 465.76GB, GPT]\",\"PartitionCount\":\"NoPartition\"}");
    // A raw disk is described as MBR, and Uninitialized takes the place of the count. An
    // initialised disk without partitions gives NoPartition instead.
    EXPECT_EQ(Run("disk 1 raw sectors=976773168 model=\"M\"\n").target,
              "{\"Diskinfo\":\"[M, 465.76GB, MBR]\",\"PartitionCount\":\"Uninitialized\"}");
}

TEST_F(SystemCloneStatistics, TheSourceEventNamesEachSourceDiskOnce) {
    const Reported r = Run("disk 1 gpt sectors=1953525168\nfree sectors=rest\n");
    // Both chosen partitions lie on disk 0, yet the disk appears once. Its 500118192 sectors of
    // 512 bytes divided by 2^30 give 238.47.
    const std::string tail = "\", \"Diskinfo\":{\"Disk0\":\"[Source, 238.47GB, MBR]\"}}";
    // A shorter text would make the subtraction below wrap around and substr throw. The operating
    // system's text between head and tail is left unchecked.
    ASSERT_GT(r.source.size(), tail.size());
    EXPECT_EQ(r.source.substr(0, 7), "{\"OS\":\"");
    EXPECT_EQ(r.source.substr(r.source.size() - tail.size()), tail);
}

// The wrapper answers with an error code. Run itself checks that Execute still returns 0; the text
// being there shows that the event was handed over all the same.
TEST_F(SystemCloneStatistics, ARefusedSendChangesNothingForTheClone) {
    EXPECT_EQ(Run("disk 1 gpt sectors=1953525168\nfree sectors=rest\n", 0x80004005).target.empty(),
              false);
}

TEST_F(SystemCloneRoad, WhileTheSettingIsOffTheWrapperIsNotCalled) {
    Restart(kSourceDisk + "disk 1 gpt sectors=1953525168\nfree sectors=rest\n");
    TurnStatistics(false);
    ChooseSystem();
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    // One send shows that the clone ran to its end, so the empty event list comes from the setting
    // and not from a failed run.
    EXPECT_EQ(sim_->CountOf(kCloneSlot), 1u);
    EXPECT_TRUE(stat_->Events().empty());
}

}  // namespace
