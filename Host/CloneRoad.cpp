/*
 * Copies one disk onto another, or the system partitions onto a disk, by taking one clone object
 * through a fixed order: sources, destination, options, layout, Execute, progress. RunCloneRoad
 * makes the object, chooses Clone or MigrateSystem and, after a successful disk clone, reads the
 * disks again to show the target. The object itself holds the selections between calls. A failing
 * step ends the chosen road early, yet the object is still waited for and released, and the final
 * result printed.
 */
#include "CloneRoad.h"

#include <string>
#include <vector>

#include "DiskTable.h"
#include "IUIClone.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

DWORD Clone(IUIClone* pClone, const HostCloneOptions& o, StepPrinter& out) {
    // Three views of the one object, borrowed from RunCloneRoad, which alone releases it.
    IUIDiskOperation* pOperation = pClone;
    IUIDiskInfo* pLive = pClone;
    IUIDiskAdjust* pAdjust = pClone;
    out.Info("disk " + std::to_string(o.dwSource) + " onto disk " + std::to_string(o.dwTarget));
    // Both disks are read before either is selected, so an unreadable one stops the road early;
    // the records also decide the layout check further down.
    _UI_DISK_INFO source{}, dest{};
    if (DWORD c = out.Step("GetDiskInfo " + std::to_string(o.dwSource),
                           pLive->GetDiskInfo(o.dwSource, &source, kVersionStamp, 0, nullptr)))
        return c;
    if (DWORD c = out.Step("GetDiskInfo " + std::to_string(o.dwTarget),
                           pLive->GetDiskInfo(o.dwTarget, &dest, kVersionStamp, 0, nullptr)))
        return c;
    if (DWORD c = out.Step("SaveSelectSourceDisk", pOperation->SaveSelectSourceDisk(o.dwSource)))
        return c;
    if (DWORD c = out.Step("SaveSelectDestDisk", pOperation->SaveSelectDestDisk(o.dwTarget, {})))
        return c;
    // Needed only when a source that is neither dynamic nor GPT goes onto a GPT disk; it comes
    // once both disks are selected.
    if (!source.cDynamic && !source.cGpt && dest.cGpt) pAdjust->CheckDestDiskInfo();
    if (o.bSectorBySector) pOperation->SetOptionByte1(1);
    if (DWORD c = out.Step("ApplyAdjust", pAdjust->ApplyAdjust({}))) return c;
    if (DWORD c = out.Step("Execute", pClone->Execute(kVersionStamp, 0, nullptr))) return c;
    // Execute returning 0 means the clone was started; its own result comes from here.
    return FollowProgress(pClone, GUID{}, o.dwIntervalMs, out);
}

// The system migration: the boot and system partitions of the live list.
DWORD MigrateSystem(IUIClone* pClone, const HostCloneOptions& o, StepPrinter& out) {
    IUIDiskOperation* pOperation = pClone;
    IUIDiskAdjust* pAdjust = pClone;
    std::vector<HostDiskRow> rows;
    std::string failed;
    if (DWORD c = ReadDisks(pClone, rows, failed)) return out.Step(failed, c);
    std::vector<_UI_PARTITION_INFO> system;
    // Keeps allocated partitions marked system or boot, except those on the target, which cannot
    // be source and destination at once. With target 1, a boot partition 0:1 is kept and 1:0 is
    // left out.
    for (const HostDiskRow& row : rows)
        for (const _UI_PARTITION_INFO& p : row.partitions)
            if (p.cAllocated && (p.dwSystem || p.dwBoot) && row.info.cDiskNo != o.dwTarget)
                system.push_back(p);
    if (system.empty()) {
        out.Info("no system partition outside disk " + std::to_string(o.dwTarget));
        return out.Step("InitSystemSource", QM_ERROR(QMERR_SYSTEM_CLONE_INCOMPLETE));
    }
    std::string names;
    for (const _UI_PARTITION_INFO& p : system)
        names += " " + std::to_string(p.cDiskNo) + ":" + std::to_string(p.cPartNo);
    out.Info("system partitions" + names + " onto disk " + std::to_string(o.dwTarget));
    // The same order as in Clone: sources, destination, option, and only then the fitting, which
    // works from all three.
    pOperation->InitSystemSource(system);
    pOperation->SetDestDisk(o.dwTarget);
    if (o.bSectorBySector) pOperation->SetOptionByte1(1);
    if (DWORD c = out.Step("ApplyAdjust", pAdjust->ApplyAdjust({}))) return c;
    if (DWORD c = out.Step("Execute", pClone->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(pClone, GUID{}, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunCloneRoad(CHostSession& session, const HostCloneOptions& o) {
    StepPrinter out(session, "clone", o.bJson);
    DWORD dwResult = 0;
    IUIClone* pClone = MakeFeature<IUIClone>(session, out, dwResult);
    if (!pClone) return dwResult;
    dwResult = o.bSystem ? MigrateSystem(pClone, o, out) : Clone(pClone, o, out);
    // The destination as the reloaded list shows it once the clone is done
    // (a system clone keeps the list it had: nothing to show).
    std::string after;
    if (dwResult == 0 && !o.bSystem) {
        std::vector<HostDiskRow> rows;
        std::string failed;
        if (DWORD c = ReadDisks(pClone, rows, failed)) {
            // A failed reading becomes the result of the run even though the clone succeeded, and
            // the JSON then has no "after" member.
            dwResult = out.Step(failed, c);
        } else {
            std::erase_if(rows, [&](const HostDiskRow& r) { return r.info.cDiskNo != o.dwTarget; });
            out.Info("disk " + std::to_string(o.dwTarget) + " now:\n" + FormatDiskTable(rows));
            after = ",\"after\":" + FormatDiskJson(rows);
        }
    }
    // Waits first, so that no thread of the object is still running when it is released.
    pClone->WaitForAllThreadExit();
    pClone->Release();
    // Already in JSON form: the word carries its own quotes, a disk number stands bare.
    const std::string source = o.bSystem ? std::string("\"system\"") : std::to_string(o.dwSource);
    out.FinalResult(dwResult,
                    ",\"source\":" + source + ",\"target\":" + std::to_string(o.dwTarget) +
                        ",\"sectorBySector\":" + (o.bSectorBySector ? "true" : "false") + after);
    return dwResult;
}
