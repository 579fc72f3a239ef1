// The library under load, loaded as the host loads it. Sixteen threads make
// every feature object in turn through the root's CreateObject, call a few of
// its slots, queue its calls on the shared pool, cancel them and release the
// object: at once, while its calls run, from inside one of its own answers
// (the GUI send function drops the last reference), or after extra
// AddRef/Release pairs. Meanwhile the simulated back end asks questions, and
// fails, blocks and shortens the slots the objects send. At the end every
// object is gone, the module count is back to zero, the back end holds no
// more packs than before, no thread is left over and nothing waited without
// a bound.
//
// The run lasts STRESS_SECONDS (or the first argument) seconds; 3 by default.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BackupRecords.h"
#include "DiskRecords.h"
#include "ICloud.h"
#include "IConvertTaskToSchedule.h"
#include "IFolderTree.h"
#include "IModifyAndroidBackupSchedule.h"
#include "IModifyDiskBackupSchedule.h"
#include "IModifyExchBackupSchedule.h"
#include "IModifyFileBackupSchedule.h"
#include "IModifyFileNoStopBackupSchedule.h"
#include "IModifyOutlookMailBackupSchedule.h"
#include "IModifySQLExSchedule.h"
#include "INASList.h"
#include "IPolicyManager.h"
#include "IScheduleManager.h"
#include "ISecurePartition.h"
#include "IUIAndroidBackup.h"
#include "IUIAndroidDevManager.h"
#include "IUIAndroidRestore.h"
#include "IUICallConsole.h"
#include "IUIClone.h"
#include "IUIDiskBackup.h"
#include "IUIDiskManager.h"
#include "IUIDiskRestore.h"
#include "IUIEmail.h"
#include "IUIEmergencyDisk.h"
#include "IUIEmergencyWinPE.h"
#include "IUIEnumTapes.h"
#include "IUIExchangeBackup.h"
#include "IUIExchangeMailBackup.h"
#include "IUIExchangeMailRestore.h"
#include "IUIExchangeRestore.h"
#include "IUIFileBackup.h"
#include "IUIFileRestore.h"
#include "IUIFileSearch.h"
#include "IUIFtp.h"
#include "IUIHardwareManager.h"
#include "IUIImageCheck.h"
#include "IUIImageMerge.h"
#include "IUIImageMount.h"
#include "IUILogManager.h"
#include "IUILoginAndLogout.h"
#include "IUINSBackup.h"
#include "IUINetworkManager.h"
#include "IUIOutlookMailBackup.h"
#include "IUIOutlookMailRestore.h"
#include "IUIPXEControl.h"
#include "IUISQLBackup.h"
#include "IUISQLBackupEx.h"
#include "IUISQLRestoreEx.h"
#include "IUISysSnapshot.h"
#include "ITransmit.h"
#include "ImageRecords.h"
#include "Network.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "UICommonRecords.h"
#include "ScheduleRecords.h"
#include "roads/RoadSupport.h"
#include "../Host/HostJsonBuf.h"

namespace {

using road::Installed;
using Clock = std::chrono::steady_clock;

int g_seconds = 3;
constexpr int kWorkers = 16;

// What the closing figures count.
struct Figures {
    std::atomic<uint64_t> calls{0};          // slots of the root and the objects called
    std::atomic<uint64_t> queued{0};         // of those, calls queued on the shared pool
    std::atomic<uint64_t> objects{0};        // feature objects made
    std::atomic<uint64_t> refused{0};        // CreateObject refusals (a failed back end)
    std::atomic<uint64_t> answers{0};        // object answers the GUI received
    std::atomic<uint64_t> releasedInAnswer{0};
    std::atomic<uint64_t> releasedRunning{0};
    std::atomic<uint64_t> faults{0};         // error answers scripted (one-shot and standing)
    std::atomic<uint64_t> shortReplies{0};
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> questions{0};      // questions the back end asked
    std::atomic<uint64_t> questionsSeen{0};  // questions that reached the GUI
    std::atomic<uint64_t> lateAnswers{0};    // questions answered from the GUI's own thread

    void Reset() {
        for (std::atomic<uint64_t>* n :
             {&calls, &queued, &objects, &refused, &answers, &releasedInAnswer, &releasedRunning,
              &faults, &shortReplies, &blocks, &questions, &questionsSeen, &lateAnswers})
            n->store(0);
    }
};
Figures g_fig;

std::atomic<IConductor*> g_root{nullptr};

// Objects the stress threads offer to the GUI's question answers, each with
// a reference of its own: an answer that takes one cancels its queued calls
// through the reply and drops the reference, perhaps the last.
std::atomic<IUICommon*> g_offered[kWorkers];

// --- The GUI's answer contexts. Every lpContext the stress hands over is an
// entry of this arena, so the send function can tell it from any other value.
struct Answer {
    std::atomic<IUICommon*> handOver{nullptr};  // a reference the next answer drops
};
constexpr size_t kArenaSize = 1 << 18;
std::unique_ptr<Answer[]> g_arena(new Answer[kArenaSize]);
std::atomic<size_t> g_arenaNext{0};

Answer* ArenaEntry(void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(g_arena.get());
    if (at < first || at >= first + kArenaSize * sizeof(Answer)) return nullptr;
    return static_cast<Answer*>(p);
}
Answer* NewAnswer() {
    const size_t n = g_arenaNext.fetch_add(1);
    return n < kArenaSize ? &g_arena[n] : nullptr;
}

thread_local std::mt19937 t_rng{std::random_device{}()};
unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(t_rng); }

