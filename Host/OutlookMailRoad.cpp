/*
 * Backs up a mail client's folders and restores them from an image, each through its own feature
 * object. A backup either shows the clients and folders only, or runs a task whose new-task path
 * opens the client, checks the named items against its folders, sets items and destination and
 * executes. A restore opens an image version, sets items and target folder, has the image checked,
 * starts and then follows the progress. Both roads wait for the object's threads before they
 * release it.
 */
#include "OutlookMailRoad.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "CmdPack/SimMailRecords.h"
#include "ExchangeBackupRoad.h"
#include "ExchangeRestoreRoad.h"
#include "HostBackupSteps.h"
#include "HostJson.h"
#include "IUIOutlookMailBackup.h"
#include "IUIOutlookMailRestore.h"
#include "Platform.h"
#include "QMResult.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kSizeValue = 1;
// Both tree walks stop at this many levels, depths 0 to 3, which also bounds their recursion.
constexpr int kFolderDepth = 4;
constexpr DWORD kTreeRoom = 64;  // folders asked for at a time

const char* ClientWord(DWORD dwKind) {
    return dwKind == QM_MAIL_CLIENT_EXPRESS ? "express" : "outlook";
}

// The clients of both kinds that are installed.
void PrintClients(IBrowseMail* p, StepPrinter& out, bool bJson) {
    for (DWORD dwKind : {QM_MAIL_CLIENT_EXPRESS, QM_MAIL_CLIENT_OUTLOOK}) {
        DWORD dwValue = 0;
        // Only a return of 1 means found; dwValue is printed as 0 or left out otherwise.
        const bool bFound = p->FindMailClient(dwKind, &dwValue) == 1;
        if (bJson)
            std::printf("{\"step\":\"client\",\"client\":\"%s\",\"found\":%s,\"value\":%u}\n",
                        ClientWord(dwKind), bFound ? "true" : "false", bFound ? dwValue : 0);
        else
            out.Info(std::string("client ") + ClientWord(dwKind) +
                     (bFound ? " found (value " + std::to_string(dwValue) + ")" : " not found"));
    }
    std::fflush(stdout);
}

// The subfolders of a folder (the top folders for QM_MAIL_TOP_FOLDER), each
// followed by its own: `visit(folder, depth)` for a folder, and
// `messages(count, depth)` for the messages of a folder below the top.
template <class Visit, class Messages>
void WalkFolders(IBrowseMail* p, DWORD dwFolder, int depth, Visit& visit, Messages& messages) {
    // The whole listing is collected before the walk descends. The recursion clears the queues and
    // starts a listing on the same object, so visiting subfolders inside the loop would disturb
    // the listing still running.
    std::vector<SimMailItemRecord> folders;
    size_t nMessages = 0;
    MailItemEntry e{};
    p->ClearMailQueues();
    // The first call starts the listing and the others continue it with the same entry; any
    // nonzero code ends it.
    for (DWORD dwCode = p->ListMailFolder(dwFolder, &e); dwCode == 0;
         dwCode = p->GetNextMailFolderItem(dwFolder, &e)) {
        SimMailItemRecord r;
        // The entry carries the item as raw bytes; copying them into a record avoids reading them
        // through a pointer of another type.
        std::memcpy(&r, e.item.bytes, sizeof r);
        if (r.dwKind == SIM_MAIL_ITEM_FOLDER)
            folders.push_back(r);
        else
            ++nMessages;
    }
    // Messages are reported before the subfolders, and not at depth 0 or when there are none.
    if (depth > 0 && nMessages) messages(nMessages, depth);
    for (const SimMailItemRecord& r : folders) {
        visit(r, depth);
        // Depth 3 is visited but not entered. A folder that reports its parent's own id is not
        // entered either, since that would list the same folder again.
        if (depth + 1 < kFolderDepth && r.dwFolderId != dwFolder)
            WalkFolders(p, r.dwFolderId, depth + 1, visit, messages);
    }
}

std::string FolderName(const SimMailItemRecord& r) {
    // Bounded by the field's size, so a name that fills it needs no terminator.
    return WideToUtf8(
        std::u16string(r.szName, WideLengthBounded(r.szName, SIM_MAIL_ITEM_NAME_CHARS)));
}

