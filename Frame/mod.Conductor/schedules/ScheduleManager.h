// CScheduleManager: the scheduled-task manager (object-type id 11), so far
// the part that the disk backup's one-call setup uses on a manager of its
// own for one call: the stored tasks listed into the manager's cache
// (command-pack slots 108 and 109), counted, read into a caller's vector,
// and deleted one by one (slot 112, then slot 192 for the task's network
// data). Its other slots answer 778.
//
// Thread promises: one thread drives a manager; the list lock guards the
// task cache and is never held while the back end is called (a reload is
// read first, then swapped in).
#pragma once

#include <vector>

#include "IScheduleManager.h"
#include "Platform.h"
#include "TaskInfo.h"
#include "base/CUICommonImpl.h"
#include "frame/Thread.h"

class CScheduleManager : public CUICommonImpl<IScheduleManager> {
public:
    CScheduleManager() = default;

    // --- IUICommon.
    DWORD GetType() override { return IScheduleManager::kTypeId; }  // slot 6

    // --- IScheduleManager.
    DWORD GetTaskList(void* pTasks, DWORD* pCount, DWORD dwUnused) override;  // slot 29
    DWORD PendingSlot30() override { return NotBuilt(); }
    DWORD PendingSlot31() override { return NotBuilt(); }
    DWORD PendingSlot32() override { return NotBuilt(); }
    DWORD PendingSlot33() override { return NotBuilt(); }
    DWORD PendingSlot34() override { return NotBuilt(); }
    DWORD PendingSlot35() override { return NotBuilt(); }
    DWORD PendingSlot36() override { return NotBuilt(); }
    DWORD PendingSlot37() override { return NotBuilt(); }
    DWORD PendingSlot38() override { return NotBuilt(); }
    DWORD PendingSlot39() override { return NotBuilt(); }
    DWORD PendingSlot40() override { return NotBuilt(); }
    DWORD PendingSlot41() override { return NotBuilt(); }
    DWORD PendingSlot42() override { return NotBuilt(); }
    DWORD PendingSlot43() override { return NotBuilt(); }
    DWORD PendingSlot44() override { return NotBuilt(); }
    DWORD PendingSlot45() override { return NotBuilt(); }
    DWORD PendingSlot46() override { return NotBuilt(); }
    DWORD DeleteTask(const GUID* pTaskId, DWORD dwFlag) override;  // slot 47

    // --- Operations of the manager (not slots).

    // Appends every stored task's record, in the back end's order: slot 108
    // with an all-zero filter for the count, then slot 109 with room for
    // that many. The back end's result (0 with nothing appended for no
    // task); error 626 when the reply cannot be had (a count above 10000
    // included). Never more records than the count asked for and the
    // reply's room, whatever count comes back.
    DWORD LoadTaskRecords(std::vector<_QM_TASK_INFO_>& records);
    // The cache reloaded whole from the back end; always 0 (a failed query
    // leaves the cache empty).
    DWORD RefreshTaskCache();

    CScheduleManager(const CScheduleManager&) = delete;
    CScheduleManager& operator=(const CScheduleManager&) = delete;

protected:
    ~CScheduleManager() override = default;

private:
    static DWORD NotBuilt();
    bool IsCached(const GUID& taskId);

    CCritSec m_listLock;
    std::vector<_QM_TASK_INFO_> m_TaskCache QM_GUARDED_BY(m_listLock);
};
