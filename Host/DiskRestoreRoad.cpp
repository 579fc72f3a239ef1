/*
 * Restores an image through one restore object in one of three ways: a list of disk or partition
 * tasks, the image's system onto a live disk, or the image's disks as virtual disks. Restore sets
 * the location, the password and the version before anything is selected, because the selections
 * ask the opened image for its disks and partitions. The helpers view the same object through its
 * different base interfaces, so what one sets is there for the next. Execute then starts the work
 * and FollowProgress supplies the result, unless an earlier step has ended the run with its code.
 */
#include "DiskRestoreRoad.h"

#include <vector>

#include "HostJson.h"
#include "HostNumber.h"
#include "DiskRestoreRecords.h"
#include "IUIDiskRestore.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

// Disk 2 with partition 3 gives "2:3", the whole disk gives "2", the same form ParseRestoreEnd
// reads.
std::string EndText(const HostRestoreEnd& e) {
    return e.bPartition ? std::to_string(e.dwDisk) + ":" + std::to_string(e.dwPartition)
                        : std::to_string(e.dwDisk);
}

// Without a version key the newest version is opened. With one, the list is fetched and the record
// with that key is selected, so a key the image does not list ends with QMERR_INVALID.
DWORD OpenVersion(IUIDiskRestore* pRestore, const HostDiskRestoreOptions& o, StepPrinter& out) {
    IUIImage* pImage = pRestore;
    if (!o.bVersion) return out.Step("OpenNewestVersion", pImage->OpenNewestVersion());
    DWORD n = 0;
    if (DWORD c = out.Step("versions", pImage->GetVersionCount(n, nullptr, kVersionStamp, 0, nullptr)))
        return c;
    // At least one element, so that data() points to real storage even when the image reports no
    // versions.
    std::vector<_QM_VERSION> list(n ? n : 1);
    if (DWORD c = out.Step("version list",
                           pImage->GetVersionList(list.data(), n, nullptr, 0, 0, nullptr)))
        return c;
    // With n = 0 this drops the spare element again, and the search below finds nothing. The
    // minimum keeps the list from growing past what was allocated.
    list.resize(std::min<size_t>(n, list.size()));
    for (const _QM_VERSION& v : list)
        if (v.dwKey == o.dwVersionKey)
            return out.Step("SelectVersion " + std::to_string(v.dwKey),
                            pImage->SelectVersion(v, kVersionStamp, 0, nullptr));
    return out.Step("version " + std::to_string(o.dwVersionKey), QM_ERROR(QMERR_INVALID));
}

// The image disk of that number: its position and record.
DWORD FindImageDisk(IUIImageDiskInfo* pImage, DWORD dwDisk, DWORD* pPos, _UI_DISK_INFO* pDisk) {
    // Number and position differ when an image skips a disk: with disks 0 and 2 stored in that
    // order, disk 2 is at position 1. The partition calls want the position, the selection wants
    // the number.
    DWORD n = 0;
    // Tested with QMSucceeded, not against 0, so a success code other than 0 does not stop the
    // search.
    if (DWORD c = pImage->GetImageDiskCount(&n); !QMSucceeded(c)) return c;
    // A disk whose record cannot be read is passed over. When none matches, *pPos is untouched and
    // *pDisk may hold the last disk read, so the caller must look at the code first.
    for (DWORD i = 0; i < n; ++i)
        if (QMSucceeded(pImage->GetImageDiskInfo(i, pDisk)) && pDisk->cDiskNo == dwDisk) {
            *pPos = i;
            return 0;
        }
    return QM_ERROR(QMERR_INVALID);
}

