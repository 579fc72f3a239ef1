// The deployment client's preparation of the disk restore and disk backup
// objects that the root object makes (ids 3 and 1, and 10 for the folders),
// from a task document, on the simulated back end and the converter
// stand-in: the image tries on the replaceable clock, the destination's
// checks and overwrite rule, the backup's options, folder and name.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExcludeList.h"
#include "JsonRelay/JsonRelayControl.h"
#include "ProgressInfo.h"
#include "bootmedia/DeployTask.h"
#include "bootmedia/TaskXML.h"
#include "disk/CodeLogLines.h"
#include "frame/Conductor.h"
#include "frame/JSONBuf.h"
#include "imaging/DiskBackupFixture.h"
#include "imaging/DiskRestore.h"

namespace {

using namespace imaging_test;

// The answer scripted onto slot 101 to say that a task name is in use. SetUniqueTaskName goes on
// to the next numbered name when it gets it, and returns it once the names run out.
constexpr DWORD kTaken = 642;
// SetUp stores a copy of the demo image under this path, so a restore from the share finds a real
// image there.
const std::u16string kImage = u"\\\\srv\\img\\sys.kri";
const std::u16string kShare = u"\\\\srv\\bk";
const std::u16string kDemo = u"D:\\Backups\\Demo.kri";
// Narrow text, because the log lines it is searched for in are narrow. It has to match the wide
// password literals in Task and in SetUp; with a different value here PasswordLogged would look
// for text that no test hands over.
const std::string kPassword = "S3cret!pw";

// The export is looked up once and kept in the static. The result is null if the lookup fails,
// which SetUp asserts on before any test uses the pointer.
IJsonRelayControl* Relay() {
    static auto fn =
        testing_support::StandInExport<PFN_JsonRelayControl>("JsonRelay", "JsonRelayControl");
    return fn ? fn() : nullptr;
}

// Builds a back end reply that differs from the default only in its result code. It serves both
// for one queued answer and for a standing fault.
SimScript Answer(DWORD dwCode) {
    SimScript s;
    s.dwCode = dwCode;
    return s;
}

// Each field is copied with its own capacity in characters, and the record starts zeroed, so
// unused room stays zero.
_UI_NET_PATH NetPath(const std::u16string& path, const std::u16string& user,
                     const std::u16string& password) {
    _UI_NET_PATH p{};
    WStrCopyField(p.szPath, QM_NET_PATH_FIELD_CHARS, path.c_str());
    WStrCopyField(p.szUserName, QM_NET_USER_CHARS, user.c_str());
    WStrCopyField(p.szPassword, QM_NET_PASSWORD_CHARS, password.c_str());
    return p;
}

// A task document is given back through Release and not by delete, so the unique_ptr needs this
// deleter.
struct TaskRelease {
    void operator()(CTaskXML* p) const {
        if (p) p->Release();
    }
};
using TaskPtr = std::unique_ptr<CTaskXML, TaskRelease>;

// A task document: the image file with an account, the disk and the flags.
TaskPtr Task(const std::u16string& path, int nDisk, DWORD dwOverwrite, DWORD dwChangeSid) {
    // EXPECT is used here because the function returns a value: the ASSERT macros leave with a
    // bare return and compile only in void functions.
    TaskPtr task(new CTaskXML);
    EXPECT_EQ(task->LoadXml(0xFFFFFFFF, 1, nullptr), 0u);
    // The account must equal the one SetUp gives both shares, or each try would be refused for the
    // wrong reason.
    const _UI_NET_PATH image = NetPath(path, u"deploy", u"S3cret!pw");
    EXPECT_TRUE(task->SetImageFile(&image));
    EXPECT_TRUE(task->SetDestinationDiskNo(nDisk));
    EXPECT_TRUE(task->SetOverwrittenFlag(dwOverwrite));
    EXPECT_TRUE(task->SetChangeSID(dwChangeSid));
    return task;
}

// A document whose image record fills its path field to the end.
class UnterminatedTask : public CTaskXML {
public:
    // Answers TRUE although no terminator is left in the path, so the refusal has to come from the
    // caller's own check of the field.
    BOOL GetImageFile(_UI_NET_PATH* pOut) override {
        std::fill(std::begin(pOut->szPath), std::end(pOut->szPath), u'p');
        return TRUE;
    }
};

// A restore object whose image holds no disk.
class NoDiskRestore : public CUIDiskRestore {
public:
    // Reports success with a count of zero. The failure the test expects must therefore come from
    // looking at the count, not from the return code.
    DWORD GetImageDiskCount(DWORD* pCount) override {
        *pCount = 0;
        return 0;
    }
};

// Searches each kept line for the password as a substring, so it is found inside a longer message
// too. SetUp clears the log, which limits the answer to the running test.
bool PasswordLogged() {
    for (const auto& l : Log()->Lines())
        if (l.text.find(kPassword) != std::string::npos) return true;
    return false;
}

class DeployPrepare : public DiskBackupTest {
protected:
    // The order matters: the base class sets up the simulated machine, then the image and the
    // shares are added, then the disk list is reloaded, and the root object is made last, on a
    // machine that is complete.
    void SetUp() override {
        DiskBackupTest::SetUp();
        ASSERT_NE(Relay(), nullptr);
        Relay()->Reset();
        ASSERT_NE(Log(), nullptr);
        Log()->Clear();
        // The share's image: the demo image of the machine's disks, whose
        // partitions the back end may resize.
        SimImage image = Ctl()->Machine().images.at(kDemo);
        // The change is made on a copy, before it is stored under the share's path, so the demo
        // image itself keeps its flags.
        for (SimPartition& part : image.versions.at(0).disks.at(0).disk.partitions)
            part.info.wFlags2 |= PT_FLAG2_STATE9;
        Ctl()->Machine().images[kImage] = image;
        // The shares take the task's account only.
        for (const char16_t* share : {u"\\\\srv\\img", u"\\\\srv\\bk"})
            Ctl()->Machine().netFolders[share] =
                SimNetFolder{SimNetAccount{u"deploy", u"S3cret!pw"}, 86};
        ASSERT_EQ(list_->ReloadDisks(0), 0u);
        root_ = new CConductor;
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    }
    // The restore and backup objects came from the root object, so they are let go before it. The
    // root goes before the base class takes down the machine. The null check covers a SetUp that
    // stopped before making it.
    void TearDown() override {
        restore_.reset();
        backup_.reset();
        if (root_) root_->Release();
        Relay()->Reset();
        DiskBackupTest::TearDown();
    }

