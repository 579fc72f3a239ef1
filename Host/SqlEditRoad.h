// The host's road that edits a stored SQL Server backup task through its
// schedule editor: the scheduled-task manager opens the editor (its slot
// 44), the name, schedule, selection and destination change, the task is
// saved and, with --move, its image is moved to the new destination while
// the progress is shown; then the task as the manager lists it. Used from
// the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"

struct HostSqlEditOptions {
    std::string task;  // a GUID or a row of `tasks` (from 1)
    std::string name, schedule, dest, user;
    std::string password;  // read from the standard input; never printed
    std::string instance;
    std::vector<std::string> databases;
    bool bName = false, bSchedule = false, bDest = false, bUser = false, bSelection = false;
    bool bCheck = false;  // the destination is checked before the save
    bool bMove = false;   // Execute: the image moves to the destination
    DWORD dwIntervalMs = 500;
    bool bJson = false;
};

// 0, or the first failing step's code; with --move the move's result.
DWORD RunSqlEditRoad(CHostSession& session, const HostSqlEditOptions& o);
