// The disk restore object through the loaded library: made by
// CreateObject(3), it opens the demo image (a version of the default
// machine's own disks) through its IUIImage part and is driven through its
// parts as the GUI casts them: the option and switch slots, the questions
// about the image's system disk, the restore description and the scripted
// restore from the image's first disk onto a live disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DiskRestoreRecords.h"
#include "IUIDiskRestore.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

const std::u16string kDemo = u"D:\\Backups\\Demo.kri";
constexpr DWORD kStamp = 6000000;

SimScript Fails(DWORD dwCode) {
    SimScript s;
    s.dwCode = dwCode;
    return s;
}

template <class T>
T At(const std::vector<BYTE>& b, size_t at) {
    T v{};
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// What the object's GUI callback was handed.
struct Posted {
    void* lpContext = nullptr;
    DWORD dwMsgId = 0;
    std::vector<BYTE> data;
    int nCalls = 0;
};
Posted g_posted;
DWORD RecordPost(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    g_posted.lpContext = lpContext;
    g_posted.dwMsgId = dwMsgId;
    const BYTE* p = static_cast<const BYTE*>(pData);
    g_posted.data.assign(p, p + dwSize);
    ++g_posted.nCalls;
    return 0x77;
}

class DiskRestoreRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
        g_posted = Posted{};
    }
    void TearDown() override {
        if (restore_) {
            restore_->WaitForAllThreadExit();
            restore_->Release();
        }
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        EXPECT_TRUE(Installed().canUnloadNow());
        sim_->Reset();
    }
    // The root started and the object made; the machine is set up before.
    void Start() {
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(IUIDiskRestore::kTypeId, &out), 0u);
        restore_ = static_cast<IUIDiskRestore*>(out);
        ASSERT_NE(restore_, nullptr);
    }
    // The image opened and its version selected through the IUIImage part.
    void Open(const std::u16string& path = kDemo) {
        IUIImage* image = restore_;
        ASSERT_EQ(image->SetImageLocation(path.c_str(), nullptr, nullptr, 0), 0u);
        const _QM_VERSION version = sim_->Machine().images.at(path).versions.at(0).version;
        ASSERT_EQ(image->SelectVersion(version, kStamp, 0, nullptr), 0u);
        sim_->ClearJournal();
    }
    void SetOperatingMode(DWORD dwMode) {
        std::vector<uint8_t>& ctx = sim_->Machine().commonContext;
        ASSERT_GE(ctx.size(), QM_CTX_OPERATING_MODE + 4);
        std::memcpy(ctx.data() + QM_CTX_OPERATING_MODE, &dwMode, 4);
    }
    // The demo image's system partition (C:) becomes its boot partition too,
    // so that slot 39 has a partition to answer 1 for; its number.
    BYTE MakeSystemAlsoBoot() {
        BYTE cPart = 0xFF;
        for (SimPartition& p : sim_->Machine().images.at(kDemo).versions.at(0).disks.at(0).disk.partitions) {
            p.info.wFlags2 &= static_cast<WORD>(~PT_FLAG2_ACTIVE);
            if (p.info.cFlags & PT_FLAG_SYSTEM) {
                p.info.cFlags |= PT_FLAG_BOOT;
                p.info.wFlags2 |= PT_FLAG2_ACTIVE;
                cPart = p.info.cPartNo;
            }
        }
        EXPECT_NE(cPart, 0xFF);
        return cPart;
    }
    // The partitions of the adjusted layout (IUIDiskAdjust slots 6 and 7);
    // after a free region (slot 8) the same slot is asked again.
    std::vector<_UI_PARTITION_INFO> Walk() {
        IUIDiskAdjust* adjust = restore_;
        std::vector<_UI_PARTITION_INFO> out;
        bool bFirst = true;
        for (int i = 0; i < 64; ++i) {
            _UI_PARTITION_INFO rec{};
            const DWORD code = QMErrorNumber(bFirst ? adjust->GetFirstAdjustPartition(&rec)
                                                    : adjust->GetNextAdjustPartition(&rec));
            if (code == QMERR_LAYOUT_FREE_FIRST) {
                EXPECT_EQ(adjust->GetFreeSpaceInfo(&rec), 0u);
                continue;
            }
            if (code != 0 && code != QMERR_UNALLOCATED) break;
            if (code == 0) out.push_back(rec);
            bFirst = false;
        }
        return out;
    }
    DWORD Type() {
        std::vector<BYTE> buf(4096, 0);
        DWORD size = static_cast<DWORD>(buf.size());
        if (QMErrorNumber(restore_->ExportRestoreDescription(buf.data(), &size))) return 99;
        return At<DWORD>(buf, offsetof(_RESTORE_DESCRIPTION, dwRestoreType));
    }

    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
    IUIDiskRestore* restore_ = nullptr;
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