    // Makes a new restore object through the root and hands it to task_. The returned pointer is
    // borrowed: restore_ owns the object, and the next call or a reset ends it.
    CUIDiskRestore* Restore() {
        void* out = nullptr;
        EXPECT_EQ(root_->CreateObject(IUIDiskRestore::kTypeId, &out), 0u);
        // The void pointer holds an IUIDiskRestore, so it is cast back to that type first and only
        // then down to the class. A direct cast from void would skip any pointer adjustment
        // between the two.
        restore_.reset(static_cast<CUIDiskRestore*>(static_cast<IUIDiskRestore*>(out)));
        task_.SetRestoreObject(restore_.get());
        return restore_.get();
    }
    // Unlike Restore, this leaves task_ alone: the backup object is passed as an argument on each
    // call. backup_ keeps ownership.
    CUIDiskBackup* Backup() {
        void* out = nullptr;
        EXPECT_EQ(root_->CreateObject(IUIDiskBackup::kTypeId, &out), 0u);
        backup_.reset(static_cast<CUIDiskBackup*>(static_cast<IUIDiskBackup*>(out)));
        return backup_.get();
    }
    // The backup of disk 0's partitions onto the share.
    DWORD RunBackup(bool bSystem = false, std::vector<_UI_PARTITION_INFO> parts = {}) {
        TaskPtr task = Task(kShare, 0, 0, 0);
        task_.SetTaskDocument(task.get());
        CUIDiskBackup* b = backup_ ? backup_.get() : Backup();
        // A partition backup with no list given takes the first three partitions of disk 0. A
        // system backup goes in with an empty list.
        if (!bSystem && parts.empty())
            for (DWORD i = 0; i < 3; ++i) {
                _UI_PARTITION_INFO p{};
                EXPECT_EQ(b->GetPartitionInfo(0, i, &p, QM_VERSION_STAMP, 0, nullptr), 0u);
                parts.push_back(p);
            }
        const DWORD code = task_.CreateDeployDiskBackupObject(b, true, bSystem, parts, root_);
        // The document is released when this function returns, so task_ must let go of its plain
        // pointer first.
        task_.SetTaskDocument(nullptr);
        return code;
    }
    // Pulls one text field out of each recorded call of a slot, in call order. The position is in
    // bytes and the length in characters: a field of 272 characters takes 544 bytes.
    static std::vector<std::u16string> PathsOf(DWORD dwSlot, size_t at, size_t cch) {
        std::vector<std::u16string> paths;
        for (const SimCall& c : Ctl()->CallsOf(dwSlot)) paths.push_back(Text(c.bytes, at, cch));
        return paths;
    }
    static std::u16string TaskName(CUIDiskBackup* b) {
        WCHAR name[QM_TASK_NAME_CHARS] = {};
        DWORD mode = 0;
        EXPECT_EQ(b->GetTaskName(name, &mode), 0u);
        return name;
    }