// --- Questions answered late, from the GUI's own thread.
class LateReplies {
public:
    void Push(_QM_CONDUCTOR_MSG* pMsg) {
        {
            std::lock_guard<std::mutex> g(lock_);
            pending_.push_back(pMsg);
        }
        changed_.notify_one();
    }
    void Run() {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            changed_.wait_for(g, std::chrono::milliseconds(20),
                              [&] { return stop_ || !pending_.empty(); });
            while (!pending_.empty()) {
                _QM_CONDUCTOR_MSG* pMsg = pending_.front();
                pending_.pop_front();
                g.unlock();
                IConductor* root = g_root.load();
                if (root) {
                    EXPECT_EQ(root->SetReplyCode3(pMsg), 0u);
                }
                ++g_fig.calls;
                ++g_fig.lateAnswers;
                g.lock();
            }
            if (stop_) return;
        }
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        changed_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<_QM_CONDUCTOR_MSG*> pending_;
    bool stop_ = false;
};
LateReplies g_late;

DWORD AnswerQuestion(const void* pData, DWORD dwSize) {
    if (dwSize != sizeof(UINT64) || !pData) return 0xBAD;
    ++g_fig.questionsSeen;
    UINT64 address;
    std::memcpy(&address, pData, sizeof address);
    auto* pMsg = reinterpret_cast<_QM_CONDUCTOR_MSG*>(address);
    IConductor* root = g_root.load();
    if (!root) return 0xBAD;
    ++g_fig.calls;
    switch (Pick(7)) {
    case 0: EXPECT_EQ(root->SetReplyCode1(pMsg), 0u); break;
    case 1: EXPECT_EQ(root->ReleaseReply(pMsg), 0u); break;
    case 2:
        if (IUICommon* p = g_offered[Pick(kWorkers)].exchange(nullptr)) {
            EXPECT_EQ(root->SetReplyCancel(pMsg, p), 0u);
            p->Release();
            ++g_fig.calls;
        } else {
            EXPECT_EQ(root->SetReplyCancel(pMsg, nullptr), 0u);
        }
        break;
    case 3: EXPECT_EQ(root->SetReplyCode4Or5(pMsg, Pick(2)), 0u); break;
    case 4:
        pMsg->dwInOut = 7;
        EXPECT_EQ(root->SetReplyCode8(pMsg), 0u);
        // A second answer is refused without touching the record.
        EXPECT_NE(root->SetReplyCode1(pMsg), 0u);
        ++g_fig.calls;
        break;
    case 5: g_late.Push(pMsg); break;
    default: return 0x1234;  // the GUI could not take it: the back end hears so at once
    }
    return 0;
}

// The GUI send function of the root, which every feature object is given too.
DWORD Send(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    if (dwMsgId == QM_MSG_BACKEND_QUESTION) return AnswerQuestion(pData, dwSize);
    ++g_fig.answers;
    if (Answer* a = ArenaEntry(lpContext)) {
        if (IUICommon* p = a->handOver.exchange(nullptr)) {
            ++g_fig.releasedInAnswer;
            p->Release();
        }
    }
    return 0;
}

// Room the queued calls write into: one set per stress thread, reused once
// the thread's object is gone (its last Release waited for its calls).
struct Buffers {
    _QM_PROGRESS_INFO progress{};
    _UI_MOUNT_INFO mounts[4]{};
    DWORD count = 0;
    DWORD disks = 0;
    DWORD parts = 0;
    _UI_DISK_INFO disk{};
    _UI_PARTITION_INFO part{};
    _UI_BACKUP_OPTION option{};
    QM_IMAGE_TYPE imageType{};
};
// What a call needs after the stress thread has let the object go (a
// release from inside an answer): no room of the thread's.
_QM_PROGRESS_INFO g_unusedProgress{};

constexpr DWORD kMsg = 0x4100;

using ExerciseFn = void (*)(void*, Answer*, Buffers&, bool);
template <class I>
void Exercise(void* pObject, Answer* a, Buffers& b, bool light);
void Live(IUICommon* obj, void* out, ExerciseFn exercise, Answer* own, Buffers& b, int worker,
          bool nested);

// --- Each kind's own calls, made after the common ones. An object this
// one makes (an editor, a conversion) lives its own life inside, the
// buffers of the thread left alone (`nested`).
template <class I>
void OwnCalls(I*, Answer*, Buffers&, bool) {}

auto g_call = [](DWORD) { ++g_fig.calls; };
auto g_queue = [](DWORD code) {
    ++g_fig.calls;
    if (code == 0) ++g_fig.queued;
};

template <class E>
void EditorLife(IScheduleEditor* pOpened, Answer* own, Buffers& b);

