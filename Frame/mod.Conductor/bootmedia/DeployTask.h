// CDeployTask: the deployment client of a machine booted from the network,
// a plain member of the root object. It turns the server's task document
// into a ready disk restore object (id 3) or disk backup object (id 1):
// CreateDeployObject opens the image (five tries), checks and names the
// destination disk, fits the image's layout to it and keeps the final
// layout; CreateDeployDiskBackupObject sets the schedule, the options and
// exclusion list through the converter, a destination folder and task name
// of this computer's own on the share and the source. After the restore
// object has adjusted the image's layout to the destination,
// AutoFillDstDisk spreads the free space at the end over the partitions
// that can grow and moves the others towards the end, applying every change
// through the restore object's layout adjustment.
//
// As the root object's network deployment client (DeployClient.cpp) it
// finds the server, talks to it through the "Transmit" engine object, asks
// for the task's kind and document, answers progress requests, keeps a
// heartbeat and finishes the task (drivers injected, reboot or shutdown).
//
// Thread promises: the root slots 22 to 31 may come on any GUI thread; the
// operations take the client's recursive lock. The transmit engine's
// receive thread never waits for that lock: answers, the task document and
// the held objects sit behind short locks of their own. The heartbeat runs
// on a thread of the client's, joined before the client goes. The
// preparations sleep between tries on the platform clock, 25 s at most.
// The progress copies take only the feature object's own progress lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ITransmit.h"
#include "Semaphore.h"
#include "frame/Thread.h"

#include "DiskRecords.h"
#include "QMTypes.h"
#include "UICommonRecords.h"
#include "imaging/BackupSetupSteps.h"

class IConductor;
class IFolderTree;
class ITaskXML;
class IUIBackup;
class IUIDiskBackup;
class IUIDiskRestore;
struct _PT_INFO;
struct _QM_PROGRESS_INFO;

// The calls the fill makes on the disk restore object, so that they can be
// scripted. The slots named are those of the restore object's interfaces.
class IDeployRestoreTarget {
public:
    virtual ~IDeployRestoreTarget() = default;
    virtual DWORD CheckPartitionPosition(_UI_PARTITION_INFO* pInfo) = 0;       // IUIDiskAdjust 4
    virtual DWORD ModifyPartition(const _UI_PARTITION_INFO* pInfo) = 0;        // IUIDiskAdjust 5
    virtual DWORD GetFirstAdjustPartition(_UI_PARTITION_INFO* pOut) = 0;       // IUIDiskAdjust 6
    virtual DWORD GetNextAdjustPartition(_UI_PARTITION_INFO* pOut) = 0;        // IUIDiskAdjust 7
    virtual DWORD GetFreeSpaceInfo(_UI_PARTITION_INFO* pOut) = 0;              // IUIDiskAdjust 8
    virtual DWORD GetImageDiskInfo(DWORD dwDiskPos, _UI_DISK_INFO* pOut) = 0;  // IUIImageDiskInfo 3
    virtual DWORD GetDestDisk(DWORD* pDiskNo) = 0;                       // IUIDiskOperation 14
    virtual DWORD GetDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut) = 0;  // IUIDiskInfo 4
};

// The target over a disk restore object (borrowed: it must outlive the target).
std::unique_ptr<IDeployRestoreTarget> MakeDeployRestoreTarget(IUIDiskRestore* pRestore);