    // A plain pointer that TearDown releases by hand, after the two objects made from it.
    CConductor* root_ = nullptr;
    FeaturePtr<CUIDiskRestore> restore_;
    FeaturePtr<CUIDiskBackup> backup_;
    CDeployTask task_;
};

TEST_F(DeployPrepare, TheImageGoesOntoDiskOneWithTheTasksOptions) {
    CUIDiskRestore* r = Restore();
    TaskPtr task = Task(kImage, 1, 1, 1);
    // Disk 1, overwriting allowed and the SID option on. The checks below follow each of these
    // values into the restore object.
    ASSERT_EQ(task_.CreateDeployObject(task.get()), 0u);
    DWORD dest = 0;
    ASSERT_EQ(r->GetDestDisk(&dest), 0u);
    EXPECT_EQ(dest, 1u);
    EXPECT_EQ(r->DeployMode(), 1u);
    EXPECT_EQ(r->GetDestGeometryFlag(), 1u);
    EXPECT_EQ(r->RestoreOption2(), 1u);  // ChangeSID
    EXPECT_EQ(r->GetAdjustFlag(), 1);    // an MBR image onto the GPT disk was looked at
    EXPECT_FALSE(task_.FinalLayout().empty());
    // The first try succeeded, and the wait comes only after a failed try, so the clock has not
    // been used.
    EXPECT_EQ(clock_.SleepCount(), 0u);
    EXPECT_TRUE(Logged(3,
                       "[Conductor] CreateDeployObject qmImageStorage.szPath2 : "
                       "\\\\srv\\img\\sys.kri, userName: deploy, retry: 0, nRslt: 0x0"));
    EXPECT_TRUE(Logged(3, "[Conductor] CreateDeployObject diskNo : 1"));
    // The line above carries the path and the user name, so this makes sure that the password does
    // not travel with them.
    EXPECT_FALSE(PasswordLogged());
    _QM_PROGRESS_INFO progress{};
    EXPECT_EQ(CDeployTask::CopyRestoreProgress(r, &progress), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_NOT_STARTED);
    // A null object gives error 9 instead of being read.
    EXPECT_EQ(QMErrorNumber(CDeployTask::CopyRestoreProgress(nullptr, &progress)), 9u);
}

TEST_F(DeployPrepare, TheShareIsTriedFiveTimesFiveSecondsApart) {
    constexpr DWORD kRefused = 86;
    // Each try asks the share twice: with the task's account, then with
    // the one the back end keeps for it.
    for (int i = 0; i < 8; ++i) Ctl()->Script(26, Answer(kRefused));
    CUIDiskRestore* r = Restore();
    TaskPtr task = Task(kImage, 1, 1, 0);
    EXPECT_EQ(task_.CreateDeployObject(task.get()), 0u);
    EXPECT_EQ(clock_.SleepCount(), 4u);
    EXPECT_EQ(clock_.TotalSlept(), 20000u);
    // The retry number in the log counts from zero, so the fifth try shows as 4.
    EXPECT_TRUE(Logged(3, "userName: deploy, retry: 4, nRslt: 0x0"));

    // Refused every time: the fifth answer, after the fifth sleep.
    Ctl()->SetFault(26, Answer(kRefused));
    // One direct try gives the full code to compare with, so the test shows that the last answer
    // is handed on unchanged and not replaced by a general error.
    const DWORD dwOnce = static_cast<IUIImageOperation*>(static_cast<IUIImage*>(r))
                             ->SetImageLocation(kImage.c_str(), u"deploy", u"S3cret!pw", 0);
    ASSERT_NE(dwOnce, 0u);
    CDeployTask again;
    again.SetRestoreObject(r);
    EXPECT_EQ(again.CreateDeployObject(task.get()), dwOnce);
    // Five failed tries sleep five times, the last one included. With the four from before that is
    // nine sleeps, and 9 x 5000 = 45000 ms.
    EXPECT_EQ(clock_.SleepCount(), 4u + 5u);
    EXPECT_EQ(clock_.TotalSlept(), 45000u);
    EXPECT_FALSE(PasswordLogged());
}

TEST_F(DeployPrepare, DestinationsAndImagesThatCannotTakeTheRestore) {
    struct Row {
        const char* what;
        std::function<void()> prepare;
        int nDisk;
        DWORD dwOverwrite;
        DWORD dwError;
    };
    // The dynamic disk comes with the overwrite flag set, so the data rule cannot be what refuses
    // it. The second row leaves the machine as it is and only drops the flag, so the data on disk
    // 1 decides.
    const Row rows[] = {
        {"dynamic", [] { Ctl()->Machine().disks.at(1).info.wFlags |= DISK_FLAG_DYNAMIC; }, 1, 1,
         0x330},
        {"holds data", [] {}, 1, 0, 0xC05},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row may change the machine, so a copy is kept and put back. The list is reloaded
        // after both changes, because the restore object has to see the disks as they are for this
        // row.
        const SimMachine saved = Ctl()->Machine();
        row.prepare();
        ASSERT_EQ(list_->ReloadDisks(0), 0u);
        Restore();
        TaskPtr task = Task(kImage, row.nDisk, row.dwOverwrite, 0);
        EXPECT_EQ(QMErrorNumber(task_.CreateDeployObject(task.get())), row.dwError);
        restore_.reset();
        Ctl()->Machine() = saved;
        ASSERT_EQ(list_->ReloadDisks(0), 0u);
    }
    // An image whose layout holds no disk.
    FeaturePtr<CUIDiskRestore> empty(new NoDiskRestore);
    // This object is not made by the root, so it is initialised by hand with the root's command
    // pack and context.
    ASSERT_EQ(empty->Init(root_->CommandPack(), root_->CommonContext()), 0u);
    task_.SetRestoreObject(empty.get());
    TaskPtr task = Task(kImage, 1, 1, 0);
    EXPECT_EQ(QMErrorNumber(task_.CreateDeployObject(task.get())), 0x080u);
    // The object is local to this test while task_ belongs to the fixture, so the pointer is taken
    // out before the object goes.
    task_.SetRestoreObject(nullptr);
    CDeployTask none;
    EXPECT_EQ(QMErrorNumber(none.CreateDeployObject(task.get())), 9u);  // no restore object
    EXPECT_EQ(QMErrorNumber(task_.CreateDeployObject(nullptr)), 9u);
}

TEST_F(DeployPrepare, ATooSmallDestinationIsTriedOnceMoreWithTheImageUnpinned) {
    // Disk 1 smaller than what the image's partitions hold.
    Ctl()->Machine().disks.at(1).info.u64TotalSectors = 4096000;
    // One partition is kept and shrunk with the disk. It ends up 34 sectors smaller than the disk,
    // 4095966 of 4096000, so the layout still fits.
    Ctl()->Machine().disks.at(1).partitions.resize(1);
    Ctl()->Machine().disks.at(1).partitions[0].info.u64TotalSectors = 4096000 - 34;
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    CUIDiskRestore* r = Restore();
    // Overwriting is allowed, so the data on the disk does not stop the restore and the size is
    // what makes it fail.
    TaskPtr task = Task(kImage, 1, 1, 0);
    EXPECT_EQ(QMErrorNumber(task_.CreateDeployObject(task.get())), 0x314u);
    EXPECT_TRUE(Logged(3, "[Conductor] CreateDeployObject disk<1, "));
    // The selection mode reads zero after the failed second try, which shows the state the restore
    // object is left in.
    EXPECT_EQ(r->GetSelectionMode(), 0u);
}

// Just one combination asks for the check: an image disk that is neither dynamic nor GPT, going
// onto a GPT disk. Each other row changes one of the three values and expects no check.
TEST_F(DeployPrepare, AnMbrImageDiskIsCheckedOnlyOntoAGptDisk) {
    struct Row {
        BYTE cImageDynamic, cImageGpt, cDestGpt;
        bool bCheck;
    };
    const Row rows[] = {{0, 0, 1, true}, {0, 0, 0, false}, {1, 0, 1, false}, {0, 1, 1, false}};
    for (const Row& row : rows) {
        // The decision reads plain records and no machine, so zeroed ones with these fields set
        // are enough.
        _UI_DISK_INFO image{}, dest{};
        image.cDynamic = row.cImageDynamic;
        image.cGpt = row.cImageGpt;
        dest.cGpt = row.cDestGpt;
        EXPECT_EQ(CDeployTask::NeedsDestDiskCheck(image, dest), row.bCheck);
    }
}

TEST_F(DeployPrepare, TheOverwriteRule) {
    struct Row {
        const char* disk;
        DWORD dwOverwrite;
        DWORD dwError;
    };
    // Without the flag, a GPT disk with only the fat32 type 2 and the type 4 partitions passes,
    // and so does an MBR disk that is all free space. A lettered ntfs partition gives 0xC05 on
    // either kind of disk. The third row has such a partition too and passes because the flag is
    // set.
    const Row rows[] = {
        {"disk 0 gpt sectors=1953525168\npart sectors=532480 fs=fat32 type=2\n"
         "part sectors=32768 type=4\nfree sectors=rest\n",
         0, 0},
        {"disk 0 gpt sectors=1953525168\npart sectors=532480 fs=fat32 type=2\n"
         "part sectors=100000 fs=ntfs letter=E\nfree sectors=rest\n",
         0, 0xC05},
        {"disk 0 gpt sectors=1953525168\npart sectors=100000 fs=ntfs letter=E\n", 1, 0},
        {"disk 0 mbr sectors=500118192\nfree sectors=rest\n", 0, 0},
        {"disk 0 mbr sectors=500118192\npart sectors=400000000 fs=ntfs letter=E\n", 0, 0xC05},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.disk);
        LoadMachine(row.disk);
        ASSERT_EQ(list_->ReloadDisks(0), 0u);
        // Made anew for each row, after the reload, so that it reads the machine just loaded. The
        // disk agent is created by hand because the rule is called here without
        // CreateDeployObject.
        auto r = Make<CUIDiskRestore>();
        ASSERT_EQ(r->CreateDiskAgent(), 0u);
        _UI_DISK_INFO dest{};
        ASSERT_EQ(r->GetDiskInfo(0, &dest, QM_VERSION_STAMP, 0, nullptr), 0u);
        EXPECT_EQ(QMErrorNumber(task_.HandleIfOverwritten(r.get(), dest, row.dwOverwrite)),
                  row.dwError);
    }
    // The flag set reads nothing: a disk that is not there passes.
    auto r = Make<CUIDiskRestore>();
    _UI_DISK_INFO missing{};
    // No loaded machine has a disk 9. With the flag the call succeeds without looking; without it
    // the disk has to be read, and that fails.
    missing.cDiskNo = 9;
    EXPECT_EQ(task_.HandleIfOverwritten(r.get(), missing, 1), 0u);
    EXPECT_NE(task_.HandleIfOverwritten(r.get(), missing, 0), 0u);
    EXPECT_TRUE(Logged(3, "[CDeployTask] HandleIfOverwritten enter, targetDisk: 9 overwritten:1"));
}

