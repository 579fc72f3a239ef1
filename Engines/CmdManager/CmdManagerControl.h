// Test access to the stand-in of the folder engine ("CmdManager"): the
// packets its objects were sent, scripted refusals and lying reply headers,
// a module that is absent or hands out a creator of another kind. Safe to
// use from any thread.
#pragma once

#include <vector>

#include "QMTypes.h"

struct CmdManagerCall {
    DWORD dwCommand;
    std::vector<uint8_t> request;  // the request packet, header included
    DWORD cbReply;                 // the reply room given
    std::vector<uint8_t> replyHeader;  // the 184 header bytes of the reply as given
};

class ICmdManagerControl {
public:
    // No refusals, no lies, no calls recorded, present and of the right kind.
    virtual void Reset() = 0;
    // The factory answers 2 (no such module) while set.
    virtual void SetAbsent(bool bAbsent) = 0;
    // The factory hands out a creator of another interface while set.
    virtual void SetWrongKind(bool bWrongKind) = 0;
    // Packets of this command answer the code and fill nothing (0 clears).
    virtual void RefuseCommand(DWORD dwCommand, DWORD dwCode) = 0;
    // Every reply header claims these sizes at 8 and 12 (0, 0: its own).
    virtual void SetLyingSizes(DWORD dwHeaderSize, DWORD dwTotalSize) = 0;
    virtual std::vector<CmdManagerCall> Calls() = 0;
    virtual size_t ObjectsAlive() = 0;
    virtual ~ICmdManagerControl() = default;
};

// Exported by CmdManager.so under this name.
typedef ICmdManagerControl* (*PFN_CmdManagerControl)();
