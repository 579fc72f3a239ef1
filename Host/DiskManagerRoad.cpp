/*
 * Carries out one disk-management action, on partitions, a disk, a deletion or the iSCSI panel,
 * through the disk manager object. Manage keeps the order of calls: agent, type, optional value
 * and flag, selection, deletion check, Execute, then progress, and it returns at the first step
 * with a nonzero code. The iSCSI action needs neither agent nor selection and has no progress to
 * follow. RunDiskManagerRoad owns the object and, whatever Manage returned, waits for its threads
 * before it releases it.
 */
#include "DiskManagerRoad.h"

#include "DiskRecords.h"
#include "HostJson.h"
#include "IUIDiskManager.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

using Action = HostDiskManagerOptions::Action;

// The switch has no default, so a compiler can warn when a new action is not handled. iSCSI breaks
// out to the last return, which also ends the function for a value outside the enum.
DWORD ManagerType(Action action) {
    switch (action) {
        case Action::kPartition:
            return DISK_MANAGER_PARTITION;
        case Action::kDisk:
            return DISK_MANAGER_DISK;
        case Action::kDelete:
            return DISK_MANAGER_DELETE;
        case Action::kIscsi:
            break;
    }
    return DISK_MANAGER_ISCSI;
}

// The GUI's record of each partition named, selected in the order named.
DWORD SelectPartitions(IUIDiskManager* pManager, const HostDiskManagerOptions& o,
                       StepPrinter& out) {
    for (const auto& [dwDisk, dwPart] : o.partitions) {
        const std::string where = std::to_string(dwDisk) + ":" + std::to_string(dwPart);
        // Made anew and zeroed for each partition, so nothing of the previous record reaches
        // SelectPartition.
        _UI_PARTITION_INFO record{};
        if (DWORD c = out.Step(
                "GetPartitionInfo " + where,
                pManager->GetPartitionInfo(dwDisk, dwPart, &record, kVersionStamp, 0, nullptr)))
            return c;
        if (DWORD c = out.Step("SelectPartition " + where, pManager->SelectPartition(&record)))
            return c;
    }
    return 0;
}

DWORD Manage(IUIDiskManager* pManager, const HostDiskManagerOptions& o, StepPrinter& out) {
    const DWORD dwType = ManagerType(o.action);
    if (o.action != Action::kIscsi) {
        if (DWORD c = out.Step("CreateDiskAgent", pManager->CreateDiskAgent())) return c;
    }
    if (DWORD c = out.Step("SetManagerType", pManager->SetManagerType(dwType))) return c;
    // Value and flag are passed on only when given, so a 0 that was asked for differs from no
    // value at all.
    if (o.bValue) pManager->SetRequestValue(o.dwValue);
    if (o.bFlag) pManager->SetRequestFlag(o.dwFlag);
    // A disk action selects by disk number; partition and delete actions select each partition
    // named, and iSCSI selects nothing.
    if (o.action == Action::kDisk) {
        if (DWORD c = out.Step("SaveSelectSourceDisk", pManager->SaveSelectSourceDisk(o.dwDisk)))
            return c;
    } else if (o.action != Action::kIscsi) {
        if (DWORD c = SelectPartitions(pManager, o, out)) return c;
    }
    // The check takes no arguments and relies on what the object already holds, so it has to
    // follow the selection and come before Execute.
    if (o.action == Action::kDelete) {
        if (DWORD c = out.Step("CheckPartitionAttributeDeletion",
                               pManager->CheckPartitionAttributeDeletion()))
            return c;
    }
    if (DWORD c = out.Step("Execute", pManager->Execute(kVersionStamp, 0, nullptr))) return c;
    // The panel is the system's; the other actions are the back end's
    // operation of the object's type.
    if (o.action == Action::kIscsi) return 0;
    return FollowProgress(pManager, GUID{}, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunDiskManagerRoad(CHostSession& session, const HostDiskManagerOptions& o) {
    StepPrinter out(session, "disk-manager", o.bJson);
    void* pObject = nullptr;
    DWORD dwResult = session.Root()->CreateObject(IUIDiskManager::kTypeId, &pObject);
    if (out.Step("CreateObject", dwResult) || !pObject) {
        // A zero code without an object would otherwise be reported as success.
        if (!dwResult) dwResult = QMMakeResult(0, QMERR_NO_CREATOR);
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pManager = static_cast<IUIDiskManager*>(pObject);
    dwResult = Manage(pManager, o, out);
    // Also needed after a failed Manage: a step may have failed after Execute had started work.
    pManager->WaitForAllThreadExit();
    pManager->Release();
    out.FinalResult(dwResult);
    return dwResult;
}
