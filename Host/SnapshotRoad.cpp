/*
 * Lists the system snapshots or creates one, on a single snapshot object that RunSnapshotRoad
 * makes and releases. List collects JSON members for the final result as it prints; Create leaves
 * them empty and instead follows the operation it started.
 */
#include "HostListRoom.h"
#include "SnapshotRoad.h"

#include <vector>

#include "IUISysSnapshot.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

// N is deduced from the array, so each field is bounded by its own length even when it has no
// terminator.
template <size_t N>
std::string FieldText(const WCHAR (&field)[N]) {
    return WideToUtf8(std::u16string_view(field, WideLengthBounded(field, N)));
}

// The count (the list slot without an array answers it with 588), the
// entries, then the sum; the JSON members of the final object into `json`.
DWORD List(IUISysSnapshot* pSnapshot, StepPrinter& out, std::string& json) {
    DWORD dwCount = 0;
    DWORD code = pSnapshot->GetSnapshotList(nullptr, &dwCount);
    // QMERR_BUFFER_SMALL is the expected answer here and prints no step. Any other code goes
    // through Step, where a failure ends the listing and 0 goes on.
    if (QMErrorNumber(code) != QMERR_BUFFER_SMALL) {
        if (DWORD c = out.Step("GetSnapshotCount", code)) return c;
    }
    dwCount = HostListRoom(dwCount);
    std::vector<SnapshotEntry> entries(dwCount);
    if (dwCount) {
        if (DWORD c =
                out.Step("GetSnapshotList", pSnapshot->GetSnapshotList(entries.data(), &dwCount)))
            return c;
    }
    json = ",\"snapshots\":[";
    // dwCount was handed to the second call and may have changed, so the number of allocated
    // entries limits the loop as well.
    for (DWORD i = 0; i < dwCount && i < entries.size(); ++i) {
        const SnapshotEntry& e = entries[i];
        const std::string name = FieldText(e.szName), comment = FieldText(e.szComment);
        out.Info(JsonString(name) + (comment.empty() ? "" : " (" + comment + ")") + " values " +
                 std::to_string(e.dwValue0) + " " + std::to_string(e.dwValue4) + " " +
                 std::to_string(e.dwValue8) + " " + std::to_string(e.u64Value12));
        json += std::string(i ? "," : "") + "{\"name\":" + JsonString(name) +
                ",\"comment\":" + JsonString(comment) + ",\"values\":[" +
                std::to_string(e.dwValue0) + "," + std::to_string(e.dwValue4) + "," +
                std::to_string(e.dwValue8) + "," + std::to_string(e.u64Value12) + "]}";
    }
    // The array is closed before the sum is asked for, so if that step fails the final object
    // still gets complete members, only without "sum".
    json += "]";
    UINT64 u64Sum = 0;
    if (DWORD c = out.Step("SumSnapshotValues", pSnapshot->SumSnapshotValues(&u64Sum))) return c;
    out.Info("sum of values " + std::to_string(u64Sum));
    json += ",\"sum\":" + std::to_string(u64Sum);
    return 0;
}

// SetCreateSnapshotInfo, Execute and the progress until the back end has
// made the snapshot.
DWORD Create(IUISysSnapshot* pSnapshot, const HostSnapshotOptions& o, StepPrinter& out) {
    const std::u16string name = Utf8ToWide(o.name), comment = Utf8ToWide(o.comment);
    out.Info("name " + o.name);
    // bComment, not the text, decides: without it the object gets a null pointer, while an empty
    // comment that was given is passed as an empty string.
    if (o.bComment) out.Info("comment " + o.comment);
    if (DWORD c = out.Step(
            "SetCreateSnapshotInfo",
            pSnapshot->SetCreateSnapshotInfo(name.c_str(), o.bComment ? comment.c_str() : nullptr)))
        return c;
    if (DWORD c = out.Step("Execute", pSnapshot->Execute(kVersionStamp, 0, nullptr))) return c;
    // A successful Execute only starts the work; the result of the creation is what FollowProgress
    // returns.
    return FollowProgress(pSnapshot, GUID{}, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunSnapshotRoad(CHostSession& session, const HostSnapshotOptions& o) {
    StepPrinter out(session, "snapshot", o.bJson);
    DWORD dwResult = 0;
    IUISysSnapshot* pSnapshot = MakeFeature<IUISysSnapshot>(session, out, dwResult);
    if (!pSnapshot) return dwResult;
    std::string json;
    dwResult = o.bCreate ? Create(pSnapshot, o, out) : List(pSnapshot, out, json);
    // The wait comes before Release on failure too, so the object is not let go until the wait has
    // returned.
    pSnapshot->WaitForAllThreadExit();
    pSnapshot->Release();
    out.FinalResult(dwResult, json);
    return dwResult;
}
