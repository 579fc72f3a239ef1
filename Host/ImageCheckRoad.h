// The host's image check road, as the GUI's check page drives the image
// check object (object-type id 6): the image through SetCheckInfo (which
// reads its kind and its last version), Execute, then the progress of the
// check (operation type 6) until the back end reports it finished. Used
// from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostCheckOptions {
    std::string image;
    bool bRename = false;  // the file takes the image's own name (keep-name 0)
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the back end finished the check with success, else the
// first failing step's code or the check's own result.
DWORD RunCheckRoad(CHostSession& session, const HostCheckOptions& options);
