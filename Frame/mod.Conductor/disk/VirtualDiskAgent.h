// CVirtualDiskAgent: the small per-object facade through which a disk feature
// object reads the process-wide live disk list (CVirtualDisk). It fetches the
// list on first need and answers each query at once, or, given a message id,
// on the shared pool with the answer posted through the owner's GUI callback.
//
// Thread promises: every member may be called from any thread. Queued
// queries run on the shared pool's workers as calls of the owner, which
// takes them out or waits for them before it destroys the agent; an agent
// without an owner does that itself. Lock order: the agent's lock, then the
// list's.
#pragma once

#include "DiskRecords.h"
#include "ICommandPack.h"
#include "IUICommon.h"
#include "disk/VirtualDisk.h"
#include "frame/Functor.h"
#include "frame/Thread.h"

// What an agent asks of the feature object that owns it.
class IDiskAgentOwner {
public:
    // The GUI callback a queued answer goes through, asked each time one is
    // posted (on a worker thread); null drops the answer.
    virtual PFN_UI_CALLBACK GetAgentCallback() = 0;
    // Queues one of the agent's queued queries on the shared pool as a call
    // of the owner, so that the owner's destruction takes it out or waits
    // for it. Takes the call in every case; false when it cannot be queued.
    virtual bool QueueAgentCall(FunctorExecutor<unsigned int>* pCall) = 0;

protected:
    ~IDiskAgentOwner() = default;
};

#pragma pack(push, 1)
// A queued query's answer: {result code, n, n bytes of data}, posted with the
// size n + 8.
struct AgentResultPayload {
    DWORD dwResult;
    DWORD dwSize;
    BYTE data[sizeof(_UI_DISK_INFO)];  // room for the largest answer
};
#pragma pack(pop)
static_assert(offsetof(AgentResultPayload, dwSize) == 4);
static_assert(offsetof(AgentResultPayload, data) == 8);
constexpr DWORD AGENT_RESULT_HEAD_SIZE = offsetof(AgentResultPayload, data);

class CVirtualDiskAgent {
public:
    // pOwner may be null: queued queries are then the agent's own calls on
    // the shared pool and their answers are dropped. Starts the shared pool
    // with 5 workers when none runs.
    CVirtualDiskAgent(ICommandPack* pCommandPack, IDiskAgentOwner* pOwner);
    // Drops the list pointer (the list lives on). Without an owner, queued
    // queries are taken out and running ones waited for.
    ~CVirtualDiskAgent();

    // --- Queries with a queued form: message id 0 answers at once; any
    // other id queues the query and returns 0 (error 8 when it cannot be
    // bound). The queued count queries never write the caller's variable:
    // their answer travels in the posted payload only.
    // Data posted: u32 disk count.
    DWORD GetDiskNum(DWORD* pCount, DWORD dwVersion, DWORD dwMsgId, void* lpContext);
    // Data posted: u32 disk number, u32 partition count.
    DWORD GetPartitionNum(DWORD* pCount, DWORD dwDiskNo, DWORD dwVersion, DWORD dwMsgId,
                          void* lpContext);
    // Data posted: the 804-byte record. The queued form also writes it into
    // the caller's record, which must stay valid until the answer has come.
    DWORD GetUIDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion, DWORD dwMsgId,
                        void* lpContext);
    // Data posted: the 436-byte record, also written into the caller's record
    // as above. An unallocated region answers 0x30D with the record filled,
    // without asking the back end.
    DWORD GetUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut,
                             DWORD dwVersion, DWORD dwMsgId, void* lpContext);

    // --- Synchronous forwards to the list.
    DWORD GetDiskInfo(DWORD dwDiskNo, _DISK_INFO* pOut);
    DWORD GetPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut);
    DWORD GetAllDiskInfos(_UI_DISK_INFO* pInfos, DWORD dwCount);
    // The cached disk at that position, else the back end's disk of that number.
    DWORD GetUIDiskInfoByIndex(DWORD dwIndex, _UI_DISK_INFO* pOut);
    // Does not fetch the list: 0x31D until another query has.
    DWORD GetUIPartitionInfoByLetter(BYTE cLetter, _UI_PARTITION_INFO* pOut);
    DWORD GetUIPartitionInfoBySignature(DWORD dwSignature, UINT64 u64StartSector,
                                        _UI_PARTITION_INFO* pOut);
    DWORD GetUIPartitionInfoByGuid(const GUID& partitionGuid, _UI_PARTITION_INFO* pOut);
    DWORD GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwBytesPerSector,
                                    _PT_INFO* pOut, _CLUSTER_BOUND* pFirst,
                                    _CLUSTER_BOUND* pSecond);
    void SetDiskGeometryOverride(DWORD dwDiskNo, DWORD dwFlag);
    void RestoreDiskGeometry();
    DWORD SetRawDiskStyle(DWORD dwDiskNo, DWORD dwGpt);
    bool HasDiskSignature(DWORD dwSignature);
    void InvalidateDiskList();
    // Neither fetches the list: 0x001 until another query has.
    DWORD SaveDiskEntry(DWORD dwDiskNo, VirtualDiskEntry& out);
    DWORD RestoreDiskEntry(const VirtualDiskEntry& entry);
    // Disk count, every disk record, then every disk's partition count;
    // stops at the first failure.
    DWORD PreloadDisks();
    // False until the list has been fetched.
    bool IsDiskEmpty(DWORD dwDiskNo);

    CVirtualDiskAgent(const CVirtualDiskAgent&) = delete;
    CVirtualDiskAgent& operator=(const CVirtualDiskAgent&) = delete;

private:
    // The list, fetched on first need; null when it cannot be had.
    CVirtualDisk* FetchList();
    // The list if one has been fetched, without fetching.
    CVirtualDisk* FetchedList();

    DWORD QueryDiskNum(DWORD* pCount, DWORD dwVersion);
    DWORD QueryPartitionNum(DWORD* pCount, DWORD dwDiskNo, DWORD dwVersion);
    DWORD QueryUIDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion);
    DWORD QueryUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut,
                               DWORD dwVersion);

    // Queued bodies: run the query on a record of their own, copy a record
    // into the caller's one, and post it.
    DWORD PostDiskNum(DWORD dwCount, DWORD dwVersion, DWORD dwMsgId, void* lpContext);
    DWORD PostPartitionNum(DWORD dwCount, DWORD dwDiskNo, DWORD dwVersion, DWORD dwMsgId,
                           void* lpContext);
    DWORD PostUIDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion, DWORD dwMsgId,
                         void* lpContext);
    DWORD PostUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut,
                              DWORD dwVersion, DWORD dwMsgId, void* lpContext);
    void Post(void* lpContext, DWORD dwMsgId, DWORD dwResult, const void* pData, DWORD dwSize);
    DWORD Queue(FunctorExecutor<unsigned int>* pCall);

    CCritSec m_lock;
    ICommandPack* m_lpCommandPack;                                 // not owned
    CVirtualDisk* m_pVirtualDisk QM_GUARDED_BY(m_lock) = nullptr;  // not owned
    IDiskAgentOwner* m_pOwner;                                     // not owned
};
