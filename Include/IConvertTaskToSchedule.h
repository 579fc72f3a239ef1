// IConvertTaskToSchedule: the feature object of object-type id 32. The GUI
// hands it a GUI task record (typically one the scheduled-task manager
// listed) and the object has the back end store the matching task record
// as a scheduled task. The slot runs on the caller's thread; the object
// keeps no state of its own, so a failed call can be repeated.
#pragma once

#include "IUICommon.h"
#include "TaskInfo.h"

// What command-pack slot 208 carries where other requests put the version
// stamp.
constexpr DWORD QM_SCHEDULE_CONVERT_STAMP = 10000;

class QM_API IConvertTaskToSchedule : public IUICommon {
public:
    static constexpr DWORD kTypeId = 32;

    // slot 29: builds the 4315-byte task record of `pTask` and sends it to
    // command-pack slot 208; the back end's result unchanged. Error 581
    // for a null record (nothing is sent), 773 before Init. The texts of
    // the GUI's record are read within their fields and arrive cut and
    // terminated.
    virtual DWORD ConvertTaskToSchedule(const _UI_TASK_INFO* pTask) = 0;
};