void PrintFolders(IBrowseMail* p, StepPrinter& out, bool bJson) {
    auto visit = [&](const SimMailItemRecord& r, int depth) {
        const std::string name = FolderName(r);
        if (bJson)
            std::printf("{\"step\":\"folder\",\"depth\":%d,\"name\":%s,\"size\":%llu}\n", depth,
                        JsonString(name).c_str(), static_cast<unsigned long long>(r.u64Size));
        else
            out.Info("folder " + std::string(2 * depth, ' ') + name + " (" +
                     std::to_string(r.u64Size) + " bytes)");
    };
    auto messages = [&](size_t n, int depth) {
        out.Info("folder " + std::string(2 * depth, ' ') + std::to_string(n) + " message(s)");
    };
    WalkFolders(p, QM_MAIL_TOP_FOLDER, 0, visit, messages);
    std::fflush(stdout);
}

// Each item names a folder of the opened client: 0, or 581 for the first
// that does not.
DWORD CheckItemsInFolders(IBrowseMail* p, const std::vector<std::string>& items,
                          StepPrinter& out) {
    std::set<std::string> names;
    // Only the bare name is kept, whatever the depth, so an item is matched by name and not by
    // path, and folders of equal name count once.
    auto visit = [&](const SimMailItemRecord& r, int) { names.insert(FolderName(r)); };
    auto messages = [](size_t, int) {};
    WalkFolders(p, QM_MAIL_TOP_FOLDER, 0, visit, messages);
    return RefuseUnlistedItems(items, names, "the folders", out);
}

// The clients found, the client opened and its folders shown.
DWORD OpenClient(IUIOutlookMailBackup* p, const HostOutlookBackupOptions& o, StepPrinter& out) {
    PrintClients(p, out, o.bJson);
    // The folders are read from the opened client, so this has to succeed before PrintFolders or
    // CheckItemsInFolders runs.
    if (DWORD c = out.Step(std::string("OpenMailClient ") + ClientWord(o.dwClient),
                           p->OpenMailClient(o.dwClient)))
        return c;
    if (o.bFolders) PrintFolders(p, out, o.bJson);
    return 0;
}

DWORD StartNewBackup(IUIOutlookMailBackup* p, const HostOutlookBackupOptions& o,
                     StepPrinter& out) {
    if (DWORD c = OpenClient(p, o, out)) return c;
    // Checked before any item is set, so an unknown name stops the task before the object is given
    // its items or a destination.
    if (DWORD c = CheckItemsInFolders(p, o.items, out)) return c;
    if (DWORD c = SetExchangeItems(p, true, o.items, out)) return c;
    if (DWORD c = SetNewTaskDestination(p, o.name, o.dest, out)) return c;
    if (o.bSize) {
        // The address of this answer is handed to the size calculation, which reports through the
        // callback. RunOutlookBackupRoad must therefore have set SizeCallback before.
        SizeAnswer& answer = TheSizeAnswer();
        if (DWORD c = out.Step("ArmCalcSizeThread", p->ArmCalcSizeThread(&answer, kSizeValue, 0)))
            return c;
        const DWORD dwSize = PrintArrivedSize(answer, out, o.bJson);
        // Waits before dwSize is looked at, so the calculation's thread has ended whether the
        // backup goes on or stops here.
        p->WaitForAllThreadExit();
        if (dwSize) return dwSize;
    }
    return out.Step("Execute", p->Execute(QM_VERSION_STAMP, 0, nullptr));
}

