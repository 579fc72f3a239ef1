// The host's road that edits a stored disk or file backup task through its
// schedule editor: the scheduled-task manager opens the editor of the
// task's kind (its slot 37, or 38 for a task it lists as a file backup
// task), the name, comment, schedule and destination change, a file task's
// groups and size are shown, the task is saved and, with a new destination,
// moved there while its progress is shown; then the task as the manager
// lists it. Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostTaskEditOptions {
    std::string task;  // a GUID or a row of `tasks` (from 1)
    std::string name, comment, schedule, dest, user, password;
    bool bName = false, bComment = false, bSchedule = false, bDest = false, bUser = false;
    bool bCheck = false;  // the destination is checked before the save
    bool bGroups = false;  // a file task's file-type groups are listed
    bool bSize = false;    // a file task's selection size is computed
    DWORD dwIntervalMs = 500;
    bool bJson = false;
};

// 0, or the first failing step's code; with a destination the move's result.
DWORD RunTaskEditRoad(CHostSession& session, const HostTaskEditOptions& o);