// One task chosen through the object's slots as the GUI does, then laid out.
DWORD ChooseTask(IUIDiskRestore* pRestore, const HostRestoreTask& t, StepPrinter& out) {
    IUIImageDiskInfo* pImage = pRestore;
    IUIDiskOperation* pOperation = pRestore;
    IUIDiskInfo* pLive = pRestore;
    IUIDiskAdjust* pAdjust = pRestore;
    out.Info("task " + EndText(t.source) + " onto " + EndText(t.target));
    DWORD dwPos = 0;
    _UI_DISK_INFO imageDisk{};
    // Comes before any selection: it proves that the image holds the source disk and yields dwPos
    // for the partition calls below.
    if (DWORD c = out.Step("image disk " + std::to_string(t.source.dwDisk),
                           FindImageDisk(pImage, t.source.dwDisk, &dwPos, &imageDisk)))
        return c;
    if (!t.source.bPartition) {
        if (DWORD c = out.Step("SaveSelectSourceDisk", pOperation->SaveSelectSourceDisk(t.source.dwDisk)))
            return c;
        // Reading the live disk first stops the task when the target does not exist or cannot be
        // read, and supplies the cGpt tested below.
        _UI_DISK_INFO dest{};
        if (DWORD c = out.Step("GetDiskInfo",
                               pLive->GetDiskInfo(t.target.dwDisk, &dest, kVersionStamp, 0, nullptr)))
            return c;
        if (DWORD c = out.Step("SaveSelectDestDisk",
                               pOperation->SaveSelectDestDisk(t.target.dwDisk, {})))
            return c;
        // Runs for one pairing only: an image disk that is neither dynamic nor GPT going onto a
        // GPT disk.
        if (!imageDisk.cDynamic && !imageDisk.cGpt && dest.cGpt) pAdjust->CheckDestDiskInfo();
    } else {
        DWORD n = 0;
        if (DWORD c = out.Step("GetImagePartitionCount", pImage->GetImagePartitionCount(&n, dwPos)))
            return c;
        _UI_PARTITION_INFO source{};
        bool bFound = false;
        // Matches on the partition's own number, not on its index i. The loop ends as soon as
        // bFound is set, so source keeps the matching record and is not overwritten by the next
        // one.
        for (DWORD i = 0; i < n && !bFound; ++i)
            bFound = QMSucceeded(pImage->GetImagePartitionInfo(dwPos, i, &source)) &&
                     source.cPartNo == t.source.dwPartition;
        if (!bFound) return out.Step("image partition " + EndText(t.source), QM_ERROR(QMERR_INVALID));
        // An earlier task may have left its partition selected; clearing first makes this one the
        // only source.
        pOperation->ClearSelection();
        if (DWORD c = out.Step("SelectPartition", pOperation->SelectPartition(&source))) return c;
        // A single partition needs a partition as its target: "1:2" onto "0" is refused here.
        if (!t.target.bPartition)
            return out.Step("target", QM_ERROR(QMERR_INVALID));
        if (DWORD c = out.Step("GetPartitionNum",
                               pLive->GetPartitionNum(&n, t.target.dwDisk, kVersionStamp, 0, nullptr)))
            return c;
        _UI_PARTITION_INFO dest{};
        bFound = false;
        for (DWORD i = 0; i < n && !bFound; ++i) {
            const DWORD c = pLive->GetPartitionInfo(t.target.dwDisk, i, &dest, kVersionStamp, 0, nullptr);
            // Unallocated space is a valid target as well. Its error number is accepted beside
            // success, and the record must still carry the number asked for.
            bFound = (QMSucceeded(c) || QMErrorNumber(c) == QMERR_UNALLOCATED) &&
                     dest.cPartNo == t.target.dwPartition;
        }
        if (!bFound) return out.Step("partition " + EndText(t.target), QM_ERROR(QMERR_INVALID));
        if (DWORD c = out.Step("SaveSelectDestPartition", pOperation->SaveSelectDestPartition(&dest)))
            return c;
        // The layout has to be applied before the destination's place in it can be asked for.
        if (DWORD c = out.Step("ApplyAdjust", pAdjust->ApplyAdjust({}))) return c;
        // The partition placed on its destination, where the GUI shows it.
        UINT64 u64Min = 0, u64Max = 0;
        return out.Step("GetPartitionAdjustInfo",
                        pAdjust->GetPartitionAdjustInfo(&dest, &u64Min, &u64Max));
    }
    // Only whole-disk tasks get here; the partition branch has applied its own layout and
    // returned.
    return out.Step("ApplyAdjust", pAdjust->ApplyAdjust({}));
}

