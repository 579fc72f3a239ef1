/*
 * Runs an Exchange backup through one of two feature interfaces, chosen by bMailbox; the steps are
 * templates, so both share one flow. RunRoad either signs in and prints the tree, or hands
 * StartNewTask to RunBackupTask as a callback. StartNewTask keeps a fixed order, with the account
 * first and Execute last, and the first nonzero code ends it. Printing the tree and checking the
 * chosen items use the same recursive walk.
 */
#include "ExchangeBackupRoad.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "FileBackupRoad.h"
#include "FilterBlob.h"
#include "HostJson.h"
#include "HostJsonBuf.h"
#include "HostBackupSteps.h"
#include "IUIExchangeBackup.h"
#include "IUIExchangeMailBackup.h"
#include "Platform.h"
#include "QMResult.h"
#include "StepPrinter.h"
#include "TaskInfo.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kSizeValue = 1;
constexpr DWORD kTreePage = 10;
constexpr int kTreeDepth = 4;  // server, storage group, database, mailbox

std::string NodeText(const WCHAR* pText, size_t cch) {
    return WideToUtf8(std::u16string(pText, WideLengthBounded(pText, cch)));
}

// The nodes below (key1, key2), page by page, each followed by its own,
// handed to `visit(node, depth)`.
template <class Visit>
void WalkTree(IBrowseExchangeBR* pTree, DWORD dwKey1, DWORD dwKey2, int depth, Visit& visit) {
    // A count that cannot be read ends this branch alone; the caller's loop goes on to its next
    // node.
    DWORD dwTotal = 0;
    if (!QMSucceeded(pTree->GetExchangeNodeCount(dwKey1, dwKey2, &dwTotal, kVersionStamp)))
        return;
    DWORD dwFirst = 0;
    while (dwFirst < dwTotal) {
        _QM_EXCHANGE_NODE page[kTreePage] = {};
        DWORD dwPage = kTreePage;
        // Kept because the call moves dwFirst on. A page that does not move it ends the loop
        // below, which could otherwise ask for the same page forever.
        const DWORD dwFrom = dwFirst;
        const DWORD dwCode = pTree->GetExchangeNodesPage(dwKey1, dwKey2, page, dwTotal, &dwFirst,
                                                         &dwPage, kVersionStamp);
        // QMERR_LAST_BATCH is no failure: the nodes of that page are still visited before the loop
        // ends.
        if (QMErrorNumber(dwCode) != 0 && QMErrorNumber(dwCode) != QMERR_LAST_BATCH) return;
        for (DWORD i = 0; i < dwPage && i < kTreePage; ++i) {
            visit(page[i], depth);
            // Depth runs from 0 to 3: a node at depth 2 is opened (3 < 4), one at depth 3 is not.
            // The limit also bounds the recursion, whatever keys the nodes carry.
            if (depth + 1 < kTreeDepth)
                WalkTree(pTree, page[i].dwValue1, page[i].dwValue2, depth + 1, visit);
        }
        if (QMErrorNumber(dwCode) == QMERR_LAST_BATCH || dwFirst <= dwFrom) break;
    }
}

void PrintTree(IBrowseExchangeBR* pTree, StepPrinter& out, bool bJson) {
    // A named lambda, since WalkTree takes its visitor by non-const reference and passes the same
    // one down.
    auto print = [&](const _QM_EXCHANGE_NODE& n, int depth) {
        const std::string name = NodeText(n.szName, QM_EXCHANGE_SERVER_TEXT_CHARS);
        const std::string text = NodeText(n.szText, QM_EXCHANGE_SERVER_TEXT_CHARS);
        if (bJson)
            std::printf("{\"step\":\"node\",\"depth\":%d,\"name\":%s,\"text\":%s,\"key\":[%u,%u]}\n",
                        depth, JsonString(name).c_str(), JsonString(text).c_str(), n.dwValue1,
                        n.dwValue2);
        else
            out.Info("tree " + std::string(2 * depth, ' ') + name + " (" + text + ")");
    };
    WalkTree(pTree, 0, 0, 0, print);
    // The JSON lines go through printf, which is usually buffered in full when stdout is a pipe;
    // the flush hands the tree over before the later steps run.
    std::fflush(stdout);
}

// Each item names a node of the live tree: 0, or 581 for the first that
// does not (a misspelt item would back up nothing).
DWORD CheckItemsInTree(IBrowseExchangeBR* pTree, const std::vector<std::string>& items,
                       StepPrinter& out) {
    // Names from all depths land in one set, so an item may name a server, group, database or
    // mailbox. The match is exact, case included.
    std::set<std::string> names;
    auto collect = [&](const _QM_EXCHANGE_NODE& n, int) {
        names.insert(NodeText(n.szName, QM_EXCHANGE_SERVER_TEXT_CHARS));
    };
    WalkTree(pTree, 0, 0, 0, collect);
    return RefuseUnlistedItems(items, names, "the tree", out);
}

}  // namespace