// A walk of the adjusted layout stops after this many entries.
constexpr size_t DEPLOY_MAX_LAYOUT_ENTRIES = 1024;
// A partition smaller than this does not grow.
constexpr UINT64 DEPLOY_MIN_EXPANDABLE_BYTES = 0x40000000ull;
// Neither disk GPT: the destination is used up to this many bytes.
constexpr UINT64 DEPLOY_MBR_LIMIT_BYTES = 0x20000000000ull;
// Tries of opening the image of a restore, and the sleep after each failed one.
constexpr int DEPLOY_IMAGE_TRIES = 5;
constexpr DWORD DEPLOY_RETRY_MS = 5000;
// The location kind of a deployed backup's destination.
constexpr DWORD DEPLOY_BACKUP_LOCATION_KIND = 5;
// The base name of a deployed backup's folder and task, and the last
// number "KR(n)" goes to.
inline constexpr char16_t DEPLOY_TASK_BASE_NAME[] = u"KR";
constexpr int DEPLOY_LAST_NAME_NUMBER = 100;
// This computer's name is read into this many characters, its terminator
// included.
constexpr DWORD DEPLOY_COMPUTER_NAME_ROOM = 64;
// GPT partition kinds that do not make a destination hold data.
constexpr DWORD DEPLOY_GPT_KIND_A = 2;
constexpr DWORD DEPLOY_GPT_KIND_B = 4;

// The client's timings: a question's wait, the heartbeat's period and the
// time without a keep-alive after which the server counts as lost.
constexpr DWORD DEPLOY_ANSWER_WAIT_MS = 60000;
constexpr DWORD DEPLOY_HEARTBEAT_MS = 5000;
constexpr UINT64 DEPLOY_SERVER_LOST_SECONDS = 60;
// The longest driver-injection command line (characters).
constexpr size_t DEPLOY_DRIVER_LINE_CHARS = 512;
// Client states reported to the server.
constexpr DWORD DEPLOY_STATE_KIND_KNOWN = 2;
constexpr DWORD DEPLOY_STATE_RESTORE_READY = 3;
constexpr DWORD DEPLOY_STATE_BACKUP_READY = 6;
constexpr DWORD DEPLOY_FINAL_STATE = 5;
// After-finish actions of a task.
constexpr DWORD DEPLOY_AFTER_NOTHING = 1;
constexpr DWORD DEPLOY_AFTER_REBOOT = 2;
constexpr DWORD DEPLOY_AFTER_SHUTDOWN = 3;

// The engine objects of the deployment channel; null when the module or the
// object cannot be made (logged). *pdwCode gets 0x12D17002 when the module
// cannot be loaded.
ITransmit* LoadTransmitObject(DWORD* pdwCode = nullptr);
ISecondControlPxe* LoadSecondControlPxeObject(DWORD* pdwCode = nullptr);

// Checks a received packet: the header and the message head inside the
// delivered bytes, the data inside the total. The message head and the
// data (null when empty) out; false for anything else.
bool ParseDeployPacket(const BYTE* pPacket, DWORD cbPacket, DeployMessageHead& head,
                       const BYTE*& pData);
// An answer to a question: its 130 bytes with the MAC terminated in its
// field; false for anything else.
bool ReadDeployReply(const BYTE* pData, DWORD cbData, DeployReply& reply);
// A task message: the server's result, and when it is a success the
// document, which must end inside the data (else 9 and no text).
DWORD ReadDeployTaskText(const BYTE* pData, DWORD cbData, std::u16string& text);

class CDeployTask {
public:
    using Layout = std::vector<_UI_PARTITION_INFO>;

    CDeployTask();
    ~CDeployTask();
    CDeployTask(const CDeployTask&) = delete;
    CDeployTask& operator=(const CDeployTask&) = delete;

    // The restore object the preparation and the fill work on (borrowed:
    // it must outlive its use here); null drops it.
    void SetRestoreObject(IUIDiskRestore* pRestore);
    // The backup object and the task document (borrowed); null drops them.
    void SetBackupObject(IUIDiskBackup* pBackup) { m_pBackup = pBackup; }
    void SetTaskDocument(ITaskXML* pTask) { m_pTaskXml = pTask; }
    ITaskXML* TaskDocument() const { return m_pTaskXml; }

