/*
 * Two short roads over back-end objects: one lists the tape devices, the other opens a command
 * prompt. Both make their object with MakeFeature, which has already printed the final result when
 * it returns null, so they just return the code then. Otherwise they release the object themselves
 * and end with FinalResult.
 */
#include "SystemRoads.h"

#include <vector>

#include "ConsoleRoad.h"
#include "IUICallConsole.h"
#include "IUIEnumTapes.h"
#include "StepPrinter.h"

namespace {

// The room the host makes at most, as a GUI would: a count past it is the
// back end's error, not an array to allocate.
constexpr DWORD kMostTapes = 4096;

// The used figure: null when the back end gives no remaining figure.
std::string UsedJson(UINT64 u64Used) {
    return u64Used == QM_TAPE_NO_FIGURE ? std::string("null")
                                        : FormatNarrowString("%llu", (unsigned long long)u64Used);
}

}  // namespace

DWORD RunTapesRoad(CHostSession& session, const HostTapesOptions& o) {
    StepPrinter out(session, "tapes", o.bJson);
    DWORD dwResult = 0;
    IUIEnumTapes* pTapes = MakeFeature<IUIEnumTapes>(session, out, dwResult);
    if (!pTapes) return dwResult;
    // The first call has room for one device and also serves to learn the count. With three
    // devices it fails with the past-room code and sets dwCount to 3; the list then grows to 3 and
    // is asked for again. That second answer stands, even if it is past the room once more.
    std::vector<_UI_TAPE_INFO> tapes(1);
    DWORD dwCount = 1;
    dwResult = pTapes->EnumTapes(tapes.data(), &dwCount);
    if (QMErrorNumber(dwResult) == QMERR_TAPES_PAST_ROOM && dwCount > 1) {
        // Printed here because dwResult is overwritten below, so a repeated query shows two
        // EnumTapes steps.
        out.Step("EnumTapes", dwResult);
        if (dwCount > kMostTapes) {
            dwResult = QMMakeResult(0, QMERR_ALLOC);
        } else {
            tapes.resize(dwCount);
            dwResult = pTapes->EnumTapes(tapes.data(), &dwCount);
        }
    }
    out.Step("EnumTapes", dwResult);
    pTapes->Release();
    std::string entries;
    if (!dwResult) {
        // Keeps the loop inside the array should the back end give a count larger than the room it
        // was offered.
        if (dwCount > tapes.size()) dwCount = static_cast<DWORD>(tapes.size());
        out.Info(FormatNarrowString("%u tape devices", dwCount));
        for (DWORD i = 0; i < dwCount; ++i) {
            const _UI_TAPE_INFO& t = tapes[i];
            const std::string name =
                WideToUtf8(std::u16string(t.szName, WideLengthBounded(t.szName, UI_TAPE_NAME_CHARS)));
            const std::string used = t.u64Used == QM_TAPE_NO_FIGURE
                                         ? std::string("unknown")
                                         : FormatNarrowString("%llu", (unsigned long long)t.u64Used);
            out.Info(FormatNarrowString("tape %u: %s, capacity %llu, used %s", t.cTapeNumber,
                                        name.c_str(), (unsigned long long)t.u64Capacity,
                                        used.c_str()));
            entries += FormatNarrowString("%s{\"number\":%u,\"name\":%s,\"capacity\":%s,\"used\":%s}",
                                          entries.empty() ? "" : ",", t.cTapeNumber,
                                          JsonString(name).c_str(),
                                          FormatNarrowString("%llu", (unsigned long long)t.u64Capacity).c_str(),
                                          UsedJson(t.u64Used).c_str());
        }
    }
    // After a failure the count is given as 0, matching the entries, which stay empty then.
    out.FinalResult(dwResult,
                    FormatNarrowString(",\"count\":%u,\"tapes\":[%s]", dwResult ? 0 : dwCount,
                                       entries.c_str()));
    return dwResult;
}

DWORD RunPromptRoad(CHostSession& session, bool bJson) {
    StepPrinter out(session, "prompt", bJson);
    DWORD dwResult = 0;
    IUICallConsole* pConsole = MakeFeature<IUICallConsole>(session, out, dwResult);
    if (!pConsole) return dwResult;
    // Step returns 0 for any success code, so the road's result is nonzero only when the prompt
    // could not be opened.
    dwResult = out.Step("OpenConsole", pConsole->OpenConsole());
    pConsole->Release();
    out.FinalResult(dwResult);
    return dwResult;
}
