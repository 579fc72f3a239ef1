/*
 * Runs one image check from object creation to final result, stopping at the first step that
 * fails. Check does the work on the object, and RunCheckRoad owns that object and prints the
 * result on each way out.
 */
#include "ImageCheckRoad.h"

#include "HostJson.h"
#include "IUIImageCheck.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

// SetCheckInfo, Execute and the progress until the check has finished.
DWORD Check(IUIImageCheck* pCheck, const HostCheckOptions& o, StepPrinter& out) {
    const std::u16string path = Utf8ToWide(o.image);
    out.Image(o.image);
    // No image id, password or account; location kind 0; the mode flag set.
    if (DWORD c =
            out.Step("SetCheckInfo", pCheck->SetCheckInfo(path.c_str(), nullptr, o.bRename ? 0 : 1,
                                                          nullptr, 0, nullptr, nullptr, 1)))
        return c;
    WCHAR checked[QM_IMAGE_PATH_CHARS] = {};
    // Asked only for a rename, when the path being checked may differ from the one given; a
    // failure here merely omits the line.
    if (o.bRename && QMSucceeded(pCheck->GetImagePath(checked)))
        out.Info("checking " + WideToUtf8(checked));
    if (DWORD c = out.Step("Execute", pCheck->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(pCheck, GUID{}, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunCheckRoad(CHostSession& session, const HostCheckOptions& o) {
    StepPrinter out(session, "check", o.bJson);
    void* pObject = nullptr;
    DWORD dwResult = session.Root()->CreateObject(IUIImageCheck::kTypeId, &pObject);
    if (out.Step("CreateObject", dwResult) || !pObject) {
        // Success without an object would otherwise end as result 0.
        if (!dwResult) dwResult = QMMakeResult(0, QMERR_NO_CREATOR);
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pCheck = static_cast<IUIImageCheck*>(pObject);
    dwResult = Check(pCheck, o, out);
    // Also runs after a failed step, so the object's threads have ended before it is released.
    pCheck->WaitForAllThreadExit();
    pCheck->Release();
    out.FinalResult(dwResult, ",\"image\":" + JsonString(o.image));
    return dwResult;
}
