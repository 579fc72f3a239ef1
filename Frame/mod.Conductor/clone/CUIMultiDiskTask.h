// CUIMultiDiskTask: the outermost mixin level of the clone and disk restore
// objects, which gives them IUIMultiDiskTask: the GUI sets up one disk or
// partition task, queues it (the owner's Push builds the request, wraps it
// in a "CMBK" packet and calls PushTask), sets up the next, takes queued
// tasks back, and the owner's Execute sends them all at once
// (ExecuteMultiTask). While tasks are queued the live disk list's cache
// shows each destination as it will stand after them; taking a task back
// restores the cache and the selection as they were before it.
//
// B is the virtual-machine level over the layout adjustment level
// (CUIDiskAdjust), over a feature interface that derives from
// IUIMultiDiskTask. R is the request the queued tasks carry, read through
// QueuedRequestTraits<R>; flag is 1 in the clone object and 0 in the disk
// restore object (which sends tasks with option bit 7 last). Slots 6 to 8,
// 11 and 12 are the layout adjustment level's.
//
// Thread promises: the slots and operations run on the GUI's thread one at
// a time; the queue has no lock of its own. The layout objects are copied
// under the layout classes' lock, the cache changes under the list's.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "DiskCloneRecords.h"
#include "DiskRestoreRecords.h"
#include "ICommandPack.h"
#include "IUIMultiDiskTask.h"
#include "QMResult.h"
#include "clone/QueuedLayout.h"
#include "disk/CUIDiskOperationImpl.h"
#include "disk/DiskAllcation.h"
#include "disk/DiskConvert.h"
#include "disk/LayoutLock.h"
#include "disk/PartitionCorrector.h"
#include "disk/PtAllocation.h"
#include "disk/VirtualDiskAgent.h"
#include "frame/CodeLog.h"
#include "frame/QueuedRequest.h"

// What the queue knows of a request type: where its records lie, the
// command of its packets and the command-pack slot that takes it.
template <class R>
struct QueuedRequestTraits;

template <>
struct QueuedRequestTraits<_QM_DISK_RESTORE> {
    static constexpr DWORD kCommand = QM_DISK_RESTORE_COMMAND;
    static constexpr QueuedRequestLayout kLayout{
        offsetof(_QM_DISK_RESTORE, blocks) + offsetof(PartitionPairBlock, destinationRecord),
        offsetof(_QM_DISK_RESTORE, blocks) + offsetof(PartitionPairBlock, liveRecord),
        offsetof(_QM_DISK_RESTORE, dwBlockCount), sizeof(PartitionPairBlock),
        offsetof(_QM_DISK_RESTORE, dwOptions)};
    static DWORD Send(ICommandPack* pPack, const void* pRequest, DWORD cbRequest) {
        return pPack->StartDiskRestore(QM_VERSION_STAMP, pRequest, cbRequest, 0);
    }
};
static_assert(QueuedRequestTraits<_QM_DISK_RESTORE>::kLayout.firstDestRecord == 9028);
static_assert(QueuedRequestTraits<_QM_DISK_RESTORE>::kLayout.firstLiveRecord == 9356);

// The clone request has no option word: nothing is held back in its batch.
template <>
struct QueuedRequestTraits<_QM_DISK_CLONE> {
    static constexpr DWORD kCommand = QM_DISK_CLONE_COMMAND;
    static constexpr QueuedRequestLayout kLayout{
        offsetof(_QM_DISK_CLONE, blocks) + offsetof(PartitionPairBlock, destinationRecord),
        offsetof(_QM_DISK_CLONE, blocks) + offsetof(PartitionPairBlock, liveRecord),
        offsetof(_QM_DISK_CLONE, dwBlockCount), sizeof(PartitionPairBlock), 0};
    static DWORD Send(ICommandPack* pPack, const void* pRequest, DWORD cbRequest) {
        return pPack->StartDiskClone(QM_VERSION_STAMP, pRequest, cbRequest, 0);
    }
};
static_assert(QueuedRequestTraits<_QM_DISK_CLONE>::kLayout.firstDestRecord == 6936);
static_assert(QueuedRequestTraits<_QM_DISK_CLONE>::kLayout.firstLiveRecord == 7264);

