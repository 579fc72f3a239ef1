// CInnerVDisk: a short-lived object a disk feature makes for one call, on the
// stack: the feature's disk agent, a current and a second disk number, and a
// partition bounder with a bound reader of its own. It reads the source side
// of a clone or disk-management choice; without an agent every query that
// needs one answers error 581.
//
// IsDiskSupport: the filter that refuses disks that may not be the source or
// the destination of a clone or restore.
//
// Not thread-safe: an inner disk belongs to one call on one thread; the agent
// and the live list lock for themselves.
#pragma once

#include "DiskRecords.h"
#include "ICommandPack.h"
#include "IUICommon.h"
#include "QMResult.h"
#include "disk/PtBoundReader.h"
#include "disk/PtBounder.h"
#include "disk/VirtualDiskAgent.h"

class CInnerVDisk {
public:
    // The owner's agent (may be null), its source and destination disk
    // numbers and its command pack, all borrowed. The bounder (mode 0) gets
    // the reader (a zero image id) without a disk.
    CInnerVDisk(IUICommon* pOwner, CVirtualDiskAgent* pAgent, DWORD dwCurrentDisk,
                DWORD dwSecondDisk, ICommandPack* pCommandPack);
    // The reader goes first, then the bounder.
    ~CInnerVDisk();

    // The agent's queries, at once with the stamp 6000000. Null out pointers
    // are refused with 581 before the agent is looked at.
    DWORD GetDiskInfo(DWORD dwDiskNo, _DISK_INFO* pOut);
    DWORD GetDiskNum(DWORD* pCount);
    DWORD GetUIDiskInfoByIndex(DWORD dwPosition, _UI_DISK_INFO* pOut);
    // *pCount is 0 first.
    DWORD GetPartitionNum(DWORD dwDiskNo, DWORD* pCount);
    // Free space gives 781 with the record filled.
    DWORD GetPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut);
    DWORD GetUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut);

    void SetCurrentDisk(DWORD dwDiskNo) { m_dwCurrentDisk = dwDiskNo; }
    DWORD GetCurrentDisk() const { return m_dwCurrentDisk; }
    DWORD GetSecondDisk() const { return m_dwSecondDisk; }
    // Entries of the current disk; *pCount is 0 first.
    DWORD GetCurrentPartitionNum(DWORD* pCount);
    DWORD GetCurrentPartitionInfo(DWORD dwEntry, _PT_INFO* pOut);

    // The partition's record at a sector size and its bound rows.
    DWORD GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwBytesPerSector,
                                    _PT_INFO* pInOut, _CLUSTER_BOUND* pFirst,
                                    _CLUSTER_BOUND* pSecond);
    // The bounder's rows of a partition of a live disk; needs no agent.
    DWORD GetPartitionBound(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwFileSystem,
                            _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows);
    // Attaches the reader to the bounder with that blob; 0 whatever that gives.
    DWORD SetBoundDisk(const _DISK_LAYOUT* pBlob);
    // Nothing to check for a live source: 0.
    DWORD CheckDriveLetter(BYTE cLetter, void* p);

    CVirtualDiskAgent* GetAgent() const { return m_pAgent; }
    IUICommon* GetOwner() const { return m_pOwner; }

    CInnerVDisk(const CInnerVDisk&) = delete;
    CInnerVDisk& operator=(const CInnerVDisk&) = delete;

private:
    IUICommon* m_pOwner;          // not owned
    CVirtualDiskAgent* m_pAgent;  // not owned; may be null
    DWORD m_dwCurrentDisk;
    DWORD m_dwSecondDisk;
    CPtBounder m_bounder;
    CPtBoundReader m_reader;  // declared after the bounder: destroyed first
};

// The disk filter: 0 when a disk with that record may be used in that role,
// else 843 (protected), 820 (read-only), 844 (holds virtual-disk files) as
// destination, in that order, and 816 for a bad disk (both roles) or a
// mounted destination. Logs the disk's flags.
DWORD JudgeDiskSupport(const _DISK_INFO& disk, DWORD dwAsDestination);
// The filter on disk dwDiskNo read through the agent: a null agent answers
// 0; a record that cannot be read, its code.
DWORD IsDiskSupport(CVirtualDiskAgent* pAgent, DWORD dwDiskNo, DWORD dwAsDestination);
// The same through an inner disk (CInnerVDisk, or a feature's own with its
// GetDiskInfo); a null inner disk answers 0.
template <class InnerDisk>
DWORD IsDiskSupport(InnerDisk* pInnerDisk, DWORD dwDiskNo, DWORD dwAsDestination) {
    if (!pInnerDisk) return 0;
    _DISK_INFO disk{};
    if (DWORD code = pInnerDisk->GetDiskInfo(dwDiskNo, &disk); !QMSucceeded(code)) return code;
    return JudgeDiskSupport(disk, dwAsDestination);
}
