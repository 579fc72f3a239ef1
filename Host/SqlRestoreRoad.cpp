/*
 * Restores SQL Server databases from a backup image, or prints the tree of instances and databases
 * kept in it. OpenImage comes first on both paths: it names the image, picks a version and hands
 * both to the restore object, and ListTree or Restore runs only when that gave 0. The object keeps
 * the settings between calls, so their order matters, and Execute comes after all of them. Each
 * step goes through StepPrinter, whose nonzero return stops the road with that code.
 */
#include "SqlRestoreRoad.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include "HostJson.h"
#include "HostSqlTree.h"
#include "IUISQLRestoreEx.h"
#include "Platform.h"
#include "QMResult.h"
#include "StepPrinter.h"

namespace {

namespace v = sql_node_json;

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kLocalKind = 1;
constexpr DWORD kNetworkKind = 2;
constexpr DWORD kBrowseValue = 0;

// Compares field by field from the year down, so 2024-01-01 is newer than 2023-12-31 although its
// month and day are smaller. Two equal stamps are not newer than each other, which lets the
// version listed first stay chosen.
bool Newer(const _QM_VERSION& a, const _QM_VERSION& b) {
    return std::tie(a.wYear, a.cMonth, a.cDay, a.cHour, a.cMinute, a.cSecond) >
           std::tie(b.wYear, b.cMonth, b.cDay, b.cHour, b.cMinute, b.cSecond);
}

// The image, its password, the version (the key asked for, else the
// newest) with the image's GUID from its file entry, and both named to the
// back end (slots 32 and 36).
DWORD OpenImage(IUISQLRestoreEx* pRestore, const HostSqlRestoreOptions& o, StepPrinter& out) {
    IUIImage* pImage = pRestore;
    const std::u16string path = Utf8ToWide(o.image);
    out.Image(o.image);
    // A path with two leading backslashes and at least one more character, such as \\srv\a, is a
    // network location; C:\a or a bare pair of backslashes is local.
    const bool bNetwork = path.size() > 2 && path[0] == u'\\' && path[1] == u'\\';
    if (DWORD c = out.Step("SetImageLocation",
                           pImage->SetImageLocation(path.c_str(), nullptr, nullptr,
                                                    bNetwork ? kNetworkKind : kLocalKind)))
        return c;
    if (o.bPassword) {
        // The wide copy is overwritten before the code is looked at, so this happens on the
        // failing path too.
        std::u16string password = Utf8ToWide(o.password);
        const DWORD code = pImage->SetImagePassword(nullptr, password.c_str());
        std::fill(password.begin(), password.end(), u'\0');
        if (DWORD c = out.Step("SetImagePassword", code)) return c;
    }
    DWORD n = 0;
    if (DWORD c = out.Step("versions", pImage->GetVersionCount(n, nullptr, kVersionStamp, 0, nullptr)))
        return c;
    // One element at least, so that data() points at real storage when the count is 0. The resize
    // after the call drops that spare element again, and the min keeps the list from growing past
    // what was allocated should n be larger.
    std::vector<_QM_VERSION> list(n ? n : 1);
    if (DWORD c = out.Step("version list",
                           pImage->GetVersionList(list.data(), n, nullptr, 0, 0, nullptr)))
        return c;
    list.resize(std::min<size_t>(n, list.size()));
    // Points into the list, which must not be resized from here on while the pointer is in use.
    const _QM_VERSION* pChosen = nullptr;
    for (const _QM_VERSION& ver : list) {
        out.Info(FormatNarrowString("version %u %04u-%02u-%02u %02u:%02u", ver.dwKey, ver.wYear,
                                    ver.cMonth, ver.cDay, ver.cHour, ver.cMinute));
        // With a key asked for, only an equal key is taken. Otherwise the first version is taken
        // and then replaced by a newer one: for days 3, 9 and 5 of one month the choice goes 3, 9
        // and stays 9.
        if (o.bVersion ? ver.dwKey == o.dwVersionKey : !pChosen || Newer(ver, *pChosen))
            pChosen = &ver;
    }
    // A key that is not in the list is reported with the key in the step's name; the step below is
    // left for an image that lists no version at all.
    if (!pChosen && o.bVersion)
        return out.Step("version " + std::to_string(o.dwVersionKey),
                        QM_ERROR(QMERR_VERSION_NOT_LISTED));
    if (!pChosen) return out.Step("version", QM_ERROR(QMERR_INVALID));
    ImageVersionFile file{};
    if (DWORD c = out.Step("GetVersionFile", pImage->GetVersionFile(*pChosen, &file))) return c;
    pImage->SetImageGuid(&file.imageGuid);
    if (DWORD c = out.Step("SetRestoreVersion " + std::to_string(pChosen->dwKey),
                           pRestore->SetRestoreVersion(pChosen)))
        return c;
    return out.Step("SetRestoreImage", pRestore->SetRestoreImage());
}

// The tree stored in the version: the roots, then each instance's databases.
DWORD ListTree(IUISQLRestoreEx* pRestore, StepPrinter& out, bool bJson) {
    return PrintSqlTree(
        out, bJson, "image tree",
        [&](JsonValue& reply) {
            IJSONBuf* pReply = nullptr;
            const DWORD code = pRestore->GetImageRootNodes(&pReply, kBrowseValue);
            TakeSqlReply(pReply, reply);
            return code;
        },
        [&](const std::u16string& name, JsonValue& reply) {
            JsonDocument request;
            request[v::kOp].SetString(v::kOpDatabases);
            request[v::kInstance].SetString(name.c_str());
            IJSONBuf* pRequest = SqlBufferOf(request);
            // Without a request buffer the back end is not asked, and the caller gets the
            // no-memory code for this instance.
            if (!pRequest) return QMMakeResult(0, QMERR_NO_MEMORY);
            IJSONBuf* pReply = nullptr;
            const DWORD code = pRestore->GetImageChildNodes(pRequest, &pReply, kBrowseValue);
            pRequest->Release();
            TakeSqlReply(pReply, reply);
            return code;
        });
}

// The options text {"Err_Continue":0|1}.
DWORD SetOptions(IUISQLRestoreEx* pRestore, bool bContinue, StepPrinter& out) {
    JsonDocument doc;
    doc[u"Err_Continue"].SetInt(bContinue ? 1 : 0);
    IJSONBuf* pOptions = SqlBufferOf(doc);
    if (!pOptions) return out.Step("SetRestoreOptions", QMMakeResult(0, QMERR_NO_MEMORY));
    const DWORD code = pRestore->SetRestoreOptions(pOptions);
    pOptions->Release();
    return out.Step("SetRestoreOptions", code);
}

// The selection, the target, the options and the mode, then Execute and
// the restore followed to its end.
DWORD Restore(IUISQLRestoreEx* pRestore, const HostSqlRestoreOptions& o, StepPrinter& out) {
    // As the buffer is needed only for SetFilter, it is released before the step's code can end
    // the method. A null buffer takes the same way out, as a failed SetFilter.
    IJSONBuf* pSelection = SqlSelectionBuffer(o.instance, o.databases);
    const DWORD dwFilter =
        pSelection ? pRestore->SetFilter(pSelection) : QMMakeResult(0, QMERR_NO_MEMORY);
    if (pSelection) pSelection->Release();
    if (DWORD c = out.Step("SetFilter", dwFilter)) return c;
    for (const std::string& db : o.databases) out.Info("restore " + o.instance + " " + db);
    if (o.bTarget) {
        const std::u16string target = Utf8ToWide(o.target);
        if (DWORD c = out.Step("SetRestoreTargetPath",
                               pRestore->SetRestoreTargetPath(target.c_str())))
            return c;
    }
    if (DWORD c = SetOptions(pRestore, o.bContinue, out)) return c;
    if (o.bMode) {
        if (DWORD c = out.Step("SetRestoreMode", pRestore->SetRestoreMode(o.dwMode))) return c;
    }
    // A 0 from Execute is not yet the outcome of the restore. FollowProgress queries until the
    // state is finished and returns the result in that last record, or the code of a query that
    // failed.
    if (DWORD c = out.Step("Execute", pRestore->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(pRestore, GUID{}, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunSqlRestoreRoad(CHostSession& session, const HostSqlRestoreOptions& o) {
    StepPrinter out(session, "sql-restore", o.bJson);
    DWORD dwResult = 0;
    IUISQLRestoreEx* pRestore = MakeFeature<IUISQLRestoreEx>(session, out, dwResult);
    if (!pRestore) return dwResult;
    dwResult = OpenImage(pRestore, o, out);
    if (dwResult == 0) dwResult = o.bList ? ListTree(pRestore, out, o.bJson) : Restore(pRestore, o, out);
    // Reached after a failed step as well, so the wait comes before the release on each path that
    // made the object.
    pRestore->WaitForAllThreadExit();
    pRestore->Release();
    out.FinalResult(dwResult, ",\"image\":" + JsonString(o.image));
    return dwResult;
}