    // --- The restore: the image of the task onto its destination disk, the
    // layout fitted and kept (FinalLayout). Error 9 without a task document
    // or a restore object, or for an image record unterminated in its
    // fields; 0x317 for a restore object of another class; the image's last
    // failure after five tries; 0x330 a dynamic destination; 0xC05 one that
    // holds data and may not be overwritten; 0x080 an image without disks;
    // otherwise the first failing slot's answer.
    DWORD CreateDeployObject(ITaskXML* pTask);
    // 0 when the flag allows overwriting, without a restore object, or when
    // the destination holds no data: GPT, no allocated partition of a kind
    // other than 2 and 4; MBR, exactly one entry and that one free. 0xC05
    // when it holds data; a failing count, or an entry that cannot be read
    // (any answer but 0 and 0x30D), is the result.
    DWORD HandleIfOverwritten(IUIDiskRestore* pRestore, const _UI_DISK_INFO& dest,
                              DWORD dwOverwritten);
    // The restore object's destination disk and its deploy mark (1); a
    // restore object of another class gets the disk only.
    static void SetDeployRestoreOption(IUIDiskRestore* pRestore, DWORD dwDiskNo);
    // Whether a destination gets IUIDiskAdjust slot 19 before the layout is
    // fitted: a basic MBR image disk onto a GPT destination.
    static bool NeedsDestDiskCheck(const _UI_DISK_INFO& image, const _UI_DISK_INFO& dest);

    // --- The backup: the task's destination and this computer's folder
    // there. Error 9 without a task document, a backup object or an image
    // file in the task, for an image record unterminated in its fields, and
    // for a partition backup without partitions (after configuring); 8, 0x110
    // or a step's failure otherwise (BackupSetupSteps.h).
    DWORD CreateDeployDiskBackupObject(IUIDiskBackup* pBackup, bool bOptionBit, bool bSystemBackup,
                                       const std::vector<_UI_PARTITION_INFO>& partitions,
                                       IConductor* pRoot);
    // The items of the list that stand in the object's default list, each
    // with one text of the two (BuildSystemExcludeList): a new list, or an
    // empty blob with the list given left as it is, the caller's.
    static ExcludeBlob BuildSystemBackupFilter(IUIBackup* pBackup, const ExcludeBlob& list);
    // Makes "<image path>\<computer name>\" on the share (IFolderTree slot
    // 40 through a folder tree the root object makes), or the first of
    // "<folder>KR", "<folder>KR(2)" ... "KR(100)" that can be made and whose
    // name no task has, announces it (root slot 19) and names the task.
    // 0 without a root or backup object; 9 when this computer's name cannot
    // be read or a path would not fit 260 characters (nothing made).
    DWORD PrepareBackupDestination(const _UI_NET_PATH& image, IConductor* pRoot,
                                   IUIDiskBackup* pBackup);
    // IUIBackup slot 9 with the name, then "name(2)" ... "name(100)" while
    // the back end answers 0x282; the last answer. 9 without a backup object.
    static DWORD SetUniqueTaskName(IUIDiskBackup* pBackup, const std::u16string& name);

    // The object's cached progress record (IUICommon slot 15's) under its
    // progress lock: 0; 1 for an object of another class, 9 for a null one.
    static DWORD CopyBackupProgress(IUIDiskBackup* pBackup, _QM_PROGRESS_INFO* pOut);
    static DWORD CopyRestoreProgress(IUIDiskRestore* pRestore, _QM_PROGRESS_INFO* pOut);

    // The same through a target of the caller's (tests script it).
    void SetRestoreTarget(std::unique_ptr<IDeployRestoreTarget> pTarget) {
        m_pTarget = std::move(pTarget);
    }
    // The layout AutoFillDstDisk left, as last collected.
    const Layout& FinalLayout() const { return m_finalLayout; }

