/*
 * Restores Exchange data from a backup image by taking one restore object through a fixed series
 * of steps and following it to its end. The same templates serve the database and the mailbox
 * object, which differ in the interface used and in two mailbox choices. The version is opened
 * first because the stored tree is read from it. The first step with a nonzero code ends the run
 * and becomes its result; a created object is still waited for and released before the final line
 * is printed.
 */
#include "ExchangeRestoreRoad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ExchangeBackupRoad.h"
#include "FileRestoreRoad.h"
#include "FilterBlob.h"
#include "HostJson.h"
#include "IUIExchangeMailRestore.h"
#include "IUIExchangeRestore.h"
#include "Platform.h"
#include "QMResult.h"
#include "RestoreVersion.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kTreeRoom = 64;  // nodes asked for at a time
constexpr int kTreeDepth = 4;    // server, storage group, database, mailbox

std::string NodeText(const _EXCHANGE_IMAGE_NODE& node) {
    return WideToUtf8(
        std::u16string(node.szText, WideLengthBounded(node.szText, QM_EXCHANGE_NODE_TEXT_CHARS)));
}

// The nodes below a node path ("" for the roots), each followed by its own;
// a child's path is its parent's path, a backslash and its text.
void PrintTree(IBrowseExchangeImage* pTree, const std::string& path, int depth, StepPrinter& out,
               bool bJson) {
    std::vector<_EXCHANGE_IMAGE_NODE> nodes(kTreeRoom);
    // n carries the room in and the node count out. The loop also stops at kTreeRoom, so a larger
    // count cannot run past the vector.
    DWORD n = kTreeRoom;
    const std::u16string key = Utf8ToWide(path);
    const DWORD dwCode =
        depth == 0 ? pTree->GetImageRootNodes(nodes.data(), &n, kVersionStamp)
                   : pTree->GetImageChildNodes(key.c_str(), nodes.data(), &n, kVersionStamp);
    // A level that cannot be read is left out without a step line; the tree is only for show and
    // does not stop the restore.
    if (!QMSucceeded(dwCode)) return;
    for (DWORD i = 0; i < n && i < kTreeRoom; ++i) {
        const std::string text = NodeText(nodes[i]);
        const DWORD dwKind = (nodes[i].dwFlags & QM_EXCHANGE_NODE_FLAG_BIT0)
                                 ? QM_EXCHANGE_NODE_KIND_BIT0
                                 : QM_EXCHANGE_NODE_KIND_OTHER;
        if (bJson)
            std::printf("{\"step\":\"node\",\"depth\":%d,\"text\":%s,\"kind\":%u}\n", depth,
                        JsonString(text).c_str(), dwKind);
        else
            out.Info("tree " + std::string(2 * depth, ' ') + text +
                     (dwKind == QM_EXCHANGE_NODE_KIND_BIT0 ? " (database)" : ""));
        // With kTreeDepth 4 the calls run at depths 0 to 3. A child "B" of root "A" is asked for
        // as "A\B".
        if (depth + 1 < kTreeDepth && !text.empty())
            PrintTree(pTree, path.empty() ? text : path + "\\" + text, depth + 1, out, bJson);
    }
    std::fflush(stdout);
}

template <class I>
DWORD Restore(I* p, const HostExchangeRestoreOptions& o, StepPrinter& out) {
    if (DWORD c = OpenRestoreVersion(p, o.image, o.bVersion, o.dwVersionKey, out)) return c;
    if (o.bTree) PrintTree(p, "", 0, out, o.bJson);
    // The mailbox object takes the counted form, where each name is added by a call of its own.
    if (DWORD c = SetExchangeItems(p, o.bMailbox, o.items, out)) return c;
    if (o.bUser) {
        const std::u16string user = Utf8ToWide(o.user);
        std::u16string password = Utf8ToWide(o.password);
        const DWORD dwCode = p->SetExchangeAccount(user.c_str(), password.c_str(), kVersionStamp);
        // The wide copy is cleared before the code is looked at, so the early return cannot skip
        // it.
        std::fill(password.begin(), password.end(), u'\0');
        if (DWORD c = out.Step("SetExchangeAccount", dwCode)) return c;
    }
    if (o.bTarget) {
        const std::u16string target = Utf8ToWide(o.target);
        if (DWORD c = out.Step("SetRestorePath", p->SetRestorePath(target.c_str()))) return c;
    }
    if (DWORD c = out.Step("CheckRestoreImage", p->CheckRestoreImage())) return c;
    // Decided at compile time, so the database interface need not have SetUseDatabaseSlot.
    if constexpr (std::is_same_v<I, IUIExchangeMailRestore>) {
        if (o.bDatabaseSlot) p->SetUseDatabaseSlot(1);
    }
    if (DWORD c = PrintRestoreSummary(p, out)) return c;
    if (DWORD c = out.Step("StartRestore", p->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(p, GUID{}, o.dwIntervalMs, out);
}

template <class I>
DWORD MakeAndRun(CHostSession& session, const HostExchangeRestoreOptions& o, StepPrinter& out) {
    DWORD dwResult = 0;
    I* p = MakeFeature<I>(session, out, dwResult);
    if (!p) return dwResult;
    dwResult = Restore(p, o, out);
    p->WaitForAllThreadExit();
    p->Release();
    out.FinalResult(dwResult, ",\"image\":" + JsonString(o.image));
    return dwResult;
}

}  // namespace

DWORD RunExchangeRestoreRoad(CHostSession& session, const HostExchangeRestoreOptions& o) {
    StepPrinter out(session, "exchange-restore", o.bJson);
    return o.bMailbox ? MakeAndRun<IUIExchangeMailRestore>(session, o, out)
                      : MakeAndRun<IUIExchangeRestore>(session, o, out);
}
