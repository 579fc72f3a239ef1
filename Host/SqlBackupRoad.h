// The host's SQL Server backup road, as the GUI's SQL Server backup wizard
// drives the SQL Server backup object (object-type id 49): with --list the
// live tree of instances and databases; else the task name, the selection
// (one instance and its databases, a JSON text), the back end's default
// options, the destination and its account, the comment and schedule, then
// Execute and the progress of the task until the back end reports it
// finished. With a stored task's id the road runs that task again. Each
// step is printed as a line of text or, with --json, as one JSON object.
// Used from the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"

struct HostSqlBackupOptions {
    bool bList = false;
    std::string instance;
    std::vector<std::string> databases;
    std::string dest;
    std::string name;
    bool bComment = false;
    std::string comment;
    bool bUser = false;
    std::string user;
    std::string password;  // read from the standard input; never printed
    bool bSchedule = false;
    std::string schedule;
    bool bTask = false;
    std::string task;  // a stored task's id, as "{...}" or without braces
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the list was read or the back end finished the backup
// with success, else the first failing step's code or the backup's own
// result.
DWORD RunSqlBackupRoad(CHostSession& session, const HostSqlBackupOptions& options);
