// The slot table: every command-pack slot the library sends, answered four
// ways (an error, a short reply, a size that lies, a late block), each run
// driving the host's roads in-process on the loaded library. A run is a
// forked child, so that a crash, a hang or a sanitizer report ends that run
// only, and works in an installation folder of its own; it must end with a
// result code, every object released, the module count back to zero and no
// leak.
//
// The default run takes the whole table, except under a sanitizer, where it
// takes each reached slot with one kind, the kinds in turn along the slots
// (a quarter of the table); SLOT_TABLE=full or SLOT_TABLE=subset chooses
// (scripts/slots runs the whole table under AddressSanitizer). SLOT_TABLE_JOBS sets the children run
// at once (4 by default), SLOT_TABLE_ONLY=SLOT runs one slot's row only and
// SLOT_TABLE_SHOW=1 prints the output of the error runs whose road succeeded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CmdPack/SimControl.h"
#include "HostCommands.h"
#include "HostSession.h"
#include "ICloud.h"
#include "INASList.h"
#include "IScheduleManager.h"
#include "IUIFileBackup.h"
#include "IUIExchangeMailRestore.h"
#include "IUIImageMount.h"
#include "IUILogManager.h"
#include "IUIOutlookMailRestore.h"
#include "IUIPXEControl.h"
#include "IUISQLBackup.h"
#include "IUISQLRestoreEx.h"
#include "IUISysSnapshot.h"
#include "IConductor.h"
#include "Platform.h"
#include "QMResult.h"
#include "TestSupport.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// Every slot declared in ICommandPack.h, in its order: the slot and the
// method that sends it.
struct DeclaredSlot {
    DWORD dwSlot;
    const char* pszMethod;
};
constexpr DeclaredSlot kDeclared[] = {
    {4, "RegisterCallback"},
    {5, "Connect"},
    {6, "Disconnect"},
    {7, "ForwardCall"},
    {10, "StopAll"},
    {12, "ForwardEngineQuery"},
    {13, "ConsoleLogout"},
    {14, "ConsoleQuery14"},
    {16, "BrowseFolderOpen"},
    {17, "BrowseFolderNext"},
    {20, "SubmitNamedRequest"},
    {21, "SubmitNamedFlagRequest"},
    {23, "BrowseFolderOp23"},
    {24, "BrowseFolderOp24"},
    {25, "ConnectFolder"},
    {26, "ConnectNetworkPath"},
    {28, "BrowseFolderOp28"},
    {29, "BrowseFolderOp29"},
    {30, "DiskListOp30"},
    {31, "DiskListOp31"},
    {34, "DiskListOp34"},
    {35, "GetAllDiskInfo"},
    {36, "GetAllPartitionInfo"},
    {37, "BrowseFolderOp37"},
    {39, "DiskListOp39"},
    {40, "GetDiskInfo"},
    {41, "DiskListOp41"},
    {42, "DiskListOp42"},
    {45, "DiskListOp45"},
    {46, "GetPartitionClusterBounds"},
    {48, "DiskManagerRun2"},
    {49, "DiskManagerRun0"},
    {50, "DiskManagerRun1"},
    {51, "CreateBootMedia"},
    {52, "ListBootMediaDrives"},
    {54, "DismountImage"},
    {55, "GetMountedImages"},
    {56, "GetImageVersionCount"},
    {57, "GetImageVersionList"},
    {58, "GetImageInfo"},
    {59, "GetImagePartitionTable"},
    {60, "GetImageText"},
    {61, "GetImageVersionFiles"},
    {62, "ScheduleOp62"},
    {63, "CheckImageKind2"},
    {64, "CheckImageKind1"},
    {67, "GetImageOSVersion"},
    {68, "ConvertImageToVirtualDisk"},
    {69, "UpdateTaskDestination"},
    {70, "SetImageSearchFilter"},
    {71, "GetImageSearchResults"},
    {73, "ExchangeRestoreOp73"},
    {74, "SetRestoreTargetPath"},
    {76, "CheckBackupDestination"},
    {77, "GetPathAccount"},
    {78, "SubmitImageBlock32"},
    {79, "GetDiskAdjustSize"},
    {80, "GetImageType"},
    {81, "ScheduleOp81"},
    {82, "GetImagePartitionBounds"},
    {83, "StartDiskBackup"},
    {84, "SaveDiskBackupTask"},
    {85, "StartDiskRestore"},
    {86, "StartRestoreToVirtualDisk"},
    {87, "StartP2VConversion"},
    {88, "StartFileBackup"},
    {90, "SaveFileBackupTask"},
    {92, "StartFileRestore"},
    {93, "StartDiskClone"},
    {94, "MountImage"},
    {96, "GetProgressInfo"},
    {97, "Stop"},
    {101, "RenameTask"},
    {102, "SetPathAccount"},
    {103, "GetTask"},
    {104, "OpenTaskForEdit"},
    {105, "BackupCommand105"},
    {106, "BackupQuery106"},
    {107, "QueryBackupBlock64"},
    {108, "GetTaskCount"},
    {109, "GetTaskRecords"},
    {110, "ScheduleOp110"},
    {111, "ScheduleOp111"},
    {112, "DeleteTask"},
    {113, "RunTask"},
    {114, "ScheduleOp114"},
    {129, "GetCommonContext"},
    {130, "RootRequestReloadContext"},
    {131, "RootRequestNoData"},
    {132, "ScheduleOp132"},
    {133, "ScheduleOp133"},
    {134, "LogQuery134"},
    {135, "LogQuery135"},
    {136, "LogQuery136"},
    {137, "LogExecute"},
    {138, "LogQuery138"},
    {139, "LogQuery139"},
    {140, "LogQuery140"},
    {142, "SnapshotQuery142"},
    {143, "SnapshotOp143"},
    {145, "SnapshotOp145"},
    {146, "SnapshotOp146"},
    {147, "SnapshotRunMode3"},
    {148, "ListSnapshots"},
    {149, "SnapshotOp149"},
    {150, "CreateSnapshot"},
    {151, "SnapshotRunMode2"},
    {152, "SnapshotRunMode0"},
    {153, "SnapshotOp153"},
    {154, "SnapshotOp154"},
    {155, "SnapshotOp155"},
    {156, "SnapshotOp156"},
    {157, "SendMailSettings"},
    {158, "SendMailRequest"},
    {159, "FtpOp159"},
    {160, "EnableRestoreOption"},
    {161, "DisableRestoreOption"},
    {162, "CommonForward162"},
    {163, "CommonForward163"},
    {164, "SqlBackupOp164"},
    {165, "SqlBackupOp165"},
    {166, "ExchangeOp166"},
    {167, "BrowseExchangeOp167"},
    {168, "CommonForward168"},
    {169, "QueryExchangePath"},
    {170, "ExchangeMailImageOp170"},
    {171, "StartExchangeBackup"},
    {172, "StartExchangeRestore"},
    {173, "ExchangeScheduleOp173"},
    {174, "ExchangeOp174"},
    {175, "ExchangeMailImageOp175"},
    {176, "ExchangeMailImageOp176"},
    {177, "ExchangeMailImageOp177"},
    {178, "CheckImageKind3"},
    {179, "CheckImageKind6"},
    {180, "MergeImage"},
    {181, "GetTapeDevices"},
    {182, "GetListWithRetry"},
    {184, "ConsoleLogin"},
    {185, "ConsoleLogoutNotify"},
    {186, "GetOSVersion"},
    {188, "SendPathWithOption"},
    {189, "SendPath"},
    {190, "NetworkLocationOp190"},
    {191, "NetworkLocationOp191"},
    {192, "NetworkLocationOp192"},
    {193, "NetworkLocationList"},
    {195, "QueryDeviceState"},
    {196, "PolicyOp196"},
    {197, "PolicyOp197"},
    {198, "PolicyOp198"},
    {199, "DismissPolicy"},
    {200, "PolicyOp200"},
    {201, "PolicyOp201"},
    {202, "DeleteRemotePolicy"},
    {203, "ScheduleOp203"},
    {204, "LoadPolicyRecords"},
    {205, "PolicyOp205"},
    {206, "PolicyOp206"},
    {207, "PolicyOp207"},
    {208, "ConvertTaskOp208"},
    {209, "NasOp209"},
    {210, "NasOp210"},
    {211, "NasOp211"},
    {212, "NasOp212"},
    {213, "NasOp213"},
    {214, "SecurePartitionOp214"},
    {215, "SecurePartitionOp215"},
    {216, "SecurePartitionOp216"},
    {217, "GetSecureImageCount"},
    {218, "GetSecureImageList"},
    {219, "OpenImageSession"},
    {220, "CloseImageSession"},
    {221, "SecurePartitionOp221"},
    {222, "CreateCloudTask"},
    {223, "CloudOp223"},
    {224, "CloudOp224"},
    {225, "GetCloudCount"},
    {226, "GetCloudList"},
    {227, "StartExchangeMailBackup"},
    {228, "StartExchangeMailRestore"},
    {229, "ExchangeMailScheduleOp229"},
    {230, "ExchangeMailOp230"},
    {231, "FolderTreeOp231"},
    {235, "BrowseMailOp235"},
    {236, "BrowseMailOp236"},
    {238, "BrowseMailOp238"},
    {241, "ListMailClients"},
    {242, "StartOutlookMailBackup"},
    {243, "OutlookMailOp243"},
    {244, "GetImageVolumeList"},
    {245, "OutlookScheduleOp245"},
    {246, "OutlookRestoreOp246"},
    {247, "BrowseMailImageOp247"},
    {248, "BrowseMailImageOp248"},
    {249, "BrowseMailImageOp249"},
    {250, "StartOutlookMailRestore"},
    {251, "CheckImageKind4"},
    {252, "PxeOp252"},
    {253, "PxeOp253"},
    {254, "PxeOp254"},
    {255, "VMSetting255"},
    {256, "VMSetting256"},
    {257, "GetVMDiskSizeRange"},
    {258, "VMSetting258"},
    {259, "VMSetting259"},
    {260, "VMSetting260"},
    {261, "VMSetting261"},
    {262, "VMSetting262"},
    {263, "VMSetting263"},
    {264, "VMSetting264"},
    {265, "VMSetting265"},
    {267, "VMSetting267"},
    {269, "VMSetting269"},
    {270, "SetVMDiskBytes"},
    {271, "GetPhoneDeviceCount"},
    {272, "GetPhoneDeviceInfo"},
    {273, "GetAllPhoneDeviceInfo"},
    {274, "RefreshPhoneDevices"},
    {276, "StartPhoneBackup"},
    {277, "StartPhoneRestore"},
    {278, "PushInstallPhoneAgent"},
    {279, "CheckImageKind5"},
    {280, "SavePhoneBackupTask"},
    {281, "SetImageSearchWildcard"},
    {282, "StartFixedDiskRestore"},
    {283, "StartNSBackup"},
    {284, "FileNoStopOp284"},
    {287, "SaveFileNoStopTask"},
    {289, "ScheduleOp289"},
    {290, "ScheduleOp290"},
    {291, "ScheduleOp291"},
    {292, "ScheduleOp292"},
    {293, "FolderTreeEventData"},
    {294, "FolderTreeEventQuery"},
    {295, "BrowseSqlNode"},
    {296, "BrowseSqlImageOp296"},
    {297, "BrowseSqlImageOp297"},
    {298, "BrowseSqlImageOp298"},
    {299, "StartSqlBackup"},
    {300, "SaveSqlBackupTask"},
    {301, "StartSqlRestore"},
    {302, "SqlRestoreOp302"},
    {303, "ScheduleOp303"},
    {304, "ScheduleOp304"},
    {305, "FolderTreeOp305"},
    {306, "FolderTreeOp306"},
    {307, "FolderTreeOp307"},
    {308, "FolderTreeOp308"},
    {309, "FolderTreeOp309"},
    {310, "FolderTreeOp310"},
    {313, "QueryEngineValueA"},
    {314, "QueryEngineValueB"},
    {315, "ScheduleOp315"},
    {316, "FileSearchOp316"},
};

