/*
 * Turns live disks into virtual-disk files by driving one clone object from source selection to
 * the end of the conversion, and parses the text that names a source disk and its partitions.
 * RunP2VRoad makes the object, ChooseDisks hands it the partitions, machine name and target
 * folder, and only then may Execute start the work that FollowProgress watches. The first non-zero
 * step code skips the remaining steps. Once the object exists, it is waited on and released and a
 * final result is printed whatever the code.
 */
#include "P2VRoad.h"

#include <string>
#include <vector>

#include "HostJson.h"
#include "HostNumber.h"
#include "IUIClone.h"
#include "SecureMemory.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

// The chosen partitions of every virtual disk, as slot 1 takes them.
DWORD ChooseDisks(IUIClone* pClone, const HostP2VOptions& o, StepPrinter& out) {
    IUIDiskInfo* pLive = pClone;
    IUIVMConfig* pVM = pClone;
    const size_t n = o.disks.size();
    // The elements passed to the back end point into these vectors, so both are sized once and
    // must outlive the SelectVMDiskPartition call.
    std::vector<std::vector<_UI_PARTITION_INFO>> parts(n);
    std::vector<VMDiskArrayElement> elements(n);
    for (size_t i = 0; i < n; ++i) {
        const HostVirtualDisk& v = o.disks[i];
        const std::string disk = std::to_string(v.dwDisk);
        if (DWORD c = out.Step(
                "GetDiskInfo " + disk,
                pLive->GetDiskInfo(v.dwDisk, &elements[i].diskInfo, kVersionStamp, 0, nullptr)))
            return c;
        std::vector<DWORD> wanted = v.partitions;
        if (wanted.empty()) {
            DWORD dwCount = 0;
            if (DWORD c =
                    out.Step("GetPartitionNum " + disk,
                             pLive->GetPartitionNum(&dwCount, v.dwDisk, kVersionStamp, 0, nullptr)))
                return c;
            for (DWORD j = 0; j < dwCount; ++j) wanted.push_back(j);
        }
        for (DWORD j : wanted) {
            _UI_PARTITION_INFO p{};
            const DWORD c = pLive->GetPartitionInfo(v.dwDisk, j, &p, kVersionStamp, 0, nullptr);
            // Partitions taken from the count are probed quietly: one that cannot be read or is
            // not allocated is left out. A partition asked for by number must be readable, or the
            // road stops with its code.
            if (v.partitions.empty()) {
                if (QMSucceeded(c) && p.cAllocated) parts[i].push_back(p);
                continue;
            }
            if (DWORD e = out.Step("GetPartitionInfo " + disk + ":" + std::to_string(j), c))
                return e;
            parts[i].push_back(p);
        }
        // The pointer is taken only after the last push_back, which could move the data. A disk
        // with no partitions passes null with count 0.
        elements[i].pPartitions = parts[i].empty() ? nullptr : parts[i].data();
        elements[i].dwPartitionCount = static_cast<DWORD>(parts[i].size());
        out.Info("virtual disk " + std::to_string(i) + ": disk " + disk + ", " +
                 std::to_string(parts[i].size()) + " partitions");
    }
    if (DWORD c = out.Step("SelectVMDiskPartition",
                           pVM->SelectVMDiskPartition(o.bVhd ? 1 : 0, VM_DEFAULT_MACHINE_KIND,
                                                      elements.data(), static_cast<DWORD>(n), 0)))
        return c;
    const std::u16string name = Utf8ToWide(o.vmName), folder = Utf8ToWide(o.folder);
    if (DWORD c = out.Step("SetVMName", pVM->SetVMName(name.c_str()))) return c;
    if (o.user.empty())
        return out.Step("SetVMTargetAccount", pVM->SetVMTargetAccount(folder.c_str(), nullptr));
    _UI_NET_ACCOUNT account{};
    const std::u16string user = Utf8ToWide(o.user);
    std::u16string password = Utf8ToWide(o.password);
    // copy writes no terminator; the zeroed record supplies it as long as the last character is
    // left alone.
    user.copy(account.szUserName, QM_NET_USER_CHARS - 1);
    password.copy(account.szPassword, QM_NET_PASSWORD_CHARS - 1);
    const DWORD code = pVM->SetVMTargetAccount(folder.c_str(), &account);
    // The code is kept first so that both local copies of the password are wiped before the step
    // is printed, on failure too.
    SecureZeroMemory(password.data(), password.size() * sizeof(WCHAR));
    SecureZeroMemory(&account, sizeof account);
    return out.Step("SetVMTargetAccount", code);
}

}  // namespace

bool ParseVirtualDisk(const std::string& text, HostVirtualDisk& out) {
    const size_t colon = text.find(':');
    HostVirtualDisk v;
    if (!ParseHostNumber(text.substr(0, colon), v.dwDisk)) return false;
    if (colon != std::string::npos) {
        std::string rest = text.substr(colon + 1);
        size_t at = 0;
        while (true) {
            const size_t comma = rest.find(',', at);
            DWORD p = 0;
            // Without a further comma, comma is npos and the piece runs to the end of the text.
            // "2:0,3" gives disk 2 with partitions 0 and 3.
            if (!ParseHostNumber(rest.substr(at, comma - at), p)) return false;
            v.partitions.push_back(p);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    // Written only after the whole text has parsed, so a failed parse leaves the caller's value
    // untouched.
    out = v;
    return true;
}

DWORD RunP2VRoad(CHostSession& session, const HostP2VOptions& o) {
    StepPrinter out(session, "p2v", o.bJson);
    DWORD dwResult = 0;
    IUIClone* pClone = MakeFeature<IUIClone>(session, out, dwResult);
    if (!pClone) return dwResult;
    dwResult = ChooseDisks(pClone, o, out);
    if (dwResult == 0) dwResult = out.Step("Execute", pClone->Execute(kVersionStamp, 0, nullptr));
    if (dwResult == 0) dwResult = FollowProgress(pClone, GUID{}, o.dwIntervalMs, out);
    // Also reached after a failed step, so no thread of the object is still running when the
    // reference is dropped.
    pClone->WaitForAllThreadExit();
    pClone->Release();
    std::string disks;
    // Lists the partitions as they were asked for, so an empty array stands for a disk named
    // without any.
    for (const HostVirtualDisk& v : o.disks) {
        disks += disks.empty() ? "[" : ",";
        disks += "{\"disk\":" + std::to_string(v.dwDisk) + ",\"partitions\":[";
        for (size_t i = 0; i < v.partitions.size(); ++i)
            disks += (i ? "," : "") + std::to_string(v.partitions[i]);
        disks += "]}";
    }
    disks += disks.empty() ? "[]" : "]";
    out.FinalResult(dwResult, ",\"disks\":" + disks + ",\"name\":" + JsonString(o.vmName) +
                                  ",\"folder\":" + JsonString(o.folder) + ",\"format\":\"" +
                                  (o.bVhd ? "vhd" : "vmdk") + "\"");
    return dwResult;
}