TEST_F(DeployPrepare, ABackupGetsTheScheduleOptionsFolderNameAndPartitions) {
    ASSERT_EQ(RunBackup(), 0u);
    CUIDiskBackup* b = backup_.get();
    // The schedule.
    IJSONBuf* pJson = CreateJSONBuf(0);
    ASSERT_NE(pJson, nullptr);
    DWORD size = 0;
    // The first call only asks for the size and its result is not checked. The buffer is then made
    // that large, and the second call must succeed.
    b->GetScheduleJson(pJson, &size);
    pJson->Resize(static_cast<int>(size));
    ASSERT_EQ(b->GetScheduleJson(pJson, &size), 0u);
    EXPECT_EQ(std::u16string(static_cast<const WCHAR*>(pJson->GetData())),
              u"{\"backuptype\":1,\"executorname\":\"\",\"executorpassword\":\"\",\"scheme\":"
              u"[{\"scheduletype\":6}]}");
    pJson->Release();
    // The options, the comment and the partitions.
    _UI_BACKUP_OPTION option{};
    ASSERT_EQ(b->GetBackupOption(&option), 0u);
    EXPECT_TRUE(option.cFlags & QM_OPTION_SECTOR_BY_SECTOR);
    EXPECT_TRUE(option.cFlags & QM_OPTION_EXCLUDE_LIST);
    // The buffer starts with a letter, so a zero in its place proves that an empty comment was
    // really written.
    WCHAR comment[4] = {u'x'};
    ASSERT_EQ(b->GetComment(comment, 4), 0u);
    EXPECT_EQ(comment[0], 0);
    // RunBackup collected three partitions of disk 0, and all of them must arrive as selected.
    EXPECT_EQ(b->GetSelectedCount(), 3u);
    // The share connected with the task's account, this computer's folder
    // made and announced, the task named.
    ASSERT_EQ(Ctl()->CallsOf(25).size(), 1u);
    EXPECT_EQ(Text(Ctl()->CallsOf(25)[0].bytes, 4, 272), kShare);
    // The user name follows the path in the record. The path starts at byte 4 and takes 272
    // characters of two bytes, so the name is at 4 + 544 = 548.
    EXPECT_EQ(Text(Ctl()->CallsOf(25)[0].bytes, 4 + 544, 32), u"deploy");
    EXPECT_EQ(PathsOf(28, 0, 272), std::vector<std::u16string>{u"\\\\srv\\bk\\WS01\\"});
    ASSERT_EQ(Ctl()->CallsOf(188).size(), 1u);
    EXPECT_EQ(Text(Ctl()->CallsOf(188)[0].bytes, 0, 260), u"\\\\srv\\bk\\WS01\\");
    EXPECT_EQ(TaskName(b), u"KR");
    WCHAR path[MAX_PATH] = {};
    ASSERT_EQ(b->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), u"\\\\srv\\bk\\KR.kri");
    EXPECT_EQ(b->GetLocationFlag(), DEPLOY_BACKUP_LOCATION_KIND);
    EXPECT_TRUE(Logged(3,
                       "[Conductor] CreateDeployDiskBackupObject qmImageStorage.szPath2 : "
                       "\\\\srv\\bk, userName: deploy, retry: 0, nRslt: 0x0"));
    EXPECT_FALSE(PasswordLogged());
    _QM_PROGRESS_INFO progress{};
    EXPECT_EQ(CDeployTask::CopyBackupProgress(b, &progress), 0u);
}