// The manager's tasks: listed, read, opened in an editor of a kind picked at
// random (an opening of the wrong kind is refused), run, cancelled, turned
// into a conversion; the watchers started (they stop with the manager).
void OwnCalls(IScheduleManager* p, Answer* a, Buffers& b, bool) {
    constexpr DWORD kRoom = 16;
    _UI_TASK_INFO tasks[kRoom];
    DWORD n = kRoom;
    const DWORD code = p->GetTaskList(tasks, &n, 0);
    g_call(code);
    if (Pick(2)) g_call(p->StartMonitor(reinterpret_cast<UINT64>(a)));
    if (code != 0 || n == 0) return;
    const GUID id = tasks[Pick(std::min(n, kRoom))].taskId;
    _UI_TASK_INFO task{};
    g_call(p->GetTask(&id, &task));
    g_call(p->GetTaskScheduleType(&id));
    TASK_HISTORY_ENTRY runs[8];
    DWORD nRuns = 8;
    g_call(p->GetShceduleHistory(&id, runs, &nRuns));
    TASK_IMAGE_FILE_ENTRY files[4];
    DWORD nFiles = 4;
    if (p->GetTaskImageFiles(&id, files, &nFiles) == 0 && nFiles > 0) {
        TASK_IMAGE_FILE_ENTRY versions[4];
        DWORD nVersions = 4;
        g_call(p->GetTaskImageVersions(&id, &files[0], versions, &nVersions));
        g_call(p->SendTaskImageRequest(&id, &files[0], 1));
    }
    g_fig.calls += 2;
    DWORD dwFirst = 0;
    UINT64 u64Second = 0;
    g_call(p->RefreshTaskRuntimeInfo(&id));
    g_call(p->GetTaskRuntimeInfo(&id, &dwFirst, &u64Second));
    g_call(p->SendPathItemList(&id, 1, u"D:\\Backups", Pick(2)));
    IScheduleEditor* pEditor = nullptr;
    switch (Pick(8)) {
    case 0:
        if (p->OpenModifyDiskBackupSchedule(&id, &pEditor) == 0 && pEditor)
            EditorLife<IModifyDiskBackupSchedule>(pEditor, a, b);
        break;
    case 1:
        if (p->OpenModifyFileBackupSchedule(&id, &pEditor) == 0 && pEditor)
            EditorLife<IModifyFileBackupSchedule>(pEditor, a, b);
        break;
    case 2:
        if (p->OpenModifyExchBackupSchedule(&id, &pEditor) == 0 && pEditor)
            EditorLife<IModifyExchBackupSchedule>(pEditor, a, b);
        break;
    case 3:
        if (p->OpenModifyExchMailBackupSchedule(&id, &pEditor) == 0 && pEditor)
            EditorLife<IModifyExchMailBackupSchedule>(pEditor, a, b);
        break;
    case 4:
        if (p->OpenModifyOutlookMailBackupSchedule(&id, &pEditor) == 0 && pEditor)
            EditorLife<IModifyOutlookMailBackupSchedule>(pEditor, a, b);
        break;
    case 5:
        if (p->OpenModifyAndroidBackupSchedule(&id, &pEditor) == 0 && pEditor)
            EditorLife<IModifyAndroidBackupSchedule>(pEditor, a, b);
        break;
    case 6:
        if (p->OpenModifyFileNoStopBackupSchedule(&id, &pEditor) == 0 && pEditor)
            EditorLife<IModifyFileNoStopBackupSchedule>(pEditor, a, b);
        break;
    default:
        if (p->OpenModifySQLExSchedule(&id, &pEditor) == 0 && pEditor)
            EditorLife<IModifySQLExSchedule>(pEditor, a, b);
        break;
    }
    ++g_fig.calls;
    switch (Pick(6)) {
    case 0: g_call(p->RunTask(&id, Pick(2) ? QM_TASK_RUN_MODE_DIRECT : 1)); break;
    case 1: g_call(p->CancelTask(&id)); break;
    case 2: g_call(p->EnableTask(&id, Pick(2))); break;
    case 3: {
        IConvertFileToVirtualDiskFile* pConvert = nullptr;
        g_call(p->CreateConvertToVirtualDiskForTask(&id, &pConvert));
        if (pConvert) Live(pConvert, pConvert, &Exercise<IConvertFileToVirtualDiskFile>, a, b, -1, true);
        break;
    }
    default: break;
    }
}

// A small JSON text in a buffer of the GUI's own.
IJSONBuf* JsonOf(const char16_t* text) {
    auto* p = new CHostJsonBuf();
    p->SetString(text);
    return p;
}
void DropReply(IJSONBuf* p) {
    if (p) p->Release();
}

// The SQL Server backup: its live tree (instances, the databases of one) and
// its task view.
void OwnCalls(IUISQLBackupEx* p, Answer*, Buffers&, bool) {
    for (const char16_t* text : {u"{\"op\":\"instances\"}",
                                 u"{\"op\":\"databases\",\"instance\":\"MSSQLSERVER\"}",
                                 u"{\"op\":\"refresh\"}", u"{\"op\":7}", u"["}) {
        IJSONBuf* pRequest = JsonOf(text);
        IJSONBuf* pReply = nullptr;
        switch (Pick(3)) {
        case 0: g_call(p->QuerySqlNodeA(pRequest, &pReply)); break;
        case 1: g_call(p->QuerySqlNodeB(pRequest, &pReply)); break;
        default: g_call(p->QuerySqlNodeC(pRequest, &pReply)); break;
        }
        DropReply(pReply);
        pRequest->Release();
    }
    BYTE view[4096];
    DWORD cb = sizeof view;
    g_call(p->GetTaskInfo(view, &cb));
}

// The SQL Server restore: the tree stored in the image, the restore's
// choices.
void OwnCalls(IUISQLRestoreEx* p, Answer*, Buffers&, bool) {
    IUIImage* pImage = p;
    g_call(pImage->SetImageLocation(u"D:\\SQL\\Sales\\Sales.kri", nullptr, nullptr, 0));
    IJSONBuf* pReply = nullptr;
    g_call(p->GetImageRootNodes(&pReply, 1));
    DropReply(pReply);
    pReply = nullptr;
    IJSONBuf* pRequest =
        JsonOf(Pick(2) ? u"{\"op\":\"databases\",\"instance\":\"MSSQLSERVER\"}" : u"{}");
    g_call(p->GetImageChildNodes(pRequest, &pReply, 1));
    DropReply(pReply);
    pRequest->Release();
    g_call(p->SendImageBrowseValue(Pick(3)));
    DWORD dwValue = 0;
    g_call(p->GetRestoreMode(&dwValue));
    g_call(p->SetRestoreMode(Pick(3)));
    g_call(p->SetRestoreFlag(Pick(2)));
    g_call(p->GetRestoreFlag(&dwValue));
    g_call(p->SetRestoreTargetPath(u"E:\\Restored"));
    BYTE info[4096];
    DWORD cb = sizeof info;
    g_call(p->GetTaskInfo(info, &cb));
}

