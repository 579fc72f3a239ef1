// The host's file restore road, as the GUI's file-restore wizard drives the
// file restore object (object-type id 4): the image and its versions, the
// version to restore from (SetRestoreVersion), optionally a search of that
// version by name followed to its end, the chosen files as a selection
// blob, the target folder, Execute and the restore's progress (operation
// type 4) until the back end reports it finished. Used from the host's
// main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"
#include "IUIImage.h"
#include "StepPrinter.h"

struct HostFileRestoreOptions {
    std::string image;
    bool bVersion = false;
    DWORD dwVersionKey = 0;  // with bVersion; else the newest version
    bool bSearch = false;
    std::string search;              // the text to search for, with bSearch
    std::vector<std::string> items;  // the files to restore; else what the search found
    bool bTarget = false;
    std::string target;  // with bTarget; else the files go back where they came from
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
};

// The selection blob in the host's own format: u32 "HSEL" at 0, the item
// count at 4, the blob's total length at 8, then one path of 260 wide
// characters per item. Paths of 260 characters or more are refused (false).
bool BuildHostSelectionBlob(const std::vector<std::string>& items, std::vector<uint8_t>& blob);

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the back end finished the restore with success, else the
// first failing step's code or the restore's own result.
DWORD RunFileRestoreRoad(CHostSession& session, const HostFileRestoreOptions& options);
