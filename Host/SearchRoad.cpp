/*
 * Runs one file search from request to last record. RunSearchRoad nests its calls in pairs: a
 * started search is closed, and a prepared object is finished, even when a step between them
 * fails. The first failure is the result, and later cleanup codes count only if nothing failed
 * before.
 */
#include "SearchRoad.h"

#include <cstdio>
#include <cstring>

#include "HostJson.h"
#include "IUIFileSearch.h"
#include "Platform.h"
#include "QMResult.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kEndOfResults = 0x302;  // the object's end of a search

// A text into a request field of MAX_PATH characters; false when it does
// not fit (nothing is cut).
bool PutField(WCHAR (&field)[MAX_PATH], const std::string& text) {
    const std::u16string wide = Utf8ToWide(text);
    // The size is in UTF-16 units, and one place is kept for the terminator: with a MAX_PATH of
    // 260, 259 units fit and 260 are refused. The copy writes no terminator, so the field must be
    // zeroed beforehand.
    if (wide.size() >= MAX_PATH) return false;
    std::memcpy(field, wide.data(), wide.size() * sizeof(WCHAR));
    return true;
}

void PrintRecord(const FILE_SEARCH_RECORD& r, StepPrinter& out, bool bJson) {
    const std::string path =
        WideToUtf8(std::u16string(r.szPath, WideLengthBounded(r.szPath, MAX_PATH)));
    const auto u64Size = static_cast<unsigned long long>(r.u64Size);
    const auto u64Time = static_cast<unsigned long long>(r.u64FileTime);
    if (bJson)
        std::printf("{\"step\":\"file\",\"path\":%s,\"bytes\":%llu,\"fileTime\":%llu}\n",
                    JsonString(path).c_str(), u64Size, u64Time);
    else
        out.Info(
            FormatNarrowString("file %s %llu bytes, time %llu", path.c_str(), u64Size, u64Time));
    // Flushing after each record lets a program reading a pipe see it while the search is still
    // running.
    std::fflush(stdout);
}

// Reads the records of an open search to its end: 0, or the code that
// ended it otherwise.
DWORD ReadResults(IUIFileSearch* pSearch, UINT64 u64Handle, StepPrinter& out, bool bJson) {
    for (;;) {
        FILE_SEARCH_RECORD record{};
        const DWORD dwCode = pSearch->GetNextSearchResult(u64Handle, &record, sizeof record);
        // The end code is nonzero as well, so it must be tested before the general check, or a
        // normal end would be reported as a failed step.
        if (QMErrorNumber(dwCode) == kEndOfResults) return 0;
        if (dwCode != 0) return out.Step("GetNextSearchResult", dwCode);
        PrintRecord(record, out, bJson);
    }
}

}  // namespace

DWORD RunSearchRoad(CHostSession& session, const HostSearchOptions& o) {
    StepPrinter out(session, "search", o.bJson);
    DWORD dwResult = 0;
    IUIFileSearch* pSearch = MakeFeature<IUIFileSearch>(session, out, dwResult);
    if (!pSearch) return dwResult;
    // Zeroing supplies the terminators PutField leaves out.
    FILE_SEARCH_REQUEST request{};
    request.dwRecordSize = sizeof(FILE_SEARCH_RECORD);
    if (!PutField(request.szPattern, o.pattern) || !PutField(request.szImagePath, o.image)) {
        // A text that is too long is refused before PrepareFileSearch, so there is nothing to
        // finish on this path.
        dwResult = out.Step("request", QMMakeResult(0, QMERR_INVALID));
    } else if ((dwResult = out.Step("PrepareFileSearch", pSearch->PrepareFileSearch())) == 0) {
        UINT64 u64Handle = 0;
        dwResult = out.Step("StartFileSearch", pSearch->StartFileSearch(&request, &u64Handle));
        if (dwResult == 0) {
            dwResult = ReadResults(pSearch, u64Handle, out, o.bJson);
            const DWORD dwClose = out.Step("CloseFileSearch", pSearch->CloseFileSearch(u64Handle));
            if (dwResult == 0) dwResult = dwClose;
        }
        const DWORD dwFinish = out.Step("FinishFileSearch", pSearch->FinishFileSearch());
        if (dwResult == 0) dwResult = dwFinish;
    }
    pSearch->Release();
    out.FinalResult(dwResult);
    return dwResult;
}