// The image's system as the source and live disk N as the destination; the
// system is fitted onto the disk where it can be. Where it cannot, Execute
// still restores it in place onto matching system partitions.
DWORD ChooseSystem(IUIDiskRestore* pRestore, const HostDiskRestoreOptions& o, StepPrinter& out) {
    IUIDiskOperation* pOperation = pRestore;
    IUIDiskAdjust* pAdjust = pRestore;
    IUIDiskInfo* pLive = pRestore;
    _UI_DISK_INFO dest{};
    if (DWORD c = out.Step("GetDiskInfo " + std::to_string(o.dwToDisk),
                           pLive->GetDiskInfo(o.dwToDisk, &dest, kVersionStamp, 0, nullptr)))
        return c;
    pOperation->SetSystemRecoveryFlag(1);
    // Asks the object whether the flag took effect. If it is not in system mode, the road stops
    // here, before a destination is set.
    if (DWORD c = out.Step("system source",
                           pOperation->IsSystemMode() ? 0 : QM_ERROR(QMERR_INVALID)))
        return c;
    pOperation->SetDestDisk(o.dwToDisk);
    // The answer only chooses the line shown. ChooseSystem returns 0 either way and leaves the
    // decision to Execute.
    const DWORD fit = pAdjust->IsSuitForSystem(o.dwToDisk);
    out.Info(fit == 0 ? "system fitted onto disk " + std::to_string(o.dwToDisk)
                      : "system not fitted onto disk " + std::to_string(o.dwToDisk) +
                            ": only a restore in place can follow");
    return 0;
}

// Every image disk with its allocated partitions, as the virtual-machine
// level takes them.
DWORD ChooseVirtualDisks(IUIDiskRestore* pRestore, const HostDiskRestoreOptions& o,
                         StepPrinter& out) {
    IUIImageDiskInfo* pImage = pRestore;
    IUIVMConfig* pVM = pRestore;
    DWORD n = 0;
    if (DWORD c = out.Step("GetImageDiskCount", pImage->GetImageDiskCount(&n))) return c;
    // Both vectors get their full size here. The elements built later point into parts, so its
    // lists must not grow once those pointers are taken.
    std::vector<_UI_DISK_INFO> disks(n);
    std::vector<std::vector<_UI_PARTITION_INFO>> parts(n);
    for (DWORD i = 0; i < n; ++i) {
        if (DWORD c = out.Step("GetImageDiskInfo", pImage->GetImageDiskInfo(i, &disks[i])))
            return c;
        DWORD dwParts = 0;
        if (DWORD c = out.Step("GetImagePartitionCount", pImage->GetImagePartitionCount(&dwParts, i)))
            return c;
        for (DWORD j = 0; j < dwParts; ++j) {
            _UI_PARTITION_INFO p{};
            // Partitions that cannot be read or are not allocated are left out without ending the
            // run, so the number shown may be lower than dwParts.
            if (QMSucceeded(pImage->GetImagePartitionInfo(i, j, &p)) && p.cAllocated)
                parts[i].push_back(p);
        }
        out.Info("image disk " + std::to_string(disks[i].cDiskNo) + ": " +
                 std::to_string(parts[i].size()) + " partitions");
    }
    std::vector<VMDiskArrayElement> elements(n);
    for (DWORD i = 0; i < n; ++i) {
        elements[i].diskInfo = disks[i];
        // A second pass, after every list is complete, because push_back can move a list's
        // storage. A disk without allocated partitions is passed as null with a count of 0.
        elements[i].pPartitions = parts[i].empty() ? nullptr : parts[i].data();
        elements[i].dwPartitionCount = static_cast<DWORD>(parts[i].size());
    }
    const std::u16string name = Utf8ToWide(o.vmName), folder = Utf8ToWide(o.vmFolder);
    const DWORD dwFormat = o.bVhd ? 1 : 0;
    if (DWORD c = out.Step("SelectVMDiskPartition",
                           pVM->SelectVMDiskPartition(dwFormat, VM_DEFAULT_MACHINE_KIND,
                                                      elements.data(), n, 0)))
        return c;
    if (DWORD c = out.Step("SetVMName", pVM->SetVMName(name.c_str()))) return c;
    return out.Step("SetVMTargetAccount", pVM->SetVMTargetAccount(folder.c_str(), nullptr));
}

