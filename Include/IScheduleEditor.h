// IScheduleEditor: what every schedule editor offers the scheduled-task
// manager that opens it. An editor edits one stored backup task; the GUI
// gets it from one of the manager's opening slots (37 to 44), never by an
// object-type id, and releases it (slot 0) when done. Each editor's own
// interface starts with these slots, so its first 30 slots are these.
//
// Called from the GUI's threads, one call at a time per editor.
#pragma once

#include "IUICommon.h"

class QM_API IScheduleEditor : public IUICommon {
public:
    // slot 29: loads the stored task's data (the bytes the back end kept
    // for it, the destination path from the manager's record written in)
    // and keeps copies of what it needs: the data is freed once the opening
    // returns. `cbData` is its length, or 0 where the editor reads a layout
    // of its own fixed length. A result code.
    virtual DWORD LoadTask(const void* pData, DWORD cbData) = 0;
};
