// The host's roads on one stored task through the scheduled-task manager
// (object-type id 11): run it and follow it to its end, enable, disable,
// delete or cancel it, show its run history or its image files, convert its
// backup (or an image named by path) into virtual-disk files, store it as a
// scheduled task (object-type id 32). The task is
// named by its id or by its row in the `tasks` list. Used from the host's
// main thread.
#pragma once

#include <string>

#include "HostSession.h"

class IScheduleManager;
class StepPrinter;

struct HostTaskActionOptions {
    std::string action;  // run, enable, disable, delete, cancel, history, images, to-vm,
                         // schedule
    std::string task;    // a GUID or a row of `tasks` (from 1)
    DWORD dwMode = 0;    // run mode of `run`
    DWORD dwIntervalMs = 500;
    // `run` stops following a task whose progress has not moved for this
    // long (the task itself goes on).
    DWORD dwTimeoutSeconds = 600;
    DWORD dwVersionKey = 0;  // images --version: the files of that version
    bool bVersion = false;
    bool bJson = false;
    // to-vm: the folder of the virtual-disk files, its account (the password
    // read from the standard input), the option; with `image` (and its
    // `imageId`) that image in place of a task's backup.
    std::string dest, user, password, image, imageId;
    bool bUser = false;
    DWORD dwOption = 0;
    bool bOption = false;
};

// The task an id or a row of the manager's list names (the list is read
// first, as `tasks` shows it): 0, or the failing step's code, printed.
DWORD FindStoredTask(IScheduleManager* pManager, const std::string& task, StepPrinter& out,
                     GUID* pId);

// Whether `action` is one of those above.
bool IsTaskAction(const std::string& action);

// Runs the action on the session's root object, started already (Init). The
// result: 0, or the first failing step's code; for `run` the task's last
// result once it no longer runs.
DWORD RunTaskActionRoad(CHostSession& session, const HostTaskActionOptions& o);
