// The disk manager over the simulated back end: the requests of its three
// back-end actions byte by byte, the attribute checks before a deletion,
// the source-disk checks, the selection rule of the partition action, the
// iSCSI panel through the network-drive library, and the deletion as the
// back end's disk list shows it after a rescan.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CodeLogLines.h"
#include "DURuzAdovu/DURuzAdovuControl.h"
#include "DiskFeatureFixture.h"
#include "disk/DiskManager.h"
#include "frame/EngineLoader.h"

namespace {

using namespace disk_test;

IDURuzAdovuControl* Panel() {
    // The export is looked up once, on the first call, and the result is kept, a failed lookup
    // included. SetUp asserts that the panel is there before a test uses it.
    static auto fn =
        testing_support::StandInExport<PFN_DURuzAdovuControl>("DURuzAdovu", "DURuzAdovuControl");
    return fn ? fn() : nullptr;
}

// The object with its operation mode in view.
class CManager : public CUIDiskManager {
public:
    DWORD Mode() const { return m_dwOperationMode; }
};

// Disk 0: four data partitions, the second a system one; disk 1 GPT.
constexpr char kMachine[] =
    "disk 0 mbr sectors=200000000 signature=0xD0\n"
    "part sectors=1000000 fs=ntfs letter=E\n"
    "part sectors=1000000 fs=ntfs letter=C flags=system\n"
    "part sectors=1000000 fs=fat32 letter=G\n"
    "part sectors=1000000 fs=exfat letter=H\n"
    "free sectors=rest\n"
    "disk 1 gpt sectors=100000000 signature=0xD1 model=\"SIM GPT\"\n"
    "part sectors=1000000 fs=ext3\n"
    "part sectors=1000000 fs=refs\n"
    "free sectors=rest\n";

// Not zero, so the terminator a request must put in the last place can be told from copied text.
constexpr WCHAR kContextChar = u'k';

// Sets up the machine, the context bytes, the log and the panel afresh for each test, and gives
// the tests short ways to select partitions, read their records and pick fields out of the
// journaled requests by byte offset.
class DiskManager : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        ASSERT_NE(Log(), nullptr);
        ASSERT_NE(Panel(), nullptr);
        Panel()->Reset();
        LoadMachine(kMachine);
        // The context's text fills its 260 characters, with no terminator.
        for (size_t i = 0; i < QM_DM_CONTEXT_TEXT_CHARS; ++i)
            std::memcpy(context_ + 1392 + 2 * i, &kContextChar, 2);
        // Each word spells its own offset in the context, 0x3548 at 3548 and 0x3550 at 3550, so a
        // request that swaps the two or reads the wrong place shows it.
        const WORD a = 0x3548, b = 0x3550;
        std::memcpy(context_ + 3548, &a, 2);
        std::memcpy(context_ + 3550, &b, 2);
        // Cleared last, so that lines logged during set-up cannot satisfy a test's log check.
        Log()->Clear();
    }
    void TearDown() override {
        // The missing-library test points the loader at its own temporary folder. Undoing that
        // here, and not in the test, covers a test that stops at a failed ASSERT.
        SetLibraryFolderOverride("");
        Panel()->Reset();
        DiskFeatureTest::TearDown();
    }

    // An object with its agent, set to the action.
    FeaturePtr<CManager> Ready(DWORD dwType) {
        auto m = Make<CManager>();
        // EXPECT and not ASSERT, because a fatal assertion can stand only in a function returning
        // void. A failure is reported and the object is still returned.
        EXPECT_EQ(m->CreateDiskAgent(), 0u);
        EXPECT_EQ(m->SetManagerType(dwType), 0u);
        return m;
    }
    // The record in the form the selection takes. Tests also change a field of it, to offer a file
    // system or a partition number the disk does not have.
    _UI_PARTITION_INFO Record(CManager& m, DWORD dwDisk, DWORD dwPart) {
        _UI_PARTITION_INFO r{};
        EXPECT_EQ(m.GetPartitionInfo(dwDisk, dwPart, &r, QM_VERSION_STAMP, 0, nullptr), 0u);
        return r;
    }
    // Returns the selection's code unchecked, so that callers can expect a refusal as well as a
    // success.
    DWORD Select(CManager& m, DWORD dwDisk, DWORD dwPart) {
        const _UI_PARTITION_INFO r = Record(m, dwDisk, dwPart);
        return m.SelectPartition(&r);
    }
    // The full record as the agent reads it, which the requests must carry byte for byte.
    _PT_INFO Pt(CManager& m, DWORD dwDisk, DWORD dwPart) {
        _PT_INFO pt{};
        EXPECT_EQ(m.GetPtInfo(dwDisk, dwPart, &pt), 0u);
        return pt;
    }
    // The journaled calls of the back-end actions' slots.
    std::vector<SimCall> Sent() {
        std::vector<SimCall> calls;
        // The journal holds other back-end calls too, such as those made while reading disks. Slot
        // 48 takes the deletion, 49 the partition request and 50 the disk request.
        for (const auto& c : Ctl()->Journal())
            if (c.dwSlot == 48 || c.dwSlot == 49 || c.dwSlot == 50) calls.push_back(c);
        return calls;
    }
    template <class T>
    static T At(const std::vector<uint8_t>& bytes, size_t at) {
        // Copied out with memcpy because an offset need not suit T's alignment. Past the end of
        // the bytes it records a failure and returns zero, without reading.
        T v{};
        EXPECT_LE(at + sizeof v, bytes.size());
        if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    }
    // The context text as the requests carry it: 259 characters and a
    // terminator.
    static void ExpectContextText(const std::vector<uint8_t>& bytes, size_t at) {
        // The ASSERT stops this helper at the first wrong character, which avoids up to 259
        // failures; the calling test goes on.
        for (size_t i = 0; i < QM_DM_CONTEXT_TEXT_CHARS - 1; ++i)
            ASSERT_EQ(At<WCHAR>(bytes, at + 2 * i), kContextChar) << i;
        // The context had a character in this place too, so the zero shows that the copy cuts the
        // text to make room for its terminator.
        EXPECT_EQ(At<WCHAR>(bytes, at + 2 * (QM_DM_CONTEXT_TEXT_CHARS - 1)), 0);
    }
};

