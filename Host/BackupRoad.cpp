#include "BackupRoad.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "FileBackupRoad.h"
#include "HostJson.h"
#include "IUIDiskBackup.h"
#include "Platform.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "StepPrinter.h"
#include "TaskInfo.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kNewTask = 0;
constexpr DWORD kRunTypeBackup = 1;
constexpr DWORD kLocalKind = 1;    // a folder of this machine
constexpr DWORD kNetworkKind = 2;  // a network folder ("\\server\share\...")

// The options of a new task: the back end's defaults with the split size and
// the default exclusion list when asked for.
DWORD PrepareOptions(IUIDiskBackup* pBackup, const HostBackupOptions& o, StepPrinter& out) {
    _UI_BACKUP_OPTION option{};
    if (DWORD c = out.Step("GetDefaultBackupOption",
                           pBackup->GetDefaultBackupOption(option, kVersionStamp, 0, nullptr)))
        return c;
    option.dwGroupOwn = 0;  // the destination group of the back end's defaults
    if (o.bSplit) {
        option.cFlags |= QM_OPTION_SPLIT_IMAGE;
        option.dwMaxFileSize = o.dwSplitMb;
    }
    option.pExcludeList = nullptr;
    if (o.bExcludeDefaults) {
        void* pList = nullptr;
        if (DWORD c = out.Step("GetDefaultExcludeList", pBackup->GetDefaultExcludeList(&pList)))
            return c;
        option.pExcludeList = pList;
        if (pList) option.cFlags |= QM_OPTION_EXCLUDE_LIST;
    }
    return out.Step("SetBackupOption", pBackup->SetBackupOption(&option));
}

// The sources: the system, every partition of a disk, or the partitions named.
DWORD SelectSources(IUIDiskBackup* pBackup, const HostBackupOptions& o, StepPrinter& out) {
    if (o.source == HostBackupOptions::Source::kSystem)
        return out.Step("SelectSystem", pBackup->SelectSystem(1));
    std::vector<std::pair<DWORD, DWORD>> wanted = o.partitions;
    if (o.source == HostBackupOptions::Source::kDisk) {
        DWORD dwCount = 0;
        if (DWORD c =
                out.Step(FormatNarrowString("GetPartitionNum %u", o.dwDisk),
                         pBackup->GetPartitionNum(&dwCount, o.dwDisk, kVersionStamp, 0, nullptr)))
            return c;
        for (DWORD i = 0; i < dwCount; ++i) wanted.push_back({o.dwDisk, i});
    }
    for (const auto& [dwDisk, dwPart] : wanted) {
        _UI_PARTITION_INFO p{};
        DWORD code = pBackup->GetPartitionInfo(dwDisk, dwPart, &p, kVersionStamp, 0, nullptr);
        // A whole disk leaves its free regions out; one named goes with the
        // backup, as the object allows.
        const bool bFree = QMErrorNumber(code) == QMERR_UNALLOCATED;
        if (bFree && o.source == HostBackupOptions::Source::kDisk) continue;
        const std::string where = FormatNarrowString(" %u:%u", dwDisk, dwPart);
        if (bFree) out.Info("unallocated region" + where);
        if (DWORD c = out.Step("GetPartitionInfo" + where, bFree ? 0 : code)) return c;
        if (DWORD c = out.Step("SelectPartition" + where, pBackup->SelectPartition(&p))) return c;
    }
    if (pBackup->GetSelectedCount() != 0) return 0;
    return out.Step("SelectPartition", QMMakeResult(0, QMERR_INVALID));
}

// The road up to Execute: 0 when the back end took the task, else the
// failing step's code.
DWORD StartBackup(IUIDiskBackup* pBackup, const HostBackupOptions& o, StepPrinter& out) {
    const std::u16string name = Utf8ToWide(o.name);
    if (DWORD c = out.Step("SetTaskNameAndMode",
                           pBackup->SetTaskNameAndMode(name.c_str(), nullptr, kNewTask,
                                                       kRunTypeBackup, kVersionStamp, 0, nullptr)))
        return c;
    if (DWORD c = PrepareOptions(pBackup, o, out)) return c;
    if (DWORD c = CommentAndScheduleSteps(pBackup, o.bComment ? &o.comment : nullptr,
                                          o.bSchedule ? &o.schedule : nullptr, out))
        return c;
    const std::u16string dest = Utf8ToWide(o.dest);
    const std::u16string user = Utf8ToWide(o.user);
    const std::u16string password = Utf8ToWide(o.password);
    const bool bNetwork = dest.size() > 2 && dest[0] == u'\\' && dest[1] == u'\\';
    if (DWORD c = out.Step("SetImageLocation",
                           pBackup->SetImageLocation(dest.c_str(), o.bUser ? user.c_str() : nullptr,
                                                     o.bUser ? password.c_str() : nullptr,
                                                     bNetwork ? kNetworkKind : kLocalKind)))
        return c;
    WCHAR szPath[MAX_PATH] = {};
    if (pBackup->GetImagePath(szPath) == 0) out.Image(WideToUtf8(WideView(szPath)));
    if (DWORD c = SelectSources(pBackup, o, out)) return c;
    return out.Step("Execute", pBackup->Execute(kVersionStamp, 0, nullptr));
}

