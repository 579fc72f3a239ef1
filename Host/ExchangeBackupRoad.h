// The host's Exchange backup road, as the GUI's Exchange wizard drives the
// database backup object (id 26) or, with --mailbox, the mailbox backup
// object (id 34): the Exchange account checked, optionally the live server's
// tree paged through and printed, the items chosen by name into the item
// filter, the task name, the back end's default options, the destination
// and an optional schedule, with --size first the size the back end
// computes (message 4672); then the start and the task's progress until the
// back end reports it finished. With a stored task's id the road runs that
// task again. Each step is printed as a line of text or, with --json, as one
// JSON object. The account's password is never printed. Used from the
// host's main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostSession.h"

struct HostExchangeBackupOptions {
    bool bMailbox = false;
    std::string user;
    std::string password;  // read from the standard input
    bool bTree = false;
    std::vector<std::string> items;  // node names of the live server
    std::string dest;
    std::string name;
    bool bSize = false;
    bool bSchedule = false;
    std::string schedule;
    bool bTask = false;
    std::string task;
    bool bJson = false;
    DWORD dwIntervalMs = 500;
};

// The item filter blob of the named items (FilterBlob.h): the header, then
// one item per name, each cut to fit its field.
std::vector<uint8_t> ExchangeItemBlob(const std::vector<std::string>& items);

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the back end finished the backup with success, else the
// first failing step's code or the backup's own result.
DWORD RunExchangeBackupRoad(CHostSession& session, const HostExchangeBackupOptions& options);
