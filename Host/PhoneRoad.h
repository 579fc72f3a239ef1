// The host's phone roads, as the GUI's phone wizards drive the phone
// objects: `phones` lists the phones the back end sees through the device
// manager (object-type id 43), after a refresh with --refresh and after
// installing the agent on one with --install; `phone-backup` backs one of
// them up into FOLDER\NAME.kri through the phone backup object (id 44) and
// follows the backup until the back end has finished it. Each step is
// printed as a line of text or, with --json, as one JSON object. Used from
// the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostPhonesOptions {
    bool bRefresh = false;
    bool bInstall = false;
    DWORD dwInstall = 0;  // the index of the phone to install the agent on
    bool bJson = false;
};

struct HostPhoneBackupOptions {
    DWORD dwPhone = 0;  // the index in the back end's list
    std::string dest;
    std::string name;
    DWORD dwTypes = 0xFFFFFFFFu;  // the content-type flags
    bool bJson = false;
    DWORD dwIntervalMs = 500;
};

DWORD RunPhonesRoad(CHostSession& session, const HostPhonesOptions& options);
DWORD RunPhoneBackupRoad(CHostSession& session, const HostPhoneBackupOptions& options);
