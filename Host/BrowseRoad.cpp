/*
 * Lists the drives or one folder's entries through a folder tree object, printing a line of text
 * or a JSON object for each. RunBrowseRoad creates the object, hands it to Drives or Walk and
 * releases it whatever they return. Walk prints the final result on each of its paths, while
 * Drives does so only on failure and leaves success to its caller, so a run ends with exactly one
 * final result. The tree's getters describe the entry it stands on, so they are read between a
 * move that returned 0 and the next move.
 */
#include "BrowseRoad.h"

#include <cstdio>
#include <vector>

#include "HostJson.h"
#include "IFolderTree.h"
#include "FolderQueryRecords.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

// A fixed width of three, with a dash for a flag not set: a read-only folder that is not hidden
// gives "dr-".
std::string Attributes(IFolderTree* p) {
    std::string a;
    a += p->IsDirectory() ? 'd' : '-';
    a += p->IsReadOnly() ? 'r' : '-';
    a += p->IsHidden() ? 'h' : '-';
    return a;
}

DWORD Drives(IFolderTree* pTree, const HostBrowseOptions& o, StepPrinter& out) {
    std::vector<_UI_DRIVE_ITEM> drives(26);
    DWORD n = static_cast<DWORD>(drives.size());
    DWORD code = pTree->GetRootItems(&n, drives.data(), kVersionStamp);
    // One retry with the room asked for: an answer of n = 30 for 26 rows grows the list to 30 and
    // repeats the call. A count above 4096 is not followed, and the error code then stands.
    if (QMErrorNumber(code) == QMERR_ARRAY_SMALL && n > drives.size() && n <= 4096) {
        drives.resize(n);
        code = pTree->GetRootItems(&n, drives.data(), kVersionStamp);
    }
    if (out.Step("GetRootItems", code)) {
        out.FinalResult(code);
        return code;
    }
    // The second bound keeps the index inside the list whatever count the call gave back.
    for (DWORD i = 0; i < n && i < drives.size(); ++i) {
        const _UI_DRIVE_ITEM& d = drives[i];
        const std::string label = WideToUtf8(d.szLabel);
        if (o.bJson)
            std::printf("{\"drive\":\"%c\",\"label\":%s,\"total\":%llu,\"free\":%llu,\"kind\":%u}\n",
                        d.cLetter, JsonString(label).c_str(),
                        static_cast<unsigned long long>(d.u64Total),
                        static_cast<unsigned long long>(d.u64Free), d.dwDriveKind);
        else
            std::printf("%c: %-20s total %llu free %llu kind %u\n", d.cLetter, label.c_str(),
                        static_cast<unsigned long long>(d.u64Total),
                        static_cast<unsigned long long>(d.u64Free), d.dwDriveKind);
    }
    return 0;
}

DWORD Walk(IFolderTree* pTree, const HostBrowseOptions& o, StepPrinter& out) {
    if (o.bMode)
        if (DWORD c = out.Step("SetMode", pTree->SetMode(o.dwMode))) {
            out.FinalResult(c);
            return c;
        }
    // A named string, so the pointer given to OpenFolder stays valid during the walk. Started at
    // 0, the rfind below can match only at the beginning, which makes it a prefix test: "Z:\tmp\*"
    // gets the flag 1.
    const std::u16string path = Utf8ToWide(o.path);
    // A tape catalogue is listed whole with the open flag 0; other folders
    // batch by batch.
    const DWORD dwFlag = path.rfind(u"\\\\.\\Tape", 0) == 0 ? 0 : 1;
    if (DWORD c = out.Step("OpenFolder",
                           pTree->OpenFolder(path.c_str(), u"", dwFlag, kVersionStamp, nullptr))) {
        out.FinalResult(c);
        return c;
    }
    DWORD code = pTree->MoveFirst(kVersionStamp);
    unsigned long long entries = 0;
    // A nonzero code ends the walk, be it the end of the folder or a failure; the two are told
    // apart only at the return.
    while (code == 0) {
        const WCHAR* pName = pTree->GetName();
        const std::string name = pName ? WideToUtf8(pName) : std::string();
        const unsigned long long size = pTree->GetSize();
        const long long written = pTree->GetLastWriteTime();
        if (o.bJson)
            std::printf("{\"name\":%s,\"size\":%llu,\"attributes\":\"%s\",\"created\":%lld,"
                        "\"written\":%lld,\"accessed\":%lld}\n",
                        JsonString(name).c_str(), size, Attributes(pTree).c_str(),
                        static_cast<long long>(pTree->GetCreationTime()), written,
                        static_cast<long long>(pTree->GetLastAccessTime()));
        else
            std::printf("%s %12llu %lld %s\n", Attributes(pTree).c_str(), size, written,
                        name.c_str());
        ++entries;
        code = pTree->MoveNext(kVersionStamp);
    }
    // Reached after a broken walk too, but not when OpenFolder failed.
    pTree->CloseFolder();
    out.Info(std::to_string(entries) + " entries");
    out.FinalResult(code, ",\"entries\":" + std::to_string(entries));
    // The end of the folder is the walk's good ending.
    return QMErrorNumber(code) == QMERR_FOLDER_END ? 0 : code;
}

}  // namespace

DWORD RunBrowseRoad(CHostSession& session, const HostBrowseOptions& o) {
    StepPrinter out(session, "browse", o.bJson);
    void* pObject = nullptr;
    DWORD dwResult = session.Root()->CreateObject(IFolderTree::kTypeId, &pObject);
    // A success code with a null object also counts as a failure, and gets a code of its own so
    // that the caller never sees 0.
    if (out.Step("CreateObject", dwResult) || !pObject) {
        if (!dwResult) dwResult = QMMakeResult(0, QMERR_NO_CREATOR);
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pTree = static_cast<IFolderTree*>(pObject);
    if (o.bDrives) {
        dwResult = Drives(pTree, o, out);
        if (!dwResult) out.FinalResult(dwResult);
    } else {
        dwResult = Walk(pTree, o, out);
    }
    pTree->Release();
    return dwResult;
}