// A text into a fixed field of the target record; false when it does not
// fit with its terminator (the field is left empty then).
bool PutField(WCHAR* pField, size_t cchField, const std::string& text) {
    const std::u16string wide = Utf8ToWide(text);
    if (wide.size() >= cchField) return false;
    std::memcpy(pField, wide.data(), wide.size() * sizeof(WCHAR));
    pField[wide.size()] = 0;
    return true;
}

// The one-call road up to Execute: the partitions named, then slot 31 with
// the target and its account.
DWORD StartOneCall(IUIDiskBackup* pBackup, const HostBackupOptions& o, StepPrinter& out) {
    std::vector<_UI_PARTITION_INFO> partitions;
    for (const auto& [dwDisk, dwPart] : o.partitions) {
        _UI_PARTITION_INFO p{};
        DWORD code = pBackup->GetPartitionInfo(dwDisk, dwPart, &p, kVersionStamp, 0, nullptr);
        const std::string where = FormatNarrowString(" %u:%u", dwDisk, dwPart);
        // An unallocated region is handed on as it is: the object skips it.
        if (QMErrorNumber(code) == QMERR_UNALLOCATED) {
            out.Info("unallocated region" + where);
            code = 0;
        }
        if (DWORD c = out.Step("GetPartitionInfo" + where, code)) return c;
        partitions.push_back(p);
    }
    _UI_NET_PATH target{};
    const bool bFits = PutField(target.szPath, QM_NET_PATH_FIELD_CHARS, o.target) &&
                       PutField(target.szUserName, QM_NET_USER_CHARS, o.user) &&
                       PutField(target.szPassword, QM_NET_PASSWORD_CHARS, o.password);
    const bool bNetwork = o.target.size() > 2 && o.target[0] == '\\' && o.target[1] == '\\';
    const DWORD dwKind = bNetwork ? kNetworkKind : kLocalKind;
    const DWORD dwCode = bFits ? pBackup->CreateDiskBackupObject(
                                     &target, &dwKind, 0, o.bSystemBackup ? 1 : 0, partitions)
                               : QMMakeResult(0, QMERR_INVALID);
    std::memset(target.szPassword, 0, sizeof target.szPassword);
    if (DWORD c = out.Step("CreateDiskBackupObject", dwCode)) return c;
    WCHAR szPath[MAX_PATH] = {};
    if (pBackup->GetImagePath(szPath) == 0) out.Image(WideToUtf8(WideView(szPath)));
    WCHAR szName[QM_TASK_NAME_CHARS] = {};
    if (pBackup->GetTaskName(szName, nullptr) == 0)
        out.Info("task name " + WideToUtf8(WideView(szName)));
    out.Info(FormatNarrowString("partitions selected %u", pBackup->GetSelectedCount()));
    return out.Step("Execute", pBackup->Execute(kVersionStamp, 0, nullptr));
}

}  // namespace

DWORD RunBackupRoad(CHostSession& session, const HostBackupOptions& o) {
    StepPrinter out(session, "backup", o.bJson);
    void* pObject = nullptr;
    DWORD dwResult = session.Root()->CreateObject(IUIDiskBackup::kTypeId, &pObject);
    if (out.Step("CreateObject", dwResult) || !pObject) {
        out.Final(dwResult ? dwResult : QMMakeResult(0, QMERR_NO_CREATOR), GUID{}, false);
        return dwResult ? dwResult : QMMakeResult(0, QMERR_NO_CREATOR);
    }
    auto* pBackup = static_cast<IUIDiskBackup*>(pObject);
    GUID taskId{};
    bool bHaveTask = false;
    dwResult = o.bOneCall ? StartOneCall(pBackup, o, out) : StartBackup(pBackup, o, out);
    if (dwResult == 0) {
        // The summary of the new task names it; the record also holds the
        // location's password, which stays here.
        _QM_TASK_INFO_ task{};
        dwResult = out.Step("FillTaskInfo", pBackup->FillTaskInfo(&task));
        if (dwResult == 0) {
            std::memcpy(&taskId, &task, sizeof taskId);
            bHaveTask = true;
            out.Info("task " + GuidText(taskId));
            for (;;) {
                _QM_PROGRESS_INFO progress{};
                dwResult = pBackup->GetProgressInfo(taskId, progress, kVersionStamp, 0, nullptr);
                if (!QMSucceeded(dwResult)) {
                    out.Step("GetProgressInfo", dwResult);
                    break;
                }
                dwResult = 0;
                out.Progress(progress);
                if (progress.dwState == QM_PROGRESS_FINISHED) {
                    dwResult = progress.dwResult;
                    break;
                }
                if (o.dwIntervalMs) Sleep(o.dwIntervalMs);
            }
        }
    }
    pBackup->WaitForAllThreadExit();
    pBackup->Release();
    out.Final(dwResult, taskId, bHaveTask);
    return dwResult;
}
