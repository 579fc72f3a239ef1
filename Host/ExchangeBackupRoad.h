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
#include <set>
#include <string>
#include <vector>

#include "FilterBlob.h"
#include "HostSession.h"
#include "StepPrinter.h"

struct HostExchangeBackupOptions {
    bool bMailbox = false;
    std::string user;
    std::string password;  // read from the standard input
    bool bTree = false;
    bool bTreeOnly = false;          // --tree alone: the tree shown, nothing stored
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

// 0 when every item is among `names` (what the road could list in `where`),
// else the refusal (581) of the first that is not, printed as a step.
DWORD RefuseUnlistedItems(const std::vector<std::string>& items,
                          const std::set<std::string>& names, const char* pszWhere,
                          StepPrinter& out);

// The named items into the item filter of an Exchange object: counted from
// the blob (SetFilter), or with bCounted the blob's count kept and each name
// added (SetFilterCounted, AddFilterString). 0 or the failing step's code.
template <class I>
DWORD SetExchangeItems(I* p, bool bCounted, const std::vector<std::string>& items,
                       StepPrinter& out) {
    std::vector<uint8_t> blob = ExchangeItemBlob(items);
    const DWORD cb = static_cast<DWORD>(blob.size());
    if (!bCounted) return out.Step("SetFilter", p->SetFilter(blob.data(), cb));
    if (DWORD c = out.Step("SetFilterCounted", p->SetFilterCounted(blob.data(), cb))) return c;
    for (size_t i = 0; i < items.size(); ++i) {
        const DWORD dwCode =
            p->AddFilterString(blob.data() + QM_FILTER_HEADER_SIZE + i * QM_FILTER_ITEM_SIZE);
        if (DWORD c = out.Step("AddFilterString", dwCode)) return c;
    }
    return 0;
}

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the back end finished the backup with success, else the
// first failing step's code or the backup's own result.
DWORD RunExchangeBackupRoad(CHostSession& session, const HostExchangeBackupOptions& options);