// Deep copies of the three destination layout objects; null stays null.
struct DestLayoutCopies {
    std::unique_ptr<CDiskAllcation> pDiskLayout;
    std::unique_ptr<CPtAllocation> pPlacement;
    std::unique_ptr<CPartitionCorrector> pCorrector;
};

template <class T>
std::unique_ptr<T> CopyLayoutObject(const std::unique_ptr<T>& p) {
    return p ? std::make_unique<T>(*p) : nullptr;
}

// One queued task's environment: the destination's cache entry before the
// task and every per-task field InitSingleTask resets. Pop leaves the two
// option bytes InitSingleTaskDest clears (slots 31 and 33) as they are; the
// task's own are kept only to give a task whose send failed back whole.
struct MultiDiskTaskEnv {
    VirtualDiskEntry savedEntry;
    bool bHasEntry = false;  // false when the entry could not be had
    DWORD dwOperationMode = 0;
    DWORD dwSourceDisk = 0;
    DWORD dwDestDisk = 0;
    _UI_PARTITION_INFO sourcePartition{};
    _UI_PARTITION_INFO destPartition{};
    DWORD dwDestGeometryFlag = 1;
    DWORD dwPartitionKind = 0;
    DWORD dwActiveChoice = 0;
    std::vector<_UI_PARTITION_INFO> selectedList;
    UINT64 u64PositionRange[2] = {0, 0};
    DWORD dwAdjustMode = 0;
    DWORD dwSectorBySector = 0;
    BYTE cOptionByte1 = 0, cOptionByte2 = 0, cOptionByte3 = 0;
    BYTE cRegionOption = 0;
    BYTE cMbrConversion = 0;
    DWORD dwSystemSource[2] = {0, 0};
    DestLayoutCopies layouts;
};

// The one saved copy of the destination-layout state (slots 14 and 15).
struct SavedAdjustEnv {
    UINT64 u64PositionRange[2] = {0, 0};
    DestLayoutCopies layouts;
    DWORD dwPartitionKind = 0;
    DWORD dwActiveChoice = 0;
    DWORD dwDestGeometryFlag = 1;
    VirtualDiskEntry savedEntry;
    bool bHasEntry = false;
};

template <class B, class R, int flag>
class CUIMultiDiskTask : public B {
    using Traits = QueuedRequestTraits<R>;

public:
    CUIMultiDiskTask() = default;
    CUIMultiDiskTask(const CUIMultiDiskTask&) = delete;
    CUIMultiDiskTask& operator=(const CUIMultiDiskTask&) = delete;

    // --- IUIMultiDiskTask

