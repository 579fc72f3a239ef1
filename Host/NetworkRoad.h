// The host's network road: the network drives and the IPv4 settings of the
// adapters through the network manager (object-type id 15), as its GUI
// pages use it: one change (map, unmap, move a drive, or apply settings to
// an adapter), then the drives and the adapters listed. Passwords are read
// from the standard input and never shown. Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostNetworkOptions {
    enum class Action { kList, kMap, kUnmap, kMove, kSet } action = Action::kList;
    std::string path;    // --map
    char cDrive = 0;     // --drive, --unmap, --move
    char cTo = 0;        // --to
    bool bUser = false;  // --user: the password comes from the standard input
    std::string user;
    std::string password;
    std::string adapter;  // --set
    bool bDhcp = false;
    DWORD dwAddress = 0, dwMask = 0, dwGateway = 0;  // first octet in the top byte
    bool bAutoDns = false;
    DWORD dwDns1 = 0, dwDns2 = 0;
    bool bJson = false;
};

// "A.B.C.D" (four decimal parts of 0 to 255) into a u32 with A in the top
// byte; false for anything else.
bool ParseIPv4(const std::string& text, DWORD& out);

// Runs `network` on the session's root object, started already (Init). The
// result: 0, or the first failing step's code.
DWORD RunNetworkRoad(CHostSession& session, const HostNetworkOptions& o);
