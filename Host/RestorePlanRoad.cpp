/*
 * Takes a disk restore object through a restore's setup and prints what came of it.
 * RunRestorePlanRoad owns the object: it creates it, hands it to Plan and releases it whether Plan
 * succeeds or not. Plan sets the image location, opens the version and sets the restore up in that
 * order, and the first failing step's code becomes the result. The partition lines are extra
 * output and cannot change that result.
 */
#include "RestorePlanRoad.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "HostJson.h"
#include "IUIDiskRestore.h"
#include "StepPrinter.h"

namespace {

// One partition of the adjusted layout, as a line or a JSON object.
void PrintPartition(const _UI_PARTITION_INFO& p, bool bJson) {
    // The label may fill its array without a terminator; find then returns the end and the whole
    // field is taken.
    const WCHAR* pEnd = std::find(std::begin(p.szLabel), std::end(p.szLabel), u'\0');
    const std::string label = WideToUtf8(std::u16string(std::begin(p.szLabel), pEnd));
    const char letter = p.cDriveLetter >= 'A' && p.cDriveLetter <= 'Z' ? p.cDriveLetter : '*';
    // The shift divides by 1,048,576 and rounds down, so 1,572,864 bytes print as 1 MiB.
    const unsigned long long mib = p.u64TotalBytes >> 20;
    if (bJson) {
        std::printf("{\"step\":\"partition\",\"number\":%u,\"letter\":\"%c\",\"label\":%s,"
                    "\"start\":%llu,\"mib\":%llu}\n",
                    p.cPartNo, letter, JsonString(label).c_str(),
                    static_cast<unsigned long long>(p.u64StartSector), mib);
    } else {
        std::printf("restore-plan: partition %u  %c:  %-20s start %llu  %llu MiB\n", p.cPartNo,
                    letter, label.c_str(), static_cast<unsigned long long>(p.u64StartSector), mib);
    }
}

// The partitions of the adjusted whole-disk layout (IUIDiskAdjust slots 6
// to 8); free regions are passed over, and after one the same slot is asked
// again.
void PrintLayout(IUIDiskAdjust* pAdjust, bool bJson) {
    bool bFirst = true;
    // The bound counts free regions too and ends the loop even if the object never reports an end.
    for (int i = 0; i < 256; ++i) {
        _UI_PARTITION_INFO rec{};
        const DWORD code = QMErrorNumber(bFirst ? pAdjust->GetFirstAdjustPartition(&rec)
                                                : pAdjust->GetNextAdjustPartition(&rec));
        // The free region's record is read and dropped. bFirst stays as it was, so a disk that
        // starts with free space still gets its first partition from GetFirstAdjustPartition.
        if (code == QMERR_LAYOUT_FREE_FIRST) {
            if (!QMSucceeded(pAdjust->GetFreeSpaceInfo(&rec))) return;
            continue;
        }
        // QMERR_UNALLOCATED prints nothing but moves on to the next entry; any other error ends
        // the listing quietly.
        if (code != 0 && code != QMERR_UNALLOCATED) return;
        if (code == 0) PrintPartition(rec, bJson);
        bFirst = false;
    }
}

DWORD Plan(IUIDiskRestore* pRestore, const HostRestorePlanOptions& o, StepPrinter& out) {
    IUIImage* pImage = pRestore;
    const std::u16string path = Utf8ToWide(o.image);
    out.Image(o.image);
    if (DWORD c = out.Step("SetImageLocation",
                           pImage->SetImageLocation(path.c_str(), nullptr, nullptr, 0)))
        return c;
    if (DWORD c = out.Step("OpenNewestVersion", pImage->OpenNewestVersion())) return c;
    if (DWORD c = out.Step("SetupScriptedRestore",
                           pRestore->SetupScriptedRestore(o.dwDestDisk, o.dwDestPartition,
                                                          o.dwSourcePartition, o.dwMode,
                                                          o.bWholeSystem ? 1 : 0)))
        return c;
    if (o.dwMode == SCRIPTED_RESTORE_DISK) PrintLayout(pRestore, o.bJson);
    if (o.dwMode == SCRIPTED_RESTORE_PARTITION) {
        _UI_PARTITION_INFO dest{};
        if (QMSucceeded(pRestore->GetDestPartition(&dest))) PrintPartition(dest, o.bJson);
    }
    // A system restore stops here, with neither partition lines nor a description.
    if (o.dwMode == SCRIPTED_RESTORE_SYSTEM) return 0;
    DWORD size = 0;
    // The call without a buffer only asks for the size. Its code is ignored: if size stays 0, the
    // buffer still has room for the fixed structure, so the entry count below can be read.
    pRestore->ExportRestoreDescription(nullptr, &size);
    std::vector<BYTE> description(std::max<DWORD>(size, sizeof(_RESTORE_DESCRIPTION)));
    size = static_cast<DWORD>(description.size());
    if (DWORD c = out.Step("ExportRestoreDescription",
                           pRestore->ExportRestoreDescription(description.data(), &size)))
        return c;
    DWORD n = 0;
    std::memcpy(&n, description.data() + offsetof(_RESTORE_DESCRIPTION, dwEntryCount), sizeof n);
    out.Info("the description names " + std::to_string(n) + " partition(s)");
    return 0;
}

}  // namespace

DWORD RunRestorePlanRoad(CHostSession& session, const HostRestorePlanOptions& o) {
    StepPrinter out(session, "restore-plan", o.bJson);
    void* pObject = nullptr;
    DWORD dwResult = session.Root()->CreateObject(IUIDiskRestore::kTypeId, &pObject);
    // A zero code with a null object counts as a failure too and is reported as QMERR_NO_CREATOR.
    if (out.Step("CreateObject", dwResult) || !pObject) {
        if (!dwResult) dwResult = QMMakeResult(0, QMERR_NO_CREATOR);
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pRestore = static_cast<IUIDiskRestore*>(pObject);
    dwResult = Plan(pRestore, o, out);
    pRestore->WaitForAllThreadExit();
    pRestore->Release();
    out.FinalResult(dwResult, ",\"image\":" + JsonString(o.image));
    return dwResult;
}