// Lays out a header and then one fixed-size slot per item, so slot i starts at the header size
// plus i times the item size. No items gives a header alone with count 0. The buffer starts
// zeroed, so slot bytes outside the name stay 0.
std::vector<uint8_t> ExchangeItemBlob(const std::vector<std::string>& items) {
    const size_t cb = QM_FILTER_HEADER_SIZE + items.size() * QM_FILTER_ITEM_SIZE;
    std::vector<uint8_t> blob(cb, 0);
    const FilterBlob header{QM_FILTER_MAGIC, QM_FILTER_HEADER_SIZE, static_cast<DWORD>(cb),
                            static_cast<DWORD>(items.size()), {}};
    std::memcpy(blob.data(), &header, sizeof header);
    for (size_t i = 0; i < items.size(); ++i) {
        std::u16string name = Utf8ToWide(items[i]);
        // Cut to one UTF-16 unit less than the field, so a zero unit remains as the terminator.
        if (name.size() > QM_FILTER_ITEM_NAME_CHARS - 1) name.resize(QM_FILTER_ITEM_NAME_CHARS - 1);
        std::memcpy(blob.data() + QM_FILTER_HEADER_SIZE + i * QM_FILTER_ITEM_SIZE +
                        QM_FILTER_ITEM_NAME_AT,
                    name.data(), name.size() * sizeof(char16_t));
    }
    return blob;
}

// Stops at the first missing item and reports only that one; an empty item list passes. pszWhere
// ends the step's text, as in "is not in the tree".
DWORD RefuseUnlistedItems(const std::vector<std::string>& items,
                          const std::set<std::string>& names, const char* pszWhere,
                          StepPrinter& out) {
    for (const std::string& item : items)
        if (!names.count(item))
            return out.Step("item \"" + item + "\" is not in " + pszWhere,
                            QMMakeResult(0, QMERR_INVALID));
    return 0;
}

namespace {

// The Exchange account handed to the object; the password's copy is wiped.
template <class I>
DWORD SignIn(I* p, const HostExchangeBackupOptions& o, StepPrinter& out) {
    const std::u16string user = Utf8ToWide(o.user);
    std::u16string password = Utf8ToWide(o.password);
    const DWORD dwAccount = p->SetExchangeAccount(user.c_str(), password.c_str(), 0, kVersionStamp);
    // Runs before the code is reported, so the wide copy is overwritten whether or not the account
    // was accepted.
    std::fill(password.begin(), password.end(), u'\0');
    return out.Step("SetExchangeAccount", dwAccount);
}

// A new task up to the start: 0 when the back end took it.
template <class I>
DWORD StartNewTask(I* p, const HostExchangeBackupOptions& o, StepPrinter& out) {
    if (DWORD c = SignIn(p, o, out)) return c;
    if (o.bTree) PrintTree(p, out, o.bJson);
    // Comes before the first setter, so an unknown item ends the run with no items or destination
    // set. It walks the tree anew, since the printing above is optional.
    if (DWORD c = CheckItemsInTree(p, o.items, out)) return c;
    if (DWORD c = SetExchangeItems(p, o.bMailbox, o.items, out)) return c;
    if (DWORD c = SetNewTaskDestination(p, o.name, o.dest, out)) return c;
    if (o.bSchedule) {
        auto* pJson = new CHostJsonBuf();
        pJson->SetString(Utf8ToWide(o.schedule).c_str());
        const DWORD dwCode = p->SetScheduleJson(pJson);
        // Released before the code is looked at, so a failing SetScheduleJson does not leak the
        // buffer.
        pJson->Release();
        if (DWORD c = out.Step("SetScheduleJson", dwCode)) return c;
    }
    if (o.bSize) {
        // The object gets this address for its size thread, so the answer must outlive that
        // thread; it is a reference to an object held outside this function.
        SizeAnswer& answer = TheSizeAnswer();
        if (DWORD c = out.Step("ArmCalcSizeThread", p->ArmCalcSizeThread(&answer, kSizeValue, 0)))
            return c;
        const DWORD dwSize = PrintArrivedSize(answer, out, o.bJson);
        // The wait precedes the check of dwSize, so a failed size run also waits for the threads
        // before returning, and Execute starts after them.
        p->WaitForAllThreadExit();
        if (dwSize) return dwSize;
    }
    return out.Step("Execute", p->Execute(kVersionStamp, 0, nullptr));
}

// The account checked and the tree printed, nothing chosen or stored.
template <class I>
DWORD ShowTree(I* p, const HostExchangeBackupOptions& o, StepPrinter& out) {
    const DWORD dwResult = SignIn(p, o, out);
    if (dwResult == 0) PrintTree(p, out, o.bJson);
    out.FinalResult(dwResult);
    return dwResult;
}

template <class I>
DWORD RunRoad(I* p, const HostExchangeBackupOptions& o, StepPrinter& out) {
    // Leaves before RunBackupTask, so no task is created or started.
    if (o.bTreeOnly) return ShowTree(p, o, out);
    // Set before the task runs, so the callback is in place when StartNewTask arms the size
    // thread.
    p->SetCallBack(&SizeCallback);
    // The lambda borrows p, o and out by reference, so it must not be kept beyond this call.
    return RunBackupTask(p, o.bTask, o.task, o.dwIntervalMs, out,
                         [&] { return StartNewTask(p, o, out); });
}

template <class I>
DWORD MakeAndRun(CHostSession& session, const HostExchangeBackupOptions& o, StepPrinter& out) {
    DWORD dwResult = 0;
    I* p = MakeFeature<I>(session, out, dwResult);
    if (!p) return dwResult;
    dwResult = RunRoad(p, o, out);
    // Runs whatever RunRoad returned, so the object is not released before the wait for its
    // threads is over.
    p->WaitForAllThreadExit();
    p->Release();
    return dwResult;
}

}  // namespace

DWORD RunExchangeBackupRoad(CHostSession& session, const HostExchangeBackupOptions& o) {
    StepPrinter out(session, "exchange-backup", o.bJson);
    // Each branch instantiates the templates above, so a method called there must exist on both
    // interfaces.
    return o.bMailbox ? MakeAndRun<IUIExchangeMailBackup>(session, o, out)
                      : MakeAndRun<IUIExchangeBackup>(session, o, out);
}
