// The host's management roads over the policy manager (object-type id 31):
// `computers` connects the managed computers, adds one by name or lets one
// go, and lists them; `policies` lists the backup policies, of all
// computers or of one. Both let the computers go at the end. Used from the
// host's main thread.
#pragma once

#include <string>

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
    bool bJson = false;
};

DWORD RunComputersRoad(CHostSession& session, const HostComputersOptions& options);
DWORD RunPoliciesRoad(CHostSession& session, const HostPoliciesOptions& options);