std::filesystem::path SourceRoot() {
    return testing_support::SourceFile(__FILE__).parent_path().parent_path().parent_path();
}

std::string Machine(const char* name) {
    return (SourceRoot() / "tests" / "fixtures" / (std::string(name) + ".machine")).string();
}

// One road of the host: its command line and what it reads from the
// standard input (a password), run as the host runs it.
// Or a few library calls on a started root object (a result code, 0 for
// success), for slots no road of the host sends.
using LibraryCalls = std::function<DWORD(IConductor*)>;
struct Driver {
    Driver(std::vector<std::string> a, std::string i = {}) : args(std::move(a)), input(std::move(i)) {}
    Driver(std::string name, LibraryCalls c) : args{std::move(name)}, calls(std::move(c)) {}
    Driver(std::string name, std::string m, LibraryCalls c)
        : args{std::move(name)}, calls(std::move(c)), machine(std::move(m)) {}
    std::vector<std::string> args;
    std::string input;
    LibraryCalls calls;
    std::string machine;  // the fixture machine the library calls run on, if not the default
};

// Room for whatever a forwarded record's slot writes back.
struct Scratch {
    alignas(8) BYTE bytes[64 * 1024] = {};
};

// The feature object of interface I made through the root, `body` run on
// it, the object released: body's code, or the creation's.
template <class I, class Body>
DWORD WithObject(IConductor* pRoot, Body body) {
    void* out = nullptr;
    if (DWORD code = pRoot->CreateObject(I::kTypeId, &out)) return code;
    I* p = static_cast<I*>(out);
    const DWORD code = body(p);
    p->WaitForAllThreadExit();
    p->Release();
    return code;
}

// The first failing code of a row of calls, each made whatever the ones
// before answered.
DWORD FirstFailure(std::initializer_list<DWORD> codes) {
    for (DWORD c : codes)
        if (!QMSucceeded(c)) return c;
    return 0;
}

// The first task the manager lists (a machine with a few stored tasks).
DWORD FirstStoredTask(IScheduleManager* p, _UI_TASK_INFO* pTask) {
    DWORD n = 0;
    p->GetTaskList(nullptr, &n, 0);
    if (n == 0 || n > 64) return QM_ERROR(QMERR_FAILED);
    std::vector<_UI_TASK_INFO> tasks(n);
    if (DWORD code = p->GetTaskList(tasks.data(), &n, 0)) return code;
    if (n == 0) return QM_ERROR(QMERR_FAILED);
    *pTask = tasks[0];
    return 0;
}

