// CConvertTaskToSchedule: the feature object of object-type id 32. It turns
// a GUI task record into the back end's task record (BuildScheduleTaskRecord)
// and has the back end store it as a scheduled task (command-pack slot 208).
// No state beyond the common mixin; the slot runs on the caller's thread.
#pragma once

#include "IConvertTaskToSchedule.h"
#include "base/CUICommonImpl.h"

class CConvertTaskToSchedule : public CUICommonImpl<IConvertTaskToSchedule> {
public:
    CConvertTaskToSchedule() = default;

    DWORD GetType() override { return IConvertTaskToSchedule::kTypeId; }  // slot 6

    DWORD ConvertTaskToSchedule(const _UI_TASK_INFO* pTask) override;  // slot 29

protected:
    ~CConvertTaskToSchedule() override = default;
};
