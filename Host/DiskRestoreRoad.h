// The host's disk restore road: the disk restore object (object-type id 3)
// opens an image (its password when given) at its newest or a chosen
// version; each task names an image disk or partition and a live disk or
// partition, chosen through the object's disk operation and layout slots as
// the GUI does. Every task but the last is queued (IUIMultiDiskTask slot
// 3); Execute sends the last with the queued ones, and the road follows the
// restore to its end. The system road sets the system restore up through
// the object's scripted set-up; the virtual-machine road hands every image
// disk with its partitions to the virtual-machine level. Used from the
// host's main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"

// One side of a task: a disk, or a partition of it (bPartition).
struct HostRestoreEnd {
    DWORD dwDisk = 0;
    DWORD dwPartition = 0;
    bool bPartition = false;
};

struct HostRestoreTask {
    HostRestoreEnd source;  // in the image
    HostRestoreEnd target;  // on the live machine
};

struct HostDiskRestoreOptions {
    std::string image;
    std::string password;
    bool bPassword = false;
    DWORD dwVersionKey = 0;
    bool bVersion = false;
    std::vector<HostRestoreTask> tasks;  // the last is the one Execute sends with the others
    // --system --to-disk N: the image's system onto live disk N.
    bool bSystem = false;
    DWORD dwToDisk = 0;
    // --to-vm FOLDER --vm-name NAME [--vhd]: every image disk into
    // virtual-disk files of a machine NAME in a dated folder in FOLDER.
    bool bToVm = false;
    std::string vmFolder;
    std::string vmName;
    bool bVhd = false;
    DWORD dwIntervalMs = 500;
    bool bJson = false;
};

// "DISK" or "DISK:PARTITION"; false for anything else.
bool ParseRestoreEnd(const std::string& text, HostRestoreEnd& out);

// Runs the road on the session's root object, started already (Init). The
// result: the restore's, or the first failing step's code.
DWORD RunDiskRestoreRoad(CHostSession& session, const HostDiskRestoreOptions& options);
