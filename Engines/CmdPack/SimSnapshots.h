// The system snapshots of the simulated back end's machine model
// (SlotsSnapshot.cpp). Slot 145 answers how many there are and slot 146
// their 660-byte entries, in order, as many as asked and the room holds;
// slot 142 answers their number and the size of each (the first u64 of
// each of its 552-byte entries, 32 at most). Slot 150 adds one from its
// request (an empty name answers 87); slot 148 keeps the list it was sent.
// Each mode request (150, 151, 152 and 147) starts the operation of type
// 13 anew. The forwards (143, 149, 153 to 156) are journaled with the
// pointers they were given and answer 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QMTypes.h"

struct SimSnapshot {
    DWORD dwId = 0;       // the entry's u32 at 0
    DWORD dwValue4 = 0;   // its u32 at 4
    DWORD dwValue8 = 0;   // its u32 at 8
    UINT64 u64Size = 0;   // its u64 at 12, and slot 142's value
    std::u16string name;  // cut to the entry's field when answered
    std::u16string comment;
};

struct SimSnapshots {
    std::vector<SimSnapshot> list;                     // in the order the back end lists them
    std::optional<std::vector<uint8_t>> lastListSent;  // slot 148's list, whole
    UINT64 u64NewSize = 0x40000000;                    // the size a snapshot made by slot 150 gets
};

// The snapshots of the embedded default machine.
SimSnapshots SimDefaultSnapshots();