TEST_F(DiskManager, AFreshObjectOrAnUnknownTypeLogsItAndSendsNothing) {
    auto m = Make<CManager>();
    EXPECT_EQ(m->GetType(), 12u);
    EXPECT_EQ(m->GetRequestFlag(), 1u);
    EXPECT_EQ(m->GetRequestValue(), 0u);
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    // 0xffffffff is the type of an object on which no type was set. Execute still returns 0, so
    // the log line is the only sign of it.
    EXPECT_TRUE(Logged(1, "invalid manager type 0xffffffff"));
    // Setting a type does not check it: 4 is accepted here and noticed only by Execute.
    EXPECT_EQ(m->SetManagerType(4), 0u);
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_TRUE(Logged(1, "invalid manager type 0x4"));
    EXPECT_TRUE(Ctl()->Journal().empty());
    EXPECT_EQ(Panel()->PanelCalls(), 0u);
}

TEST_F(DiskManager, ThePartitionActionTakesTheFileSystemsItKnowsAndExactlyOne) {
    auto m = Ready(DISK_MANAGER_PARTITION);
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0x05F1731Du) << "none selected";
    // EXT3 is refused and changes nothing; ReFS is taken.
    EXPECT_EQ(Select(*m, 1, 0), 0x1341721Eu);
    // The refused selection is neither counted nor does it set the operation mode; the next one,
    // accepted, does set it.
    EXPECT_EQ(m->GetSelectedCount(), 0u);
    EXPECT_EQ(m->Mode(), DISK_OP_MODE_NONE);
    EXPECT_EQ(Select(*m, 1, 1), 0u);
    EXPECT_EQ(m->Mode(), DISK_OP_MODE_PARTITION);
    // One record is reused with its file system overwritten. The partition on the disk stays NTFS,
    // so the answers show that the rule goes by the record it is handed.
    _UI_PARTITION_INFO r = Record(*m, 0, 0);
    for (BYTE fs : {FS_FAT12, FS_FAT16, FS_FAT32, FS_NTFS, FS_EXFAT, FS_REFS}) {
        r.cFileSystem = fs;
        EXPECT_EQ(m->SelectPartition(&r), 0u) << int(fs);
    }
    for (BYTE fs : {FS_UNFORMATTED, FS_EXT2, FS_EXT3, FS_BITLOCKER, FS_UDF, FS_UNALLOCATED}) {
        r.cFileSystem = fs;
        EXPECT_EQ(m->SelectPartition(&r), 0x1341721Eu) << int(fs);
    }
    EXPECT_EQ(QMErrorNumber(m->SelectPartition(nullptr)), QMERR_INVALID);
    // Selections pile up, and Execute refuses more than one.
    EXPECT_EQ(m->GetSelectedCount(), 7u);
    // The same code as with nothing selected: the action wants exactly one.
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0x05F1731Du);
    EXPECT_TRUE(Sent().empty());

    // Under another action the selection level's own rule holds: EXT3 is taken.
    EXPECT_EQ(m->SetManagerType(DISK_MANAGER_DELETE), 0u);
    EXPECT_EQ(Select(*m, 1, 0), 0u);
}

