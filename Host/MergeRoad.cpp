/*
 * Merges two image files through the merge object and follows the progress to the end, waiting for
 * the object's threads before releasing it.
 */
#include "MergeRoad.h"

#include "IUIImageMerge.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

// SetMergeInfo, Execute and the progress until the merge has finished.
DWORD Merge(IUIImageMerge* pMerge, const HostMergeOptions& o, StepPrinter& out) {
    // The same GUID goes to SetMergeInfo and to FollowProgress, which ties the progress queries to
    // this merge.
    GUID guid{};
    CoCreateGuid(&guid);
    const std::u16string first = Utf8ToWide(o.first);
    // Without a second name the first is passed twice, so the object receives the combined name in
    // both arguments.
    const std::u16string second = o.second.empty() ? first : Utf8ToWide(o.second);
    out.Info("first " + o.first);
    out.Info("second " + (o.second.empty() ? o.first : o.second));
    if (DWORD c =
            out.Step("SetMergeInfo", pMerge->SetMergeInfo(&guid, first.c_str(), second.c_str())))
        return c;
    if (DWORD c = out.Step("Execute", pMerge->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(pMerge, guid, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunMergeRoad(CHostSession& session, const HostMergeOptions& o) {
    StepPrinter out(session, "merge", o.bJson);
    DWORD dwResult = 0;
    IUIImageMerge* pMerge = MakeFeature<IUIImageMerge>(session, out, dwResult);
    if (!pMerge) return dwResult;
    dwResult = Merge(pMerge, o, out);
    // Runs after a failed merge too, so that no thread of the object is still working when it is
    // released.
    pMerge->WaitForAllThreadExit();
    pMerge->Release();
    out.FinalResult(dwResult);
    return dwResult;
}
