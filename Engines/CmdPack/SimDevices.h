// The tape drives and the PXE boot service of the simulated back end's
// machine model (SlotsTapes.cpp, SlotsPxe.cpp).
//
// Slot 181 lists the drives in order: their number at 0 of the reply, at
// most the capacity the caller wrote there (and no more than the reply's
// size holds) of 3668-byte records after it, error 8 when they do not all
// fit. Slots 252 and 253 keep the last value each was sent, slot 254 a copy
// of the last block; a null block with a size is refused (87) unread. Each
// answers `dwPxeResult` otherwise, and every slot can be scripted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QMTypes.h"

struct SimTapeDrive {
    std::u16string name;
    std::u16string path;  // "\\.\Tape0"
    UINT64 u64Capacity = 0;
    UINT64 u64Remaining = ~UINT64{0};  // all ones: the drive gives no figure
};

struct SimPxeService {
    std::optional<DWORD> last252;
    std::optional<DWORD> last253;
    std::optional<std::vector<uint8_t>> lastBlock;  // slot 254's
    DWORD dwPxeResult = 0;
};

struct SimDevices {
    std::vector<SimTapeDrive> tapes;
    SimPxeService pxe;
};

// The embedded default: two drives, the second without a remaining figure.
inline SimDevices DefaultSimDevices() {
    SimDevices d;
    d.tapes = {{u"LTO-6 Tape Drive", u"\\\\.\\Tape0", 2500000000000ULL, 1500000000000ULL},
               {u"LTO-8 Tape Drive", u"\\\\.\\Tape1", 12000000000000ULL, ~UINT64{0}}};
    return d;
}
