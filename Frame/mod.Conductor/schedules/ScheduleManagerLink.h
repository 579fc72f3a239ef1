// CScheduleManagerLink: how a schedule editor reaches the manager that
// opened it without keeping it alive. The manager and its editors share the
// link; the manager clears it, under the link's lock, as its destruction
// begins, so an editor that outlives it finds no manager instead of freed
// memory. No reference to the manager is taken: its release still ends its
// watcher loops at once. Safe for concurrent use.
#pragma once

#include "IScheduleManager.h"
#include "Platform.h"
#include "TaskInfo.h"
#include "frame/Thread.h"

class CScheduleManagerLink {
public:
    explicit CScheduleManagerLink(IScheduleManager* pManager) : m_pManager(pManager) {}
    CScheduleManagerLink(const CScheduleManagerLink&) = delete;
    CScheduleManagerLink& operator=(const CScheduleManagerLink&) = delete;

    // True while the manager lives; an editor refuses a save (678) without it.
    bool IsLinked() QM_EXCLUDES(m_lock);
    // The manager's slot 51 with the saved record, made under the link's
    // lock, so the manager cannot go meanwhile; error 678 (nothing called)
    // once it has gone.
    DWORD SetTaskRecord(const void* pTaskId, const _QM_TASK_INFO_* pRecord) QM_EXCLUDES(m_lock);
    // Called by the manager as its destruction begins; waits for a slot-51
    // call under way.
    void Clear() QM_EXCLUDES(m_lock);

private:
    CCritSec m_lock;
    IScheduleManager* m_pManager QM_GUARDED_BY(m_lock);
};
