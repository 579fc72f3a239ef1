// The host's log and history roads, as the GUI's log page drives the log
// manager (object-type id 16): the records of all tasks, of one task or of
// a date range page by page; the summary of each task; the deletion of
// chosen records; and an export of the logs into a folder. Used from the
// host's main thread.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "HostSession.h"

struct HostLogsOptions {
    enum class Action { kPages, kSummary, kDelete, kExport } action = Action::kPages;
    DWORD dwKind = 0;                     // selector: 0 all, 1 one task, 2 a date range
    std::array<BYTE, 16> task{};          // kind 1
    std::array<BYTE, 8> from{}, to{};     // kind 2: stamps
    DWORD dwPage = 100;                   // records asked per page
    std::vector<std::array<BYTE, 16>> deletes;  // record ids
    std::string folder;                   // export target
    std::string user;                     // export account, when bUser
    std::string password;
    bool bUser = false;
    DWORD dwMode = 0;                     // export mode
    bool bJson = false;
};

// Reads 32 hexadecimal digits (dashes and braces ignored) as 16 bytes in order.
bool ParseLogId(const std::string& text, std::array<BYTE, 16>& out);
// Reads YYYY-MM-DD as a stamp at the start (or, with bEnd, the end) of that day.
bool ParseLogDate(const std::string& text, bool bEnd, std::array<BYTE, 8>& out);

// Runs the road on the session's root object, started already (Init). The
// result: 0 (a last page counts as success), or the failing step's code.
DWORD RunLogsRoad(CHostSession& session, const HostLogsOptions& options);