// The rescue-media builder and the pre-OS wizard: the kit, a package name,
// the settings, and now and then a run that exports nothing.
void OwnCalls(IUIEmergencyWinPE* p, Answer* a, Buffers&, bool) {
    DWORD dwCan = 0, dwRebuild = 0;
    g_call(p->IsExistRescueKit(&dwCan));
    g_call(p->CheckPackageName(Pick(2) ? u"rescue.pkg" : u""));
    g_call(p->GetOSKind());
    g_call(p->IsRebuildNeeded(&dwRebuild));
    _UI_WINPE_SETTINGS settings{};
    settings.dwPackageMode = 2;
    settings.cMedia = QM_WINPE_MEDIA_ISO;
    p->SetParameters(g_root.load(), &settings, nullptr, nullptr);
    p->AddDriverPath(1, u"C:\\Drivers");
    p->SetExportMode(0);
    p->SetWaitProgressReader(0);
    g_fig.calls += 4;
    g_call(p->HasDriverMode());
    if (Pick(3) == 0) g_queue(p->Execute(0, kMsg + 12, a));
}

// The policy manager, made directly: its computers, policies and the
// checks of a save path.
void OwnCalls(IPolicyManager* p, Answer*, Buffers&, bool) {
    computer_info computers[4];
    DWORD n = 4;
    g_call(p->GetComputers(computers, &n));
    PolicyKey keys[4];
    DWORD nKeys = 4;
    g_call(p->GetAllPolicies(keys, &nKeys));
    const char* key = "AGENT-7F31-WS02";
    PolicyKey held[4];
    DWORD nHeld = 4;
    g_call(p->GetComputerPolicies(key, held, &nHeld));
    const GUID id = {0x00000100, 0x1A2B, 0x3C4D, {0x81, 0x92, 1, 2, 3, 4, 5, 6}};
    DWORD dwOn = 0;
    g_call(p->IsPolicyOnComputer(&id, key, &dwOn));
    if (nKeys > 0 && nKeys <= 4 && keys[0].dwSize <= 64 * 1024) {
        std::vector<BYTE> data(keys[0].dwSize + 16);
        g_call(p->GetPolicy(&keys[0], data.data()));
    }
    const GUID local = {0x00000001, 0x1A2B, 0x3C4D, {0x81, 0x92, 1, 2, 3, 4, 5, 7}};
    if (Pick(2))
        g_call(p->AssignPolicyToComputer(&local, key));
    else
        g_call(p->DismissPolicyOnComputer(&local, key));
    _UI_NET_ACCOUNT account{};
    g_call(p->CheckSavePath(u"\\\\nas\\backup", &account));
    if (Pick(4) == 0) {
        p->DisconnectAllHosts();
        ++g_fig.calls;
    }
}

// The destinations: the NAS and cloud lists, their new entries and
// forwarded slots; the FTP and mail requests, answered through the GUI.
void OwnCalls(INASList* p, Answer*, Buffers&, bool) {
    _QM_NAS_INFO records[4];
    DWORD n = 4;
    g_call(p->GetNasList(records, &n));
    GUID id{};
    if (Pick(3) == 0) g_call(p->CreateNasEntry(&id));
    BYTE block[1024] = {};
    g_call(p->ForwardSlot210(block));
}
void OwnCalls(ICloud* p, Answer*, Buffers&, bool) {
    _QM_CLOUD_INFO records[4];
    DWORD n = 4;
    g_call(p->GetCloudList(records, &n));
    GUID id{};
    if (Pick(3) == 0) g_call(p->CreateCloudTask(&id));
    BYTE block[1024] = {};
    g_call(p->ForwardSlot223(block));
}
void OwnCalls(IUIFtp* p, Answer* a, Buffers&, bool) {
    _QM_FTP_SETTINGS settings{};
    g_queue(p->SubmitFtpSetting(&settings, QM_VERSION_STAMP, Pick(2) ? kMsg + 13 : 0, a));
}
void OwnCalls(IUIEmail* p, Answer* a, Buffers&, bool) {
    _UI_EMAIL_SETTING setting{};
    g_queue(p->SendMailSettings(&setting, QM_VERSION_STAMP, Pick(2) ? kMsg + 14 : 0, a));
    g_queue(p->SendMailRequest(u"a", u"b", u"c", 1, QM_VERSION_STAMP, Pick(2) ? kMsg + 15 : 0, a));
}

// The log manager: pages of a query, the groups by task and their
// summaries.
void OwnCalls(IUILogManager* p, Answer*, Buffers&, bool) {
    _UI_LOG_SELECTOR sel{};
    sel.dwKind = Pick(2);
    std::vector<_UI_LOG_RECORD> page(8);
    DWORD n = 8;
    g_call(p->QueryFirstLogs(page.data(), &n, &sel, QM_VERSION_STAMP));
    n = 8;
    g_call(p->QueryNextLogs(page.data(), &n, &sel, QM_VERSION_STAMP));
    g_call(p->CloseLogQuery(&sel, QM_VERSION_STAMP));
    n = 8;
    g_call(p->ReadLogs(page.data(), &n, &sel, QM_VERSION_STAMP));
    DWORD nRecords = 0, nTasks = 0;
    g_call(p->LoadLogGroups(&nRecords, &nTasks, &sel));
    std::vector<_UI_LOG_SUMMARY> sums(4);
    DWORD nSums = 4;
    g_call(p->GetGroupSummaries(&nSums, sums.data()));
    DWORD dwValue = 0;
    g_call(p->QueryValue136(&dwValue, QM_VERSION_STAMP));
}

