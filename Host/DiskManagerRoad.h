// The host's disk management road, as the GUI's disk-management page drives
// the disk manager (object-type id 12): the disk agent, the action, the
// selection and its checks, Execute, then the progress of the back end's
// operation (type 12) until it has finished when a request went out. Used
// from the host's main thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HostSession.h"

struct HostDiskManagerOptions {
    enum class Action { kPartition, kDisk, kDelete, kIscsi };
    Action action = Action::kIscsi;
    std::vector<std::pair<DWORD, DWORD>> partitions;  // {disk, partition}
    DWORD dwDisk = 0;
    bool bValue = false;
    DWORD dwValue = 0;
    bool bFlag = false;
    DWORD dwFlag = 0;
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the action succeeded (and the back end finished it with
// success), else the first failing step's code or the operation's result.
DWORD RunDiskManagerRoad(CHostSession& session, const HostDiskManagerOptions& options);