TEST_F(DiskRestoreRoad, EachPartAnswersASlotOfItsOwnLevelInTheOrderTheGuiCastsThem) {
    Start();
    Open();
    EXPECT_EQ(restore_->GetType(), 3u);

    IUIDiskOperation* operation = restore_;
    IUIFileOperation* files = restore_;
    IUIImage* image = restore_;
    IUIDiskInfo* live = restore_;
    IUIImageDiskInfo* stored = restore_;
    IUIFileRestoreBase* fileRestore = restore_;
    IUIFindOperator* find = restore_;
    IUIVMConfig* vm = restore_;
    IUIDiskAdjust* adjust = restore_;
    IUIVMDiskAdjust* vmAdjust = restore_;
    IUIMultiDiskTask* tasks = restore_;
    // The parts follow the primary interface in the order the GUI relies on.
    const std::vector<const void*> parts = {restore_, operation, files,  image,    live,    stored,
                                            fileRestore, find, vm,     adjust, vmAdjust, tasks};
    for (size_t i = 1; i < parts.size(); ++i) EXPECT_LT(parts[i - 1], parts[i]) << i;

    WCHAR path[QM_IMAGE_PATH_CHARS] = {};
    DWORD dw = 0;
    VMDiskSetting setting{};
    _UI_PARTITION_INFO rec{};
    struct Case {
        const char* part;
        DWORD code;
        DWORD expected;  // error number
    } cases[] = {
        {"IUIDiskOperation 11 (no source yet)", operation->GetSourceDisk(&dw), 782},
        {"IUIFileOperation 2 (no blob)", files->GetSelectionBlob(nullptr, &dw), 822},
        {"IUIImage 2", image->GetImagePath(path), 0},
        {"IUIDiskInfo 2", live->GetDiskNum(&dw, kStamp, 0, nullptr), 0},
        {"IUIImageDiskInfo 1", stored->GetImageDiskCount(&dw), 0},
        {"IUIFileRestoreBase 1 (null)", fileRestore->GetRestoreFlag2(nullptr), 581},
        {"IUIFindOperator 0 (empty)", find->SetSearchWildcard(u""), 581},
        {"IUIVMConfig 15 (no disks)", vm->GetVMDiskInfo(0, &setting), 581},
        {"IUIDiskAdjust 6 (no layout)", adjust->GetFirstAdjustPartition(&rec), 805},
        {"IUIVMDiskAdjust 4 (no current disk)", vmAdjust->GetNextVMPartition(&rec), 55},
        {"IUIMultiDiskTask 4 (empty queue)", tasks->Pop(), 1},
        {"IUIMultiDiskTask 8", tasks->GetDestStyleOptions(&dw), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(QMErrorNumber(c.code), c.expected) << c.part;
    EXPECT_EQ(std::u16string(path), kDemo);
    EXPECT_EQ(stored->GetImageDiskCount(&dw), 0u);
    EXPECT_EQ(dw, 2u);
}

TEST_F(DiskRestoreRoad, PendingTextSlots) {
    Start();
    EXPECT_EQ(QMErrorNumber(restore_->SetPendingText(nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(restore_->TakePendingText(nullptr)), 0x245u);
    ASSERT_EQ(restore_->SetPendingText(u"Monday"), 0u);
    WCHAR text[16] = {};
    ASSERT_EQ(restore_->TakePendingText(text), 0u);
    EXPECT_EQ(std::u16string(text), u"Monday");
    ASSERT_EQ(restore_->TakePendingText(text), 0u);
    EXPECT_EQ(text[0], u'\0');
}

TEST_F(DiskRestoreRoad, ExecuteOfAFreshObjectSendsNothing) {
    Start();
    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(restore_->Execute(kStamp, 0, nullptr)), 0x355u);
    restore_->SetFlag23();
    EXPECT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_TRUE(sim_->Journal().empty());
}

TEST_F(DiskRestoreRoad, FixedRestoreFlagAndTargetPath) {
    Start();
    // Type 0 with no version selected: no layout to describe.
    restore_->SetFixedRestoreFlag(1);
    DWORD none = 0;
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(nullptr, &none)), 0x308u);
    restore_->Release();
    root_->Uninit();
    root_->Release();
    root_ = nullptr;
    restore_ = nullptr;
    Start();
    Open();
    ASSERT_EQ(Type(), 99u);  // type 4: no description
    restore_->SetFixedRestoreFlag(2);
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(nullptr, nullptr)), 0x245u);
    DWORD size = 0;
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(nullptr, &size)), 0x355u);
    restore_->SetFixedRestoreFlag(1);
    // Type 0 now: the description wants the adjusted layout.
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(nullptr, &size)), 0x31Du);

    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(restore_->SetRestoreTargetPath(nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(restore_->SetRestoreTargetPath(u"")), 0x245u);
    // A path the buffer cannot hold whole is refused, not cut.
    const std::u16string longPath = u"D:\\" + std::u16string(257, u'x');
    ASSERT_EQ(longPath.size(), 260u);
    EXPECT_EQ(QMErrorNumber(restore_->SetRestoreTargetPath(longPath.c_str())), 0x245u);
    EXPECT_EQ(sim_->CountOf(74), 0u);
    EXPECT_EQ(restore_->SetRestoreTargetPath(longPath.substr(0, 259).c_str()), 0u);
    ASSERT_EQ(restore_->SetRestoreTargetPath(u"D:\\Restore"), 0u);
    const std::vector<SimCall> calls = sim_->CallsOf(74);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].args, (std::vector<UINT64>{kStamp, 0}));
    std::vector<uint8_t> expected(520, 0);
    const std::u16string text = u"D:\\Restore";
    std::memcpy(expected.data(), text.data(), text.size() * 2);
    EXPECT_EQ(calls[1].bytes, expected);
    EXPECT_EQ(sim_->Machine().restore.targetPath, u"D:\\Restore");
}

TEST_F(DiskRestoreRoad, RestoreSwitchesGoToTheBackEndAndAreThenPosted) {
    Start();
    EXPECT_EQ(restore_->SetRestoreSwitch(1, 7, 0, 0xABCD), 0u);
    EXPECT_EQ(restore_->SetRestoreSwitch(0, 8, 0, 0xABCD), 0u);
    ASSERT_EQ(sim_->CallsOf(160).size(), 1u);
    EXPECT_EQ(sim_->CallsOf(160)[0].args, (std::vector<UINT64>{7, 0, 0}));
    EXPECT_EQ(sim_->CallsOf(161)[0].args, (std::vector<UINT64>{8, 0, 0}));
    EXPECT_TRUE(sim_->Machine().restore.switches.at(7));
    EXPECT_FALSE(sim_->Machine().restore.switches.at(8));
    EXPECT_EQ(g_posted.nCalls, 0);

    // With a message id: sent with the context before the slot returns,
    // then posted as {result, 0}; the slot answers what the post answered.
    restore_->SetCallBack(&RecordPost);
    sim_->Script(160, Fails(0x21));
    EXPECT_EQ(restore_->SetRestoreSwitch(1, 9, 9, 0x1234), 0x77u);
    EXPECT_EQ(sim_->CallsOf(160).back().args, (std::vector<UINT64>{9, 0, 0x1234}));
    ASSERT_EQ(g_posted.nCalls, 1);
    EXPECT_EQ(g_posted.lpContext, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(g_posted.dwMsgId, 9u);
    ASSERT_EQ(g_posted.data.size(), 8u);
    EXPECT_EQ(At<DWORD>(g_posted.data, 0), 0x21u);
    EXPECT_EQ(At<DWORD>(g_posted.data, 4), 0u);
}

TEST_F(DiskRestoreRoad, ImageSystemQueriesAskTheDeviceStateOutsideThePreBootEnvironments) {
    struct Case {
        DWORD dwMode;
        DWORD dwState;
        DWORD dwFailure;  // a scripted 195 code
        bool bVersion;
        DWORD disk0, disk1;  // slot 38's answers
        size_t n195;
    } cases[] = {
        {0, 0, 0, true, 1, 0, 3},   {0, 1, 0, true, 0, 0, 3},   {0, 0, 31, true, 0, 0, 3},
        {0, 2, 0, true, 1, 0, 3},   {1, 1, 0, true, 1, 0, 0},   {2, 1, 31, true, 1, 0, 0},
        {0, 0, 0, false, 0, 0, 3},  {1, 0, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.dwMode << " state " << c.dwState
                                        << " failure " << c.dwFailure << " version "
                                        << c.bVersion);
        sim_->Reset();
        SetOperatingMode(c.dwMode);
        sim_->Machine().dwDeviceState = c.dwState;
        const BYTE cSystemPart = MakeSystemAlsoBoot();
        Start();
        if (c.bVersion) Open();
        sim_->ClearJournal();
        if (c.dwFailure) sim_->SetFault(195, Fails(c.dwFailure));
        EXPECT_EQ(restore_->QueryImageDiskValue(0), c.disk0);
        EXPECT_EQ(restore_->QueryImageDiskValue(1), c.disk1);
        EXPECT_EQ(restore_->QueryImageDiskValue(7), 0u);
        EXPECT_EQ(sim_->CountOf(195), c.n195);
        if (c.n195) {
            EXPECT_EQ(sim_->CallsOf(195)[0].bytes,
                      (std::vector<uint8_t>{0x80, 0x8D, 0x5B, 0x00, 4, 0, 0, 0}));
        }
        // Slot 39 asks the same way: a partition that is not the system's is 0.
        EXPECT_EQ(restore_->QueryImageDiskValue2(0, cSystemPart), c.disk0);
        EXPECT_EQ(restore_->QueryImageDiskValue2(0, cSystemPart + 1), 0u);
        EXPECT_EQ(restore_->QueryImageDiskValue2(5, 0), 0u);
        sim_->ClearFault(195);
        restore_->Release();
        restore_ = nullptr;
        root_->Uninit();
        root_->Release();
        root_ = nullptr;
    }
}

}  // namespace