    // Grows and places the adjusted layout on the destination; every failure
    // ends it (logged), what was applied before staying applied.
    void AutoFillDstDisk();
    // The restore object's adjusted layout, partitions and free regions in
    // disk order; empty without a restore object.
    void CollectAdjustLayout(Layout& out);
    // Checks, then applies one partition (IUIDiskAdjust slots 4 and 5); 9
    // without a restore object.
    DWORD AdjustPartition(_UI_PARTITION_INFO& rec);
    // The partitions packed from sector 2048 on, then the free region behind
    // them up to the destination size.
    DWORD PackPartitions(const Layout& in, Layout& out, UINT64 u64DestBytes);
    // The sizes of the partitions that can grow; the indexes of the free
    // regions, last first.
    static void SumExpandableSpace(UINT64& u64Total, std::vector<size_t>& freeIndexes,
                                   const Layout& layout);
    // Shares the trailing free region out, last partition first, and moves
    // the partitions that cannot grow up to the end; the trailing region is
    // taken off the layout.
    DWORD DistributeFreeSpace(const _UI_DISK_INFO& image, _UI_DISK_INFO& dest, Layout& layout,
                              UINT64 u64Total, UINT64 u64LimitBytes, bool& bChanged);
    // Packs the partitions from sector 1024 on and lets the last expandable
    // NTFS partition take the space at the end, the partitions behind it
    // moved there.
    DWORD FixupPlacement(const _UI_DISK_INFO& dest, Layout& layout, UINT64 u64LimitBytes);
    // Moves the partition so that it ends before the limit sector (0: none).
    static void ClampPartitionEnd(_UI_PARTITION_INFO& rec, UINT64 u64Limit);
    // The disk's cylinder size in sectors, at least 32.
    static UINT64 GetLayoutGap(const _UI_DISK_INFO& disk);
    static bool IsExpandablePartition(const _UI_PARTITION_INFO& rec);

    // --- The network deployment client (root slots 22 to 31).
    // Slot 22: connects, starts the heartbeat, learns the task's kind. Error 9
    // without either object; the first failing step otherwise, after the
    // failure was reported to the server (when the kind was known).
    DWORD StartDeployTask(IUIDiskRestore* pRestore, IUIDiskBackup* pBackup, bool* pbIsBackup);
    DWORD OnDeployTaskFinished();                             // slot 23
    DWORD IsCanStartRestoreTask(bool* pbCanStart);            // slot 24
    DWORD IsServerLost(bool* pbLost);                         // slot 25
    DWORD StartDeployRestoreTask();                           // slot 26
    DWORD StartDeployBackupTask(bool bOptionBit, bool bSystemBackup,
                                const std::vector<_UI_PARTITION_INFO>& partitions,
                                IConductor* pRoot);           // slot 27
    DWORD SetBackupTaskImageFullPath(const WCHAR* pszPath);   // slot 28
    DWORD UpdateClientState(DWORD dwState);                   // slot 29
    DWORD GetTaskImageFile(_UI_NET_PATH* pOut);               // slot 30
    DWORD FinishDeployTask(DWORD dwResult);                   // slot 31

    // The connection steps and the parts of the exchange, for the slots and
    // their tests.
    DWORD InitEnv();
    DWORD GetPXEServerAddress();
    static DWORD GetMACAddressByIP(const char* pszIp, std::u16string& mac);
    static DWORD GetLocalMacByNetbios(std::u16string& mac);
    DWORD SendCommand(DWORD dwPacketCommand, const BYTE* pPayload, DWORD cbPayload);
    DWORD QueryIsBackupTask();
    DWORD QueryCanStartRestoreTask();
    DWORD GetDeployTask();
    static DWORD RecvCallback(const BYTE* pPacket, DWORD cbPacket, uintptr_t uValue,
                              DWORD dwValue, void* lpContext);
    DWORD OnRecvData(const BYTE* pPacket, DWORD cbPacket);
    DWORD OnGetTaskExuteInfo(DWORD dwCommand);
    DWORD SendKeepAlive();
    void SetStopFlag() { m_bStop.store(true); }
    void OnServerLost();
    // The driver-injection line of one boot partition, or empty when the
    // driver path may not enter a command line (logged).
    static std::u16string BuildDriverLine(WCHAR cLetter, const std::u16string& driverPath);

