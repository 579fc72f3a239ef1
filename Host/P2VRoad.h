// The host's conversion road: the clone object (object-type id 5) turns live
// disks into virtual-disk files of a virtual machine as the GUI's wizard
// does: the source partitions of each virtual disk chosen through
// IUIVMConfig slot 1, the machine's name (slot 7) and target folder with its
// account (slot 23), then Execute in mode 3, and the conversion followed to
// its end. Used from the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"

// One virtual disk: a live source disk and the partitions of it that go
// onto the virtual disk (every allocated one when none is named).
struct HostVirtualDisk {
    DWORD dwDisk = 0;
    std::vector<DWORD> partitions;
};

struct HostP2VOptions {
    std::vector<HostVirtualDisk> disks;  // by virtual-disk index
    std::string vmName;
    std::string folder;
    std::string user;  // of the target folder; empty: none
    std::string password;
    bool bVhd = false;
    DWORD dwIntervalMs = 500;
    bool bJson = false;
};

// "DISK" or "DISK:P,P,..."; false for anything else.
bool ParseVirtualDisk(const std::string& text, HostVirtualDisk& out);

// Runs the road on the session's root object, started already (Init). The
// result: the conversion's, or the first failing step's code.
DWORD RunP2VRoad(CHostSession& session, const HostP2VOptions& options);