    DWORD InitSingleTask() override {  // slot 1
        QM_LOG(1, "[Conductor] CUIMultiDiskTask::InitSingleTask\n");
        this->m_dwOperationMode = DISK_OP_MODE_NONE;
        this->m_dwSourceDisk = DISK_NONE;
        this->m_sourcePartition = _UI_PARTITION_INFO{};
        this->m_sourcePartition.cDiskNo = DISK_NO_NONE_BYTE;
        this->m_selectedList.clear();
        this->m_dwAdjustMode = 0;
        this->m_cOptionByte3 = 0;
        this->m_cRegionOption = 0;
        this->m_cMbrConversion = 0;
        this->m_dwSystemSource[0] = this->m_dwSystemSource[1] = 0;
        ResetDestination();
        return 0;
    }
    DWORD InitSingleTaskDest() override {  // slot 2
        QM_LOG(1, "[Conductor] CUIMultiDiskTask::InitSingleTaskDest\n");
        ResetDestination();
        return 0;
    }
    // slot 3: the owner builds and queues its request.
    DWORD Pop() override {  // slot 4
        QM_LOG(1, "[Conductor] CUIMultiDiskTask::Pop\n");
        if (m_packets.empty()) return QMMakeResult(434, QMERR_FAILED);  // 0x1B217001
        std::unique_ptr<BYTE[]> packet = std::move(m_packets.back());
        m_packets.pop_back();
        m_dwQueuedBytes -= TotalSize(packet.get());
        std::unique_ptr<MultiDiskTaskEnv> env;
        if (!m_envs.empty()) {
            env = std::move(m_envs.back());
            m_envs.pop_back();
        }
        if (env) {
            if (env->bHasEntry)
                if (CVirtualDiskAgent* pAgent = this->GetDiskAgent())
                    pAgent->RestoreDiskEntry(env->savedEntry);
            LoadTaskFields(*env);
        }
        return 0;
    }
    DWORD Clear() override {  // slot 5
        QM_LOG(1, "[Conductor] CUIMultiDiskTask::Clear\n");
        return PopAllTask();
    }
    DWORD DetectDestStyleOptions(DWORD* pOptions) override {  // slot 6
        return this->GetPartitionKindChoices(pOptions);
    }
    DWORD SetDestStyleOptions(DWORD dwOptions) override {  // slot 7
        return this->SetPartitionKind(dwOptions);
    }
    DWORD GetDestStyleOptions(DWORD* pOptions) override {  // slot 8
        return this->GetPartitionKind(pOptions);
    }
    DWORD GetQueuedPartitions(_UI_PARTITION_INFO* pOut, DWORD* pCount) override {  // slot 9
        if (!pCount) return QMMakeResult(68, QMERR_INVALID);              // 0x04417245
        if (m_packets.empty()) return QMMakeResult(71, QMERR_NO_QUEUED_TASK);  // 0x04717037
        const DWORD n = static_cast<DWORD>(m_packets.size());
        if (pOut && *pCount >= n)
            for (DWORD i = 0; i < n; ++i) {
                _PT_INFO dest{};
                ReadBodyRecord(m_packets[i].get(), Traits::kLayout.firstDestRecord, &dest);
                ConvertPtInfoToUI(&dest, &pOut[i]);
            }
        *pCount = n;
        return 0;
    }
    DWORD CheckSystemPartitionInvolved(DWORD* pOut) override;  // slot 10
    DWORD SetDestStyle(DWORD dwStyle) override { return this->SetActiveChoice(dwStyle); }  // 11
    DWORD GetDestStyle(DWORD* pStyle) override { return this->GetActiveChoice(pStyle); }   // 12
    DWORD GetDestGeometryState(DWORD* pOut) override {                                     // 13
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        *pOut = this->m_dwDestGeometryFlag ? 4 : 8;
        for (const auto& env : m_envs)
            if (env && env->dwDestDisk == this->m_dwDestDisk) {
                *pOut = env->dwDestGeometryFlag ? 1 : 2;
                break;
            }
        return 0;
    }
    DWORD BackupDiskAjustEnv() override;   // slot 14
    DWORD RestoreDiskAjustEnv() override;  // slot 15

    // --- Operations of the level.

    // Queues the pending packet of the task being set up, whose body (cbBody
    // bytes) the owner built: saves the task's environment, puts the
    // predicted destination into the cache and resets the task. 0x16E17001
    // for a null body or no "CMBK" packet pending. When the prediction
    // fails nothing stays queued, the cache and the selection stay as they
    // were and the packet stays pending, so a retry does not send it twice.
    DWORD PushTask(const R* pBody, DWORD cbBody);
    // Sends the queue (one body alone, more as a batch) and empties it,
    // whatever the send gives. 0x28417001 when nothing is queued or the
    // batch cannot be made; else the back end's result. With
    // bKeepLastOnFailure a failed send gives the last queued task's
    // selection and layout back to the levels below, so that the next
    // Execute builds it again.
    DWORD ExecuteMultiTask(bool bKeepLastOnFailure = false);
    // Pops until the queue is empty: cache and selection as before the
    // first queued task. 0.
    DWORD PopAllTask() {
        QM_LOG(1, "[Conductor] CUIMultiDiskTask::PopAllTask\n");
        while (Pop() == 0) {
        }
        return 0;
    }
    // Frees every packet and environment without touching the cache or the
    // selection. 0.
    DWORD ReleaseAllTasks() {
        m_packets.clear();
        m_envs.clear();
        m_dwQueuedBytes = 0;
        return 0;
    }
    // The owner's wrap of the request it built: the pending packet.
    DWORD WrapCurrentRequest(const void* pBody, DWORD cbBody) {
        return WrapQueuedRequest(m_pPendingPacket, Traits::kCommand, pBody, cbBody);
    }