std::vector<Driver> LibraryDrivers() {
    return {
        {"root: paths and named requests",
         [](IConductor* r) {
             return FirstFailure({r->SendPathWithOption(u"C:\\Data", 1), r->SendPath(u"C:\\Data"),
                                  r->SubmitNamedRequest(u"Name"),
                                  r->SubmitNamedFlagRequest(u"Name", 1)});
         }},
        {"root: context and disk list",
         [](IConductor* r) {
             DWORD dwState = 0;
             return FirstFailure({r->RequestAndReloadContext(), r->RequestNoData(),
                                  r->RefreshDiskList(), r->QueryDiskState(0, &dwState)});
         }},
        {"root: engine values",
         [](IConductor* r) { return FirstFailure({r->QueryEngineValueA(), r->QueryEngineValueB()}); }},
        {"pxe control",
         [](IConductor* r) {
             return WithObject<IUIPXEControl>(r, [](IUIPXEControl* p) {
                 Scratch block;
                 return FirstFailure({p->ForwardSlot252(1), p->ForwardSlot253(1),
                                      p->ForwardSlot254(block.bytes, 16)});
             });
         }},
        {"image queries",
         [](IConductor* r) {
             return WithObject<IUIImageMount>(r, [](IUIImageMount* p) {
                 constexpr DWORD kStamp = QM_VERSION_STAMP;
                 IUIImage* pImage = p;
                 DWORD code = pImage->SetImageLocation(u"D:\\Backups\\Demo.kri", nullptr, nullptr, 0);
                 if (code) return code;
                 DWORD n = 0;
                 code = pImage->GetVersionCount(n, nullptr, kStamp, 0, nullptr);
                 if (code || n == 0) return code ? code : QM_ERROR(QMERR_FAILED);
                 std::vector<_QM_VERSION> versions(std::min<DWORD>(n, 64));
                 n = static_cast<DWORD>(versions.size());
                 code = pImage->GetVersionList(versions.data(), n, nullptr, 0, 0, nullptr);
                 if (code) return code;
                 const _QM_VERSION version = versions.front();
                 auto text = std::make_unique<Scratch>();
                 DWORD cbText = 2048;
                 QM_IMAGE_TYPE type{};
                 WCHAR paths[4][QM_IMAGE_PATH_FIELD_CHARS] = {};
                 DWORD dwPaths = 4;
                 _IMAGE_OS_VERSION_REPLY os{};
                 pImage->IsImageFlag100();
                 pImage->IsImageFlag400();
                 return FirstFailure(
                     {pImage->SelectVersion(version, kStamp, 0, nullptr),
                      pImage->GetImageText(reinterpret_cast<WCHAR*>(text->bytes), cbText, kStamp, 0,
                                           nullptr),
                      pImage->GetImageType(type, kStamp, 0, nullptr),
                      pImage->QueryPathList(paths, &dwPaths, kStamp),
                      pImage->GetImageOSVersion(version, 0, 1, &os),
                      pImage->SetPartitionAttrBits(1, 0, 0xFFFFFFFF)});
             });
         }},
        {"common slots and a task's network data",
         [](IConductor* r) {
             return WithObject<IUIFileBackup>(r, [](IUIFileBackup* p) {
                 IUICommon* c = p;
                 IBuildNetwork* n = p;
                 auto a = std::make_unique<Scratch>(), b = std::make_unique<Scratch>();
                 DWORD dwState = 0;
                 const GUID id{};
                 DWORD cb = 256;
                 return FirstFailure({c->SetPathAccount(u"\\\\nas\\backup", u"ops", u"secret"),
                                      c->ForwardSlot162(a->bytes), c->ForwardSlot168(1),
                                      c->QueryDeviceState(&dwState, QM_VERSION_STAMP),
                                      c->ForwardSlot163(a->bytes),
                                      n->SetBuildNetworkData(b->bytes, 16),
                                      n->GetBuildNetworkData(&id, b->bytes, &cb)});
             });
         }},
        {"schedule manager: engine path and forwarded slot",
         [](IConductor* r) {
             return WithObject<IScheduleManager>(r, [](IScheduleManager* p) {
                 WCHAR path[260] = {};
                 auto data = std::make_unique<Scratch>();
                 return FirstFailure({p->QueryEnginePath(path), p->ForwardSlot289(data->bytes, 1)});
             });
         }},
        {"schedule manager: a request about an image version", Machine("task-history"),
         [](IConductor* r) {
             return WithObject<IScheduleManager>(r, [](IScheduleManager* p) {
                 _UI_TASK_INFO task{};
                 if (DWORD code = FirstStoredTask(p, &task)) return code;
                 std::vector<TASK_IMAGE_FILE_ENTRY> files(4);
                 DWORD n = static_cast<DWORD>(files.size());
                 if (DWORD code = p->GetTaskImageFiles(&task.taskId, files.data(), &n)) return code;
                 if (n == 0) return QM_ERROR(QMERR_FAILED);
                 return p->SendTaskImageRequest(&task.taskId, &files[0], 1);
             });
         }},
        {"schedule manager: path lists and a task's runtime values", Machine("two-tasks"),
         [](IConductor* r) {
             return WithObject<IScheduleManager>(r, [](IScheduleManager* p) {
                 _UI_TASK_INFO task{};
                 if (DWORD code = FirstStoredTask(p, &task)) return code;
                 const GUID id = task.taskId;
                 auto a = std::make_unique<Scratch>(), b = std::make_unique<Scratch>();
                 return FirstFailure({p->SendPathItemList(&id, 1, u"D:\\Backups", 0),
                                      p->UpdatePathItemList(u"D:\\Backups", &id, 1),
                                      p->RefreshTaskRuntimeInfo(&id),
                                      p->ForwardSlot315(a->bytes, b->bytes)});
             });
         }},
        {"log manager: forwarded slot and value",
         [](IConductor* r) {
             return WithObject<IUILogManager>(r, [](IUILogManager* p) {
                 DWORD dwValue = 0;
                 return FirstFailure({p->ForwardSlot135(QM_VERSION_STAMP),
                                      p->QueryValue136(&dwValue, QM_VERSION_STAMP)});
             });
         }},
        {"destinations: forwarded slots",
         [](IConductor* r) {
             const DWORD nas = WithObject<INASList>(r, [](INASList* p) {
                 auto a = std::make_unique<Scratch>();
                 return FirstFailure({p->ForwardSlot210(a->bytes), p->ForwardSlot211(a->bytes)});
             });
             const DWORD cloud = WithObject<ICloud>(r, [](ICloud* p) {
                 auto a = std::make_unique<Scratch>();
                 return FirstFailure({p->ForwardSlot223(a->bytes), p->ForwardSlot224(a->bytes)});
             });
             return FirstFailure({nas, cloud});
         }},
        {"older sql backup: forwarded blocks",
         [](IConductor* r) {
             return WithObject<IUISQLBackup>(r, [](IUISQLBackup* p) {
                 auto a = std::make_unique<Scratch>();
                 return FirstFailure({p->ForwardSlot164(a->bytes, 64), p->ForwardSlot165(a->bytes, 64)});
             });
         }},
        {"sql image: a browse value",
         [](IConductor* r) {
             return WithObject<IUISQLRestoreEx>(r, [](IUISQLRestoreEx* p) {
                 IUIImage* pImage = p;
                 if (DWORD code = pImage->SetImageLocation(u"D:\\SQL\\Sales\\Sales.kri", nullptr,
                                                           nullptr, 0))
                     return code;
                 return p->SendImageBrowseValue(1);
             });
         }},
        {"mail image nodes",
         [](IConductor* r) {
             auto nodes = [](IUIImage* pImage, IBrowseExchangeImage* pBrowse, const char16_t* image) {
                 if (DWORD code = pImage->SetImageLocation(image, nullptr, nullptr, 0)) return code;
                 auto data = std::make_unique<Scratch>();
                 WCHAR text[260] = {};
                 DWORD dwKind = 0;
                 // The node value is the back end's own: the answers are not looked at.
                 pBrowse->BrowseImageNodeById(1, nullptr, data->bytes);
                 pBrowse->GetImageNodeInfo(text, 260, &dwKind, 0);
                 return DWORD{0};
             };
             const DWORD exchange = WithObject<IUIExchangeMailRestore>(r, [&](IUIExchangeMailRestore* p) {
                 return nodes(p, p, u"D:\\Backups\\Exchange.kri");
             });
             const DWORD outlook = WithObject<IUIOutlookMailRestore>(r, [&](IUIOutlookMailRestore* p) {
                 return nodes(p, p, u"D:\\Backups\\Mail.kri");
             });
             return FirstFailure({exchange, outlook});
         }},
        {"snapshot modes and records",
         [](IConductor* r) {
             return WithObject<IUISysSnapshot>(r, [](IUISysSnapshot* p) {
                 auto a = std::make_unique<Scratch>(), b = std::make_unique<Scratch>(),
                      c = std::make_unique<Scratch>();
                 SnapshotEntry entry{};
                 return FirstFailure(
                     {p->SelectSnapshotMode0(1), p->Execute(QM_VERSION_STAMP, 0, nullptr),
                      p->SelectSnapshotMode3(1), p->Execute(QM_VERSION_STAMP, 0, nullptr),
                      p->SelectSnapshotMode2(1), p->Execute(QM_VERSION_STAMP, 0, nullptr),
                      p->ForwardSlot143(a->bytes, b->bytes, c->bytes), p->ListSnapshots(&entry, 1),
                      p->ForwardSlot149(a->bytes), p->ForwardSlot153(a->bytes),
                      p->ForwardSlot154(a->bytes), p->ForwardSlot155(a->bytes, b->bytes, c->bytes),
                      p->ForwardSlot156(a->bytes, b->bytes, c->bytes)});
             });
         }},
    };
}