// A few slots of the object, its queued calls and their cancels. `light`
// leaves out the calls that write into the thread's buffers later.
template <class I>
void Exercise(void* pObject, Answer* a, Buffers& b, bool light) {
    I* p = static_cast<I*>(pObject);
    IUICommon* c = p;
    const GUID task{};
    auto call = [](DWORD) { ++g_fig.calls; };
    auto queue = [](DWORD code) {
        ++g_fig.calls;
        if (code == 0) ++g_fig.queued;
    };
    call(c->GetType());
    call(c->GetProgressInfo(task, b.progress, QM_VERSION_STAMP, 0, nullptr));
    queue(c->GetProgressInfo(task, g_unusedProgress, QM_VERSION_STAMP, kMsg, a));
    if (!light) {
        queue(c->GetMountCount(&b.count, QM_VERSION_STAMP, kMsg + 1, a));
        DWORD room = 4;
        queue(c->GetMountInfo(b.mounts, &room, QM_VERSION_STAMP, kMsg + 2, a));
    }
    DWORD state = 0;
    call(c->QueryDeviceState(&state, QM_VERSION_STAMP));
    if constexpr (std::is_base_of_v<IUIDiskInfo, I>) {
        IUIDiskInfo* d = p;
        if (!light) {
            queue(d->GetDiskNum(&b.disks, QM_VERSION_STAMP, kMsg + 3, a));
            queue(d->GetPartitionNum(&b.parts, 0, QM_VERSION_STAMP, kMsg + 4, a));
            queue(d->GetDiskInfo(0, &b.disk, QM_VERSION_STAMP, kMsg + 5, a));
            queue(d->GetPartitionInfo(0, 0, &b.part, QM_VERSION_STAMP, kMsg + 6, a));
        }
    }
    if constexpr (std::is_base_of_v<IUIBackup, I>) {
        IUIBackup* k = p;
        if (!light) queue(k->GetDefaultBackupOption(b.option, QM_VERSION_STAMP, kMsg + 7, a));
    }
    if constexpr (std::is_base_of_v<IUIImage, I>) {
        IUIImage* m = p;
        if (!light) queue(m->GetImageType(b.imageType, QM_VERSION_STAMP, kMsg + 8, a));
    }
    // The size estimates: started, asked after and stopped, with the
    // object's own thread running.
    if constexpr (requires { p->CancelFileSizeProgress(0u, 0u, nullptr); }) {
        call(p->CalcBackupSize(reinterpret_cast<UINT64>(a), 1, 0));
        queue(p->GetCalcSizeProgress(task, g_unusedProgress, QM_VERSION_STAMP, kMsg + 9, a));
        if (Pick(2)) queue(p->CancelFileSizeProgress(QM_VERSION_STAMP, kMsg + 10, a));
    }
    if constexpr (requires { p->CancelExchSizeProgress(0u, 0u, nullptr); }) {
        call(p->ArmCalcSizeThread(a, 1, 0));
        queue(p->QueryCalcSizeProgress(task, g_unusedProgress, QM_VERSION_STAMP, kMsg + 9, a));
        if (Pick(2)) queue(p->CancelExchSizeProgress(QM_VERSION_STAMP, kMsg + 10, a));
    }
    if constexpr (requires { p->CancelMailSizeProgress(0u, 0u, nullptr); }) {
        call(p->StartCalcBackupSize());
        queue(p->QueryCalcSizeProgress(task, g_unusedProgress, QM_VERSION_STAMP, kMsg + 9, a));
        if (Pick(2)) queue(p->CancelMailSizeProgress(QM_VERSION_STAMP, kMsg + 10, a));
    }
    OwnCalls(p, a, b, light);
    queue(c->CancelTask(&task, QM_VERSION_STAMP, kMsg + 11, a));
    if (Pick(3) == 0) call(c->CancelAllTasks());
}

template <class E>
void EditorLife(IScheduleEditor* pOpened, Answer* own, Buffers& b) {
    E* p = static_cast<E*>(pOpened);
    Live(p, p, &Exercise<E>, own, b, -1, true);
}

struct Kind {
    DWORD id;
    void (*exercise)(void*, Answer*, Buffers&, bool);
};
template <class I, DWORD Id = I::kTypeId>
constexpr Kind KindOf() {
    return Kind{Id, &Exercise<I>};
}

// Every feature object the library makes, by object-type id.
constexpr Kind kKinds[] = {
    KindOf<IUIDiskBackup>(),
    KindOf<IUIFileBackup>(),
    KindOf<IUIDiskRestore>(),
    KindOf<IUIFileRestore>(),
    KindOf<IUIClone>(),
    KindOf<IUIImageCheck>(),
    KindOf<IUIImageMount>(),
    KindOf<IFolderTree>(),
    KindOf<IScheduleManager>(),
    KindOf<IUIDiskManager>(),
    KindOf<IUISysSnapshot>(),
    KindOf<IUIHardwareManager>(),
    KindOf<IUINetworkManager>(),
    KindOf<IUILogManager>(),
    KindOf<IUIEmergencyDisk>(),
    KindOf<IUICallConsole>(),
    KindOf<IUIEmail>(),
    KindOf<IUIFtp>(),
    KindOf<IUISQLBackup>(),
    KindOf<IUIExchangeBackup>(),
    KindOf<IUIExchangeRestore>(),
    KindOf<IUIEnumTapes>(),
    KindOf<IUILoginAndLogout>(),
    KindOf<IPolicyManager>(),
    KindOf<IConvertTaskToSchedule>(),
    KindOf<INASList>(),
    KindOf<IUIExchangeMailBackup>(),
    KindOf<IUIExchangeMailRestore>(),
    KindOf<IUIOutlookMailBackup>(),
    KindOf<IUIOutlookMailRestore>(),
    KindOf<IUIPXEControl>(),
    KindOf<ICloud>(),
    KindOf<IUIAndroidDevManager>(),
    KindOf<IUIAndroidBackup>(),
    KindOf<IUIAndroidRestore>(),
    KindOf<IUINSBackup>(),
    KindOf<IUIEmergencyWinPE>(),
    KindOf<IUIImageMerge>(),
    KindOf<IUISQLBackupEx>(),
    KindOf<IUISQLRestoreEx>(),
    KindOf<IUIEmergencyWinPE, 52>(),
    KindOf<IUIFileSearch>(),
    KindOf<ISecurePartition>(),
};

