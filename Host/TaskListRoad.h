// The host's stored-task road: the tasks the back end stores, listed through
// the scheduled-task manager (object-type id 11) as the GUI's task page
// does, the count first, then the records: all of them, those of one
// category or those whose destination lies in a path. Used from the host's
// main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostTaskListOptions {
    bool bKind = false;
    DWORD dwKind = 0;
    bool bPath = false;
    std::string path;
    bool bJson = false;
};

// Runs `tasks` on the session's root object, started already (Init). The
// result: 0, or the first failing step's code.
DWORD RunTaskListRoad(CHostSession& session, const HostTaskListOptions& o);