const std::vector<Driver>& Drivers() {
    static const std::vector<Driver> drivers = [] {
        const std::string twoTasks = Machine("two-tasks");
        const std::string exchange = Machine("exchange-tasks");
        const std::string fileTask = Machine("file-task");
        const std::string phoneTask = Machine("phone-task");
        const std::string history = Machine("task-history");
        const std::string mailNoStop = Machine("mail-nostop-tasks");
        std::vector<Driver> d = {
            {{"connect"}},
            {{"connect", "--mode", "4"}},
            {{"ask", "--command", "3", "--answer", "1"}},
            {{"disks"}},
            {{"backup", "--system", "--dest", "D:\\Backups", "--name", "Demo", "--interval", "0"}},
            {{"backup", "--one-call", "--target", "D:\\Backups\\Daily.kri", "--partition",
              "0:0,0:1", "--system", "--interval", "0"}},
            {{"backup", "--disk", "0", "--dest", "\\\\nas\\share", "--user", "bob", "--split",
              "100", "--comment", "c", "--interval", "0"},
             "secret\n"},
            {{"restore", "--image", "D:\\Backups\\Demo.kri", "--source", "0", "--target", "1",
              "--interval", "0"}},
            {{"restore", "--image", "D:\\Backups\\Demo.kri", "--to-vm", "D:\\VM", "--vm-name",
              "Demo", "--interval", "0"}},
            {{"restore", "--image", "D:\\Backups\\Demo.kri", "--system", "--to-disk", "1",
              "--interval", "0"}},
            {{"clone", "--source", "0", "--target", "1", "--interval", "0"}},
            {{"clone", "--system", "--target", "1", "--interval", "0"}},
            {{"p2v", "--disk", "0", "--vm-name", "Demo", "--folder", "D:\\VM", "--interval", "0"}},
            {{"file-backup", "--source", "C:\\Users\\Demo\\Documents", "--dest", "D:\\Backups",
              "--name", "Files1", "--size", "--interval", "0"}},
            {{"continuous-backup", "--source", "C:\\Users\\Demo\\Documents", "--dest",
              "D:\\Backups", "--name", "Cont", "--size", "--interval", "0"}},
            {{"outlook-backup", "--folders", "--item", "Inbox", "--dest", "D:\\Backups", "--name",
              "Mail", "--size", "--interval", "0"}},
            {{"outlook-restore", "--image", "D:\\Backups\\Mail.kri", "--tree", "--item", "Inbox",
              "--target-folder", "Inbox", "--interval", "0"}},
            {{"exchange-backup", "--user", "Administrator", "--tree", "--item",
              "Mailbox Database", "--dest", "D:\\Mail", "--name", "Daily", "--size", "--interval",
              "0"},
             "Exchange#Pass1\n"},
            {{"exchange-backup", "--mailbox", "--user", "Administrator", "--tree", "--item",
              "Bob Baker", "--dest", "D:\\Mail", "--name", "Box", "--interval", "0"},
             "Exchange#Pass1\n"},
            {{"exchange-restore", "--image", "D:\\Mail\\Daily.kri", "--tree", "--item",
              "Mailbox Database", "--user", "Administrator", "--interval", "0"},
             "Exchange#Pass1\n"},
            {{"mount", "--image", "D:\\Backups\\Demo.kri", "--partition", "0:1", "--letter", "M"}},
            {{"check", "--image", "D:\\Backups\\Demo.kri", "--interval", "0"}},
            {{"merge", "D:\\Backups\\Demo.kri", "D:\\Backups\\Daily.kri", "--interval", "0"}},
            {{"snapshot", "list"}},
            {{"snapshot", "create", "Nightly", "--comment", "c", "--interval", "0"}},
            {{"restore-plan", "--image", "D:\\Backups\\Demo.kri", "--dest", "1"}},
            {{"restore-plan", "--image", "D:\\Backups\\Demo.kri", "--dest", "1", "--mode",
              "partition", "--source-partition", "1", "--dest-partition", "1"}},
            {{"sql-backup", "--list"}},
            {{"sql-backup", "--instance", "MSSQLSERVER", "--database", "Sales", "--dest",
              "D:\\Backups", "--name", "Sql", "--interval", "0"}},
            {{"sql-restore", "--image", "D:\\SQL\\Sales\\Sales.kri", "--list"}},
            {{"sql-restore", "--image", "D:\\SQL\\Sales\\Sales.kri", "--newest", "--instance",
              "MSSQLSERVER", "--database", "Sales", "--interval", "0"}},
            {{"browse", "C:\\Data\\*", "--mode", "0"}},
            {{"browse", "--drives"}},
            {{"browse", "\\\\.\\Tape0\\Catalog"}},
            {{"phones", "--refresh"}},
            {{"phone-backup", "--phone", "0", "--dest", "D:\\Backups", "--name", "Phone",
              "--interval", "0"}},
            {{"phone-restore", "--image", "D:\\Backups\\Demo.kri", "--phone", "0", "--interval",
              "0"}},
            {{"search", "--pattern", "*.jpg"}},
            {{"search", "--pattern", "*", "--image", "D:\\Backups\\Demo.kri"}},
            {{"file-restore", "--image", "D:\\Backups\\Demo.kri", "--search", "a", "--interval",
              "0"}},
            {{"network"}},
            {{"network", "--move", "N", "--to", "m"}},
            {{"logs", "--summary"}},
            {{"logs", "--from", "2026-12-24", "--to", "2026-12-25"}},
            {{"logs", "--delete", "22222222222222222222222222222222"}},
            {{"logs", "--export", "\\\\nas\\logs\\today", "--user", "ops"}, "secret\n"},
            {{"emergency-disk", "--list"}},
            {{"rescue-media", "--check"}},
            {{"rescue-media", "--no-export", "--package-mode", "2"}},
            {{"preos", "--package-mode", "2"}},
            {{"secure", "list"}},
            {{"login", "--user", "admin"}, "secret\n"},
            {{"logout"}},
            {{"computers"}},
            {{"computers", "--add", "lab-pc"}},
            {{"policies"}},
            {{"policies", "--check-path", "\\\\nas\\backup", "--user", "ops"}, "secret\n"},
            {{"ftp", "--server", "ftp.lab.example/backups", "--user", "ftpuser"}, "secret\n"},
            {{"email", "settings", "--text", "smtp.lab.example", "--mode", "1"}},
            {{"email", "send", "--text1", "a", "--text2", "b", "--text3", "c", "--number", "1"}},
            {{"tapes"}},
            {{"nas"}},
            {{"cloud"}},
            {{"disk-manager", "--iscsi"}},
            {{"disk-manager", "--partition", "0:1", "--interval", "0"}},
            {{"disk-manager", "--disk", "1", "--interval", "0"}},
            {{"disk-manager", "--delete", "1:0", "--interval", "0"}},
            {{"tasks"}},
            {{"--machine", twoTasks, "tasks", "run", "1", "--interval", "0"}},
            {{"--machine", twoTasks, "tasks", "history", "1"}},
            {{"--machine", history, "tasks", "images", "1"}},
            {{"--machine", twoTasks, "tasks", "schedule", "1"}},
            {{"--machine", twoTasks, "tasks", "enable", "2"}},
            {{"--machine", twoTasks, "tasks", "disable", "1"}},
            {{"--machine", twoTasks, "tasks", "delete", "1"}},
            {{"--machine", twoTasks, "tasks", "cancel", "1"}},
            {{"--machine", twoTasks, "tasks", "to-vm", "2", "--dest", "E:\\VM", "--interval", "0"}},
            {{"--machine", twoTasks, "tasks", "edit", "1", "--check", "--interval", "0"}},
            {{"--machine", twoTasks, "tasks", "edit", "1", "--dest", "E:\\New", "--interval", "0"}},
            {{"--machine", exchange, "tasks", "edit", "1", "--size"}},
            {{"--machine", exchange, "tasks", "run", "1", "--interval", "0"}},
            {{"--machine", fileTask, "tasks", "edit", "1", "--groups", "--size"}},
            {{"--machine", fileTask, "tasks", "run", "1", "--interval", "0"}},
            {{"--machine", phoneTask, "tasks", "edit", "1", "--content-types", "1"}},
            {{"--machine", phoneTask, "tasks", "run", "1", "--interval", "0"}},
            {{"--machine", twoTasks, "sql-edit", "--task", "1"}},
            {{"exchange-restore", "--image", "D:\\Backups\\Exchange.kri", "--tree", "--item",
              "Mailbox Database", "--user", "Administrator", "--target", "E:\\Restored",
              "--interval", "0"},
             "Exchange#Pass1\n"},
            {{"exchange-restore", "--image", "D:\\Backups\\Exchange.kri", "--version", "1",
              "--mailbox", "--database-slot", "--item", "Alice Example", "--user", "Administrator",
              "--interval", "0"},
             "Exchange#Pass1\n"},
            {{"exchange-restore", "--image", "D:\\Backups\\Exchange.kri", "--mailbox", "--item",
              "Alice Example", "--user", "Administrator", "--interval", "0"},
             "Exchange#Pass1\n"},
            {{"check", "--image", "D:\\Backups\\Mail.kri", "--interval", "0"}},
            {{"check", "--image", "D:\\Backups\\Exchange.kri", "--interval", "0"}},
            {{"unmount", "M"}},
            {{"unmount", "M", "--queued"}},
            {{"nas", "--add"}},
            {{"cloud", "--add"}},
            {{"email", "send", "--text1", "a", "--text2", "b"}},
            {{"network", "--unmap", "N"}},
            {{"network", "--set", "0", "--dhcp", "--auto-dns"}},
            {{"browse", "\\\\nas\\share\\*"}},
            {{"browse", "C:\\Data\\*", "--mode", "1"}},
            {{"phones", "--install", "0"}},
            {{"logs", "--page", "3"}},
            {{"logs", "--task", "22222222-2222-2222-2222-222222222222"}},
            {{"computers", "--remove", "AGENT-7F31-LAB"}},
            {{"policies", "--assign", "{00000001-1A2B-3C4D-8192-010203040507}", "--to",
              "AGENT-7F31-WS03"}},
            {{"policies", "--dismiss", "{00000001-1A2B-3C4D-8192-010203040507}", "--from",
              "AGENT-7F31-WS03"}},
            {{"policies", "--delete", "{00000001-1A2B-3C4D-8192-010203040507}"}},
            {{"restore", "--image", "D:\\Backups\\Demo.kri", "--task", "0=1", "--interval", "0"}},
            {{"restore", "--image", "D:\\Backups\\Demo.kri", "--to-vm", "D:\\VM", "--vm-name",
              "Demo", "--vhd", "--interval", "0"}},
            {{"p2v", "--disk", "0", "--vm-name", "Demo", "--folder", "D:\\VM", "--vhd",
              "--interval", "0"}},
            {{"--machine", history, "tasks", "images", "1", "--version", "1"}},
            {{"--machine", twoTasks, "tasks", "--path", "D:\\Backups"}},
            {{"--machine", twoTasks, "tasks", "run", "1", "--mode", "3", "--interval", "0"}},
            {{"--machine", exchange, "tasks", "edit", "2", "--size"}},
            {{"--machine", mailNoStop, "tasks", "edit", "1"}},
            {{"--machine", mailNoStop, "tasks", "edit", "2"}},
            {{"policies", "--dismiss", "{00000100-1A2B-3C4D-8192-010203040506}", "--from",
              "AGENT-7F31-WS02"}},
            {{"emergency-disk", "--usb", "2"}},
            {{"deploy", "--interval", "0"}},
            {{"deploy", "--backup", "--system", "--interval", "0"}},
            {{"preos-task", "--interval", "0"}},
            {{"file-restore", "--image", "D:\\Backups\\Demo.kri", "--item",
              "C:\\Users\\Demo\\Documents\\report.docx", "--target", "E:\\Out", "--interval",
              "0"}},
        };
        for (Driver& l : LibraryDrivers()) d.push_back(std::move(l));
        return d;
    }();
    return drivers;
}

