/*
 * Restores files from a backup image: it picks a version, optionally searches it, sends the chosen
 * paths as one binary selection and follows the restore to its end. The version must be set before
 * the search and the selection, which both refer to its contents. Search results and selection
 * records share one fixed path size, so the same constants shape the page that is read and the
 * blob that is written. Version picking and blob building are open to other roads as well. A
 * nonzero code from any step stops the run, and the object is still waited for and released.
 */
#include "FileRestoreRoad.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "HostJson.h"
#include "IUIFileRestore.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kSelectionMagic = 0x4C455348;  // "HSEL"
constexpr size_t kPathChars = 260;
// The page of search results as the simulated back end lays it out: u32
// count, then one path of 260 characters per match.
constexpr size_t kPageEntries = 256;
// 260 characters of two bytes make 520 bytes for each entry.
constexpr size_t kPageEntryBytes = kPathChars * sizeof(WCHAR);

// Compares field by field from the year down to the second, so a later field counts only when all
// earlier ones are equal. Equal times are not newer.
bool Newer(const _QM_VERSION& a, const _QM_VERSION& b) {
    return std::tie(a.wYear, a.cMonth, a.cDay, a.cHour, a.cMinute, a.cSecond) >
           std::tie(b.wYear, b.cMonth, b.cDay, b.cHour, b.cMinute, b.cSecond);
}

std::string VersionText(const _QM_VERSION& v) {
    return FormatNarrowString("version %u %04u-%02u-%02u %02u:%02u", v.dwKey, v.wYear, v.cMonth,
                              v.cDay, v.cHour, v.cMinute);
}

}  // namespace

DWORD PickImageVersion(IUIImage* pImage, bool bKey, DWORD dwKey, StepPrinter& out,
                       _QM_VERSION* pChosen) {
    DWORD n = 0;
    if (DWORD code =
            out.Step("versions", pImage->GetVersionCount(n, nullptr, kVersionStamp, 0, nullptr)))
        return code;
    // At least one element, so that the list call gets a real buffer even when the count is 0. The
    // resize below drops that spare element again, and an image without versions then ends in the
    // "version" refusal.
    std::vector<_QM_VERSION> list(n ? n : 1);
    if (DWORD code = out.Step("version list",
                              pImage->GetVersionList(list.data(), n, nullptr, 0, 0, nullptr)))
        return code;
    list.resize(std::min<size_t>(n, list.size()));
    _QM_VERSION chosen{};
    bool bFound = false;
    for (const _QM_VERSION& v : list) {
        out.Info(VersionText(v));
        // With a key, only versions bearing it pass, and the last of them stays. Without one, the
        // first version is taken and then replaced only by a strictly newer one: for times 10:00,
        // 12:00, 12:00 the second is chosen.
        if (bKey ? v.dwKey != dwKey : bFound && !Newer(v, chosen)) continue;
        chosen = v;
        bFound = true;
    }
    // The caller's record is written only on success; a key that matches nothing ends here.
    if (!bFound) return out.Step("version", QM_ERROR(QMERR_INVALID));
    *pChosen = chosen;
    return 0;
}