    DWORD QueuedTaskCount() const { return static_cast<DWORD>(m_packets.size()); }
    DWORD QueuedBytes() const { return m_dwQueuedBytes; }

protected:
    ~CUIMultiDiskTask() override { PopAllTask(); }

    // The owner's restore switch, which makes every task count as touching
    // the system (0 in the clone object).
    virtual DWORD QueuedRestoreSwitch() { return 0; }

private:
    static DWORD U32At(const BYTE* p, size_t at) {
        DWORD v;
        std::memcpy(&v, p + at, sizeof v);
        return v;
    }
    static DWORD TotalSize(const BYTE* pPacket) {
        return U32At(pPacket, offsetof(QueuedRequestHeader, dwTotalSize));
    }
    static DWORD BodySize(const BYTE* pPacket) {
        return TotalSize(pPacket) - U32At(pPacket, offsetof(QueuedRequestHeader, dwHeaderSize));
    }
    // A record of a queued packet's body (zero when the body is too short).
    static void ReadBodyRecord(const BYTE* pPacket, size_t at, _PT_INFO* pOut) {
        const BYTE* pBody = GetCMBKPayload(pPacket);
        if (pBody && BodySize(pPacket) >= at + sizeof(_PT_INFO))
            std::memcpy(pOut, pBody + at, sizeof *pOut);
    }
    static bool HoldsBackLast(const BYTE* pPacket) {
        if constexpr (flag != 0 || Traits::kLayout.optionWord == 0) {
            return false;
        } else {
            const BYTE* pBody = GetCMBKPayload(pPacket);
            return pBody && BodySize(pPacket) >= Traits::kLayout.optionWord + sizeof(DWORD) &&
                   (U32At(pBody, Traits::kLayout.optionWord) & QM_RESTORE_OPT_RESTORE_OPTION);
        }
    }
    static bool IsSystemOrBoot(const _PT_INFO& pt) {
        return (pt.cFlags & (PT_FLAG_SYSTEM | PT_FLAG_BOOT)) != 0;
    }
    static bool AnySystemOrBoot(const std::vector<_PT_INFO>& list) {
        for (const _PT_INFO& pt : list)
            if (IsSystemOrBoot(pt)) return true;
        return false;
    }

    void ResetDestination() {
        {
            CAutoCriticalSection hold(g_layoutClassesLock);
            this->m_pDiskLayout.reset();
            this->m_pPlacement.reset();
            this->m_pCorrector.reset();
        }
        this->m_dwDestDisk = DISK_NONE;
        this->m_destPartition = _UI_PARTITION_INFO{};
        this->m_destPartition.cDiskNo = DISK_NO_NONE_BYTE;
        this->m_dwDestGeometryFlag = 1;
        this->m_u64PositionRange[0] = this->m_u64PositionRange[1] = 0;
        this->m_dwPartitionKind = 0;
        this->m_dwActiveChoice = 0;
        this->m_dwSectorBySector = this->m_dwLastSelectionSectorBySector;
        this->m_cOptionByte1 = 0;
        this->m_cOptionByte2 = 0;
    }

    DestLayoutCopies CopyLayouts() {
        CAutoCriticalSection hold(g_layoutClassesLock);
        return DestLayoutCopies{CopyLayoutObject(this->m_pDiskLayout),
                                CopyLayoutObject(this->m_pPlacement),
                                CopyLayoutObject(this->m_pCorrector)};
    }
    void InstallLayouts(DestLayoutCopies layouts) {
        CAutoCriticalSection hold(g_layoutClassesLock);
        this->m_pDiskLayout = std::move(layouts.pDiskLayout);
        this->m_pPlacement = std::move(layouts.pPlacement);
        this->m_pCorrector = std::move(layouts.pCorrector);
    }

