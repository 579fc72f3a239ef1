// The host's clone road: the clone object (object-type id 5) copies live
// disk N onto live disk M as the GUI's wizard does: the source chosen
// through IUIDiskOperation slot 10, the destination through slot 12, the
// layout fitted (IUIDiskAdjust slot 1), then Execute, and the clone
// followed to its end. The system migration (--system) hands the machine's
// boot and system partitions to InitSystemSource instead, then fits them
// onto disk M and executes the same way. Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostCloneOptions {
    DWORD dwSource = 0;
    DWORD dwTarget = 0;
    bool bSectorBySector = false;
    bool bSystem = false;  // migrate the system's partitions onto dwTarget
    DWORD dwIntervalMs = 500;
    bool bJson = false;
};

// Runs the road on the session's root object, started already (Init). The
// result: the clone's, or the first failing step's code.
DWORD RunCloneRoad(CHostSession& session, const HostCloneOptions& options);