namespace {

// Hands the chosen version (the key asked for, else the newest) to
// SetRestoreVersion.
DWORD ChooseVersion(IUIFileRestore* pRestore, const HostFileRestoreOptions& o, StepPrinter& out) {
    _QM_VERSION chosen{};
    if (DWORD code = PickImageVersion(pRestore, o.bVersion, o.dwVersionKey, out, &chosen))
        return code;
    return out.Step("SetRestoreVersion " + std::to_string(chosen.dwKey),
                    pRestore->SetRestoreVersion(&chosen));
}

// The paths of a result page, read within what it holds.
std::vector<std::string> PagePaths(const std::vector<uint8_t>& page) {
    std::vector<std::string> paths;
    DWORD dwCount = 0;
    std::memcpy(&dwCount, page.data(), sizeof dwCount);
    // The count comes from the back end and is capped by the entries that fit: a count of 300 in a
    // page with room for 256 reads 256. The page must hold at least the four bytes of the count.
    const size_t n = std::min<size_t>(dwCount, (page.size() - sizeof dwCount) / kPageEntryBytes);
    for (size_t i = 0; i < n; ++i) {
        WCHAR entry[kPathChars];
        std::memcpy(entry, page.data() + sizeof dwCount + i * kPageEntryBytes, sizeof entry);
        // The length is bounded because a path that fills all 260 characters has no terminator.
        paths.push_back(WideToUtf8(std::u16string(entry, WideLengthBounded(entry, kPathChars))));
    }
    return paths;
}

// The search: the filter sent, its progress followed to its end, then the
// page of what it found.
DWORD Search(IUIFileRestore* pRestore, const HostFileRestoreOptions& o, StepPrinter& out,
             std::vector<std::string>& found) {
    IUIFindOperator* pFind = pRestore;
    const std::u16string text = Utf8ToWide(o.search);
    if (DWORD code = out.Step("SetSearchWildcard", pFind->SetSearchWildcard(text.c_str())))
        return code;
    for (;;) {
        _QM_PROGRESS_INFO progress{};
        const DWORD code = pFind->GetSearchProgress(GUID{}, progress, kVersionStamp, 0, nullptr);
        // Two different failures end the wait: the query itself failing here, or a finished search
        // that carries a nonzero result below.
        if (!QMSucceeded(code)) return out.Step("GetSearchProgress", code);
        out.Progress(progress);
        if (progress.dwState == QM_PROGRESS_FINISHED) {
            if (progress.dwResult) return out.Step("search", progress.dwResult);
            break;
        }
        if (o.dwIntervalMs) Sleep(o.dwIntervalMs);
    }
    // Room for the count and 256 entries, 4 + 256 * 520 = 133124 bytes. The first DWORD tells the
    // back end this size on the way in and holds the number of matches on the way out.
    std::vector<uint8_t> page(sizeof(DWORD) + kPageEntries * kPageEntryBytes);
    const DWORD cbPage = static_cast<DWORD>(page.size());
    std::memcpy(page.data(), &cbPage, sizeof cbPage);
    const DWORD code = pFind->GetSearchResults(reinterpret_cast<DWORD*>(page.data()), 0);
    // A page with more matches than the room still lists those it holds.
    found = PagePaths(page);
    for (const std::string& path : found) out.Info("found " + path);
    // Reported after the paths, so that they are printed whatever the code is.
    return out.Step("GetSearchResults", code);
}

DWORD Restore(IUIFileRestore* pRestore, const HostFileRestoreOptions& o, StepPrinter& out) {
    IUIImage* pImage = pRestore;
    const std::u16string path = Utf8ToWide(o.image);
    out.Image(o.image);
    if (DWORD code = out.Step("SetImageLocation",
                              pImage->SetImageLocation(path.c_str(), nullptr, nullptr, 0)))
        return code;
    if (DWORD code = ChooseVersion(pRestore, o, out)) return code;
    std::vector<std::string> items = o.items;
    if (o.bSearch) {
        std::vector<std::string> found;
        if (DWORD code = Search(pRestore, o, out, found)) return code;
        // Items named by the user win. With "A" named and "B" and "C" found, only "A" is restored;
        // the matches are used when nothing was named.
        if (items.empty()) items = found;
    }
    // Without items no blob is set: Execute then says there is no selection.
    if (!items.empty()) {
        std::vector<uint8_t> blob;
        if (!BuildHostSelectionBlob(items, blob))
            return out.Step("selection", QM_ERROR(QMERR_INVALID));
        IUIFileOperation* pFiles = pRestore;
        if (DWORD code =
                out.Step("SetSelectionBlob",
                         pFiles->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size()))))
            return code;
        for (const std::string& item : items) out.Info("restore " + item);
    }
    if (o.bTarget) {
        const std::u16string target = Utf8ToWide(o.target);
        if (DWORD code = out.Step("SetRestoreTarget",
                                  pRestore->SetRestoreTarget(target.c_str(), nullptr, nullptr, 0)))
            return code;
    }
    // Without a target no target step is sent at all, and the object starts with its own setting.
    if (DWORD code = out.Step("Execute", pRestore->Execute(kVersionStamp, 0, nullptr))) return code;
    return FollowProgress(pRestore, GUID{}, o.dwIntervalMs, out);
}

}  // namespace

bool BuildHostSelectionBlob(const std::vector<std::string>& items, std::vector<uint8_t>& blob) {
    constexpr size_t kHead = 3 * sizeof(DWORD);
    // A head of three DWORDs, then one 520-byte record per item: two items take 12 + 1040 = 1052
    // bytes. The total is stored in a DWORD, hence the limit below.
    const size_t cb = kHead + items.size() * kPageEntryBytes;
    if (cb > 0xFFFFFFFFu) return false;
    // Zero filling also ends each path, since the copy below writes no terminator.
    blob.assign(cb, 0);
    const DWORD head[3] = {kSelectionMagic, static_cast<DWORD>(items.size()),
                           static_cast<DWORD>(cb)};
    std::memcpy(blob.data(), head, sizeof head);
    for (size_t i = 0; i < items.size(); ++i) {
        const std::u16string path = Utf8ToWide(items[i]);
        // At most 259 characters, which leaves one zero at the end of the record. One empty or
        // overlong path refuses the whole selection, and blob is then only partly filled, so it
        // must not be used after false.
        if (path.empty() || path.size() >= kPathChars) return false;
        std::memcpy(blob.data() + kHead + i * kPageEntryBytes, path.data(),
                    path.size() * sizeof(WCHAR));
    }
    return true;
}

DWORD RunFileRestoreRoad(CHostSession& session, const HostFileRestoreOptions& o) {
    StepPrinter out(session, "file-restore", o.bJson);
    void* pObject = nullptr;
    DWORD dwResult = session.Root()->CreateObject(IUIFileRestore::kTypeId, &pObject);
    if (out.Step("CreateObject", dwResult) || !pObject) {
        // Success without an object becomes an error code, so the caller never sees 0 for a
        // restore that did not run.
        if (!dwResult) dwResult = QMMakeResult(0, QMERR_NO_CREATOR);
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pRestore = static_cast<IUIFileRestore*>(pObject);
    dwResult = Restore(pRestore, o, out);
    // The object's threads must have ended before its reference is given up.
    pRestore->WaitForAllThreadExit();
    pRestore->Release();
    out.FinalResult(dwResult, ",\"image\":" + JsonString(o.image));
    return dwResult;
}