std::string CommandLine(const Driver& d);

// Roads that end in an error on the default model by design: each still
// sends its slots up to the step the model refuses.
bool EndsInError(const Driver& d) {
    static const char* const kRoads[] = {
        "backup --disk 0 --dest \\\\nas",  // the model keeps no such share
        "browse \\\\nas",                   // the same
        "policies --check-path",              // the model refuses the account
        "restore --image D:\\Backups\\Demo.kri --system --to-disk",  // the system does not fit
        "restore-plan --image D:\\Backups\\Demo.kri --dest 1 --mode partition",  // nor the partition
        "exchange-restore --image D:\\Mail\\Daily.kri",  // an image with no versions
        "login --user admin",                 // a refused login
        "network --set",                      // the adapter refuses the settings
        "--machine two-tasks.machine tasks to-vm",  // the task's image is not there
        "--machine two-tasks.machine sql-edit",     // a disk task in the SQL Server editor
        "root: engine values",                // the model answers an error
        "image queries",                      // the same, for one of the queries
    };
    const std::string line = CommandLine(d);
    for (const char* r : kRoads)
        if (line.rfind(r, 0) == 0) return true;
    return false;
}

std::string CommandLine(const Driver& d) {
    std::string s;
    for (const std::string& a : d.args) {
        if (!s.empty()) s += ' ';
        s += a.find('/') != std::string::npos && a.find(".machine") != std::string::npos
                 ? std::filesystem::path(a).filename().string()
                 : a;
    }
    return s;
}

// How a run answers its slot: not at all (the run that learns a road's
// slots) or one of the four faults, in its first call.
enum Kind { kNone = -1, kError = 0, kShort, kLie, kLate, kKinds };
const char* const kKindNames[kKinds] = {"error", "short reply", "size that lies", "late block"};

constexpr DWORD kFailCode = 0x1F;  // a general failure of the back end

SimScript ScriptOf(Kind kind) {
    SimScript s;
    switch (kind) {
        case kError:
            s.dwCode = kFailCode;
            break;
        case kShort:  // success and a count of one, nothing more
            s.reply = {1, 0, 0, 0};
            break;
        case kLie:  // every count and size field at its largest
            s.reply.assign(256 * 1024, 0xFF);
            break;
        case kLate:  // the model's own answer, once released
            s.bUseCode = false;
            s.bBlock = true;
            break;
        default:
            break;
    }
    return s;
}

