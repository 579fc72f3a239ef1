// The host's roads on one stored task through the scheduled-task manager
// (object-type id 11): run it and follow it to its end, enable, disable,
// delete or cancel it, show its run history or its image files. The task is named by its id or by its row in the
// `tasks` list. Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostTaskActionOptions {
    std::string action;  // run, enable, disable, delete, cancel, history, images
    std::string task;    // a GUID or a row of `tasks` (from 1)
    DWORD dwMode = 0;    // run mode of `run`
    DWORD dwIntervalMs = 500;
    DWORD dwVersionKey = 0;  // images --version: the files of that version
    bool bVersion = false;
    bool bJson = false;
};

// Whether `action` is one of those above.
bool IsTaskAction(const std::string& action);

// Runs the action on the session's root object, started already (Init). The
// result: 0, or the first failing step's code; for `run` the task's last
// result once it no longer runs.
DWORD RunTaskActionRoad(CHostSession& session, const HostTaskActionOptions& o);
