// The host's Exchange restore road, as the GUI's Exchange restore wizard
// drives the database restore object (id 27) or, with --mailbox, the
// mailbox restore object (id 35): the image and its versions, the version
// to restore from (the newest unless one is named), optionally the Exchange
// tree stored in that version printed, the items chosen by name into the
// item filter, the Exchange account, the target path, the image check, the
// start and the restore's progress until the back end reports it finished.
// Each step is printed as a line of text or, with --json, as one JSON
// object. No password is ever printed. Used from the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"

struct HostExchangeRestoreOptions {
    std::string image;
    bool bVersion = false;
    DWORD dwVersionKey = 0;  // with bVersion; else the newest version
    bool bTree = false;
    std::vector<std::string> items;  // node names of the stored tree
    bool bUser = false;
    std::string user;
    std::string password;  // read from the standard input, with bUser
    bool bTarget = false;
    std::string target;
    bool bMailbox = false;
    bool bDatabaseSlot = false;  // with bMailbox: start through the database command
    bool bJson = false;
    DWORD dwIntervalMs = 500;
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the back end finished the restore with success, else the
// first failing step's code or the restore's own result.
DWORD RunExchangeRestoreRoad(CHostSession& session, const HostExchangeRestoreOptions& options);