// Slot and kind pairs whose run shows a fault not mended yet: left out of
// the table (the other kinds of the slot still run), counted apart. None
// at present.
const std::set<std::pair<DWORD, int>> kKnownFaults = {};

// The exit status of a child whose road let an exception out.
constexpr int kStatusException = 99;

// What a run left: filled in by the child, read by the parent.
struct Outcome {
    bool bRecord = false;  // the child reported before it ended
    int rc = -1;           // the road's exit status
    int live = -1;         // command-pack objects left
    bool bUnload = false;  // the library could unload
    bool bLeak = false;
    bool bLeakChecked = false;  // the leak check ran (under ASan)
    bool bHit = false;          // the scripted slot was called
    size_t calls = 0;
    std::vector<DWORD> slots;  // the slots the run sent
    int status = 0;            // the child's exit status, 128 + signal, -1 hung
    bool bReport = false;      // a sanitizer report in its output
    std::string log;           // the end of its output, for a failed run
    std::string Failure() const {
        if (status == -1) return "did not end (hang)";
        if (status >= 128) return "crashed with signal " + std::to_string(status - 128);
        if (bReport) return "sanitizer report";
        if (status == kStatusException) return "an exception left the road";
        if (!bRecord) return "ended without a result (status " + std::to_string(status) + ")";
        if (live != 0) return std::to_string(live) + " command-pack objects not released";
        if (!bUnload) return "the module count is not back to zero";
        if (bLeak) return "leak";
        return "";
    }
};

