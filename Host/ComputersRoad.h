// The host's management roads over the policy manager (object-type id 31):
// `computers` connects the managed computers, adds one by name or lets one
// go, and lists them; `policies` lists the backup policies (each with the
// computers holding it, or those of one computer), stores, deletes, hands
// out or withdraws one, or checks a save path with an account. Both let
// the computers go at the end. Used from the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"

struct HostComputersOptions {
    bool bAdd = false;
    std::string add;
    bool bRemove = false;
    std::string remove;
    bool bJson = false;
};

struct HostPoliciesOptions {
    bool bComputer = false;
    std::string computer;
    bool bSave = false;
    std::string saveFile;  // the policy data, as the GUI builds it
    bool bDelete = false;
    std::string deleteId;
    bool bAssign = false;
    std::string assignId;
    bool bTo = false;
    std::string to;
    bool bDismiss = false;
    std::string dismissId;
    bool bFrom = false;
    std::string from;
    bool bCheckPath = false;
    std::string checkPath;
    bool bUser = false;
    std::string user;
    std::string password;  // from the standard input; never shown
    // The shares of the run ("\server\share=FOLDER") and the file holding
    // the check account's password, which the host puts where the
    // installation keeps it.
    std::vector<std::string> shares;
    bool bCheckAccountFile = false;
    std::string checkAccountFile;
    bool bJson = false;
};

DWORD RunComputersRoad(CHostSession& session, const HostComputersOptions& options);
DWORD RunPoliciesRoad(CHostSession& session, const HostPoliciesOptions& options);
