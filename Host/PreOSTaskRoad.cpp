/*
 * Starts the task waiting for the pre-OS environment and follows it to its end. With a pending
 * file, the bytes are first given to the data-swap module, which must happen before
 * StartPreOSTask, as that call takes up whatever is pending. The call may yield an object, a copy
 * of the request, or neither, and the road reports each case.
 */
#include "PreOSTaskRoad.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "StepPrinter.h"

namespace {

// 64 << 20 is 67,108,864 bytes; a file of exactly that size is still accepted.
constexpr size_t kMaxPendingBytes = 64u << 20;
constexpr size_t kRequestCopySize = 9685;
// The path field covers 272 two-byte characters from byte 5720, so it ends at 5720 + 544 = 6264,
// inside the 9685-byte copy.
constexpr size_t kImagePathAt = 5720, kImagePathChars = 272;

typedef void (*PFN_QmDataSwapSetPending)(DWORD dwKind, const BYTE* pData, DWORD cbData);

// The file's bytes; false when it cannot be read or is larger than any task.
bool ReadPending(const std::string& path, std::vector<BYTE>& bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    // tellg gives -1 on failure, so the sign is tested before the value is cast to unsigned.
    if (size < 0 || static_cast<UINT64>(size) > kMaxPendingBytes) return false;
    f.seekg(0);
    bytes.resize(static_cast<size_t>(size));
    return size == 0 || static_cast<bool>(f.read(reinterpret_cast<char*>(bytes.data()), size));
}

const char* ObjectName(DWORD dwType) {
    switch (dwType) {
        case 3:
            return "disk restore";
        case 5:
            return "clone";
        case 13:
            return "system snapshot";
        default:
            return "feature";
    }
}

}  // namespace

DWORD RunPreOSTaskRoad(CHostSession& session, const HostPreOSTaskOptions& o) {
    StepPrinter out(session, "preos-task", o.bJson);
    if (o.bPending) {
        std::vector<BYTE> bytes;
        auto pfnSet = reinterpret_cast<PFN_QmDataSwapSetPending>(
            session.ModuleExport("QmDataSwap.so", "QmDataSwapSetPending"));
        // Without the export the file is not even opened; the code and step name below then tell
        // which of the two failed.
        if (!pfnSet || !ReadPending(o.pendingFile, bytes)) {
            const DWORD code = QMMakeResult(0, pfnSet ? QMERR_INVALID : QMERR_NO_DATA_SWAP);
            out.Step(pfnSet ? "ReadPending" : "QmDataSwapSetPending", code);
            out.FinalResult(code);
            return code;
        }
        // An empty file is valid and is passed as a non-null pointer with length 0.
        static const BYTE kEmpty = 0;
        pfnSet(o.dwKind, bytes.empty() ? &kEmpty : bytes.data(), static_cast<DWORD>(bytes.size()));
        out.Info("pending kind " + std::to_string(o.dwKind) + ", " + std::to_string(bytes.size()) +
                 " bytes");
    }
    IUICommon* pObject = nullptr;
    std::vector<BYTE> copy(kRequestCopySize, 0);
    DWORD dwResult =
        out.Step("StartPreOSTask", session.Root()->StartPreOSTask(&pObject, copy.data()));
    std::string json = ",\"kind\":" + std::to_string(o.dwKind);
    // The buffer starts zeroed, so a zero here means there is no path to show.
    if (!dwResult && copy[kImagePathAt]) {
        const auto* pPath = reinterpret_cast<const WCHAR*>(copy.data() + kImagePathAt);
        out.Image(WideToUtf8(std::u16string(pPath, WideLengthBounded(pPath, kImagePathChars))));
    }
    if (!dwResult && !pObject) out.Info("no pending task");
    // Tests the object and not the code: an object that comes with a failing code is not followed,
    // but is still waited on and released.
    if (pObject) {
        const DWORD dwType = pObject->GetType();
        out.Info(std::string("object ") + ObjectName(dwType) + " (type " + std::to_string(dwType) +
                 ")");
        json += ",\"objectType\":" + std::to_string(dwType);
        if (!dwResult) dwResult = FollowProgress(pObject, GUID{}, o.dwIntervalMs, out);
        pObject->WaitForAllThreadExit();
        pObject->Release();
    } else {
        json += ",\"objectType\":null";
    }
    out.FinalResult(dwResult, json);
    return dwResult;
}
