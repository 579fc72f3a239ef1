// The host's Outlook mail roads, as the GUI's mail wizards drive them.
// outlook-backup, the backup object (id 36): the mail clients found, the
// client opened, optionally its folders walked and printed, the folders
// chosen by name into the item filter, the task name, the back end's
// default options and the destination, with --size first the size the back
// end computes (message 4672); then the start and the task's progress until
// the back end reports it finished; with a stored task's id that task runs
// again. outlook-restore, the restore object (id 37): the image and its
// versions, the version to restore from, optionally the mail tree stored in
// it printed, the folders chosen by name, the target folder, the image
// check, the start and its progress. Each step is printed as a line of text
// or, with --json, as one JSON object. No password is ever printed. Used
// from the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"
#include "MailBrowseRecords.h"

struct HostOutlookBackupOptions {
    DWORD dwClient = QM_MAIL_CLIENT_OUTLOOK;  // the kind of client opened
    bool bFolders = false;
    bool bFoldersOnly = false;       // --folders alone: shown, nothing stored
    std::vector<std::string> items;  // folder names of the client's store
    std::string dest;
    std::string name;
    bool bSize = false;
    bool bTask = false;
    std::string task;
    bool bJson = false;
    DWORD dwIntervalMs = 500;
};

struct HostOutlookRestoreOptions {
    std::string image;
    bool bVersion = false;
    DWORD dwVersionKey = 0;  // with bVersion; else the newest version
    bool bTree = false;
    std::vector<std::string> items;  // folder names of the stored tree
    std::string targetFolder;
    bool bJson = false;
    DWORD dwIntervalMs = 500;
};

// Run the roads on the session's root object, started already (Init). The
// result: 0 when the back end finished with success, else the first failing
// step's code or the back end's own result.
DWORD RunOutlookBackupRoad(CHostSession& session, const HostOutlookBackupOptions& options);
DWORD RunOutlookRestoreRoad(CHostSession& session, const HostOutlookRestoreOptions& options);