namespace {

// The default machine's disks with disk 1 dynamic, and a disk of 4096-byte
// sectors behind them.
constexpr char kOtherLiveDisks[] = R"(
disk 0 mbr sectors=500118192 bus=11 signature=0x5EED0001
part sectors=1124352 fs=ntfs used=71680 label="System Reserved" flags=boot,active
part sectors=204800000 fs=ntfs used=83886080 letter=C label="System" flags=system
part sectors=209715200 fs=ntfs used=41943040 letter=D label="Data"
free sectors=rest
disk 1 gpt sectors=1953525168 flags=dynamic
part sectors=1000000000 fs=ntfs used=314572800 letter=E label="Backup"
free sectors=rest
disk 2 gpt sectors=244190646 bps=4096
part sectors=100000 fs=ntfs used=1000 letter=F
free sectors=rest
)";


// The demo image's first disk (MBR: System Reserved, C:, D:) onto the
// default machine's disk 1 (GPT, 1 TB): the whole disk, then D: onto E:.
TEST_F(DiskRestoreRoad, ScriptedDiskAndPartitionRestoresEndInTheAdjustedLayout) {
    Start();
    Open();
    sim_->ClearJournal();
    ASSERT_EQ(restore_->SetupScriptedRestore(1, 0, 0, SCRIPTED_RESTORE_DISK, 0), 0u);
    DWORD dw = 0;
    EXPECT_EQ(restore_->GetSourceDisk(&dw), 0u);
    EXPECT_EQ(dw, 0u);
    EXPECT_EQ(restore_->GetDestDisk(&dw), 0u);
    EXPECT_EQ(dw, 1u);
    EXPECT_EQ(restore_->GetDestGeometryFlag(), 1u);
    const std::vector<_UI_PARTITION_INFO> walked = Walk();
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(sim_->CountOf(74) + sim_->CountOf(160) + sim_->CountOf(85), 0u);

    // The description of the adjusted layout, into a buffer the caller
    // pre-filled: only the named fields change.
    DWORD size = 0;
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(nullptr, &size)), 0x24Cu);
    ASSERT_EQ(size, 2580u);
    std::vector<BYTE> buf(size, 0xCC);
    size = 2579;
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(buf.data(), &size)), 0x24Cu);
    EXPECT_EQ(size, 2580u);
    EXPECT_EQ(buf[0], 0xCC);
    ASSERT_EQ(restore_->ExportRestoreDescription(buf.data(), &size), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf.data())), u"Demo.kri");
    const _QM_VERSION version = sim_->Machine().images.at(kDemo).versions.at(0).version;
    UINT64 date = 0;
    std::memcpy(&date, reinterpret_cast<const BYTE*>(&version) + 24, 8);
    EXPECT_EQ(At<UINT64>(buf, 160), date);
    EXPECT_EQ(At<DWORD>(buf, 688), 0u);
    EXPECT_EQ(At<DWORD>(buf, 692), 0u);
    EXPECT_EQ(At<DWORD>(buf, 696), 1u);
    EXPECT_EQ(At<DWORD>(buf, 1568), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(At<DWORD>(buf, 1572 + i * 336), 0u);
        EXPECT_EQ(At<WORD>(buf, 1576 + i * 336), walked[i].cDriveLetter) << i;
        EXPECT_EQ(buf[1578 + i * 336], 0xCC) << i;
    }
    for (size_t at : {size_t{18}, size_t{159}, size_t{168}, size_t{687}, size_t{700}, size_t{1567}})
        EXPECT_EQ(buf[at], 0xCC) << at;

    // D: (partition 2) onto E: (partition 2 of disk 1).
    ASSERT_EQ(restore_->SetupScriptedRestore(1, 2, 2, SCRIPTED_RESTORE_PARTITION, 0), 0u);
    ASSERT_EQ(restore_->GetSelectedCount(), 1u);
    _UI_PARTITION_INFO chosen{};
    ASSERT_EQ(restore_->GetDestPartition(&chosen), 0u);
    EXPECT_EQ(chosen.cDiskNo, 1u);
    EXPECT_EQ(chosen.cDriveLetter, 'E');
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(nullptr, &size)), 0x24Cu);
    EXPECT_EQ(size, 1908u);
    std::vector<BYTE> one(size, 0xCC);
    ASSERT_EQ(restore_->ExportRestoreDescription(one.data(), &size), 0u);
    EXPECT_EQ(At<DWORD>(one, 688), 1u);
    EXPECT_EQ(one[692 + 1], 2u);     // the source partition's number
    EXPECT_EQ(one[692 + 2], 'D');    // and letter
    EXPECT_EQ(one[1128 + 2], 'E');   // the destination's
    EXPECT_EQ(At<DWORD>(one, 1568), 1u);
    EXPECT_EQ(At<DWORD>(one, 1572), 0u);
    EXPECT_EQ(At<WORD>(one, 1576), 'D');
}

TEST_F(DiskRestoreRoad, ScriptedRestoresRefuseWhatTheyCannotSetUp) {
    // The default machine's disk 1 dynamic, and a disk of 4096-byte sectors.
    ASSERT_TRUE(sim_->LoadMachineText(kOtherLiveDisks, false, nullptr));
    Start();
    // No version yet: the image disk cannot be read.
    EXPECT_EQ(QMErrorNumber(restore_->SetupScriptedRestore(1, 0, 0, 0, 0)), 0x308u);
    Open();
    struct Case {
        const char* what;
        DWORD disk, destPart, sourcePart, mode;
        DWORD expected;  // error number
    } cases[] = {
        {"negative destination", 0x80000000u, 0, 0, 0, 0x009},
        {"unknown mode", 1, 0, 0, 3, 0x009},
        {"dynamic destination, disk mode", 1, 0, 0, 0, 0x330},
        {"source partition the image disk lacks", 1, 2, 9, 1, 0x009},
        {"destination partition the disk lacks", 0, 7, 2, 1, 0x009},
        {"system onto another sector size", 2, 0, 0, 2, 0x21E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QMErrorNumber(restore_->SetupScriptedRestore(c.disk, c.destPart, c.sourcePart,
                                                               c.mode, 0)),
                  c.expected)
            << c.what;
    }
    // The missing source partition came after the selection was cleared.
    ASSERT_EQ(restore_->SetupScriptedRestore(0, 1, 2, SCRIPTED_RESTORE_PARTITION, 0), 0u);
    ASSERT_EQ(restore_->GetSelectedCount(), 1u);
    EXPECT_EQ(QMErrorNumber(restore_->SetupScriptedRestore(0, 1, 9, 1, 0)), 0x009u);
    EXPECT_EQ(restore_->GetSelectedCount(), 0u);
    // A partition restore without a selection has nothing to describe.
    DWORD size = 0;
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(nullptr, &size)), 0x009u);
}

// An image's records mark the partitions of a dynamic disk with flags-2 bit
// 2, the bit the live list's records use as their MBR type mark: the demo
// image's MBR disk reads basic, so a system restore finds the system on it;
// the same disk imaged as dynamic reads dynamic and its partitions stay out.
TEST_F(DiskRestoreRoad, AnImageDiskIsDynamicOnlyWhenItWasImagedDynamic) {
    for (const bool bDynamic : {false, true}) {
        SCOPED_TRACE(bDynamic ? "dynamic" : "basic");
        sim_->Reset();
        SimDisk& imaged = sim_->Machine().images.at(kDemo).versions.at(0).disks.at(0).disk;
        ASSERT_TRUE(imaged.partitions.at(0).info.wFlags2 & PT_FLAG2_MBR_TYPE);
        if (bDynamic) imaged.info.wFlags |= DISK_FLAG_DYNAMIC;
        Start();
        Open();
        IUIImageDiskInfo* image = restore_;
        DWORD dwDisks = 0;
        ASSERT_EQ(image->GetImageDiskCount(&dwDisks), 0u);
        _UI_DISK_INFO disk{};
        ASSERT_EQ(image->GetImageDiskInfo(0, &disk), 0u);
        EXPECT_EQ(disk.cDynamic, bDynamic ? 1 : 0);
        _UI_PARTITION_INFO part{};
        ASSERT_EQ(image->GetImagePartitionInfo(0, 0, &part), 0u);
        EXPECT_EQ(part.cMbrType, bDynamic ? 1 : 0);

        // The system fit (step 8) finds the system on the basic disk only.
        const DWORD code = restore_->SetupScriptedRestore(1, 0, 0, SCRIPTED_RESTORE_SYSTEM, 1);
        EXPECT_EQ(QMErrorNumber(code) == QMERR_SYSTEM_SOURCE_NOT_ONE, bDynamic) << code;
        EXPECT_EQ(restore_->IsSystemMode(), bDynamic ? 0u : 1u);
        EXPECT_EQ(restore_->GetSelectedCount(), bDynamic ? 0u : 2u);
        restore_->Release();
        restore_ = nullptr;
        root_->Uninit();
        root_->Release();
        root_ = nullptr;
    }
}