TEST_F(DiskManager, ThePartitionRequestCarriesTheRecordTheFlagAndTheContext) {
    auto m = Ready(DISK_MANAGER_PARTITION);
    ASSERT_EQ(Select(*m, 0, 2), 0u);
    const _PT_INFO pt = Pt(*m, 0, 2);
    // Drops the calls made while the records were read, so the journal starts with Execute.
    Ctl()->ClearJournal();
    ASSERT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    // The first request went out with the default flag 1, the second with 2. The object sends
    // again without a new selection.
    m->SetRequestFlag(2);
    EXPECT_EQ(m->GetRequestFlag(), 2u);
    ASSERT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);

    const auto calls = Sent();
    ASSERT_EQ(calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& b = calls[i].bytes;
        EXPECT_EQ(calls[i].dwSlot, 49u);
        // The arguments hold no size, unlike those of the disk and deletion requests.
        EXPECT_EQ(calls[i].args, (std::vector<UINT64>{QM_VERSION_STAMP, 0}));
        ASSERT_EQ(b.size(), sizeof(DiskManagerPartitionRequest));
        EXPECT_EQ(At<DWORD>(b, 348), 8u);
        // The partition record fills bytes 5720 to 6047, 328 in all, and the flag word follows it
        // directly.
        EXPECT_EQ(std::memcmp(b.data() + 5720, &pt, sizeof pt), 0);
        // Request flag 1 is sent as 0x8, and flag 2 as 0.
        EXPECT_EQ(At<DWORD>(b, 6048), i == 0 ? 0x8u : 0u);
        EXPECT_EQ(At<WORD>(b, 6052), 0x3548);
        EXPECT_EQ(At<WORD>(b, 6054), 0x3550);
        // The text starts at 6056, right after the two context words, and its 260 characters of 2
        // bytes end at 6575.
        ExpectContextText(b, 6056);
        // Zero wherever nothing is named.
        for (size_t at : {size_t{0}, size_t{347}, size_t{352}, size_t{5719}})
            EXPECT_EQ(b[at], 0) << at;
    }

    // The back end's answer comes back unchanged; an agent failure ends
    // the action before anything is sent.
    Ctl()->Script(49, SimScript{true, 0x12345678, {}});
    // The scripted answer must pass through whole, not be turned into one of the manager's own
    // codes.
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0x12345678u);
    auto other = Ready(DISK_MANAGER_PARTITION);
    // The selection looks at the file system and accepts this record. Number 40 fails only later,
    // when Execute asks the agent for the partition.
    _UI_PARTITION_INFO ghost = Record(*m, 0, 0);
    ghost.cPartNo = 40;
    ASSERT_EQ(other->SelectPartition(&ghost), 0u);
    Ctl()->ClearJournal();
    EXPECT_NE(QMErrorNumber(other->Execute(QM_VERSION_STAMP, 0, nullptr)), 0u);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DiskManager, EveryActionRefusesWithoutTheBackEndOrTheAgent) {
    struct Case {
        DWORD dwType;
        DWORD dwNoPack, dwNoAgent;
    } cases[] = {
        {DISK_MANAGER_PARTITION, 0x05717305, 0x05B1700A},
        {DISK_MANAGER_DISK, 0x07617305, 0x07A1700A},
        {DISK_MANAGER_DELETE, 0x09B17305, 0x09F1700A},  // no request without an agent
    };
    // The codes for one cause end alike, in 17305 without a back end and in 1700A without an
    // agent, while the leading digits differ with the action.
    for (const Case& c : cases) {
        auto noPack = Make<CManager>(false);
        noPack->SetManagerType(c.dwType);
        EXPECT_EQ(noPack->Execute(QM_VERSION_STAMP, 0, nullptr), c.dwNoPack) << c.dwType;
        // This object has a back end, but CreateDiskAgent was not called on it.
        auto noAgent = Make<CManager>();
        noAgent->SetManagerType(c.dwType);
        EXPECT_EQ(noAgent->Execute(QM_VERSION_STAMP, 0, nullptr), c.dwNoAgent) << c.dwType;
    }
    auto noAgent = Make<CManager>();
    EXPECT_EQ(noAgent->SaveSelectSourceDisk(0), 0x1461700Au);
    _UI_PARTITION_INFO r{};
    r.cFileSystem = FS_NTFS;
    // Selecting needs no agent. It is done here so that the check gets past its nothing-selected
    // refusal, 0x0C41724F, and reaches the one for the missing agent.
    ASSERT_EQ(noAgent->SelectPartition(&r), 0u);
    EXPECT_EQ(noAgent->CheckPartitionAttributeDeletion(), 0x0DF1700Au);
    EXPECT_EQ(noAgent->DeletionRequest(), nullptr);
    EXPECT_TRUE(Ctl()->Journal().empty());
}

