// The host's image merge road, as the GUI's merge page drives the merge
// object (object-type id 48): the two image files (or one combined name
// "first~second", which the object splits) with a new GUID, Execute, then
// the progress of the merge (operation type 48) until the back end reports
// it finished. Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostMergeOptions {
    std::string first;
    std::string second;  // empty: the first is a combined name
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the back end finished the merge with success, else the
// first failing step's code or the merge's own result.
DWORD RunMergeRoad(CHostSession& session, const HostMergeOptions& options);