// A GPT system image: the system mode selects the image's system, asks the
// layout adjustment whether it fits and answers what that run answered.
constexpr char kGptSystemDisk[] = R"(
disk 0 gpt sectors=125829120
part sectors=204800 fs=fat32 used=20000 label="EFI" type=2 extra=1,0 flags=active
part sectors=32768 label="MSR" type=4
part sectors=41943040 fs=ntfs used=3000000 letter=C label="Windows" flags=system
free sectors=rest
)";

TEST_F(DiskRestoreRoad, ScriptedSystemRestoreAnswersTheSystemFit) {
    const std::u16string path = u"D:\\Backups\\Gpt.kri";
    const std::vector<SimDisk> live = sim_->Machine().disks;
    ASSERT_TRUE(sim_->LoadMachineText(kGptSystemDisk, false, nullptr));
    SimImage image;
    SimImageVersion version;
    version.version.dwKey = 1;
    SimStoredDisk stored;
    stored.disk = sim_->Machine().disks.at(0);
    version.disks.push_back(stored);
    image.versions.push_back(version);
    sim_->Machine().images[path] = image;
    sim_->Machine().disks = live;
    Start();
    Open(path);
    // Disk 1 keeps its EFI partition in front: the system does not fit
    // before it (the region option of slot 22 is on without whole-system).
    EXPECT_EQ(QMErrorNumber(restore_->SetupScriptedRestore(1, 0, 0, SCRIPTED_RESTORE_SYSTEM, 0)),
              0x975u);
    EXPECT_EQ(restore_->IsSystemMode(), 1u);
    EXPECT_EQ(restore_->GetRestoreOption(), 0u);
    EXPECT_EQ(restore_->GetSelectedCount(), 2u);  // EFI and the system
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(nullptr, nullptr)), 0x245u);
    DWORD size = 0;
    EXPECT_EQ(QMErrorNumber(restore_->ExportRestoreDescription(nullptr, &size)), 0x355u);
}

// --- Execute of disk and partition restores: the request of slot 85, the
// queue of tasks and the batch they travel in.

// What a start slot (85: disk and system restores, 86: into virtual-disk
// files) was sent, one body per call, with (6000000, its size, 0).
std::vector<std::vector<BYTE>> Sent(ISimControl* sim, DWORD dwSlot = 85) {
    std::vector<std::vector<BYTE>> out;
    for (const SimCall& c : sim->CallsOf(dwSlot)) {
        EXPECT_EQ(c.args.size(), 3u);
        if (c.args.size() == 3) {
            EXPECT_EQ(c.args[0], 6000000u);
            EXPECT_EQ(c.args[1], c.bytes.size());
            EXPECT_EQ(c.args[2], 0u);
        }
        out.emplace_back(c.bytes.begin(), c.bytes.end());
    }
    return out;
}

_PT_INFO RecordAt(const std::vector<BYTE>& b, size_t at) {
    _PT_INFO pt{};
    if (b.size() >= at + sizeof pt) std::memcpy(&pt, b.data() + at, sizeof pt);
    return pt;
}

DWORD KindOf(const std::vector<BYTE>& body) { return (At<DWORD>(body, 6884) >> 3) & 3; }

// A partition task set up by slot 44 and placed on its destination (slot 9),
// as the GUI places it before it queues the task.
void SetUpPartitionTask(IUIDiskRestore* restore, DWORD dwDisk, DWORD dwDestPart,
                        DWORD dwSourcePart) {
    ASSERT_EQ(restore->SetupScriptedRestore(dwDisk, dwDestPart, dwSourcePart,
                                            SCRIPTED_RESTORE_PARTITION, 0),
              0u);
    _UI_PARTITION_INFO dest{};
    ASSERT_EQ(restore->GetDestPartition(&dest), 0u);
    UINT64 lo = 0, hi = 0;
    IUIDiskAdjust* adjust = restore;
    ASSERT_EQ(adjust->GetPartitionAdjustInfo(&dest, &lo, &hi), 0u);
}

TEST_F(DiskRestoreRoad, APartitionRestoreAloneSendsTheBareRequest) {
    Start();
    Open();
    SetUpPartitionTask(restore_, 1, 2, 2);
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    const std::vector<std::vector<BYTE>> sent = Sent(sim_);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<BYTE>& r = sent[0];
    ASSERT_EQ(r.size(), 9685u);
    EXPECT_NE(At<DWORD>(r, 0), 0xFA0000FAu);
    GUID guid{};
    IUIImage* image = restore_;
    image->GetImageGuid(&guid);
    EXPECT_EQ(std::memcmp(r.data(), &guid, 16), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.data() + 16)), u"Demo");
    EXPECT_EQ(r[176], 0u);
    EXPECT_EQ(At<DWORD>(r, 348), 8u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.data() + 5720)), kDemo);
    const _QM_VERSION version = sim_->Machine().images.at(kDemo).versions.at(0).version;
    EXPECT_EQ(std::memcmp(r.data() + 6848, &version, 32), 0);
    EXPECT_EQ(r[6880], 0u);  // location kind 0
    EXPECT_EQ(At<DWORD>(r, 8696), 1u);
    EXPECT_EQ(KindOf(r), 2u);
    const DWORD options = At<DWORD>(r, 6884);
    EXPECT_NE(options & (1u << 9), 0u);  // the alignment flag, 1 as set up
    EXPECT_EQ(options & ((1u << 7) | (1u << 10) | (1u << 11) | (1u << 22)), 0u);
    // Source D: of image disk 0, destination E: of disk 1 with its live record.
    const _PT_INFO source = RecordAt(r, 8700), dest = RecordAt(r, 9028), live = RecordAt(r, 9356);
    EXPECT_EQ(source.cDiskNo, 0u);
    EXPECT_EQ(source.cPartNo, 2u);
    EXPECT_EQ(source.cDriveLetter, 'D');
    EXPECT_EQ(live.cDiskNo, 1u);
    EXPECT_EQ(live.cPartNo, 2u);
    EXPECT_EQ(live.cDriveLetter, 'E');
    EXPECT_EQ(dest.cDriveLetter, 'E' - 'A');
    EXPECT_EQ(UINT64{dest.u64StartSector}, live.u64StartSector + live.u64HiddenSectors);
    // The image lies on D: (disk 0, MBR): its start sector and the disk's
    // signature stand where the location's account would.
    const SimDisk& disk0 = sim_->Machine().disks.at(0);
    EXPECT_EQ(At<UINT64>(r, 6328), UINT64{disk0.partitions.at(2).info.u64StartSector});
    EXPECT_EQ(At<DWORD>(r, 6264), 0x5EED0001u);
    EXPECT_EQ(At<WORD>(r, 6648), 0u);
    // The back end runs it as operation type 3; the queue is empty.
    IUIMultiDiskTask* tasks = restore_;
    DWORD count = 5;
    EXPECT_EQ(tasks->GetQueuedPartitions(nullptr, &count), 0x04717037u);
    EXPECT_EQ(sim_->Machine().restore.requests.size(), 1u);
    EXPECT_EQ(sim_->Machine().restore.requestCommands.at(0), 0u);
    EXPECT_EQ(sim_->Machine().operations.count(3), 1u);

    // The disk list is read again after the restore.
    sim_->ClearJournal();
    IUIDiskInfo* disks = restore_;
    DWORD n = 0;
    EXPECT_EQ(disks->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    EXPECT_GE(sim_->CountOf(34), 1u);

    // With the adjust mode the kind is 3; after the reset the type is 4.
    SetUpPartitionTask(restore_, 1, 2, 2);
    IUIDiskAdjust* adjust = restore_;
    adjust->SetAdjustMode(1);
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    ASSERT_EQ(Sent(sim_).size(), 1u);
    EXPECT_EQ(KindOf(Sent(sim_)[0]), 3u);
    EXPECT_EQ(QMErrorNumber(restore_->Execute(kStamp, 0, nullptr)), 0x355u);
}

