// The host's system snapshot roads, as the GUI's snapshot page drives the
// snapshot object (object-type id 13): the list of the snapshots the back
// end keeps (the count first, then the entries, and the sum of the back
// end's values), and the creation of one with a name and a comment,
// followed (operation type 13) until the back end reports it finished.
// Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostSnapshotOptions {
    bool bCreate = false;  // else: list
    std::string name;
    std::string comment;
    bool bComment = false;
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
};

// Runs the road on the session's root object, started already (Init). The
// result: 0, or the first failing step's code or the creation's own result.
DWORD RunSnapshotRoad(CHostSession& session, const HostSnapshotOptions& options);
