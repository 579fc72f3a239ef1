// What the simulated back end keeps of the clone requests of slot 93
// (SlotsClone.cpp): the bodies of the last request, one per queued task;
// and the last conversion request of slot 87, which runs as the same
// operation type and changes no disk.
// A taken clone runs as operation type 5; once a progress query sees it
// finished, each body's destination records become the partitions of its
// destination disk (a disk clone replaces the disk's entries, a partition
// clone the entries its record covers), so the next disk query reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "QMTypes.h"

struct SimDisk;

struct SimCloneModel {
    std::vector<std::vector<uint8_t>> requests;  // the last request's bodies, in order
    std::vector<DWORD> requestCommands;          // their packets' commands (0: bare)
    DWORD dwCloneCalls = 0;                      // how many slot 93 took
    // The last conversion into virtual-disk files (slot 87), whole.
    std::vector<uint8_t> conversionRequest;
    DWORD dwConversionCalls = 0;  // how many slot 87 took
};

// Writes one clone body's destination records onto the disks (the list the
// machine reports). A body that does not hold its blocks changes nothing.
void ApplySimCloneBody(std::vector<SimDisk>& disks, const std::vector<uint8_t>& body);
