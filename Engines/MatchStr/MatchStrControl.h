// Test access to the stand-in of the file-match engine ("MatchStr"): the
// calls of its slot 4, the objects alive, and scripted refusals. Safe to use
// from any thread.
//
// The stand-in's filter layout, which nothing else relies on: a 56-byte head
// (u32 "MSF1" at 0, u32 1 at 4, the filter's length at 8, the item count at
// 12, zeros) and the 2988-byte item records behind it in the order added.
// Its own answers: 8 a buffer without room for the head or for one more
// item, 13 a buffer that holds no filter of its own layout, 87 an index of
// slot 5 past the items. Slot 5 also reads the selection blob of the
// project's host (FileSelectionBlob.h): a path item has flag bit 6 and its
// path at 940, a file-type item its group name at 780 (cut to 79
// characters) and its extension at 944, each cut to what the item holds.
#pragma once

#include <vector>

#include "QMTypes.h"

struct MatchStrCall {
    bool bItem;                 // an item was given (else the empty layout)
    DWORD cbBuffer;             // the size given
    std::vector<uint8_t> item;  // the 2988 bytes of the item, when given
};

class IMatchStrControl {
public:
    // No refusals, no calls recorded; objects alive are not touched.
    virtual void Reset() = 0;
    // The module's factory answers 2 (no such module) while set.
    virtual void SetAbsent(bool bAbsent) = 0;
    // The slot-4 call of that index (0 the first after Reset) answers the code.
    virtual void FailCall(size_t nIndex, DWORD dwCode) = 0;
    // Every filter laid out claims this length at byte 8 (0: its own).
    virtual void SetFalseLength(DWORD cbLength) = 0;
    virtual std::vector<MatchStrCall> Calls() = 0;
    // Objects made since Reset, and those not yet released.
    virtual size_t ObjectsMade() = 0;
    virtual size_t ObjectsAlive() = 0;
    // While set, the factory hands out a creator of another object id.
    virtual void SetWrongCreatorId(bool bWrong) = 0;
    // Slot 5 answers the code for that item index while set (0 clears).
    virtual void FailItem(DWORD dwIndex, DWORD dwCode) = 0;
    // Slot-5 calls since Reset.
    virtual size_t ItemCalls() = 0;
    virtual ~IMatchStrControl() = default;
};

// Exported by MatchStr.so under this name.
typedef IMatchStrControl* (*PFN_MatchStrControl)();