// Lets a call blocked in the slot go on once the caller has waited: its
// road ended, the fake clock moved a minute on (the caller waits on it) or
// 50 ms passed with neither (the caller itself is the blocked thread). The
// clock is then moved past any timeout the caller set.
class Releaser {
public:
    Releaser(ISimControl* sim, FakeClock& clock, DWORD dwSlot)
        : sim_(sim), clock_(clock), slot_(dwSlot), thread_([this] { Run(); }) {}
    ~Releaser() { Finish(); }
    void Finish() {
        {
            std::lock_guard<std::mutex> g(lock_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        sim_->Unblock(slot_);
    }

private:
    void Run() {
        std::unique_lock<std::mutex> g(lock_);
        while (!done_) {
            if (sim_->BlockedIn(slot_) > 0) {
                const UINT64 start = clock_.TickCount64();
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                while (!done_ && clock_.TickCount64() - start < 60000 &&
                       std::chrono::steady_clock::now() < until)
                    wake_.wait_for(g, std::chrono::milliseconds(1));
                clock_.Advance(10 * 60 * 1000);
                sim_->Unblock(slot_);
                return;  // the script answers one call only
            }
            wake_.wait_for(g, std::chrono::milliseconds(1));
        }
    }

    ISimControl* sim_;
    FakeClock& clock_;
    DWORD slot_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Library calls run as the host runs a road: the session opened, the root
// started, the calls made, the root stopped and the session closed. The exit
// status as the host's: 0 only on success.
int RunLibraryCalls(const LibraryCalls& calls) {
    CHostSession session;
    std::string error;
    if (!session.Open(error)) return 1;
    DWORD code = session.Root()->Init(0, nullptr, 0);
    if (QMSucceeded(code)) code = calls(session.Root());
    std::fprintf(stderr, "library calls: 0x%08X\n", static_cast<unsigned>(code));
    session.Root()->Uninit();
    const bool bClosed = session.Close();
    return code == 0 && bClosed ? 0 : 1;
}

void WriteAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// Gives the run an installation of its own under `home`: "bin" (where the
// host executable is taken to be) with links to what the installation only
// reads, and "res" beside it. What the roads write into the installation
// (the rescue image, its build record, packages and sources, lock files,
// device files, the engine log) is then the run's alone: runs at once, of
// this program or of another test program working in the bin folder, can
// neither replace nor remove each other's files, and every run starts from
// the same empty installation.
bool UseOwnInstallation(const std::string& home) {
    namespace fs = std::filesystem;
    const fs::path bin = testing_support::BinFolder();
    const fs::path ownBin = fs::path(home) / "bin";
    std::error_code ec;
    if (!fs::create_directories(ownBin, ec) || ec) return false;
    fs::create_directory_symlink(bin.parent_path() / "res", fs::path(home) / "res", ec);
    for (const char* name : {"system32", "FileExtend_default.xml", "AndroidFileExtend_default.xml"})
        if (!ec) fs::create_symlink(bin / name, ownBin / name, ec);
    if (ec) return false;
    // The program's own name: the library tells the console host by it.
    SetHostExecutablePath((ownBin / fs::read_symlink("/proc/self/exe", ec).filename()).string());
    return !ec;
}

// The body of a run's child: the road with the slot scripted, then what it
// left, written to `fd` as one line of "key=value" words.
int ChildRun(const Driver& driver, DWORD dwSlot, Kind kind, const std::string& inputPath,
             const std::string& logPath, const std::string& home, int fd) {
    if (!UseOwnInstallation(home)) return 9;
    int in = open(inputPath.empty() ? "/dev/null" : inputPath.c_str(), O_RDONLY);
    int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0) return 3;
    if (out < 0) return 6;
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close(in);
    close(out);

    FakeClock clock;
    ScopedClock scoped(&clock);
    auto control = testing_support::StandInExport<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
    ISimControl* sim = control ? control() : nullptr;
    if (!sim) return 4;
    sim->Reset();
    std::unique_ptr<Releaser> releaser;
    if (kind != kNone) {
        sim->Script(dwSlot, ScriptOf(kind));
        if (kind == kLate) releaser = std::make_unique<Releaser>(sim, clock, dwSlot);
    }
    if (!driver.machine.empty() && !sim->LoadMachineFile(driver.machine, false, nullptr)) return 8;
    std::vector<std::string> args = driver.args;
    args.insert(args.begin(), "conductor-host");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = driver.calls ? RunLibraryCalls(driver.calls)
                                : RunHostCommand(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    if (releaser) releaser->Finish();

    const std::vector<SimCall> journal = sim->Journal();
    // Drops the script should the slot not have been called yet, and lets
    // any call still blocked go on.
    sim->Reset();
    std::set<DWORD> slots;
    bool bHit = false;
    for (const SimCall& c : journal) {
        slots.insert(c.dwSlot);
        bHit = bHit || c.dwSlot == dwSlot;
    }
    // The process-wide disk list keeps the pack it was made with for the
    // life of the process: made now if the road did not, it is the one
    // pack allowed to stay. A thread the road left may still be ending:
    // the waits are bounded.
    const std::string lib = testing_support::BinFolder() + "/libConductor.so";
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto refreshDisk = h ? reinterpret_cast<PFN_RefreshDisk>(dlsym(h, "RefreshDisk")) : nullptr;
    auto canUnload = h ? reinterpret_cast<PFN_QMCanUnloadNow>(dlsym(h, "QMCanUnloadNow")) : nullptr;
    if (!refreshDisk || !canUnload) return 5;
    refreshDisk();
    int live = sim->LiveObjects() - 1;
    bool bUnload = canUnload();
    for (int i = 0; i < 2000 && (live != 0 || !bUnload); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        live = sim->LiveObjects() - 1;
        bUnload = canUnload();
    }
    std::ostringstream record;
    record << "rc=" << rc << " live=" << live << " unload=" << bUnload << " hit=" << bHit
           << " calls=" << journal.size() << " slots=";
    for (DWORD s : slots) record << s << ',';
    record << '\n';
    WriteAll(fd, record.str());
    // The leak check last, once the threads have settled: should it fail to
    // stop them (its tracer can fault on a thread that is just ending), the
    // run is counted as one whose leaks were not checked.
    if (__lsan_do_recoverable_leak_check) {
        size_t threads = 0, steady = 0;
        for (int i = 0; i < 2000 && steady < 20; ++i) {
            const auto it = std::filesystem::directory_iterator("/proc/self/task");
            const size_t now = static_cast<size_t>(std::distance(it, std::filesystem::directory_iterator()));
            steady = now == threads ? steady + 1 : 0;
            threads = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        WriteAll(fd, __lsan_do_recoverable_leak_check() != 0 ? "leak=1\n" : "leak=0\n");
    }
    return 0;
}

void ParseRecord(const std::string& text, Outcome& o) {
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "rc") o.rc = std::atoi(value.c_str());
        if (key == "live") o.live = std::atoi(value.c_str());
        if (key == "unload") o.bUnload = value == "1";
        if (key == "leak") {
            o.bLeak = value == "1";
            o.bLeakChecked = true;
        }
        if (key == "hit") o.bHit = value == "1";
        if (key == "calls") o.calls = std::strtoul(value.c_str(), nullptr, 10);
        if (key == "slots") {
            std::istringstream list(value);
            std::string s;
            while (std::getline(list, s, ','))
                if (!s.empty()) o.slots.push_back(static_cast<DWORD>(std::strtoul(s.c_str(), nullptr, 10)));
            o.bRecord = true;
        }
    }
}

struct Job {
    size_t driver = 0;
    DWORD dwSlot = 0;
    Kind kind = kNone;
    Outcome out;
    bool bKeepLog = false;  // keep the output of a run that succeeded too
};

int EnvNumber(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

bool Sanitized() {
    return __lsan_do_recoverable_leak_check != nullptr;
}

// Runs the jobs, each in a child of its own, `parallel` at a time; a child
// that has not ended within the time allowed is killed and counted as hung.
void RunJobs(std::vector<Job>& jobs, const testing_support::TempDir& dir) {
    const int parallel = std::max(1, EnvNumber("SLOT_TABLE_JOBS", 4));
    const int timeoutMs = EnvNumber("SLOT_TABLE_TIMEOUT_MS", Sanitized() ? 120000 : 30000);
    struct Running {
        Job* job;
        pid_t pid;
        int fd;
        std::string text;
        std::string logPath;
        std::string home;  // the run's installation
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<std::string> inputs(Drivers().size());
    for (size_t i = 0; i < Drivers().size(); ++i) {
        if (Drivers()[i].input.empty()) continue;
        inputs[i] = dir.path() + "/input" + std::to_string(i);
        std::ofstream(inputs[i]) << Drivers()[i].input;
    }
    std::vector<Running> running;
    size_t next = 0;
    auto finish = [&](Running& r, int status) {
        r.job->out.status = status;
        ParseRecord(r.text, r.job->out);
        std::ifstream in(r.logPath, std::ios::binary);
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                 "WARNING: ThreadSanitizer"})
            r.job->out.bReport = r.job->out.bReport || log.find(mark) != std::string::npos;
        // Kept also for a road that ended in an error: a learning run that
        // fails shows why.
        if (!r.job->out.Failure().empty() || r.job->out.rc != 0 || r.job->bKeepLog ||
            std::getenv("SLOT_TABLE_SHOW"))
            r.job->out.log = log.size() > 3000 ? log.substr(log.size() - 3000) : log;
        std::filesystem::remove(r.logPath);
        std::error_code ec;
        std::filesystem::remove_all(r.home, ec);
        close(r.fd);
    };
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && running.size() < static_cast<size_t>(parallel)) {
            Job& job = jobs[next];
            const std::string logPath = dir.path() + "/run" + std::to_string(next) + ".log";
            const std::string home = dir.path() + "/home" + std::to_string(next);
            int fds[2];
            if (pipe(fds) != 0) {
                job.out.status = 7;
                ++next;
                continue;
            }
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                // An exception must not leave the road, nor unwind into the test.
                int rc = kStatusException;
                try {
                    rc = ChildRun(Drivers()[job.driver], job.dwSlot, job.kind, inputs[job.driver],
                                  logPath, home, fds[1]);
                } catch (...) {
                }
                _exit(rc);
            }
            close(fds[1]);
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            running.push_back({&job, pid, fds[0], {}, logPath, home, deadline});
            ++next;
        }
        std::vector<pollfd> polls;
        for (const Running& r : running) polls.push_back({r.fd, POLLIN, 0});
        poll(polls.data(), polls.size(), 100);
        for (size_t i = running.size(); i-- > 0;) {
            Running& r = running[i];
            bool ended = false;
            if (polls[i].revents) {
                char buf[4096];
                const ssize_t n = read(r.fd, buf, sizeof buf);
                if (n > 0)
                    r.text.append(buf, static_cast<size_t>(n));
                else
                    ended = true;
            }
            int status = 0;
            if (ended) {
                waitpid(r.pid, &status, 0);
                finish(r, WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                              : WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            } else if (std::chrono::steady_clock::now() > r.deadline) {
                kill(r.pid, SIGKILL);
                waitpid(r.pid, &status, 0);
                finish(r, -1);
            } else {
                continue;
            }
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

std::string SlotName(DWORD dwSlot) {
    for (const DeclaredSlot& d : kDeclared)
        if (d.dwSlot == dwSlot) return std::to_string(dwSlot) + " " + d.pszMethod;
    return std::to_string(dwSlot) + " (not declared)";
}

TEST(SlotTable, ListsEveryDeclaredSlotInOrder) {
    std::ifstream in(SourceRoot() / "Include" / "ICommandPack.h");
    ASSERT_TRUE(in);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> methods;
    const std::string mark = "virtual DWORD ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const size_t begin = at + mark.size();
        methods.push_back(text.substr(begin, text.find('(', begin) - begin));
    }
    std::vector<std::string> table;
    for (const DeclaredSlot& d : kDeclared) table.push_back(d.pszMethod);
    EXPECT_EQ(table, methods);
    for (size_t i = 1; i < std::size(kDeclared); ++i)
        EXPECT_LT(kDeclared[i - 1].dwSlot, kDeclared[i].dwSlot) << kDeclared[i].pszMethod;
}

// The first driver whose command line starts so (Drivers().size() if none).
size_t DriverOf(const std::string& commandStart) {
    size_t i = 0;
    while (i < Drivers().size() && CommandLine(Drivers()[i]).rfind(commandStart, 0) != 0) ++i;
    return i;
}

// The faults the table found, each row run on its own: a count that lies
// made a road allocate without end, a size calculation the back end
// refused kept a road waiting for a minute of real time, and a run the
// back end accepted without starting it (the task listed running for ever)
// kept `tasks run` following it without end.
TEST(SlotTable, FoundFaultsStayMended) {
    struct Case {
        const char* pszCommand;  // the start of the road's command line
        DWORD dwSlot;
        Kind kind;
    };
    const Case cases[] = {
        {"--machine two-tasks.machine tasks run 1 ", 113, kShort},
        {"--machine two-tasks.machine tasks run 1 ", 113, kLie},
        {"--machine two-tasks.machine tasks run 1 --mode 3", 114, kShort},
        {"--machine two-tasks.machine tasks run 1 --mode 3", 114, kLie},
        {"mount --image", 55, kLie},
        {"exchange-restore", 56, kLie},
        {"snapshot list", 145, kLie},
        {"secure list", 217, kLie},
        {"phones --refresh", 271, kLie},
        {"file-backup", 106, kError},
        {"--machine exchange-tasks.machine tasks edit 1 --size", 174, kError},
        {"outlook-backup", 243, kError},
        {"--machine task-history.machine tasks images 1 --version", 81, kLie},
        {"--machine two-tasks.machine tasks --path", 292, kLie},
    };
    testing_support::TempDir dir;
    std::vector<Job> jobs;
    for (const Case& c : cases) {
        const size_t i = DriverOf(c.pszCommand);
        ASSERT_LT(i, Drivers().size()) << c.pszCommand;
        jobs.push_back({i, c.dwSlot, c.kind, {}});
    }
    RunJobs(jobs, dir);
    for (const Job& j : jobs) {
        EXPECT_EQ(j.out.Failure(), "") << CommandLine(Drivers()[j.driver]) << ", slot " << j.dwSlot
                                       << "\n" << j.out.log;
        EXPECT_TRUE(j.out.bHit) << CommandLine(Drivers()[j.driver]) << ", slot " << j.dwSlot;
        // An error, or a task still running when the road gave up on it.
        if (j.kind == kError || j.dwSlot == 113 || j.dwSlot == 114) {
            EXPECT_NE(j.out.rc, 0) << CommandLine(Drivers()[j.driver]) << ", slot " << j.dwSlot;
        }
    }
}

// The runs' own installations and the output of a road that failed: the
// builder roads, run at once, each place the rescue image in an
// installation of their own (sharing the bin folder, a run lost its image to
// another run, or to another test program clearing the folder, and ended
// with 1), and a road that ends in an error still shows what it printed.
TEST(SlotTable, RunsKeepToThemselves) {
    testing_support::TempDir dir;
    std::vector<Job> jobs;
    const char* const roads[] = {"rescue-media --no-export --package-mode 2",
                                 "preos --package-mode 2", "login --user admin"};
    for (const char* road : roads) {
        const size_t i = DriverOf(road);
        ASSERT_LT(i, Drivers().size()) << road;
        // The output of the failing road is kept because it failed.
        jobs.push_back({i, 0, kNone, {}, road != roads[2]});
    }
    RunJobs(jobs, dir);
    const std::string shared = LinuxToWindowsPath(testing_support::BinFolder()) + "\\image.iso";
    std::set<std::string> images;
    for (size_t n = 0; n < 2; ++n) {
        const Outcome& o = jobs[n].out;
        ASSERT_EQ(o.Failure(), "") << o.log;
        EXPECT_EQ(o.rc, 0) << o.log;
        const std::string mark = ": rescue image ";
        const size_t at = o.log.find(mark);
        ASSERT_NE(at, std::string::npos) << o.log;
        const size_t begin = at + mark.size();
        const std::string image = o.log.substr(begin, o.log.find('\n', begin) - begin);
        EXPECT_NE(image, shared);
        images.insert(image);
    }
    EXPECT_EQ(images.size(), 2u);
    EXPECT_NE(jobs[2].out.rc, 0);
    EXPECT_NE(jobs[2].out.log.find("login"), std::string::npos) << jobs[2].out.log;
}

TEST(SlotTable, EverySlotAnsweredFourWaysEnds) {
    testing_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The whole table unless under a sanitizer, where it takes minutes.
    const bool bFull = [] {
        const char* v = std::getenv("SLOT_TABLE");
        return v && *v ? std::strcmp(v, "full") == 0 : !Sanitized();
    }();

    // Learning: each road once on the default machine.
    std::vector<Job> learn;
    for (size_t i = 0; i < Drivers().size(); ++i) learn.push_back({i, 0, kNone, {}});
    const auto started = std::chrono::steady_clock::now();
    RunJobs(learn, dir);
    size_t failures = 0;
    std::map<DWORD, size_t> roadOf;  // slot -> the road with the fewest calls that sends it
    for (const Job& j : learn) {
        const std::string why = j.out.Failure();
        if (!why.empty()) {
            ++failures;
            ADD_FAILURE() << "road " << CommandLine(Drivers()[j.driver]) << ": " << why << "\n"
                          << j.out.log;
            continue;
        }
        // A road that fails with nothing scripted drives no more than its
        // first steps: its command line is wrong (or its fixture missing).
        if (j.out.rc != 0 && !EndsInError(Drivers()[j.driver])) {
            ++failures;
            ADD_FAILURE() << "road " << CommandLine(Drivers()[j.driver])
                          << " failed with no fault scripted (exit " << j.out.rc << ")\n"
                          << j.out.log;
        }
        for (DWORD s : j.out.slots) {
            auto it = roadOf.find(s);
            if (it == roadOf.end() || learn[it->second].out.calls > j.out.calls) roadOf[s] = j.driver;
        }
    }

    // The table: each reached slot, with every kind (the whole table) or
    // with the kinds in turn along the slots.
    // SLOT_TABLE_ONLY=SLOT picks one row (with every kind), to run a fault again.
    size_t known = 0;
    const int only = EnvNumber("SLOT_TABLE_ONLY", 0);
    std::vector<Job> jobs;
    size_t row = 0;
    for (const auto& [slot, driver] : roadOf) {
        for (int k = 0; k < kKinds; ++k)
            if (only ? static_cast<int>(slot) == only : bFull || k == static_cast<int>(row % kKinds)) {
                if (kKnownFaults.count({slot, k}))
                    ++known;  // not run: it would only wait out its time
                else
                    jobs.push_back({driver, slot, static_cast<Kind>(k), {}});
            }
        ++row;
    }
    RunJobs(jobs, dir);

    size_t runs[kKinds] = {}, missed[kKinds] = {}, successOnError = 0;
    std::vector<DWORD> successOnErrorSlots;
    size_t leakUnchecked = 0;
    for (const Job& j : jobs) {
        ++runs[j.kind];
        const std::string why = j.out.Failure();
        if (!j.out.bHit && why.empty()) ++missed[j.kind];
        if (Sanitized() && why.empty() && !j.out.bLeakChecked) ++leakUnchecked;
        if (j.kind == kError && j.out.rc == 0) {
            ++successOnError;
            successOnErrorSlots.push_back(j.dwSlot);
            if (std::getenv("SLOT_TABLE_SHOW"))
                std::printf("slot %s, error, road %s: success\n%s\n", SlotName(j.dwSlot).c_str(),
                            CommandLine(Drivers()[j.driver]).c_str(), j.out.log.c_str());
        }
        if (why.empty()) continue;
        ++failures;
        ADD_FAILURE() << "slot " << SlotName(j.dwSlot) << ", " << kKindNames[j.kind] << ", road "
                      << CommandLine(Drivers()[j.driver]) << ": " << why << "\n"
                      << j.out.log;
    }

    std::vector<std::string> unreached;
    for (const DeclaredSlot& d : kDeclared)
        if (!roadOf.count(d.dwSlot)) unreached.push_back(SlotName(d.dwSlot));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("slot table (%s): %zu roads, %zu of %zu declared slots reached\n",
                bFull ? "whole" : "one kind a slot in turn", Drivers().size(), roadOf.size(),
                std::size(kDeclared));
    for (int k = 0; k < kKinds; ++k)
        std::printf("  %-15s %4zu runs (%zu where the road did not call the slot)\n",
                    kKindNames[k], runs[k], missed[k]);
    std::printf("  error answered, road reported success: %zu (slots", successOnError);
    for (DWORD s : successOnErrorSlots) std::printf(" %u", s);
    std::printf(")\n");
    std::printf("  failures: %zu, known faults: %zu, %.1f s\n", failures, known, seconds);
    if (Sanitized()) std::printf("  runs whose leak check could not run: %zu\n", leakUnchecked);
    std::printf("  slots no road reaches (%zu):", unreached.size());
    for (size_t i = 0; i < unreached.size(); ++i)
        std::printf("%s%s", i % 6 ? ", " : "\n    ", unreached[i].c_str());
    std::printf("\n");
}

}  // namespace