TEST_F(DiskManager, TheDiskRequestCarriesTheSourceDiskRecord) {
    auto m = Ready(DISK_MANAGER_DISK);
    // The disk action works from this saved disk; no partition is selected in the test. Saving it
    // also sets the operation mode.
    ASSERT_EQ(m->SaveSelectSourceDisk(1), 0u);
    EXPECT_EQ(m->Mode(), DISK_OP_MODE_WHOLE_DISK);
    _DISK_INFO disk{};
    ASSERT_EQ(m->GetDiskAgent()->GetDiskInfo(1, &disk), 0u);
    Ctl()->ClearJournal();
    ASSERT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto calls = Sent();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dwSlot, 50u);
    // The size, 596, travels as an argument beside the bytes.
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 596, 0}));
    const auto& b = calls[0].bytes;
    ASSERT_EQ(b.size(), 596u);
    EXPECT_EQ(At<DWORD>(b, 0), 1u);
    EXPECT_EQ(std::memcmp(b.data() + 4, &disk, sizeof disk), 0);
    // The disk record starts at byte 4, and everything from 300 to the end must be zero.
    for (size_t i = 300; i < 596; ++i) ASSERT_EQ(b[i], 0) << i;

    Ctl()->Script(50, SimScript{true, 0x0ABC1234, {}});
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0x0ABC1234u);
}

