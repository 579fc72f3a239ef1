// The disk restore object through the loaded library: made by
// CreateObject(3), it opens the demo image (a version of the default
// machine's own disks) through its IUIImage part and is driven through its
// parts as the GUI casts them: the option and switch slots, the questions
// about the image's system disk, the restore description and the scripted
// restore from the image's first disk onto a live disk.
#include <gtest/gtest.h>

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
        {"IUIVMDiskAdjust 4", vmAdjust->GetNextVMPartition(&rec), 778},
        {"IUIMultiDiskTask 4", tasks->Pop(), 778},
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

}  // namespace