DWORD Restore(IUIDiskRestore* pRestore, const HostDiskRestoreOptions& o, StepPrinter& out) {
    IUIImage* pImage = pRestore;
    const std::u16string path = Utf8ToWide(o.image);
    out.Image(o.image);
    if (DWORD c = out.Step("SetImageLocation",
                           pImage->SetImageLocation(path.c_str(), nullptr, nullptr, 0)))
        return c;
    if (o.bPassword) {
        std::u16string password = Utf8ToWide(o.password);
        const DWORD code = pImage->SetImagePassword(nullptr, password.c_str());
        // Zeroed before the code is looked at, so a refused password does not stay in this buffer
        // on the early return.
        SecureZeroMemory(password.data(), password.size() * sizeof(WCHAR));
        if (DWORD c = out.Step("SetImagePassword", code)) return c;
    }
    if (DWORD c = OpenVersion(pRestore, o, out)) return c;
    if (o.bSystem || o.bToVm) {
        // With both options set the system restore is taken.
        const DWORD code = o.bSystem ? ChooseSystem(pRestore, o, out) : ChooseVirtualDisks(pRestore, o, out);
        if (code) return code;
        if (DWORD c = out.Step("Execute", pRestore->Execute(kVersionStamp, 0, nullptr))) return c;
        return FollowProgress(pRestore, GUID{}, o.dwIntervalMs, out);
    }
    IUIMultiDiskTask* pTasks = pRestore;
    // Each task but the last is pushed; the last stays as the current choice when Execute is
    // called. Three tasks mean three calls of ChooseTask and two of Push.
    for (size_t i = 0; i < o.tasks.size(); ++i) {
        if (DWORD c = ChooseTask(pRestore, o.tasks[i], out)) {
            // Drops the tasks pushed so far, so a failure in the third does not leave the first
            // two waiting in the object.
            pTasks->Clear();
            return c;
        }
        if (i + 1 == o.tasks.size()) break;
        if (DWORD c = out.Step("Push", pTasks->Push())) {
            pTasks->Clear();
            return c;
        }
    }
    if (DWORD c = out.Step("Execute", pRestore->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(pRestore, GUID{}, o.dwIntervalMs, out);
}

}  // namespace

// "1:2" gives disk 1 and partition 2, "1" gives the whole disk 1. The caller's value is written
// only after every part has parsed, so a refused text leaves it unchanged.
bool ParseRestoreEnd(const std::string& text, HostRestoreEnd& out) {
    // Without a colon this is npos, and substr(0, npos) takes the whole text as the disk number.
    const size_t colon = text.find(':');
    HostRestoreEnd e;
    if (!ParseHostNumber(text.substr(0, colon), e.dwDisk)) return false;
    if (colon != std::string::npos) {
        if (!ParseHostNumber(text.substr(colon + 1), e.dwPartition)) return false;
        e.bPartition = true;
    }
    out = e;
    return true;
}

DWORD RunDiskRestoreRoad(CHostSession& session, const HostDiskRestoreOptions& o) {
    StepPrinter out(session, "restore", o.bJson);
    DWORD dwResult = 0;
    IUIDiskRestore* pRestore = MakeFeature<IUIDiskRestore>(session, out, dwResult);
    if (!pRestore) return dwResult;
    dwResult = Restore(pRestore, o, out);
    // Runs whatever Restore returned, since it can fail after Execute has started work, and the
    // threads must end before the object is released.
    pRestore->WaitForAllThreadExit();
    pRestore->Release();
    // Tests the options in the same order as Restore, so the kind reported is the road that was
    // taken.
    const std::string kind = o.bSystem ? "system" : o.bToVm ? "virtual-disk" : "tasks";
    out.FinalResult(dwResult, ",\"image\":" + JsonString(o.image) + ",\"kind\":" +
                                  JsonString(kind) + ",\"tasks\":" +
                                  std::to_string(o.tasks.size()));
    return dwResult;
}