TEST_F(DiskRestoreRoad, PushedPartitionTasksTravelInOneBatchTheRestoreOptionLast) {
    Start();
    Open();
    IUIMultiDiskTask* tasks = restore_;
    // The first task with the restore option (bit 7), then two without.
    SetUpPartitionTask(restore_, 1, 2, 2);
    restore_->SetRestoreOption(1);
    ASSERT_EQ(tasks->Push(), 0u);
    restore_->SetRestoreOption(0);
    SetUpPartitionTask(restore_, 1, 2, 1);
    ASSERT_EQ(tasks->Push(), 0u);
    DWORD count = 0;
    ASSERT_EQ(tasks->GetQueuedPartitions(nullptr, &count), 0u);
    EXPECT_EQ(count, 2u);
    // Too little room: nothing written, the count answered.
    _UI_PARTITION_INFO out[2];
    std::memset(out, 0xCC, sizeof out);
    count = 1;
    ASSERT_EQ(tasks->GetQueuedPartitions(out, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0].cDiskNo, 0xCCu);
    count = 2;
    ASSERT_EQ(tasks->GetQueuedPartitions(out, &count), 0u);
    EXPECT_EQ(out[0].cDiskNo, 1u);
    EXPECT_EQ(out[1].cDiskNo, 1u);
    EXPECT_EQ(tasks->GetQueuedPartitions(out, nullptr), 0x04417245u);

    SetUpPartitionTask(restore_, 1, 2, 2);
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    const std::vector<std::vector<BYTE>> sent = Sent(sim_);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<BYTE>& b = sent[0];
    ASSERT_EQ(b.size(), 8u + 3 * (184 + 9685));
    EXPECT_EQ(At<DWORD>(b, 0), 0xFA0000FAu);
    EXPECT_EQ(At<DWORD>(b, 4), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const size_t at = 8 + i * 9869;
        EXPECT_EQ(std::memcmp(b.data() + at, "CMBK", 4), 0) << i;
        EXPECT_EQ(At<DWORD>(b, at + 4), 0x00040058u) << i;
        EXPECT_EQ(At<DWORD>(b, at + 8), 184u) << i;
        EXPECT_EQ(At<DWORD>(b, at + 12), 9869u) << i;
        EXPECT_EQ(At<WORD>(b, at + 16), 1u) << i;
        EXPECT_EQ(At<DWORD>(b, at + 20), 0u) << i;
        EXPECT_EQ(At<DWORD>(b, at + 24), 6000000u) << i;
        EXPECT_EQ(At<DWORD>(b, at + 180), 184u) << i;
        EXPECT_EQ(At<DWORD>(b, at + 184 + 348), 8u) << i;
    }
    // The task with bit 7, queued first, comes last.
    const SimRestoreModel& kept = sim_->Machine().restore;
    ASSERT_EQ(kept.requests.size(), 3u);
    const BYTE sourceParts[3] = {1, 2, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((At<DWORD>(kept.requests[i], 6884) >> 7) & 1, i == 2 ? 1u : 0u) << i;
        EXPECT_EQ(RecordAt(kept.requests[i], 8700).cPartNo, sourceParts[i]) << i;
        EXPECT_EQ(kept.requestCommands[i], 0x00040058u) << i;
    }
    EXPECT_EQ(tasks->Pop(), 0x1B217001u);
}

TEST_F(DiskRestoreRoad, ADiskRestoreHasABlockPerLayoutPartition) {
    // Disk 1 offline: every destination record says so.
    sim_->Machine().disks.at(1).info.wFlags |= DISK_FLAG_OFFLINE;
    Start();
    Open();
    ASSERT_EQ(restore_->SetupScriptedRestore(1, 0, 0, SCRIPTED_RESTORE_DISK, 0), 0u);
    const std::vector<_UI_PARTITION_INFO> walked = Walk();
    ASSERT_EQ(walked.size(), 3u);
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    const std::vector<std::vector<BYTE>> sent = Sent(sim_);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<BYTE>& r = sent[0];
    ASSERT_EQ(r.size(), 12640u);  // room for the image's 3 partitions + 1
    EXPECT_EQ(At<DWORD>(r, 8696), 3u);
    EXPECT_EQ(KindOf(r), 1u);
    for (size_t i = 0; i < 3; ++i) {
        const _PT_INFO source = RecordAt(r, 8700 + i * 985);
        const _PT_INFO dest = RecordAt(r, 9028 + i * 985);
        const _PT_INFO live = RecordAt(r, 9356 + i * 985);
        EXPECT_EQ(source.cDiskNo, 0u) << i;
        EXPECT_EQ(source.cPartNo, dest.cPartNo) << i;
        const BYTE letter = walked[i].cDriveLetter;
        EXPECT_EQ(dest.cDriveLetter, letter == '*' ? 255 : letter - 'A') << i;
        EXPECT_NE(dest.wFlags2 & PT_FLAG2_OFFLINE, 0u) << i;
        EXPECT_EQ(UINT64{live.u64TotalSectors}, 0u) << i;
    }
    EXPECT_EQ(r[8700 + 3 * 985], 0u);                     // the spare block stays zero
}

TEST_F(DiskRestoreRoad, AnImageOnAGptPartitionIsNamedByItsDiskGuid) {
    // D: moves to disk 1 (GPT, its first partition); the account given
    // stays out of the request.
    for (SimPartition& p : sim_->Machine().disks.at(0).partitions)
        if (p.info.cDriveLetter == 'D') p.info.cDriveLetter = 'Q';
    SimPartition& e = sim_->Machine().disks.at(1).partitions.at(0);
    e.info.cDriveLetter = 'D';
    Start();
    IUIImage* image = restore_;
    ASSERT_EQ(image->SetImageLocation(u"d:\\Backups\\Demo.kri", u"user",
                                      u"a-long-secret-password", 0),
              0u);
    const _QM_VERSION version = sim_->Machine().images.at(kDemo).versions.at(0).version;
    ASSERT_EQ(image->SelectVersion(version, kStamp, 0, nullptr), 0u);
    SetUpPartitionTask(restore_, 1, 2, 2);
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    const std::vector<std::vector<BYTE>> sent = Sent(sim_);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<BYTE>& r = sent[0];
    EXPECT_EQ(At<UINT64>(r, 6328), UINT64{e.info.u64StartSector});
    EXPECT_EQ(At<WORD>(r, 6648), 0x5Au);
    EXPECT_EQ(At<WORD>(r, 6650), 0xA5u);
    EXPECT_EQ(std::memcmp(r.data() + 6264, &e.info.id.diskGuid, 16), 0);
    // Nothing of the account is left around the id.
    for (size_t at = 6264 + 16; at < 6328; ++at) ASSERT_EQ(r[at], 0u) << at;
    for (size_t at = 6336; at < 6848; ++at) {
        if (at < 6648 || at >= 6652) {
            ASSERT_EQ(r[at], 0u) << at;
        }
    }
}