// The deployment client's root slots, while the other threads make and
// release objects: the task the simulated server holds is started, prepared
// and finished, and the object it made lives as others do.
void DeployCalls(IConductor* root, Answer* own, Buffers& b) {
    bool bFlag = false;
    g_call(root->QueryDeployState(&bFlag));
    g_call(root->GetDeployFlag(&bFlag));
    _UI_NET_PATH path{};
    g_call(root->GetDeployImageFile(&path));
    g_call(root->UpdateClientState(Pick(4)));
    IUICommon* pObject = nullptr;
    bool bBackup = false;
    g_call(root->StartDeployTask(&pObject, &bBackup));
    if (!pObject) return;
    if (bBackup) {
        const std::vector<_UI_PARTITION_INFO> parts(1);
        g_call(root->StartDeployBackupTask(true, Pick(2), &parts));
        g_call(root->SetBackupTaskImageFullPath(u"\\\\DEPLOY-SRV\\Backups\\Client.kri"));
    } else {
        g_call(root->StartDeployRestoreTask());
    }
    if (Pick(2)) g_call(root->OnDeployTaskFinished());
    g_call(root->FinishDeployTask(Pick(2) ? 0 : QM_ERROR(QMERR_FAILED)));
    if (bBackup) {
        auto* p = static_cast<IUIDiskBackup*>(pObject);
        Live(p, p, &Exercise<IUIDiskBackup>, own, b, -1, true);
    } else {
        auto* p = static_cast<IUIDiskRestore*>(pObject);
        Live(p, p, &Exercise<IUIDiskRestore>, own, b, -1, true);
    }
}

// The machine of the run: the default disks and images, with a stored task
// of every kind the manager opens and a run history.
constexpr char kStressTasks[] =
    "disk 0 mbr sectors=62521344 model=\"SIM SATA SSD 32GB\"\n"
    "part sectors=40000000 fs=ntfs used=10000000 letter=C label=\"System\" "
    "flags=system,boot,active\n"
    "free sectors=rest\n"
    "disk 1 mbr sectors=125042688 model=\"SIM SATA HDD 64GB\"\n"
    "part sectors=100000000 fs=ntfs used=1000000 letter=D label=\"Data\"\n"
    "free sectors=rest\n"
    "task name=\"Daily system\" type=4 state=2 category=0 schedule=2 packed volumes=0 "
    "dest=\"D:\\Backups\\Demo.kri\" created=2026-12-01\n"
    "task name=\"Docs\" type=4 schedule=2 dest=\"D:\\Backups\\Docs\\Docs.kri\" "
    "files=\"C:\\Users\\Demo\\Documents\" types=\"Docs:doc\"\n"
    "task name=\"Mail DBs\" type=10 schedule=2 kind=16 dest=\"D:\\Mail\\Mail DBs\\Mail DBs.kri\"\n"
    "task name=\"Boxes\" type=14 schedule=2 kind=16 dest=\"D:\\Mail\\Boxes\\Boxes.kri\"\n"
    "task name=\"Mail\" type=22 schedule=2 kind=16 dest=\"D:\\Mail\\Mail\\Mail.kri\"\n"
    "task name=\"Phone1\" type=33 state=0 category=0 dest=\"D:\\Phones\\Phone1\\Phone1.kri\"\n"
    "task name=\"Sales\" schedule=2 sql=\"MSSQLSERVER:Sales\" dest=\"D:\\SQL\\Sales\\Sales.kri\"\n"
    "task name=\"Always\" continuous files=\"C:\\Users\\Demo\\Documents\" kind=16 "
    "dest=\"D:\\Backup\\Always\\Always.kri\"\n"
    "event task=1 phase=0 code=0x40057 time=1798700000\n"
    "event task=1 phase=1 code=0x40065 time=1798703600 result=0\n";

typedef ITransmitControl* (*PFN_TransmitControl)();