TEST_F(DeployPrepare, TheFolderAndNameAreTheFirstFreeOnes) {
    struct Row {
        const char* what;
        std::vector<std::u16string> made;  // folders there before
        int nTakenNames;                   // slot 101 answers 642 this often
        std::u16string lastFolder, name;
    };
    const std::u16string folder = u"\\\\srv\\bk\\WS01\\";
    // A new computer folder is used directly, and the task is still named KR. If that folder
    // exists, a subfolder with the task's name is made in it. Folder and name move on together: an
    // existing KR folder or a taken name KR leads to KR(2) for both.
    const Row rows[] = {
        {"the computer's folder is new", {}, 0, folder, u"KR"},
        {"the computer's folder is there", {folder}, 0, folder + u"KR", u"KR"},
        {"KR is there too", {folder, folder + u"KR"}, 0, folder + u"KR(2)", u"KR(2)"},
        {"the name KR is taken", {folder}, 1, folder + u"KR(2)", u"KR(2)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The folders are set anew for each row, since the run before it has added its own.
        Ctl()->Machine().folders.madeFolders = row.made;
        for (int i = 0; i < row.nTakenNames; ++i) Ctl()->Script(101, Answer(kTaken));
        ASSERT_EQ(RunBackup(), 0u);
        const std::vector<std::u16string> paths = PathsOf(28, 0, 272);
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.back(), row.lastFolder);
        EXPECT_EQ(PathsOf(188, 0, 260).back(), row.lastFolder);
        EXPECT_EQ(TaskName(backup_.get()), row.name);
        backup_.reset();
        // Without a cleared journal the paths of an earlier row would still be listed, and the
        // check that something was made could pass on them.
        Ctl()->ClearJournal();
    }
}

