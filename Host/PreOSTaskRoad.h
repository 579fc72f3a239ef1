// The host's pre-OS task road, as the pre-OS environment's GUI starts the
// task the running system left: the pending bytes (from a file) handed to
// the data-swap stand-in through its export, the root object's slot 15, the
// object it makes followed until the back end reports the task finished.
// Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostPreOSTaskOptions {
    bool bPending = false;  // else: whatever the data-swap module holds
    std::string pendingFile;
    DWORD dwKind = 0;
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
};

// Runs the road on the session's root object, started already (Init). The
// result: 0, the first failing step's code or the task's own result.
DWORD RunPreOSTaskRoad(CHostSession& session, const HostPreOSTaskOptions& options);