TEST_F(DiskManager, ASourceDiskThatCannotBeWorkedOnKeepsTheEarlierOne) {
    LoadMachine(
        "disk 0 mbr sectors=2000000\n"
        "disk 1 mbr sectors=2000000 flags=offline\n"
        "disk 2 mbr sectors=2000000 flags=readonly\n"
        "disk 3 mbr sectors=2000000 flags=state5\n"
        "disk 4 mbr sectors=2000000 flags=protected\n"
        "disk 5 mbr sectors=2000000 flags=mounted\n"
        "disk 6 mbr sectors=2000000 flags=bad,dynamic,vhd\n"
        "disk 7 gpt sectors=2000000\n");
    auto m = Ready(DISK_MANAGER_DISK);
    // A valid source is saved first, so that each refusal below has something it could wrongly
    // overwrite.
    ASSERT_EQ(m->SaveSelectSourceDisk(0), 0u);
    for (DWORD disk : {1u, 2u, 3u, 4u, 5u}) {
        EXPECT_EQ(m->SaveSelectSourceDisk(disk), 0x15217330u) << disk;
        // Preset to a number no disk here has, so a call that left the result unwritten would not
        // pass for disk 0.
        DWORD source = 99;
        ASSERT_EQ(m->GetSourceDisk(&source), 0u);
        EXPECT_EQ(source, 0u) << disk;
    }
    // The other bits do not stand in the way.
    for (DWORD disk : {6u, 7u}) EXPECT_EQ(m->SaveSelectSourceDisk(disk), 0u) << disk;
    // A disk the agent does not know: its answer.
    EXPECT_NE(QMErrorNumber(m->SaveSelectSourceDisk(9)), 0u);
    DWORD source = 99;
    ASSERT_EQ(m->GetSourceDisk(&source), 0u);
    // The last disk that was accepted; the failed try with disk 9 did not replace it.
    EXPECT_EQ(source, 7u);
}

TEST_F(DiskManager, TheDeletionRequestHoldsEveryCheckedPartitionAndIsSentOnce) {
    auto m = Ready(DISK_MANAGER_DELETE);
    // Partition 1 is left out because it is the system one, and the check would refuse it.
    for (DWORD p : {0u, 2u, 3u}) ASSERT_EQ(Select(*m, 0, p), 0u);
    m->SetRequestValue(0xA1B2C3D4);
    EXPECT_EQ(m->GetRequestValue(), 0xA1B2C3D4u);
    ASSERT_EQ(m->CheckPartitionAttributeDeletion(), 0u);
    // A head of 6256 bytes and three records of 328: 6256 + 984 = 7240.
    ASSERT_EQ(m->DeletionRequestSize(), 7240u);
    const BYTE* pBuilt = m->DeletionRequest();
    ASSERT_NE(pBuilt, nullptr);
    // Starts at 1, so the zero expected below must have come out of the request.
    DWORD dwValue = 1;
    std::memcpy(&dwValue, pBuilt + 5728, 4);
    EXPECT_EQ(dwValue, 0u) << "the value is written when sent";

    // Changed after the request was built. The sent bytes must hold this later value and not
    // 0xA1B2C3D4.
    m->SetRequestValue(0x00C0FFEE);
    Ctl()->ClearJournal();
    ASSERT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    // Execute gives up the request once it is sent. A second Execute is therefore refused,
    // although nothing was deselected, until a check builds a new one.
    EXPECT_EQ(m->DeletionRequest(), nullptr);
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0x09F1700Au);
    const auto calls = Sent();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dwSlot, 48u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 7240, 0}));
    const auto& b = calls[0].bytes;
    ASSERT_EQ(b.size(), 7240u);
    EXPECT_EQ(At<DWORD>(b, 348), 8u);
    EXPECT_EQ(At<WORD>(b, 5724), 0x3548);
    EXPECT_EQ(At<WORD>(b, 5726), 0x3550);
    EXPECT_EQ(At<DWORD>(b, 5728), 0x00C0FFEEu);
    ExpectContextText(b, 5732);
    EXPECT_EQ(At<DWORD>(b, 6252), 3u);
    // The records lie end to end in the order of selection: partition 0 at 6256, 2 at 6584 and 3
    // at 6912, ending at 7240. They can still be read for the comparison because the list has not
    // been refreshed since the deletion.
    size_t at = 6256;
    for (DWORD p : {0u, 2u, 3u}) {
        const _PT_INFO pt = Pt(*m, 0, p);
        EXPECT_EQ(std::memcmp(b.data() + at, &pt, sizeof pt), 0) << at;
        at += sizeof pt;
    }
    EXPECT_EQ(at, 7240u);

    // The back end frees the two last partitions and the space behind
    // them into one region, seen after the next rescan.
    EXPECT_EQ(Pt(*m, 0, 3).cFileSystem, FS_EXFAT);
    // The deletion alone does not change the list; until this refresh, partition 3 is still
    // reported as exFAT.
    ASSERT_EQ(list_->RefreshDisk(0), 0u);
    DWORD n = 0;
    ASSERT_EQ(m->GetPartitionNum(&n, 0, QM_VERSION_STAMP, 0, nullptr), 0u);
    // Free regions count as well: the space of partition 0, the system partition, and one region
    // for all that lies behind it.
    EXPECT_EQ(n, 3u);
    _PT_INFO freed{};
    // For a free region the call returns an error number and still fills in the record, which the
    // next lines read.
    EXPECT_EQ(QMErrorNumber(m->GetPtInfo(0, 2, &freed)), QMERR_UNALLOCATED);
    EXPECT_EQ(freed.cFileSystem, FS_UNALLOCATED);
    // The first partition starts at sector 2048, and the two before this region take 1000000
    // sectors each.
    EXPECT_EQ(+freed.u64StartSector, 2048u + 2000000u);
    EXPECT_EQ(freed.u64StartSector + freed.u64TotalSectors, 200000000u);
    EXPECT_EQ(Pt(*m, 0, 1).cFileSystem, FS_NTFS);
}

