// The host's network deployment road, as the rescue environment's GUI runs
// a task the deployment server hands out: the simulated server (the
// transmit stand-in) is given the task, this machine's adapter the MAC it
// is known by; then the root object's deployment slots in the GUI's order:
// 22 start, a restore asks 24 until it may start and prepares with 26, a
// backup prepares with 27 and reports its image with 28; the object made is
// executed and followed with a progress bar, and 31 finishes the task with
// the result. Used from the host's main thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HostSession.h"

struct HostDeployOptions {
    bool bTaskFile = false;
    std::string taskFile;  // the task document (UTF-8 XML); else the default
    bool bBackup = false;  // the server hands out a backup task
    bool bSystem = false;  // a backup of the system's partitions
    std::vector<std::pair<DWORD, DWORD>> partitions;  // a backup of these {disk, partition}
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries and start questions
};

// The default task: the demo image of the default machine onto disk 1,
// overwriting allowed; for a backup, the default machine's deployment share
// \\DEPLOY-SRV\Backups as the destination.
std::u16string DefaultDeployDocument(bool bBackup);

// Runs the road on the session's root object, started already (Init). The
// result: 0, the first failing step's code or the task's own result.
DWORD RunDeployRoad(CHostSession& session, const HostDeployOptions& options);