// The folders below a folder path ("" for the top folders), each followed
// by its own.
void PrintStoredTree(IBrowseExchangeImage* pTree, const std::u16string& path, int depth,
                     StepPrinter& out, bool bJson) {
    std::vector<MailImageNodeRecord> nodes(kTreeRoom);
    auto* pOut = reinterpret_cast<_EXCHANGE_IMAGE_NODE*>(nodes.data());
    // Goes in as the room in records and comes back as the count.
    DWORD n = kTreeRoom;
    // At depth 0 the path is not used, as the root nodes have a call of their own.
    const DWORD dwCode = depth == 0
                             ? pTree->GetImageRootNodes(pOut, &n, QM_VERSION_STAMP)
                             : pTree->GetImageChildNodes(path.c_str(), pOut, &n, QM_VERSION_STAMP);
    // A level that cannot be listed prints nothing and leaves the result of the restore
    // unaffected.
    if (!QMSucceeded(dwCode)) return;
    // The room limits the loop as well, so a returned count above 64 does not read past the array.
    for (DWORD i = 0; i < n && i < kTreeRoom; ++i) {
        const MailImageNodeRecord& r = nodes[i];
        const std::string name = WideToUtf8(
            std::u16string(r.szName, WideLengthBounded(r.szName, QM_MAIL_IMAGE_NODE_TEXT_CHARS)));
        const std::u16string childPath(r.szPath,
                                       WideLengthBounded(r.szPath, QM_MAIL_IMAGE_NODE_TEXT_CHARS));
        if (bJson)
            std::printf("{\"step\":\"node\",\"depth\":%d,\"name\":%s,\"size\":%llu}\n", depth,
                        JsonString(name).c_str(), static_cast<unsigned long long>(r.u64Size));
        else
            out.Info("tree " + std::string(2 * depth, ' ') + name + " (" +
                     std::to_string(r.u64Size) + " bytes)");
        // An empty path or one equal to the current path would not lead to a deeper level, so such
        // a node is printed but not entered.
        if (depth + 1 < kFolderDepth && !childPath.empty() && childPath != path)
            PrintStoredTree(pTree, childPath, depth + 1, out, bJson);
    }
    std::fflush(stdout);
}

DWORD Restore(IUIOutlookMailRestore* p, const HostOutlookRestoreOptions& o, StepPrinter& out) {
    // The version must be open before the tree, the items and the check, as they all work on the
    // image it selects.
    if (DWORD c = OpenRestoreVersion(p, o.image, o.bVersion, o.dwVersionKey, out)) return c;
    if (o.bTree) PrintStoredTree(p, u"", 0, out, o.bJson);
    if (DWORD c = SetExchangeItems(p, true, o.items, out)) return c;
    const std::u16string target = Utf8ToWide(o.targetFolder);
    if (DWORD c = out.Step("SetTargetFolder", p->SetTargetFolder(target.c_str()))) return c;
    // Comes after items and target are set and before Execute, so a refusal here ends the road
    // with nothing started.
    if (DWORD c = out.Step("CheckRestoreImage", p->CheckRestoreImage())) return c;
    if (DWORD c = PrintRestoreSummary(p, out)) return c;
    if (DWORD c = out.Step("StartRestore", p->Execute(QM_VERSION_STAMP, 0, nullptr))) return c;
    // This road gives the object no GUID of its own, so the progress is asked for with a zero one.
    return FollowProgress(p, GUID{}, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunOutlookBackupRoad(CHostSession& session, const HostOutlookBackupOptions& o) {
    StepPrinter out(session, "outlook-backup", o.bJson);
    DWORD dwResult = 0;
    auto* p = MakeFeature<IUIOutlookMailBackup>(session, out, dwResult);
    if (!p) return dwResult;
    // The folders-only path needs no callback, as it neither arms the size calculation nor starts
    // a task.
    if (o.bFoldersOnly) {
        dwResult = OpenClient(p, o, out);
        out.FinalResult(dwResult);
    } else {
        p->SetCallBack(&SizeCallback);
        // The lambda holds the steps for a new task and captures by reference; p, o and out all
        // outlive this call.
        dwResult = RunBackupTask(p, o.bTask, o.task, o.dwIntervalMs, out,
                                 [&] { return StartNewBackup(p, o, out); });
    }
    // Reached by both branches and after failures, so the object is not released while one of its
    // threads still runs.
    p->WaitForAllThreadExit();
    p->Release();
    return dwResult;
}

DWORD RunOutlookRestoreRoad(CHostSession& session, const HostOutlookRestoreOptions& o) {
    StepPrinter out(session, "outlook-restore", o.bJson);
    DWORD dwResult = 0;
    auto* p = MakeFeature<IUIOutlookMailRestore>(session, out, dwResult);
    if (!p) return dwResult;
    dwResult = Restore(p, o, out);
    p->WaitForAllThreadExit();
    p->Release();
    out.FinalResult(dwResult, ",\"image\":" + JsonString(o.image));
    return dwResult;
}