TEST_F(DiskManager, ARefusalEndsTheCheckAndDiscardsTheRequest) {
    auto m = Ready(DISK_MANAGER_DELETE);
    EXPECT_EQ(m->CheckPartitionAttributeDeletion(), 0x0C41724Fu) << "nothing selected";
    // A check that passed, then one whose second partition is the system's.
    ASSERT_EQ(Select(*m, 0, 0), 0u);
    // Leaves a finished request behind, so that the refusal below has an older one to discard.
    ASSERT_EQ(m->CheckPartitionAttributeDeletion(), 0u);
    ASSERT_EQ(Select(*m, 0, 1), 0u);
    ASSERT_EQ(Select(*m, 0, 2), 0u);
    // The check that passed logged a line for partition 0, which would otherwise be counted below.
    Log()->Clear();
    EXPECT_EQ(m->CheckPartitionAttributeDeletion(), 0x10D17212u);
    size_t checked = 0;
    for (const auto& l : Log()->Lines())
        if (l.dwLevel == 1 && l.text.find("IsBoot:") != std::string::npos) ++checked;
    // Partition 0 passes and partition 1 is refused, which makes two lines.
    EXPECT_EQ(checked, 2u) << "the third is not looked at";
    EXPECT_TRUE(Logged(1, "Partition(DiskNumber:0, PartitionNumber:1) IsBoot:0 IsSystem:1"));
    EXPECT_EQ(m->DeletionRequest(), nullptr);
    Ctl()->ClearJournal();
    // With the request gone, Execute is refused before any call reaches the back end.
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0x09F1700Au);
    EXPECT_TRUE(Ctl()->Journal().empty());

    // A partition the agent cannot read ends the check with its answer.
    auto other = Ready(DISK_MANAGER_DELETE);
    // A good partition comes first, so the failure arrives after the check has already accepted
    // one.
    ASSERT_EQ(Select(*other, 0, 0), 0u);
    _UI_PARTITION_INFO ghost = Record(*other, 0, 0);
    ghost.cPartNo = 40;
    ASSERT_EQ(other->SelectPartition(&ghost), 0u);
    const DWORD code = other->CheckPartitionAttributeDeletion();
    EXPECT_NE(QMErrorNumber(code), 0u);
    EXPECT_EQ(other->DeletionRequest(), nullptr);
    EXPECT_EQ(other->Execute(QM_VERSION_STAMP, 0, nullptr), 0x09F1700Au);
    EXPECT_TRUE(Sent().empty());
}

