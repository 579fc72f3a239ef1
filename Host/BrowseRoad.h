// The host's folder road, as the GUI's folder picker drives the folder tree
// (object-type id 10): an optional browse mode, then one folder opened and
// walked entry by entry across its batches, or the drive list. Used from the
// host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostBrowseOptions {
    std::string path;  // a Windows path: "Z:\tmp\*", "\\server\share\*", ...
    bool bMode = false;
    DWORD dwMode = 0;
    bool bDrives = false;
    bool bJson = false;
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the folder was walked to its end (or the drives listed),
// else the first failing step's code.
DWORD RunBrowseRoad(CHostSession& session, const HostBrowseOptions& options);
