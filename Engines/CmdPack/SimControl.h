// Control interface of the simulated back end ("CmdPack" stand-in), reached
// through the export "CmdPackControl". Tests read the journal of calls,
// script answers and faults per slot, and drive the machine model.
// Every operation is safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ICommandPack.h"
#include "CmdPack/SimMachine.h"

// One call the library made: the slot, its scalar arguments in order, and
// copies of the request bytes (headers and records) it sent.
struct SimCall {
    DWORD dwSlot = 0;
    std::vector<UINT64> args;
    std::vector<uint8_t> bytes;
    // The address of the managed computer whose agent the pack is connected
    // to; empty for this computer's back end.
    std::string peer;
};

// A scripted answer for a slot: the result code to return instead of the
// model's answer (when bUseCode), reply bytes written into the reply buffer,
// a delay on the platform clock, or a block until the slot is released.
struct SimScript {
    bool bUseCode = true;
    DWORD dwCode = 0;
    std::vector<uint8_t> reply;
    DWORD dwDelayMs = 0;
    bool bBlock = false;
};

class ISimControl {
public:
    // Back to the embedded default machine; journal, scripts and callback cleared.
    virtual void Reset() = 0;
    virtual SimMachine& Machine() = 0;

    virtual std::vector<SimCall> Journal() = 0;
    virtual std::vector<SimCall> CallsOf(DWORD dwSlot) = 0;
    virtual size_t CountOf(DWORD dwSlot) = 0;
    virtual void ClearJournal() = 0;

    // One-shot answers, used in order before the slot's standing fault.
    virtual void Script(DWORD dwSlot, const SimScript& script) = 0;
    // A standing answer of the slot until cleared.
    virtual void SetFault(DWORD dwSlot, const SimScript& script) = 0;
    virtual void ClearFault(DWORD dwSlot) = 0;
    // Lets calls blocked by a script in the slot go on.
    virtual void Unblock(DWORD dwSlot) = 0;
    // Number of calls now blocked in the slot.
    virtual size_t BlockedIn(DWORD dwSlot) = 0;

    // True when a callback has been registered (slot 4) and not reset.
    virtual bool HasCallback() = 0;
    // Asks a question through the registered callback from a thread of the
    // back end's own and returns the result code the library answered
    // (0xFFFFFFFF without a callback). pInOut, when given, is the value behind
    // the back end's pointer; it receives what the GUI changed.
    virtual DWORD AskQuestion(DWORD dwCommand, UINT64 p1, DWORD p2, UINT64 p3, DWORD* pInOut) = 0;
    // The same without waiting: the question runs on a thread of the back
    // end's own, and the handle (0 without a callback) is answered at once,
    // so that several questions can be outstanding. pInOut, when given, is
    // the value the back end's pointer holds when it asks.
    virtual UINT64 StartQuestion(DWORD dwCommand, UINT64 p1, DWORD p2, UINT64 p3,
                                 const DWORD* pInOut) = 0;
    // Waits until a started question has ended, then forgets its handle:
    // the result code the library answered and, when the question had a
    // pointer, the value behind it. False for an unknown handle.
    virtual bool WaitQuestion(UINT64 hQuestion, DWORD* pResult, DWORD* pInOut) = 0;
    // True once a started question has ended (false for an unknown handle).
    virtual bool QuestionEnded(UINT64 hQuestion) = 0;

    // Command-pack objects made and not yet released.
    virtual int LiveObjects() = 0;

    // Replaces the disks of the model with those of a fixture text (format in
    // SimMachine.h), now or at the next rescan (slot 31), and, when the text
    // names any, the SQL Server instances at once; false, with the reason,
    // leaves the model unchanged.
    virtual bool LoadMachineText(const std::string& text, bool bOnNextRescan,
                                 std::string* pError) = 0;
    // The same from a fixture file (a Linux path).
    virtual bool LoadMachineFile(const std::string& path, bool bOnNextRescan,
                                 std::string* pError) = 0;
    // Makes slot 7 list the model's discovered computers and puts every
    // managed computer whose name is in the host table into the platform's
    // table of hosts (the system's resolver is no longer asked).
    virtual void ActivateManagedComputers() = 0;
    // Lets every connect held by a computer's `bConnectBlocks` go on; the
    // number held now.
    virtual void ReleaseConnects() = 0;
    virtual size_t BlockedConnects() = 0;
    // Replaces the SQL Server instances of the model (names of any UTF-16
    // units, which a fixture text cannot always write).
    virtual void SetSqlInstances(std::vector<SimSqlInstance> instances) = 0;
    virtual ~ISimControl() = default;
};

typedef ISimControl* (*PFN_CmdPackControl)();