// Where several attributes refuse, the order decides: boot or system comes before protected or
// volume mark, and read-only before mounted. 0xF9 is 0xFF without bits 1 and 2, so with boot and
// system gone the answer moves on to 0x1111734B. The dynamic and GPT bits refuse nothing.
TEST(DiskManagerAttributes, TheFirstRefusingAttributeDecides) {
    struct Case {
        const char* name;
        BYTE cFlags;
        WORD wFlags2;
        DWORD dwCode;
    } cases[] = {
        {"none", 0, 0, 0},
        {"boot", 1u << 1, 0, 0x10D17212},
        {"system", 1u << 2, 0, 0x10D17212},
        {"protected", 1u << 6, 0, 0x1111734B},
        {"volume mark", 1u << 7, 0, 0x1111734B},
        {"read-only", 1u << 5, 0, 0x11517334},
        {"read-only and mounted", 1u << 5, 1u << 7, 0x11517334},
        {"virtual-disk file", 0, 1u << 6, 0x1191734C},
        {"mounted", 0, 1u << 7, 0x11D17330},
        {"offline", 0, 1u << 4, 0x11D17330},
        {"bad", 0, 1u << 1, 0x11D17330},
        {"dynamic and GPT", 1u << 3, (1u << 2) | (1u << 3), 0},
        {"every bit", 0xFF, 0xFFFF, 0x10D17212},
        {"every bit but boot and system", 0xF9, 0xFFFF, 0x1111734B},
    };
    for (const Case& c : cases) {
        _PT_INFO pt{};
        pt.cFlags = c.cFlags;
        pt.wFlags2 = c.wFlags2;
        EXPECT_EQ(CheckPartitionForDeletion(pt), c.dwCode) << c.name;
    }
}

TEST(DiskManagerAttributes, ADeletionRequestPast32BitsIsRefused) {
    // The highest count whose size still fits 32 bits: (4294967295 - 6256) / 328 = 13094393
    // records, or 4294967160 bytes. One more record would pass the limit by 193 bytes.
    const UINT64 largest = (0xFFFFFFFFull - QM_DM_DELETE_HEAD_SIZE) / sizeof(_PT_INFO);
    DWORD dwSize = 0;
    EXPECT_TRUE(DeletionRequestSizeFor(1, dwSize));
    EXPECT_EQ(dwSize, 6584u);
    EXPECT_TRUE(DeletionRequestSizeFor(largest, dwSize));
    // The right side is computed in 64 bits, so a size cut to 32 bits would not match it.
    EXPECT_EQ(dwSize, QM_DM_DELETE_HEAD_SIZE + largest * sizeof(_PT_INFO));
    EXPECT_FALSE(DeletionRequestSizeFor(largest + 1, dwSize));
    // This count times 328 passes even 64 bits, and must be refused all the same.
    EXPECT_FALSE(DeletionRequestSizeFor(UINT64{1} << 60, dwSize));
}

TEST_F(DiskManager, TheIscsiPanelAnswersWhateverTheSelection) {
    auto m = Make<CManager>(false);  // no back end is needed
    ASSERT_EQ(m->SetManagerType(DISK_MANAGER_ISCSI), 0u);
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    _UI_PARTITION_INFO r{};
    r.cFileSystem = FS_NTFS;
    ASSERT_EQ(m->SelectPartition(&r), 0u);
    // The second selection of the same record makes two, a number the partition action would
    // refuse.
    ASSERT_EQ(m->SelectPartition(&r), 0u);
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    // Any test so far got 0 from the panel; with 5 the action fails with its own code, and the 5
    // itself appears only in the log.
    Panel()->SetPanelAnswer(5);
    Log()->Clear();
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0x04D17256u);
    EXPECT_TRUE(Logged(1, "LaunchiSCSIPanel start"));
    EXPECT_TRUE(Logged(1, "LaunchiSCSIPanel return 0x5"));
    // One call with nothing selected, one with two selections and one with the failing answer.
    EXPECT_EQ(Panel()->PanelCalls(), 3u);
    EXPECT_TRUE(Ctl()->Journal().empty());
}