// The simulated deployment server with a restore task for this client, and
// the client's adapter on its login address.
ITransmitControl* StartDeployServer() {
    auto fn = road::ExportOf<PFN_TransmitControl>(testing_support::BinFolder(), "Transmit.so",
                                                  "TransmitControl");
    ITransmitControl* server = fn ? fn() : nullptr;
    if (!server) return nullptr;
    server->Reset();
    server->SetTask(false, 0,
                    u"<xml><task><imageFile><pathName>D:\\Backups\\Demo.kri</pathName><account>"
                    u"<userName></userName><password></password></account></imageFile>"
                    u"<distinationDiskNo>1</distinationDiskNo><OverwrittenFlag>1</OverwrittenFlag>"
                    u"</task></xml>");
    SetAdapterFacts({{{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {"192.168.10.20"}}});
    return server;
}

// One object's life: made, exercised, released in one of four ways.
void Cycle(IConductor* root, const Kind& kind, Answer* own, Buffers& b, int worker) {
    void* out = nullptr;
    ++g_fig.calls;
    const DWORD code = root->CreateObject(kind.id, &out);
    if (code != 0 || !out) {
        // A scripted failure of a slot the object's Init sends.
        EXPECT_EQ(out, nullptr) << kind.id;
        ++g_fig.refused;
        return;
    }
    Live(static_cast<IUICommon*>(out), out, kind.exercise, own, b, worker, false);
}

// An object's life from its making: exercised, released in one of four
// ways. A nested object (made by another one) writes into no buffer of the
// thread and is offered to no answer.
void Live(IUICommon* obj, void* out, ExerciseFn exercise, Answer* own, Buffers& b, int worker,
          bool nested) {
    ++g_fig.objects;
    const bool offer = !nested && worker >= 0 && Pick(4) == 0;
    if (offer) {
        obj->AddRef();
        g_offered[worker].store(obj);
    }
    unsigned mode = Pick(4);
    Answer* a = own;
    if (mode == 2 && !(a = NewAnswer())) {
        a = own;
        mode = 0;
    }
    if (mode == 2) {
        // The first answer drops this reference; the thread's own one keeps
        // the object while it still calls it.
        obj->AddRef();
        a->handOver.store(obj);
    }
    // An object that may outlive this cycle (an answer holds it) writes
    // nothing into the thread's buffers later.
    exercise(out, a, b, nested || mode == 2 || offer);
    switch (mode) {
    case 0:
        obj->WaitForAllThreadExit();
        obj->Release();
        break;
    case 1:
        // The last reference goes while the calls still run or wait.
        ++g_fig.releasedRunning;
        obj->Release();
        break;
    case 2: {
        obj->Release();
        // A call taken out unrun never answers: the reference is dropped here
        // when no answer has come in time.
        const auto until = Clock::now() + std::chrono::milliseconds(50);
        while (a->handOver.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (IUICommon* p = a->handOver.exchange(nullptr)) p->Release();
        break;
    }
    default:
        obj->AddRef();
        obj->AddRef();
        obj->Release();
        obj->WaitForAllThreadExit();
        obj->Release();
        obj->Release();
        break;
    }
    g_fig.calls += 2;
    // Not taken by an answer: the offered reference is the thread's to drop.
    if (offer)
        if (IUICommon* p = g_offered[worker].exchange(nullptr)) p->Release();
}

void Worker(IConductor* root, const std::atomic<bool>* stop, int worker) {
    Answer* own = NewAnswer();
    ASSERT_NE(own, nullptr);
    auto b = std::make_unique<Buffers>();
    std::vector<const Kind*> order;
    for (const Kind& k : kKinds) order.push_back(&k);
    while (!stop->load()) {
        std::shuffle(order.begin(), order.end(), t_rng);
        for (const Kind* k : order) {
            if (stop->load()) break;
            Cycle(root, *k, own, *b, worker);
        }
        // One deployment flow, as the rescue environment runs: a restore's
        // preparation retries the image for up to 25 s under the client's lock.
        if (worker == 0 && !stop->load()) DeployCalls(root, own, *b);
    }
}

// --- The back end's side: questions, faults, blocks and short replies on
// the slots the objects send.
class BackEndDriver {
public:
    explicit BackEndDriver(ISimControl* sim) : sim_(sim) {}

    // Until `quiet`: questions and faults. Then the faults are cleared, the
    // questions waited for, and blocked slots released until `stop`.
    void Run(const std::atomic<bool>* quiet, const std::atomic<bool>* stop) {
        auto lastJournal = Clock::now();
        while (!quiet->load()) {
            if (Clock::now() - lastJournal > std::chrono::milliseconds(50)) {
                ReadJournal();
                lastJournal = Clock::now();
            }
            Act();
            UnblockAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + Pick(3)));
        }
        for (DWORD slot : standing_) sim_->ClearFault(slot);
        standing_.clear();
        for (UINT64 h : questions_) WaitOne(h);
        questions_.clear();
        quieted_.store(true);
        while (!stop->load()) {
            UnblockAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        UnblockAll();
        sim_->ClearJournal();
    }

    // True once the faults are cleared and every question has ended.
    bool Quieted() const { return quieted_.load(); }

private:
    void ReadJournal() {
        const std::vector<SimCall> calls = sim_->Journal();
        sim_->ClearJournal();
        for (const SimCall& c : calls) seen_.insert(c.dwSlot);
        slots_.assign(seen_.begin(), seen_.end());
    }
    DWORD AnySlot() { return slots_[Pick(unsigned(slots_.size()))]; }
    static DWORD AnyError() {
        static constexpr DWORD kCodes[] = {QM_ERROR(QMERR_INVALID), QM_ERROR(QMERR_NO_MEMORY),
                                           0x80004005u, 1u, 0x26Au, 0x0451702Du, 0xFFFFFFFFu};
        return kCodes[Pick(sizeof kCodes / sizeof kCodes[0])];
    }
    void WaitOne(UINT64 h) {
        DWORD result = 0, inOut = 0;
        EXPECT_TRUE(sim_->WaitQuestion(h, &result, &inOut));
    }
    void Act() {
        const unsigned what = Pick(10);
        if (what < 3 || slots_.empty()) {
            const DWORD inOut = Pick(100);
            const UINT64 h = sim_->StartQuestion(0x100 + Pick(16), Pick(1000), Pick(10), Pick(1000),
                                                 Pick(2) ? &inOut : nullptr);
            if (h) {
                ++g_fig.questions;
                questions_.push_back(h);
            }
            while (questions_.size() > 8) {
                WaitOne(questions_.front());
                questions_.pop_front();
            }
            return;
        }
        const DWORD slot = AnySlot();
        SimScript s;
        switch (what) {
        case 3:
        case 4:
            s.dwCode = AnyError();
            sim_->Script(slot, s);
            ++g_fig.faults;
            break;
        case 5:
            s.dwCode = AnyError();
            sim_->SetFault(slot, s);
            standing_.insert(slot);
            ++g_fig.faults;
            break;
        case 6:
            // An answer of success with fewer bytes than the slot's record.
            s.dwCode = 0;
            s.reply.assign(1 + Pick(7), uint8_t(Pick(256)));
            sim_->Script(slot, s);
            ++g_fig.shortReplies;
            break;
        case 7:
            s.bUseCode = false;
            s.bBlock = true;
            sim_->Script(slot, s);
            blocked_.insert(slot);
            ++g_fig.blocks;
            break;
        default:
            if (!standing_.empty()) {
                auto it = standing_.begin();
                std::advance(it, Pick(unsigned(standing_.size())));
                sim_->ClearFault(*it);
                standing_.erase(it);
            }
            break;
        }
    }
    // A blocked call waits until the next sweep, a few milliseconds; a block
    // scripted but not met yet holds the slot's next call the same way.
    void UnblockAll() {
        for (DWORD slot : blocked_) sim_->Unblock(slot);
    }

    ISimControl* sim_;
    std::set<DWORD> seen_;
    std::vector<DWORD> slots_;
    std::set<DWORD> standing_;
    std::set<DWORD> blocked_;
    std::deque<UINT64> questions_;
    std::atomic<bool> quieted_{false};
};

int ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// Ends the process when the run has not ended in time: a hang is a failure.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> g(lock_);
              if (!done_.wait_for(g, limit, [&] { return finished_; })) {
                  std::fprintf(stderr, "stress: no end after %lld s: a hang\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(lock_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

IConductor* StartRoot() {
    IConductor* root = Installed().NewRoot();
    if (!root) return nullptr;
    root->SetSendMsgFunc(&Send);
    EXPECT_EQ(root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    return root;
}
void EndRoot(IConductor* root) {
    root->Uninit();
    root->Release();
}

TEST(Stress, EveryObjectUnderLoadAndTheLibraryEndsClean) {
    ASSERT_TRUE(Installed().Loaded());
    ISimControl* sim = Installed().Sim();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    std::string error;
    ASSERT_TRUE(sim->LoadMachineText(kStressTasks, false, &error)) << error;
    sim->ActivateManagedComputers();
    ITransmitControl* server = StartDeployServer();
    ASSERT_NE(server, nullptr);
    Watchdog watchdog(std::chrono::seconds(g_seconds + 240));
    // The GUI's own thread answers late from the start: the rescue-media
    // builder's notices reach the GUI in the first pass already.
    struct LateThread {
        std::thread thread{[] { g_late.Run(); }};
        void Stop() {
            g_late.Stop();
            if (thread.joinable()) thread.join();
        }
        ~LateThread() { Stop(); }
    } late;

    // Once through every kind on one thread: the shared pool, the disk list
    // and their threads exist from here on; and every id the library makes
    // has an entry here.
    {
        IConductor* root = StartRoot();
        ASSERT_NE(root, nullptr);
        g_root.store(root);
        Answer* own = NewAnswer();
        auto b = std::make_unique<Buffers>();
        for (DWORD id = 0; id < 64; ++id) {
            const auto it = std::find_if(std::begin(kKinds), std::end(kKinds),
                                         [id](const Kind& k) { return k.id == id; });
            if (it != std::end(kKinds)) {
                Cycle(root, *it, own, *b, -1);
                continue;
            }
            void* out = nullptr;
            if (root->CreateObject(id, &out) == 0 && out) {
                ADD_FAILURE() << "id " << id << " makes an object: add it to kKinds";
                static_cast<IUICommon*>(out)->Release();
            }
        }
        DeployCalls(root, own, *b);
        g_root.store(nullptr);
        EndRoot(root);
        ASSERT_TRUE(Installed().canUnloadNow());
    }
    const int packsBefore = sim->LiveObjects();
    const int threadsBefore = ThreadCount();
    g_fig.Reset();

    IConductor* root = StartRoot();
    ASSERT_NE(root, nullptr);
    g_root.store(root);
    ASSERT_TRUE(sim->HasCallback());

    std::atomic<bool> stopWork{false}, quiet{false}, stopDriver{false};
    BackEndDriver driver(sim);
    std::thread backEnd([&] { driver.Run(&quiet, &stopDriver); });
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back(Worker, root, &stopWork, i);

    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    stopWork.store(true);
    for (std::thread& t : workers) t.join();
    quiet.store(true);
    while (!driver.Quieted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    late.Stop();
    // Blocks scripted and not met yet are still released while the root ends.
    g_root.store(nullptr);
    EndRoot(root);
    // An object released inside an answer from a thread of its own is
    // destroyed on the shared pool a moment later.
    const auto settle = Clock::now() + std::chrono::seconds(30);
    while ((!Installed().canUnloadNow() || sim->LiveObjects() != packsBefore) &&
           Clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopDriver.store(true);
    backEnd.join();
    EXPECT_TRUE(Installed().canUnloadNow()) << "a reference is left";
    EXPECT_EQ(sim->LiveObjects(), packsBefore) << "a command pack is left";
    // Threads of the back end's questions and of the objects end with them.
    int threadsAfter = ThreadCount();
    for (int i = 0; i < 500 && threadsAfter > threadsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        threadsAfter = ThreadCount();
    }
    EXPECT_LE(threadsAfter, threadsBefore) << "threads left";

    std::printf(
        "stress: %d s, %d threads: %llu calls (%llu queued), %llu objects (%llu refused), "
        "%llu answers, %llu released inside an answer, %llu released while running; "
        "back end: %llu faults, %llu short replies, %llu blocks scripted, %llu questions "
        "(%llu reached the GUI, %llu answered late)\n",
        g_seconds, kWorkers, (unsigned long long)g_fig.calls, (unsigned long long)g_fig.queued,
        (unsigned long long)g_fig.objects, (unsigned long long)g_fig.refused,
        (unsigned long long)g_fig.answers, (unsigned long long)g_fig.releasedInAnswer,
        (unsigned long long)g_fig.releasedRunning, (unsigned long long)g_fig.faults,
        (unsigned long long)g_fig.shortReplies, (unsigned long long)g_fig.blocks,
        (unsigned long long)g_fig.questions, (unsigned long long)g_fig.questionsSeen,
        (unsigned long long)g_fig.lateAnswers);
    EXPECT_GT(g_fig.objects.load(), 0u);
    EXPECT_GT(g_fig.questionsSeen.load(), 0u);
    server->Reset();
    ResetNetworkFacts();
    sim->Reset();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* s = std::getenv("STRESS_SECONDS")) g_seconds = std::atoi(s);
    if (argc > 1) g_seconds = std::atoi(argv[1]);
    if (g_seconds < 1) g_seconds = 1;
    return RUN_ALL_TESTS();
}
