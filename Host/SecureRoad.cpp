/*
 * Lists the image paths of the secure partition and puts them into the final result. ListImages
 * fills the paths only after both list calls have succeeded, so a failing road still ends with an
 * "images" array, but an empty one.
 */
#include "HostListRoom.h"
#include "SecureRoad.h"

#include <vector>

#include "ISecurePartition.h"
#include "StepPrinter.h"

namespace {

// The count, then the records; the paths into `paths`.
DWORD ListImages(ISecurePartition* pSecure, StepPrinter& out, std::vector<std::string>& paths) {
    DWORD dwCount = 0;
    if (DWORD c = out.Step("GetSecureImageCount", pSecure->GetSecureImageList(nullptr, &dwCount)))
        return c;
    dwCount = HostListRoom(dwCount);
    std::vector<_SECURE_IMAGE_RECORD> records(dwCount);
    // With a count of 0 the second call is skipped and the list is simply empty.
    if (dwCount) {
        if (DWORD c = out.Step("GetSecureImageList",
                               pSecure->GetSecureImageList(records.data(), &dwCount)))
            return c;
    }
    // The second call may rewrite dwCount, so the loop is also held to the number of records
    // allocated.
    for (DWORD i = 0; i < dwCount && i < records.size(); ++i) {
        const WCHAR* p = records[i].szImagePath;
        paths.push_back(
            WideToUtf8(std::u16string_view(p, WideLengthBounded(p, QM_SECURE_PATH_CHARS))));
        out.Info("image " + paths.back());
    }
    return 0;
}

}  // namespace

DWORD RunSecureListRoad(CHostSession& session, bool bJson) {
    StepPrinter out(session, "secure", bJson);
    DWORD dwResult = 0;
    ISecurePartition* pSecure = MakeFeature<ISecurePartition>(session, out, dwResult);
    if (!pSecure) return dwResult;
    std::vector<std::string> paths;
    dwResult = ListImages(pSecure, out, paths);
    pSecure->Release();
    std::string images = ",\"images\":[";
    for (size_t i = 0; i < paths.size(); ++i) images += (i ? "," : "") + JsonString(paths[i]);
    out.FinalResult(dwResult, images + "]");
    return dwResult;
}