    // The task document with a reference of the caller's (null: none).
    ITaskXML* AcquireTaskDocument();
    const std::u16string& MacText() const { return m_strMac; }
    const std::u16string& ServerAddress() const { return m_strServer; }
    bool IsBackupTask();
    bool HeartbeatRunning() const { return m_heartbeat.joinable(); }
    // The final layout's boot entries (tests set it).
    void SetFinalLayoutForTest(const Layout& layout) { m_finalLayout = layout; }

private:
    enum class Question { Backup, CanStart, Task };
    DWORD Ask(Question q);
    DWORD SendMacMessage(DWORD dwCommand);
    DWORD SendTaskProgress(DWORD dwCommand, const _QM_PROGRESS_INFO& info);
    DWORD OnRecvTask(const BYTE* pData, DWORD cbData);
    DWORD OnRecvReply(const BYTE* pData, DWORD cbData, bool bBackup);
    void HeartbeatThread();
    DWORD TryKeepAlive(bool& bStopped);
    void StopHeartbeat();
    void Reboot();
    void Shutdown();
    void RunAfterFinish(DWORD dwAction);
    void InjectDrivers(const std::u16string& driverPath);
    static bool RunDriverTool(const std::u16string& line, DWORD* pdwExitCode);
    // Lets the held objects, the transmit object and the document go.
    void ReleaseHeld();
    void KeepRestore(IUIDiskRestore* p);
    void KeepBackup(IUIDiskBackup* p);
    IUIDiskRestore* HeldRestore();
    IUIDiskBackup* HeldBackup();

    // The steps after the layout was collected.
    void FillLayout(const Layout& current);

    // The image of a restore opened and its newest version loaded, tried
    // five times with a sleep after each failure.
    DWORD OpenDeployImage(IUIDiskRestore* pRestore, const _UI_NET_PATH& image);
    // Steps 10 to 19 of the restore, once the destination is set.
    DWORD FitImageToDestination(IUIDiskRestore* pRestore, const _UI_DISK_INFO& dest, DWORD dwDiskNo,
                                bool bChangeSid);
    // The folder's name candidates made and announced (steps 6 and 7).
    DWORD MakeTaskFolder(IFolderTree* pTree, IConductor* pRoot, IUIDiskBackup* pBackup,
                         const std::u16string& folder);

    std::unique_ptr<IDeployRestoreTarget> m_pTarget;
    IUIDiskRestore* m_pRestore = nullptr;  // borrowed
    IUIDiskBackup* m_pBackup = nullptr;    // borrowed
    ITaskXML* m_pTaskXml = nullptr;        // borrowed
    Layout m_finalLayout;

    // --- The client's own state.
    CCritSec m_lock;           // the client's operations
    std::mutex m_heldLock;     // the held objects below, short edits only
    ITransmit* m_lpTransmit = nullptr;      // owned
    IUIDiskRestore* m_pHeldRestore = nullptr;  // a reference of the client's
    IUIDiskBackup* m_pHeldBackup = nullptr;    // a reference of the client's
    std::mutex m_docLock;      // the task document, short edits only
    ITaskXML* m_pTaskDoc = nullptr;  // owned
    std::mutex m_answerLock;   // the answers and the server result
    DeployReply m_backupReply{};
    DeployReply m_canStartReply{};
    DWORD m_dwServerResult = 0;
    bool m_bBackupAnswered = false;
    bool m_bCanStartAnswered = false;
    bool m_bTaskAnswered = false;
    CClockSemaphore m_answerSemaphore{0, 1};
    std::u16string m_strServer;
    std::u16string m_strMac;
    std::thread m_heartbeat;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bServerLost{false};
    std::atomic<DWORD> m_dwHighestPercent{0};
};
