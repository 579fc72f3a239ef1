// The host's restore plan road, for callers without a wizard: the disk
// restore object (object-type id 3) opens an image at its newest version and
// sets a restore from the image's first disk up in one call (IUIDiskRestore
// slot 44); the road prints the adjusted destination layout and the restore
// description. Nothing is restored: the restore itself is not built yet.
// Used from the host's main thread.
#pragma once

#include <string>

#include "DiskRestoreRecords.h"
#include "HostSession.h"

struct HostRestorePlanOptions {
    std::string image;
    DWORD dwDestDisk = 0;
    DWORD dwMode = 0;  // 0 disk, 1 partition, 2 system
    DWORD dwSourcePartition = 0;
    DWORD dwDestPartition = 0;
    bool bWholeSystem = false;
    bool bJson = false;
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the restore was set up, else the first failing step's code.
DWORD RunRestorePlanRoad(CHostSession& session, const HostRestorePlanOptions& options);
