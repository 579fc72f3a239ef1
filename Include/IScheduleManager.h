// IScheduleManager: the scheduled-task manager, object-type id 11, the
// library's view of the backup tasks the back end stores. So far only the
// part the disk backup's one-call setup uses is built: the count of the
// stored tasks (slot 29 without a buffer) and the deletion of one (slot 47).
// Slots 30 to 46 hold their places for the rest of the manager and answer
// error 778; the root object does not make the manager yet.
//
// The slots run at once on the caller's thread; one thread drives a manager.
#pragma once

#include "IUICommon.h"

class QM_API IScheduleManager : public IUICommon {
public:
    static constexpr DWORD kTypeId = 11;

    // slot 29: the stored tasks, read anew from the back end. Without a
    // buffer *pCount becomes their number and the answer is error 619 (0 and
    // *pCount unchanged when there is none); a buffer of _UI_TASK_INFO
    // records is not served yet (778). Error 9 without a command pack, for a
    // null count, or for a buffer with a count of 0.
    virtual DWORD GetTaskList(void* pTasks, DWORD* pCount, DWORD dwUnused) = 0;
    virtual DWORD PendingSlot30() = 0;
    virtual DWORD PendingSlot31() = 0;
    virtual DWORD PendingSlot32() = 0;
    virtual DWORD PendingSlot33() = 0;
    virtual DWORD PendingSlot34() = 0;
    virtual DWORD PendingSlot35() = 0;
    virtual DWORD PendingSlot36() = 0;
    virtual DWORD PendingSlot37() = 0;
    virtual DWORD PendingSlot38() = 0;
    virtual DWORD PendingSlot39() = 0;
    virtual DWORD PendingSlot40() = 0;
    virtual DWORD PendingSlot41() = 0;
    virtual DWORD PendingSlot42() = 0;
    virtual DWORD PendingSlot43() = 0;
    virtual DWORD PendingSlot44() = 0;
    virtual DWORD PendingSlot45() = 0;
    virtual DWORD PendingSlot46() = 0;
    // slot 47: deletes a stored task the manager has listed (the first 16
    // bytes at pTaskId are its id): 0 without a request for a task it has
    // not listed; the back end's errors 18, 541 and 679 as they come; any
    // other answer forgets the task and its network data and gives 0. Error
    // 9 for a null id or without a command pack.
    virtual DWORD DeleteTask(const GUID* pTaskId, DWORD dwFlag) = 0;
};
