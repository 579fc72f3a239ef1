// The host's phone roads, as the GUI's phone wizards drive the phone
// objects: `phones` lists the phones the back end sees through the device
// manager (object-type id 43), after a refresh with --refresh and after
// installing the agent on one with --install; `phone-backup` backs one of
// them up into FOLDER\NAME.kri through the phone backup object (id 44) and
// follows the backup until the back end has finished it; `phone-restore`
// puts a version of a phone backup image back onto one of them through the
// phone restore object (id 45) and follows the restore to its end. Each step is
// printed as a line of text or, with --json, as one JSON object. Used from
// the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "AndroidDeviceInfo.h"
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

struct HostPhoneRestoreOptions {
    std::string image;
    DWORD dwPhone = 0;  // the index in the back end's list
    bool bVersion = false;
    DWORD dwVersionKey = 0;            // with bVersion; else the newest version
    DWORD dwSelectType = 0xFFFFFFFFu;  // the content types to restore
    std::vector<std::string> items;    // what to restore; else everything ("\\")
    bool bReplace = true;              // replace the files the phone has
    bool bJson = false;
    DWORD dwIntervalMs = 500;
};

class StepPrinter;

// The phone of the back end's list whose serial is `serial`, through a
// device manager of its own. False when the manager cannot be made (its
// final result printed then); else true, with the code of a list that
// cannot be had or lacks the serial in dwResult (nothing final printed).
bool FindPhoneBySerial(CHostSession& session, StepPrinter& out, const std::string& serial,
                       ANDROID_DEVICE_INFO& phone, DWORD& dwResult);

DWORD RunPhonesRoad(CHostSession& session, const HostPhonesOptions& options);
DWORD RunPhoneBackupRoad(CHostSession& session, const HostPhoneBackupOptions& options);
DWORD RunPhoneRestoreRoad(CHostSession& session, const HostPhoneRestoreOptions& options);
