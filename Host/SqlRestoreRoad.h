// The host's SQL Server restore road, as the GUI's SQL Server restore
// wizard drives the SQL Server restore object (object-type id 50): the
// image (its password when given) and its newest or a chosen version, both
// named to the back end; with --list the tree stored in that version; else
// the selection (one instance and its databases), the target folder, the
// options and the mode, Execute and the progress of the restore (operation
// type 50) until the back end reports it finished. Each step is printed as
// a line of text or, with --json, as one JSON object. Used from the host's
// main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"

struct HostSqlRestoreOptions {
    std::string image;
    bool bPassword = false;
    std::string password;  // read from the standard input; never printed
    bool bVersion = false;
    DWORD dwVersionKey = 0;  // with bVersion; else the newest version
    bool bList = false;
    std::string instance;
    std::vector<std::string> databases;
    bool bTarget = false;
    std::string target;
    bool bContinue = false;  // go on after a database that failed
    bool bMode = false;
    DWORD dwMode = 0;
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the tree was read or the back end finished the restore
// with success, else the first failing step's code or the restore's own
// result.
DWORD RunSqlRestoreRoad(CHostSession& session, const HostSqlRestoreOptions& options);