TEST_F(DeployPrepare, ATakenNameTriesTheNumberedOnes) {
    CUIDiskBackup* b = Backup();
    // Three refusals cover name, name(2) and name(3), so the fourth try wins with name(4). The
    // numbering starts at 2, because the bare name counts as the first.
    for (int i = 0; i < 3; ++i) Ctl()->Script(101, Answer(kTaken));
    EXPECT_EQ(CDeployTask::SetUniqueTaskName(b, u"name"), 0u);
    EXPECT_EQ(TaskName(b), u"name(4)");
    EXPECT_EQ(PathsOf(101, 0, 80),
              (std::vector<std::u16string>{u"name", u"name(2)", u"name(3)", u"name(4)"}));
    Ctl()->SetFault(101, Answer(kTaken));
    EXPECT_EQ(QMErrorNumber(CDeployTask::SetUniqueTaskName(b, u"n")), kTaken);
    // The search has an end: after the bare name come the numbers 2 to 100, and the answer to the
    // last one is returned.
    EXPECT_EQ(PathsOf(101, 0, 80).back(), u"n(100)");
    EXPECT_EQ(QMErrorNumber(CDeployTask::SetUniqueTaskName(nullptr, u"n")), 9u);
}

TEST_F(DeployPrepare, BackupFailuresAndBadInput) {
    struct Row {
        const char* what;
        std::function<void()> prepare;
        DWORD dwError;
        bool bFolderMade;
    };
    const std::u16string longName(64, u'W');
    // The first five rows fail before the folder call, so nothing is left on the share. In the
    // last one the call is made and fails, so the flag means that the folder was asked for, not
    // that it exists.
    const Row rows[] = {
        {"no converter", [] { Relay()->SetAbsent(true); }, 0x110, false},
        {"the converter fails", [] { Relay()->FailSlot(3, 3, 13); }, 13, false},
        {"a false list size", [] { Relay()->SetFalseListSize(0); }, 0x245, false},
        {"no computer name", [] { SetComputerNameFact(u"", 1722); }, 9, false},
        {"a computer name of 64", [&] { SetComputerNameFact(longName, 0); }, 9, false},
        {"the folder fails", [] { Ctl()->Script(28, Answer(0x35)); }, 0x35, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Some rows replace the computer name, and this guard puts the facts back at the end of
        // each row.
        ScopedMachineFacts facts;
        Relay()->Reset();
        row.prepare();
        EXPECT_EQ(QMErrorNumber(RunBackup()), row.dwError);
        EXPECT_EQ(!Ctl()->CallsOf(28).empty(), row.bFolderMade);
        backup_.reset();
        Ctl()->ClearJournal();
    }
    // A partition backup without partitions fails once configured.
    Relay()->Reset();
    TaskPtr task = Task(kShare, 0, 0, 0);
    task_.SetTaskDocument(task.get());
    CUIDiskBackup* b = Backup();
    EXPECT_EQ(QMErrorNumber(task_.CreateDeployDiskBackupObject(b, false, false, {}, root_)), 9u);
    // The name is already set although the call failed, which shows that the partitions are looked
    // at after the destination and the name.
    EXPECT_EQ(TaskName(b), u"KR");
    // A share path that leaves no room for the folder: nothing made.
    Ctl()->ClearJournal();
    // The share path is 6 + 245 = 251 characters long, before the folder for WS01 is added. The
    // call below asks for a system backup, so the empty partition list cannot be the cause of the
    // error.
    TaskPtr longTask = Task(u"\\\\srv\\" + std::u16string(245, u'b'), 0, 0, 0);
    task_.SetTaskDocument(longTask.get());
    EXPECT_EQ(QMErrorNumber(task_.CreateDeployDiskBackupObject(b, false, true, {}, root_)), 9u);
    EXPECT_TRUE(Ctl()->CallsOf(28).empty());
    // No task document, no backup object.
    task_.SetTaskDocument(nullptr);
    EXPECT_EQ(QMErrorNumber(task_.CreateDeployDiskBackupObject(b, false, true, {}, root_)), 9u);
    EXPECT_EQ(task_.PrepareBackupDestination(NetPath(kShare, u"", u""), nullptr, b), 0u);
}

TEST_F(DeployPrepare, ASystemBackupKeepsOnlyTheDefaultListsItems) {
    _EXCLUDE_ITEM foreign{};
    // Twelve bytes are the five characters and the terminator, at two bytes each.
    std::memcpy(foreign.szName, u"*.iso", 12);
    // Puts an item into the converter's list that the default list does not have, so the run has
    // something to filter out.
    Relay()->AddListItem(foreign);
    ASSERT_EQ(RunBackup(true), 0u);
    EXPECT_TRUE(Logged(1, "[UI]System Backup Type Filter : $Recycle.Bin"));
    EXPECT_FALSE(Logged(1, "[UI]System Backup Type Filter : *.iso"));

    // The filter itself: a foreign item and one with both texts dropped.
    void* pDefault = nullptr;
    ASSERT_EQ(backup_->GetDefaultExcludeList(&pDefault), 0u);
    const auto* pList = static_cast<const _EXCLUDE_LIST*>(pDefault);
    ASSERT_GE(DWORD{pList->dwCount}, 2u);
    // Starts as a default item with one text and gets the other as well. It no longer matches its
    // default, and a filter that compared only one of the texts would let it through.
    _EXCLUDE_ITEM both = pList->items[0];
    std::memcpy(both.szPath, u"C:\\x", 10);
    const _EXCLUDE_ITEM in[] = {foreign, pList->items[1], both};
    ExcludeBlob list;
    list.dwSize = static_cast<DWORD>(ExcludeListSize(std::size(in)));
    // The size is that of a list with exactly three items, and the buffer starts zeroed. The
    // filter checks this size against the count.
    list.pData.reset(new BYTE[list.dwSize]());
    auto* pIn = reinterpret_cast<_EXCLUDE_LIST*>(list.pData.get());
    pIn->dwMagic = EXCLUDE_LIST_MAGIC;
    pIn->dwCount = std::size(in);
    for (size_t i = 0; i < std::size(in); ++i) pIn->items[i] = in[i];
    const ExcludeBlob out = CDeployTask::BuildSystemBackupFilter(backup_.get(), list);
    ASSERT_TRUE(out.pData);
    EXPECT_EQ(DWORD{out.List()->dwCount}, 1u);
    // Only the middle item of the three is left, and it is the same byte for byte.
    EXPECT_EQ(std::memcmp(&out.List()->items[0], &pList->items[1], sizeof(_EXCLUDE_ITEM)), 0);
    ASSERT_TRUE(list.pData);  // the given list stays the caller's
    // A list whose magic or size is false, or no object: nothing built.
    pIn->dwMagic = 0x1234;
    EXPECT_FALSE(CDeployTask::BuildSystemBackupFilter(backup_.get(), list).pData);
    pIn->dwMagic = EXCLUDE_LIST_MAGIC;
    // One byte less than three items need. The magic was put back first, so the size is the only
    // thing wrong here.
    list.dwSize -= 1;
    EXPECT_FALSE(CDeployTask::BuildSystemBackupFilter(backup_.get(), list).pData);
    EXPECT_FALSE(CDeployTask::BuildSystemBackupFilter(nullptr, list).pData);
}

TEST_F(DeployPrepare, AnImageRecordUnterminatedInItsFieldIsRefused) {
    TaskPtr task(new UnterminatedTask);
    ASSERT_EQ(task->LoadXml(0xFFFFFFFF, 1, nullptr), 0u);
    Restore();
    EXPECT_EQ(QMErrorNumber(task_.CreateDeployObject(task.get())), 9u);
    task_.SetTaskDocument(task.get());
    EXPECT_EQ(QMErrorNumber(task_.CreateDeployDiskBackupObject(Backup(), false, true, {}, root_)),
              9u);
    task_.SetTaskDocument(nullptr);
    // Neither the image slot nor the folder slot was called, so both paths refuse the record
    // before anything reaches the back end.
    EXPECT_EQ(Ctl()->CountOf(26), 0u);
    EXPECT_EQ(Ctl()->CountOf(28), 0u);
}

}  // namespace
