// What the simulated back end keeps of the disk restore object's settings
// (SlotsRestore.cpp): the restore options switched on and off (slots 160 and
// 161), the target path of slot 74, the restore requests of slot 85 and the
// restore into virtual-disk files of slot 86. The device state slot 195 answers is
// the machine's (SimMachine::dwDeviceState).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QMTypes.h"

struct SimRestoreModel {
    // By option value: true after slot 160, false after slot 161.
    std::map<DWORD, bool> switches;
    UINT64 u64LastSwitchContext = 0;  // the third argument of the last 160 or 161
    std::u16string targetPath;        // slot 74's, up to its terminator
    // Slot 85: the bodies of the last request, one per queued task (a bare
    // request is one), with the command code of its packet (0 for none).
    std::vector<std::vector<uint8_t>> requests;
    std::vector<DWORD> requestCommands;
    DWORD dwRestoreCalls = 0;  // how many slot 85 took
    // Slot 86: the last restore into virtual-disk files, whole.
    std::vector<uint8_t> virtualDiskRequest;
    DWORD dwVirtualDiskCalls = 0;  // how many slot 86 took
};