TEST_F(DiskRestoreRoad, PopAndClearPutTheCachedDestinationBack) {
    Start();
    Open();
    IUIMultiDiskTask* tasks = restore_;
    IUIDiskInfo* disks = restore_;
    auto layoutOf = [&] {
        std::vector<std::pair<UINT64, UINT64>> out;
        DWORD n = 0;
        EXPECT_EQ(disks->GetPartitionNum(&n, 1, kStamp, 0, nullptr), 0u);
        for (DWORD i = 0; i < n; ++i) {
            _UI_PARTITION_INFO p{};
            disks->GetPartitionInfo(1, i, &p, kStamp, 0, nullptr);
            out.emplace_back(UINT64{p.u64StartSector}, UINT64{p.u64TotalBytes});
        }
        return out;
    };
    const auto before = layoutOf();
    SetUpPartitionTask(restore_, 1, 2, 2);
    ASSERT_EQ(tasks->Push(), 0u);
    const auto afterFirst = layoutOf();
    EXPECT_NE(afterFirst, before);
    DWORD disk = 0;
    EXPECT_NE(restore_->GetDestDisk(&disk), 0u);  // the task was reset
    SetUpPartitionTask(restore_, 1, 2, 1);
    ASSERT_EQ(tasks->Push(), 0u);
    EXPECT_NE(layoutOf(), afterFirst);

    ASSERT_EQ(tasks->Pop(), 0u);
    EXPECT_EQ(layoutOf(), afterFirst);
    ASSERT_EQ(restore_->GetDestDisk(&disk), 0u);  // the second task's selection is back
    EXPECT_EQ(disk, 1u);
    ASSERT_EQ(tasks->Push(), 0u);
    EXPECT_EQ(tasks->Clear(), 0u);
    EXPECT_EQ(layoutOf(), before);
    EXPECT_EQ(tasks->Pop(), 0x1B217001u);
    sim_->ClearJournal();
    EXPECT_EQ(sim_->CountOf(85), 0u);
}

TEST_F(DiskRestoreRoad, SystemPartitionQuestionsOfTheQueue) {
    Start();
    Open();
    IUIMultiDiskTask* tasks = restore_;
    DWORD out = 7;
    EXPECT_EQ(tasks->CheckSystemPartitionInvolved(&out), 0x0C317001u);
    EXPECT_EQ(out, 0u);
    // The whole disk 0 (system) as destination of a queued disk task.
    ASSERT_EQ(restore_->SetupScriptedRestore(0, 0, 0, SCRIPTED_RESTORE_DISK, 0), 0u);
    ASSERT_EQ(tasks->Push(), 0u);
    EXPECT_EQ(tasks->CheckSystemPartitionInvolved(&out), 0u);
    EXPECT_EQ(out, 1u);
    DWORD state = 0;
    EXPECT_EQ(tasks->GetDestGeometryState(&state), 0u);
    EXPECT_EQ(state, 4u);
    sim_->Machine().dwDeviceState = 2;
    EXPECT_EQ(tasks->CheckSystemPartitionInvolved(&out), 0x06B17001u);
    EXPECT_EQ(out, 0u);
    sim_->Machine().dwDeviceState = 0;
    EXPECT_EQ(tasks->Clear(), 0u);
}