    // May throw std::bad_alloc.
    void SaveTaskFields(MultiDiskTaskEnv& env) {
        env.dwOperationMode = this->m_dwOperationMode;
        env.dwSourceDisk = this->m_dwSourceDisk;
        env.dwDestDisk = this->m_dwDestDisk;
        env.sourcePartition = this->m_sourcePartition;
        env.destPartition = this->m_destPartition;
        env.dwDestGeometryFlag = this->m_dwDestGeometryFlag;
        env.dwPartitionKind = this->m_dwPartitionKind;
        env.dwActiveChoice = this->m_dwActiveChoice;
        env.selectedList = this->m_selectedList;
        env.u64PositionRange[0] = this->m_u64PositionRange[0];
        env.u64PositionRange[1] = this->m_u64PositionRange[1];
        env.dwAdjustMode = this->m_dwAdjustMode;
        env.dwSectorBySector = this->m_dwSectorBySector;
        env.cOptionByte1 = this->m_cOptionByte1;
        env.cOptionByte2 = this->m_cOptionByte2;
        env.cOptionByte3 = this->m_cOptionByte3;
        env.cRegionOption = this->m_cRegionOption;
        env.cMbrConversion = this->m_cMbrConversion;
        env.dwSystemSource[0] = this->m_dwSystemSource[0];
        env.dwSystemSource[1] = this->m_dwSystemSource[1];
        env.layouts = CopyLayouts();
    }
    void LoadTaskFields(MultiDiskTaskEnv& env, bool bWithOptionBytes = false) {
        this->m_dwOperationMode = env.dwOperationMode;
        this->m_dwSourceDisk = env.dwSourceDisk;
        this->m_dwDestDisk = env.dwDestDisk;
        this->m_sourcePartition = env.sourcePartition;
        this->m_destPartition = env.destPartition;
        this->m_dwDestGeometryFlag = env.dwDestGeometryFlag;
        this->m_dwPartitionKind = env.dwPartitionKind;
        this->m_dwActiveChoice = env.dwActiveChoice;
        this->m_selectedList = std::move(env.selectedList);
        this->m_u64PositionRange[0] = env.u64PositionRange[0];
        this->m_u64PositionRange[1] = env.u64PositionRange[1];
        this->m_dwAdjustMode = env.dwAdjustMode;
        this->m_dwSectorBySector = env.dwSectorBySector;
        if (bWithOptionBytes) {
            this->m_cOptionByte1 = env.cOptionByte1;
            this->m_cOptionByte2 = env.cOptionByte2;
        }
        this->m_cOptionByte3 = env.cOptionByte3;
        this->m_cRegionOption = env.cRegionOption;
        this->m_cMbrConversion = env.cMbrConversion;
        this->m_dwSystemSource[0] = env.dwSystemSource[0];
        this->m_dwSystemSource[1] = env.dwSystemSource[1];
        InstallLayouts(std::move(env.layouts));
    }

    std::unique_ptr<BYTE[]> m_pPendingPacket;  // the task being set up, wrapped
    std::vector<std::unique_ptr<BYTE[]>> m_packets;           // queue order
    std::vector<std::unique_ptr<MultiDiskTaskEnv>> m_envs;    // in step with the packets
    DWORD m_dwQueuedBytes = 0;                                // sum of the packets' totals
    SavedAdjustEnv m_savedAdjust;
};

