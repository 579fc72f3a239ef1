// The host's road that edits a stored disk backup task through its schedule
// editor: the scheduled-task manager opens the editor (its slot 37), the
// name, comment, schedule and destination change, the task is saved and,
// with a new destination, moved there while its progress is shown; then the
// task as the manager lists it. Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostTaskEditOptions {
    std::string task;  // a GUID or a row of `tasks` (from 1)
    std::string name, comment, schedule, dest, user, password;
    bool bName = false, bComment = false, bSchedule = false, bDest = false, bUser = false;
    bool bCheck = false;  // the destination is checked before the save
    bool bSize = false;   // the size of an Exchange task's items computed first
    DWORD dwIntervalMs = 500;
    bool bJson = false;
};

// 0, or the first failing step's code; with a destination the move's result.
DWORD RunTaskEditRoad(CHostSession& session, const HostTaskEditOptions& o);