// The live disk list read, as the GUI has read it before a system restore
// (the object's disk agent comes with it).
void ReadLiveDisks(IUIDiskRestore* restore) {
    IUIDiskInfo* live = restore;
    DWORD n = 0;
    EXPECT_EQ(live->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
}

// The allocated partitions an image disk holds (by its position).
std::vector<_UI_PARTITION_INFO> ImageParts(IUIDiskRestore* restore, DWORD dwPos) {
    IUIImageDiskInfo* stored = restore;
    DWORD n = 0;
    EXPECT_EQ(stored->GetImageDiskCount(&n), 0u);  // loads the layout
    EXPECT_EQ(stored->GetImagePartitionCount(&n, dwPos), 0u);
    std::vector<_UI_PARTITION_INFO> out;
    for (DWORD i = 0; i < n; ++i) {
        _UI_PARTITION_INFO p{};
        if (stored->GetImagePartitionInfo(dwPos, i, &p) == 0 && p.cAllocated) out.push_back(p);
    }
    return out;
}

TEST_F(DiskRestoreRoad, ASystemOnTwoDisksIsFittedAndSentAsOneSystemRequest) {
    Start();
    Open();
    ReadLiveDisks(restore_);
    const std::vector<_UI_PARTITION_INFO> disk0 = ImageParts(restore_, 0),
                                          disk1 = ImageParts(restore_, 1);
    ASSERT_FALSE(disk0.empty());
    ASSERT_FALSE(disk1.empty());
    IUIDiskOperation* operation = restore_;
    operation->InitSystemSource({disk0.front(), disk1.front()});
    operation->SetDestDisk(1);
    restore_->SetRestoreOption(1);
    sim_->ClearJournal();
    const DWORD code = restore_->Execute(kStamp, 0, nullptr);
    const std::vector<std::vector<BYTE>> sent = Sent(sim_);
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<BYTE>& r = sent[0];
    ASSERT_EQ(r.size(), 9685u + 985u);
    EXPECT_NE(At<DWORD>(r, 0), 0xFA0000FAu);  // no batch
    EXPECT_EQ(At<DWORD>(r, 8696), 2u);
    EXPECT_EQ(KindOf(r), 1u);
    const DWORD options = At<DWORD>(r, 6884);
    EXPECT_NE(options & (1u << 10), 0u);
    EXPECT_NE(options & (1u << 7), 0u);
    EXPECT_EQ((options >> 13) & 0xFF, 0u);
    EXPECT_EQ(r[16], 0u);  // no image name with the restore option
    EXPECT_EQ(RecordAt(r, 8700).cDiskNo, disk0.front().cDiskNo);
    EXPECT_EQ(RecordAt(r, 8700).cPartNo, disk0.front().cPartNo);
    EXPECT_EQ(RecordAt(r, 8700 + 985).cDiskNo, disk1.front().cDiskNo);
    EXPECT_EQ(RecordAt(r, 8700 + 985).cPartNo, disk1.front().cPartNo);
    for (size_t at = 7568; at < 8696; ++at) ASSERT_EQ(r[at], 0u) << at;
    // The current records: the destination's allocated partitions in order.
    const SimDisk& dest = sim_->Machine().disks.at(1);
    std::vector<_PT_INFO> allocated;
    for (const SimPartition& p : dest.partitions)
        if (p.info.cAllocated) allocated.push_back(p.info);
    for (size_t i = 0; i < 2; ++i) {
        const _PT_INFO live = RecordAt(r, 9356 + i * 985);
        if (i < allocated.size()) {
            EXPECT_EQ(live.cPartNo, allocated[i].cPartNo) << i;
            EXPECT_EQ(UINT64{live.u64StartSector}, UINT64{allocated[i].u64StartSector}) << i;
        } else {
            EXPECT_EQ(UINT64{live.u64TotalSectors}, 0u) << i;
        }
    }
    EXPECT_EQ(sim_->Machine().operations.count(3), 1u);
    EXPECT_EQ(operation->IsSystemMode(), 1u);  // still a system restore
}

TEST_F(DiskRestoreRoad, ASystemOnOneDiskBecomesADiskRestoreThatKeepsTheSystemMark) {
    Start();
    Open();
    ReadLiveDisks(restore_);
    IUIDiskOperation* operation = restore_;
    operation->SetSystemRecoveryFlag(1);  // the image's system source, both on disk 0
    ASSERT_EQ(operation->IsSystemMode(), 1u);
    operation->SetDestDisk(1);
    restore_->SetRestoreOption(1);
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    std::vector<std::vector<BYTE>> sent = Sent(sim_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(At<DWORD>(sent[0], 0), 0xFA0000FAu);  // one bare body through the queue
    EXPECT_EQ(KindOf(sent[0]), 1u);
    EXPECT_NE(At<DWORD>(sent[0], 6884) & (1u << 10), 0u);
    EXPECT_EQ(RecordAt(sent[0], 8700).cDiskNo, 0u);
    EXPECT_EQ(operation->IsSystemMode(), 0u);  // it stays a disk restore

    // A later disk restore from the same object carries the mark too.
    restore_->SetRestoreOption(0);
    ASSERT_EQ(restore_->SetupScriptedRestore(1, 0, 0, SCRIPTED_RESTORE_DISK, 0), 0u);
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    sent = Sent(sim_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(At<DWORD>(sent[0], 6884) & (1u << 10), 0u);
}

TEST_F(DiskRestoreRoad, ASystemOntoItsOwnPartitionsGoesInPlace) {
    Start();
    Open();
    ReadLiveDisks(restore_);
    IUIDiskOperation* operation = restore_;
    operation->SetSystemRecoveryFlag(1);
    operation->SetDestDisk(0);  // the image is of this machine's disks
    for (DWORD sectorBySector : {0u, 1u}) {
        operation->SetSelectionMode(sectorBySector);
        sim_->ClearJournal();
        ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u) << sectorBySector;
        const std::vector<std::vector<BYTE>> sent = Sent(sim_);
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<BYTE>& r = sent[0];
        const DWORD n = At<DWORD>(r, 8696);
        ASSERT_GE(n, 1u);
        ASSERT_EQ(r.size(), 9685u + 985u * n);  // a block per system partition, one spare
        for (size_t at = 8700 + 985 * n; at < r.size(); ++at) ASSERT_EQ(r[at], 0u) << at;
        EXPECT_EQ(KindOf(r), 3u);
        EXPECT_NE(At<DWORD>(r, 6884) & (1u << 10), 0u);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.data() + 16)), u"Demo");
        for (DWORD i = 0; i < n; ++i) {
            const _PT_INFO source = RecordAt(r, 8700 + i * 985);
            const _PT_INFO dest = RecordAt(r, 9028 + i * 985);
            const _PT_INFO live = RecordAt(r, 9356 + i * 985);
            EXPECT_EQ(dest.cPartNo, source.cPartNo) << i;
            EXPECT_EQ(live.cPartNo, source.cPartNo) << i;
            EXPECT_EQ(UINT64{dest.u64StartSector}, UINT64{source.u64StartSector}) << i;
            if (sectorBySector) {
                EXPECT_EQ(UINT64{dest.u64TotalSectors}, UINT64{source.u64TotalSectors}) << i;
            }
        }
    }
}

TEST_F(DiskRestoreRoad, ASystemRequestIsSizedForItsEntriesAndSendsNothingForADiskTheImageLacks) {
    Start();
    Open();
    ReadLiveDisks(restore_);
    std::vector<_UI_PARTITION_INFO> list = ImageParts(restore_, 0);
    ASSERT_GE(list.size(), 2u);
    list.resize(3, list.back());
    list[2].cDiskNo = 9;  // the image holds disks 0 and 1
    IUIDiskOperation* operation = restore_;
    IUIDiskAdjust* adjust = restore_;
    operation->InitSystemSource({list[0], list[1]});
    operation->SetDestDisk(1);
    ASSERT_EQ(adjust->ApplyAdjust({}), 0u);  // the system fitted onto disk 1
    operation->InitSystemSource(list);
    sim_->ClearJournal();
    // The image reader's answer for a disk it lacks is returned.
    EXPECT_EQ(QMErrorNumber(restore_->Execute(kStamp, 0, nullptr)), 0x31Du);
    EXPECT_EQ(sim_->CountOf(85), 0u);
    // Three entries the image holds: 9685 + 2 x 985 bytes, no extra records.
    list[2] = list[1];
    operation->InitSystemSource(list);
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    const std::vector<std::vector<BYTE>> sent = Sent(sim_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 11655u);
    EXPECT_EQ(At<DWORD>(sent[0], 8696), 3u);
    EXPECT_EQ((At<DWORD>(sent[0], 6884) >> 13) & 0xFF, 0u);
}

std::u16string TextAt(const std::vector<BYTE>& b, size_t at) {
    std::u16string out;
    for (size_t i = at; i + 1 < b.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (!c) break;
        out += c;
    }
    return out;
}

class VirtualDiskRestoreRoad : public DiskRestoreRoad {
protected:
    // Image disk 0 with its allocated partitions as the one virtual disk,
    // machine "Server" in D:\VM\, on 5 March 2024 at 14:07.
    void SetUpMachine(DWORD dwFormat = 0) {
        Start();
        Open();
        clock_.SetLocalTime(SYSTEMTIME{2024, 3, 2, 5, 14, 7, 0, 0});
        parts_ = ImageParts(restore_, 0);
        IUIImageDiskInfo* stored = restore_;
        ASSERT_EQ(stored->GetImageDiskInfo(0, &element_.diskInfo), 0u);
        ASSERT_FALSE(parts_.empty());
        element_.pPartitions = parts_.data();
        element_.dwPartitionCount = static_cast<DWORD>(parts_.size());
        IUIVMConfig* vm = restore_;
        ASSERT_EQ(vm->SelectVMDiskPartition(dwFormat, 13, &element_, 1, 0), 0u);
        ASSERT_EQ(vm->SetVMName(u"Server"), 0u);
        ASSERT_EQ(vm->SetVMTargetAccount(u"D:\\VM\\", nullptr), 0u);
        sim_->ClearJournal();
    }
    static constexpr size_t kRecords = 10348, kRecord = 1532, kSetting = 984;
    VMDiskArrayElement element_{};
    std::vector<_UI_PARTITION_INFO> parts_;
};

