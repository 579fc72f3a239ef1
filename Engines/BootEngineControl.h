// Test access to the stand-ins of the boot-media engines ("Boot",
// "BootDriver", "PeMaker", "EFIBoot"): each module exports
// "<module>Control" answering this interface. It journals every slot called,
// answers scripted codes and out values, and lets a test send engine
// messages through the callbacks the objects registered. Safe to use from
// any thread.
#pragma once

#include <string>
#include <vector>

#include "QMTypes.h"

struct BootEngineCall {
    DWORD dwSlot;
    std::vector<UINT64> args;  // plain values as passed (pointers as addresses)
    std::u16string text;       // the first wide text argument, when any
    std::vector<BYTE> bytes;   // a copy of the request record, when the slot takes one
};

class IBootEngineControl {
public:
    // No scripts, no journal, not absent, nothing blocks; live objects stay.
    virtual void Reset() = 0;
    // The module's factory answers 2 (no such module) while set.
    virtual void SetAbsent(bool bAbsent) = 0;
    // Every later call of the slot answers the code (0: success again).
    virtual void SetResult(DWORD dwSlot, DWORD dwCode) = 0;
    // The out value of that index (0 the first out pointer) of the slot.
    virtual void SetOut(DWORD dwSlot, size_t nIndex, DWORD dwValue) = 0;
    virtual std::vector<BootEngineCall> Calls() = 0;
    virtual size_t ObjectsAlive() = 0;
    // Callbacks registered and not yet gone with their objects.
    virtual size_t CallbacksRegistered() = 0;
    // BootDriver: Execute sends the scripted messages, then writes the
    // request's image through the platform's device layer; when set, it
    // blocks after the first chunk until Stop or the object's release (a
    // stopped write answers 995 and writes no more).
    virtual void SetExecuteBlocks(bool bBlocks) = 0;
    virtual void AddExecuteMessage(DWORD dwCode) = 0;
    // Sends a well-formed message (code, payload of up to 1128 bytes) to
    // every registered callback; their answers in order.
    virtual std::vector<DWORD> SendMessage(DWORD dwCode, const std::vector<BYTE>& payload) = 0;
    // Sends the bytes as they are, with their size (null when empty).
    virtual std::vector<DWORD> SendRawMessage(const std::vector<BYTE>& bytes) = 0;
    // PeMaker: the percents a build reports through its progress callback,
    // in order (by default 50).
    virtual void SetBuildPercents(const std::vector<DWORD>& percents) = 0;
    // Boot: the pre-OS boot entry, up or down (down after Reset), and the
    // image it was put up on.
    virtual void SetEntryUp(bool bUp) = 0;
    virtual bool EntryUp() = 0;
    virtual std::u16string EntryImage() = 0;
    virtual ~IBootEngineControl() = default;
};

typedef IBootEngineControl* (*PFN_BootEngineControl)();