template <class B, class R, int flag>
DWORD CUIMultiDiskTask<B, R, flag>::PushTask(const R* pBody, DWORD cbBody) {
    constexpr DWORD kRefused = QMMakeResult(366, QMERR_FAILED);  // 0x16E17001
    if (!pBody || !m_pPendingPacket || U32At(m_pPendingPacket.get(), 0) != CMBK_MAGIC)
        return kRefused;
    const DWORD dwTotal = TotalSize(m_pPendingPacket.get());
    if (dwTotal > 0xFFFFFFFFu - QUEUED_BATCH_HEAD_SIZE - m_dwQueuedBytes)
        return QM_ERROR(QMERR_NO_MEMORY);
    const BYTE* pBytes = reinterpret_cast<const BYTE*>(pBody);
    std::unique_ptr<MultiDiskTaskEnv> env;
    VirtualDiskEntry predicted;
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    try {
        env = std::make_unique<MultiDiskTaskEnv>();
        SaveTaskFields(*env);
        if (pAgent && cbBody >= Traits::kLayout.firstDestRecord + sizeof(_PT_INFO)) {
            const DWORD dwDisk = pBytes[Traits::kLayout.firstDestRecord];
            if (DWORD code = pAgent->SaveDiskEntry(dwDisk, env->savedEntry); !QMSucceeded(code)) {
                // The destination left the list: nothing to queue against.
                QM_LOG(1, "[Conductor] CUIMultiDiskTask::PushTask disk %d not in the list\n",
                       dwDisk);
                return code;
            }
            env->bHasEntry = true;
        }
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    if (env->bHasEntry) {
        const DWORD code = ApplyQueuedLayout(pBytes, cbBody, Traits::kLayout,
                                             this->m_dwOperationMode, env->savedEntry, predicted);
        if (!QMSucceeded(code)) {
            QM_LOG(1, "[Conductor] CUIMultiDiskTask::PushTask layout failed 0x%x\n", code);
            return code;
        }
        if (this->m_dwOperationMode == QUEUED_TASK_DISK ||
            this->m_dwOperationMode == QUEUED_TASK_PARTITION)
            pAgent->RestoreDiskEntry(predicted);
    }
    try {
        m_packets.reserve(m_packets.size() + 1);
        m_envs.reserve(m_envs.size() + 1);
    } catch (const std::bad_alloc&) {
        if (env->bHasEntry) pAgent->RestoreDiskEntry(env->savedEntry);
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    m_packets.push_back(std::move(m_pPendingPacket));
    m_dwQueuedBytes += dwTotal;
    m_envs.push_back(std::move(env));
    InitSingleTask();
    QM_LOG(1, "[Conductor] CUIMultiDiskTask::PushTask %d task(s) queued\n",
           static_cast<int>(m_packets.size()));
    return 0;
}

template <class B, class R, int flag>
DWORD CUIMultiDiskTask<B, R, flag>::ExecuteMultiTask(bool bKeepLastOnFailure) {
    DWORD code = QMMakeResult(644, QMERR_FAILED);  // 0x28417001
    if (m_dwQueuedBytes == 0) {
        ReleaseAllTasks();
        return code;
    }
    QM_LOG(1, "[Conductor] CUIMultiDiskTask::ExecuteMultiTask %d task(s)\n",
           static_cast<int>(m_packets.size()));
    if (!this->m_lpCommandPack) {
        code = QM_ERROR(QMERR_NO_COMMAND_PACK);
    } else if (m_packets.size() == 1) {
        const BYTE* pPacket = m_packets.front().get();
        code = Traits::Send(this->m_lpCommandPack, GetCMBKPayload(pPacket), BodySize(pPacket));
    } else {
        const DWORD cbBatch = m_dwQueuedBytes + QUEUED_BATCH_HEAD_SIZE;
        std::unique_ptr<BYTE[]> batch(new (std::nothrow) BYTE[cbBatch]);
        if (batch) {
            const DWORD head[2] = {QUEUED_BATCH_MAGIC, static_cast<DWORD>(m_packets.size())};
            std::memcpy(batch.get(), head, sizeof head);
            size_t at = sizeof head;
            auto copy = [&](bool bHeldBack) {
                for (const auto& p : m_packets) {
                    if (HoldsBackLast(p.get()) != bHeldBack) continue;
                    const DWORD cb = TotalSize(p.get());
                    if (cb > cbBatch - at) {
                        at = SIZE_MAX;
                        return;
                    }
                    std::memcpy(batch.get() + at, p.get(), cb);
                    at += cb;
                }
            };
            copy(false);
            if (at != SIZE_MAX) copy(true);
            if (at == cbBatch) code = Traits::Send(this->m_lpCommandPack, batch.get(), cbBatch);
        }
    }
    if (bKeepLastOnFailure && !QMSucceeded(code) && !m_envs.empty() && m_envs.back())
        LoadTaskFields(*m_envs.back(), true);
    ReleaseAllTasks();
    return code;
}

template <class B, class R, int flag>
DWORD CUIMultiDiskTask<B, R, flag>::CheckSystemPartitionInvolved(DWORD* pOut) {  // slot 10
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = 0;
    bool bInvolved = false;
    // Lists out of step (never, by construction) decide nothing.
    if (m_packets.size() == m_envs.size()) {
        DWORD dwState = 0;
        if (QMSucceeded(this->QueryDeviceState(&dwState, QM_VERSION_STAMP)) &&
            (dwState == 2 || dwState == 3))
            return QMMakeResult(107, QMERR_FAILED);  // 0x06B17001
        if constexpr (flag == 0) {
            *pOut = QueuedRestoreSwitch();
            if (*pOut == 0)
                for (const auto& p : m_packets)
                    if (HoldsBackLast(p.get())) *pOut = 1;
        }
        if (*pOut == 0) {
            if (this->m_dwOperationMode == QUEUED_TASK_PARTITION) {
                bInvolved = this->m_destPartition.dwSystem || this->m_destPartition.dwBoot;
            } else if (this->m_dwOperationMode == QUEUED_TASK_DISK) {
                if (CVirtualDiskAgent* pAgent = this->GetDiskAgent()) {
                    VirtualDiskEntry entry;
                    if (QMSucceeded(pAgent->SaveDiskEntry(this->m_dwDestDisk, entry)))
                        bInvolved = AnySystemOrBoot(entry.partitions);
                }
            }
            for (size_t i = 0; !bInvolved && i < m_packets.size(); ++i) {
                const MultiDiskTaskEnv& env = *m_envs[i];
                if (env.dwOperationMode == QUEUED_TASK_PARTITION) {
                    _PT_INFO live{};
                    ReadBodyRecord(m_packets[i].get(), Traits::kLayout.firstLiveRecord, &live);
                    bInvolved = IsSystemOrBoot(live);
                } else if (env.dwOperationMode == QUEUED_TASK_DISK) {
                    bInvolved = AnySystemOrBoot(env.savedEntry.partitions);
                }
            }
        }
    }
    if (!m_packets.empty()) {
        *pOut |= bInvolved ? 1 : 0;
        return 0;
    }
    return *pOut ? 0 : QMMakeResult(195, QMERR_FAILED);  // 0x0C317001
}

template <class B, class R, int flag>
DWORD CUIMultiDiskTask<B, R, flag>::BackupDiskAjustEnv() {  // slot 14
    SavedAdjustEnv saved;
    try {
        if (CVirtualDiskAgent* pAgent = this->GetDiskAgent())
            saved.bHasEntry = QMSucceeded(pAgent->SaveDiskEntry(this->m_dwDestDisk, saved.savedEntry));
        saved.layouts = CopyLayouts();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    saved.u64PositionRange[0] = this->m_u64PositionRange[0];
    saved.u64PositionRange[1] = this->m_u64PositionRange[1];
    saved.dwPartitionKind = this->m_dwPartitionKind;
    saved.dwActiveChoice = this->m_dwActiveChoice;
    saved.dwDestGeometryFlag = this->m_dwDestGeometryFlag;
    m_savedAdjust = std::move(saved);
    QM_LOG(1, "[Conductor] CUIMultiDiskTask::BackupDiskAjustEnv\n");
    return 0;
}

template <class B, class R, int flag>
DWORD CUIMultiDiskTask<B, R, flag>::RestoreDiskAjustEnv() {  // slot 15
    DestLayoutCopies copies;
    {
        CAutoCriticalSection hold(g_layoutClassesLock);
        try {
            copies = DestLayoutCopies{CopyLayoutObject(m_savedAdjust.layouts.pDiskLayout),
                                      CopyLayoutObject(m_savedAdjust.layouts.pPlacement),
                                      CopyLayoutObject(m_savedAdjust.layouts.pCorrector)};
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
    }
    if (m_savedAdjust.bHasEntry)
        if (CVirtualDiskAgent* pAgent = this->GetDiskAgent())
            pAgent->RestoreDiskEntry(m_savedAdjust.savedEntry);
    this->m_u64PositionRange[0] = m_savedAdjust.u64PositionRange[0];
    this->m_u64PositionRange[1] = m_savedAdjust.u64PositionRange[1];
    this->m_dwPartitionKind = m_savedAdjust.dwPartitionKind;
    this->m_dwActiveChoice = m_savedAdjust.dwActiveChoice;
    this->m_dwDestGeometryFlag = m_savedAdjust.dwDestGeometryFlag;
    InstallLayouts(std::move(copies));
    QM_LOG(1, "[Conductor] CUIMultiDiskTask::RestoreDiskAjustEnv\n");
    return 0;
}