TEST_F(VirtualDiskRestoreRoad, OneRequestNamesTheDatedFolderAndADiskFilePerDisk) {
    SetUpMachine();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    std::vector<std::vector<BYTE>> sent = Sent(sim_, 86);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<BYTE> r = sent[0];
    const DWORD n = At<DWORD>(r, 10344);
    EXPECT_EQ(n, parts_.size());
    ASSERT_EQ(r.size(), 11880u + kRecord * n);
    EXPECT_EQ(At<DWORD>(r, 348), 8u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.data() + 5720)), kDemo);
    const DWORD options = At<DWORD>(r, 6884);
    EXPECT_EQ((options >> 3) & 3, 1u);
    EXPECT_EQ((options >> 7) & 1, 1u);
    EXPECT_EQ((options >> 9) & 1, 0u);
    EXPECT_EQ(TextAt(r, 8696 + 12), u"Server");
    EXPECT_EQ(TextAt(r, 8696 + 544), u"D:\\VM\\Server 2024-3-5 14-7");
    UINT64 u64End = 0;
    for (DWORD i = 0; i < n; ++i) {
        const size_t at = kRecords + i * kRecord;
        const _PT_INFO source = RecordAt(r, at), dest = RecordAt(r, at + 328);
        EXPECT_EQ(source.cPartNo, dest.cPartNo) << i;
        EXPECT_EQ(UINT64{RecordAt(r, at + 656).u64TotalSectors}, 0u) << i;
        EXPECT_EQ(TextAt(r, at + kSetting), u"D:\\VM\\Server 2024-3-5 14-7\\Server_disk0.vmdk");
        const DWORD flags = At<DWORD>(r, at + kSetting + 544);
        EXPECT_EQ((flags >> 2) & 1, (source.cFlags & PT_FLAG_SYSTEM) ? 1u : 0u) << i;
        EXPECT_EQ((flags >> 4) & 1, (source.cFlags & PT_FLAG_BOOT) ? 1u : 0u) << i;
        u64End = std::max<UINT64>(u64End, dest.u64StartSector + dest.u64TotalSectors);
    }
    for (size_t at = kRecords + n * kRecord; at < r.size(); ++at) ASSERT_EQ(r[at], 0u) << at;
    EXPECT_EQ(sim_->Machine().restore.dwVirtualDiskCalls, 1u);
    EXPECT_EQ(sim_->Machine().operations.count(3), 1u);

    // A second Execute composes the same folder, not one inside the last.
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    sent = Sent(sim_, 86);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(TextAt(sent[0], 8696 + 544), u"D:\\VM\\Server 2024-3-5 14-7");

    // A setting smaller than the layout is raised to its end; a GPT one gets
    // 2048 sectors more. With the VHD switch the files end in .vhd.
    IUIVMConfig* vm = restore_;
    VMDiskSetting setting{};
    ASSERT_EQ(vm->GetVMDiskInfo(0, &setting), 0u);
    ASSERT_GT(u64End, 100000u);
    for (DWORD gpt : {0u, VM_DISK_GPT}) {
        setting.nDiskSize = 100000ull * 512;
        setting.dwFlags = (setting.dwFlags & ~VM_DISK_GPT) | gpt;
        ASSERT_EQ(vm->SetVMDiskInfo(0, &setting), 0u);
        vm->SetVMKind(1);
        sim_->ClearJournal();
        ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
        sent = Sent(sim_, 86);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(At<UINT64>(sent[0], kRecords + kSetting + 524), u64End + (gpt ? 2048 : 0)) << gpt;
        EXPECT_EQ(TextAt(sent[0], kRecords + kSetting),
                  u"D:\\VM\\Server 2024-3-5 14-7\\Server_disk0.vhd");
    }
}

TEST_F(VirtualDiskRestoreRoad, AnOpenControllerKindIsTheFirstOfferedPlaceOfSlot12) {
    // The first record offers no place; the second does, of kind 7.
    std::vector<VMControllerRecord>& c = sim_->Machine().vm.controllers;
    c.assign(3, VMControllerRecord{});
    c[0].dwValue0 = 5;
    c[1].dwValue0 = 7;
    c[1].dwValue104 = 1;
    c[2].dwValue0 = 9;
    c[2].dwValue104 = 1;
    SetUpMachine();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    std::vector<std::vector<BYTE>> sent = Sent(sim_, 86);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(At<DWORD>(sent[0], kRecords + kSetting + 520), 7u);
    EXPECT_GE(sim_->CountOf(265), 1u);
    // No record offers a place: the kind stays 4.
    for (VMControllerRecord& r : c) r.dwValue104 = 0;
    sim_->ClearJournal();
    ASSERT_EQ(restore_->Execute(kStamp, 0, nullptr), 0u);
    sent = Sent(sim_, 86);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(At<DWORD>(sent[0], kRecords + kSetting + 520), 4u);
    // A failing slot 12 is returned, nothing sent.
    sim_->Script(264, Fails(0x1234));
    sim_->ClearJournal();
    EXPECT_EQ(restore_->Execute(kStamp, 0, nullptr), 0x1234u);
    EXPECT_EQ(sim_->CountOf(86), 0u);
}

TEST_F(VirtualDiskRestoreRoad, NamesThatWouldMoveOrCutTheFilesAndEmptySetUpsSendNothing) {
    SetUpMachine();
    IUIVMConfig* vm = restore_;
    const std::u16string longFolder = u"D:\\" + std::u16string(240, u'f');
    struct Case {
        const char* what;
        std::u16string name, folder;
        DWORD expected;
    } cases[] = {
        {"a name leading up", u"..", u"D:\\VM", 0x245},
        {"a name with dots inside", u"a..b", u"D:\\VM", 0x245},
        {"a folder the date no longer fits", u"Server", longFolder, 0x245},
        {"a plain name", u"Server", u"D:\\VM", 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(vm->SetVMName(c.name.c_str()), 0u) << c.what;
        ASSERT_EQ(vm->SetVMTargetAccount(c.folder.c_str(), nullptr), 0u) << c.what;
        sim_->ClearJournal();
        EXPECT_EQ(QMErrorNumber(restore_->Execute(kStamp, 0, nullptr)), c.expected) << c.what;
        EXPECT_EQ(sim_->CountOf(86), c.expected ? 0u : 1u) << c.what;
    }
    // Bad input of the virtual-machine level.
    VMDiskSetting setting{};
    VMDiskArrayElement broken = element_;
    broken.pPartitions = nullptr;
    EXPECT_EQ(QMErrorNumber(vm->SelectVMDiskPartition(0, 13, &broken, 1, 0)), 9u);
    EXPECT_EQ(vm->SetVMDiskInfo(1, &setting), 0x28717245u);
    EXPECT_EQ(vm->SetVMDiskSize(1, 1u << 30), 0x26717245u);
    // No virtual disks: 0x067 and nothing sent.
    ASSERT_EQ(vm->SelectVMDiskPartition(0, 13, &element_, 0, 0), 0u);
    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(restore_->Execute(kStamp, 0, nullptr)), 0x67u);
    EXPECT_EQ(sim_->CountOf(86), 0u);
}

TEST_F(VirtualDiskRestoreRoad, DiskSizesFollowWhatThePartitionsNeed) {
    SetUpMachine();
    IUIVMConfig* vm = restore_;
    // Partitions needing 3 GiB get a 5 GiB disk, 6 GiB an 11 GiB one.
    struct Case {
        UINT64 used;
        UINT64 expected;
    } cases[] = {{3ull << 30, 5ull << 30}, {6ull << 30, 11ull << 30}};
    for (const Case& c : cases) {
        std::vector<_UI_PARTITION_INFO> one = {parts_.front()};
        one[0].u64UsedBytes = 1ull << 30;
        one[0].u64TotalBytes = c.used;
        VMDiskArrayElement e = element_;
        e.pPartitions = one.data();
        e.dwPartitionCount = 1;
        ASSERT_EQ(vm->SelectVMDiskPartition(0, 13, &e, 1, 0), 0u);
        VMDiskSetting setting{};
        ASSERT_EQ(vm->GetVMDiskInfo(0, &setting), 0u);
        EXPECT_EQ(UINT64{setting.nDiskSize} * 512, c.expected);
    }
}

}  // namespace