TEST_F(DiskManager, AMissingPanelLibraryOrExportIsAFailedPanelCall) {
    testing_support::TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    // Points the loader at an empty folder. The panel used for counting was already obtained in
    // SetUp, so the override does not affect it.
    SetLibraryFolderOverride(folder.path());
    auto m = Make<CManager>();
    ASSERT_EQ(m->SetManagerType(DISK_MANAGER_ISCSI), 0u);
    // The same code as for a panel that answers with an error; the level 3 log line tells the two
    // apart.
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0x04D17256u);
    EXPECT_TRUE(Logged(3, "LaunchiSCSIPanel: DURuzAdovu.dll or its export"));
    // A library of that name without the export.
    std::filesystem::copy_file(testing_support::BinFolder() + "/RODezid.so",
                               folder.path() + "/DURuzAdovu.so");
    // Without this the line from the first Execute would satisfy the second log check.
    Log()->Clear();
    EXPECT_EQ(m->Execute(QM_VERSION_STAMP, 0, nullptr), 0x04D17256u);
    EXPECT_TRUE(Logged(3, "LaunchiSCSIPanel: DURuzAdovu.dll or its export"));
    // No call reached the panel, so the action did not fall back on the library outside the
    // override folder.
    EXPECT_EQ(Panel()->PanelCalls(), 0u);
}

// The back end's deletion slot refuses a request whose size and count
// disagree, or that names a partition it does not have, and changes nothing.
TEST_F(DiskManager, TheSimulatedDeletionRefusesWhatItCannotDelete) {
    // Zeroed, with room for exactly one record: 6256 + 328 = 6584 bytes.
    std::vector<BYTE> request(DiskManagerDeleteRequestSize(1), 0);
    // Writes the count at 6252 and, in the first record, the disk number at byte 0 and the
    // partition number at byte 6.
    auto put = [&](DWORD n, BYTE cDisk, BYTE cPart) {
        std::memcpy(request.data() + 6252, &n, 4);
        request[6256] = cDisk;
        request[6256 + 6] = cPart;
    };
    const DWORD cb = static_cast<DWORD>(request.size());
    // A count of 2 in a request sized for 1: the second record would lie past the end.
    put(2, 0, 0);
    EXPECT_EQ(pack_->DiskManagerRun2(QM_VERSION_STAMP, request.data(), cb, 0), 87u);
    put(1, 0, 4);  // the free region
    EXPECT_EQ(pack_->DiskManagerRun2(QM_VERSION_STAMP, request.data(), cb, 0), 87u);
    put(1, 7, 0);
    EXPECT_EQ(pack_->DiskManagerRun2(QM_VERSION_STAMP, request.data(), cb, 0), 87u);
    // 100 bytes do not even hold the head, so the count at 6252 is out of reach.
    EXPECT_EQ(pack_->DiskManagerRun2(QM_VERSION_STAMP, request.data(), 100, 0), 87u);
    // The disk request's slot, given one byte less than its 596.
    EXPECT_EQ(pack_->DiskManagerRun1(QM_VERSION_STAMP, request.data(), 595, 0), 87u);
    EXPECT_EQ(pack_->DiskManagerRun2(QM_VERSION_STAMP, nullptr, cb, 0), 87u);
    // A deletion that was accepted would have left disks here for the next rescan to show.
    EXPECT_FALSE(Ctl()->Machine().disksAfterRescan.has_value());
    // Refused calls are journaled too: five went to the deletion slot, and the disk request is not
    // among them.
    EXPECT_EQ(Ctl()->CountOf(48), 5u);
}

}  // namespace
