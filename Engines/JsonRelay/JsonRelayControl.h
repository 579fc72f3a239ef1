// Test access to the stand-in of the task-description converter
// ("JsonRelay.dll"): the calls of its two slots, and scripted faults. Safe
// to use from any thread.
//
// The stand-in's document members, which nothing else relies on:
//   kind 2, the option record: "backupoption"."record", the record's bytes
//   as hexadecimal text (its list pointer at 7528 as zeros); "performance"
//   with "useexcludefilter" (option byte 16 bit 4) and "sectorbysector"
//   (bit 5), which win over the record's bits on the way back;
//   kind 3, an exclusion list: "excludefilter"."items", one object per item
//   with "pattern" (the name filter), "folder" (the path filter) and, when
//   its last 16 bytes are not all zero, "spare" (those bytes as hexadecimal).
// A document without "excludefilter" gives an empty list. Its own answers:
// 87 a bad argument or record, 8 a buffer that is too small (*pSize then
// holds the size needed), 2 a member missing, 13 a member that does not
// fit its field or is no valid text, 14 no memory; slots 0 to 2 answer 50.
#pragma once

#include <vector>

#include "ExcludeList.h"
#include "QMTypes.h"

struct JsonRelayCall {
    DWORD dwSlot;  // 3 or 4
    DWORD dwKind;
    DWORD dwSize;  // the size given (slot 3: *pSize as called)
    bool bBuffer;  // slot 3: whether a buffer was given
};

class IJsonRelayControl {
public:
    // No faults, no calls recorded.
    virtual void Reset() = 0;
    // "GetImp" answers null while set.
    virtual void SetAbsent(bool bAbsent) = 0;
    // Every later call of the slot with that kind answers the code instead.
    virtual void FailSlot(DWORD dwSlot, DWORD dwKind, DWORD dwCode) = 0;
    // Slot 3 of kind 3 without a buffer answers this size instead of the
    // list's own.
    virtual void SetFalseListSize(DWORD dwSize) = 0;
    // A list that slot 3 writes carries this magic and count instead.
    virtual void SetFalseListHeader(DWORD dwMagic, DWORD dwCount) = 0;
    // Every list slot 4 writes gets this item after its own.
    virtual void AddListItem(const _EXCLUDE_ITEM& item) = 0;
    virtual std::vector<JsonRelayCall> Calls() = 0;
    virtual ~IJsonRelayControl() = default;
};

// Exported by JsonRelay.so under this name.
typedef IJsonRelayControl* (*PFN_JsonRelayControl)();
