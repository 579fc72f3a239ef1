/*
 * Runs a file backup, either a new task built from the options or a stored one started again, and
 * holds the steps that other backup roads share. For a new task the destination and the selection
 * are set before the size is computed or the task started, since both work on that selection. The
 * size comes back through a callback into one shared answer, so the callback is installed right
 * after the object is created. Each step yields a code, and the first nonzero one ends the
 * sequence.
 */
#include "FileBackupRoad.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "FileSelectionBlob.h"
#include "HostJson.h"
#include "HostBackupSteps.h"
#include "HostJsonBuf.h"
#include "IUIFileBackup.h"
#include "Platform.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "StepPrinter.h"
#include "TaskInfo.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kStoredTask = 1;
constexpr DWORD kSizeTag = 1;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size of the selection, computed by the back end in the background.
DWORD ShowSize(IUIFileBackup* pBackup, StepPrinter& out, bool bJson) {
    // The address of the shared answer travels to the back end as a plain integer, so the answer
    // must outlive the computation.
    SizeAnswer& answer = TheSizeAnswer();
    const DWORD dwCode = pBackup->CalcBackupSize(reinterpret_cast<UINT64>(&answer), kSizeTag, 0);
    if (DWORD c = out.Step("CalcBackupSize", dwCode)) return c;
    return PrintArrivedSize(answer, out, bJson);
}

// A new task up to Execute: 0 when the back end took it.
DWORD StartNewTask(IUIFileBackup* pBackup, const HostFileBackupOptions& o, StepPrinter& out) {
    if (DWORD c = SetNewTaskDestination(pBackup, o.name, o.dest, out)) return c;
    std::vector<std::u16string> paths;
    for (const std::string& source : o.sources) paths.push_back(Utf8ToWide(source));
    const std::vector<uint8_t> blob = BuildFileSelectionBlob(paths);
    const DWORD dwSet =
        blob.empty() ? QMMakeResult(0, QMERR_INVALID)
                     : pBackup->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size()));
    if (DWORD c = out.Step("SetSelectionBlob", dwSet)) return c;
    if (o.bSize) {
        if (DWORD c = ShowSize(pBackup, out, o.bJson)) return c;
    }
    return out.Step("Execute", pBackup->Execute(kVersionStamp, 0, nullptr));
}

}  // namespace

bool ParseHostGuid(const std::string& text, GUID& out) {
    std::string t = text;
    // The braced form has 38 characters; the 36 between the braces are then checked like the bare
    // form.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        // Digits are taken in pairs, and the second ++i below skips the low one. A dash inside a
        // pair, or a missing low digit, gives -1 and refuses the text.
        const int hi = HexDigit(t[i]), lo = i + 1 < t.size() ? HexDigit(t[i + 1]) : -1;
        if (hi < 0 || lo < 0 || n >= sizeof bytes) return false;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        ++i;
    }
    if (n != sizeof bytes) return false;
    // The first three fields are put together from the high byte down, so "12345678-9abc-..."
    // gives Data1 0x12345678 and Data2 0x9abc, while Data4 keeps the text's byte order. out is
    // written only after the whole text has passed.
    out.Data1 =
        (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    out.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    out.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(out.Data4, bytes + 8, 8);
    return true;
}

DWORD RunStoredTaskSteps(IUICommon* pObject, IUIBackup* pBackup, const std::string& task,
                         StepPrinter& out, GUID& taskId) {
    if (!ParseHostGuid(task, taskId)) return out.Step("task id", QMMakeResult(0, QMERR_INVALID));
    // The name is passed empty because the id selects the task in this mode.
    if (DWORD c = out.Step("SetTaskNameAndMode",
                           pBackup->SetTaskNameAndMode(u"", &taskId, kStoredTask, 0,
                                                       kVersionStamp, 0, nullptr)))
        return c;
    return out.Step("Execute", pObject->Execute(kVersionStamp, 0, nullptr));
}

DWORD NewTaskIdStep(IUICommon* pObject, StepPrinter& out, GUID& taskId) {
    _QM_TASK_INFO_ task{};
    const DWORD dwCode = out.Step("FillTaskInfo", pObject->FillTaskInfo(&task));
    // The id is taken from the first bytes of the summary, and only on success. The summary is
    // wiped on either outcome.
    if (dwCode == 0) std::memcpy(&taskId, &task, sizeof taskId);
    std::memset(&task, 0, sizeof task);
    return dwCode;
}

DWORD CommentAndScheduleSteps(IUIBackup* pBackup, const std::string* pComment,
                              const std::string* pSchedule, StepPrinter& out) {
    if (pComment) {
        const std::u16string comment = Utf8ToWide(*pComment);
        if (DWORD c = out.Step("SetComment", pBackup->SetComment(comment.c_str()))) return c;
    }
    if (pSchedule) {
        auto* pJson = new CHostJsonBuf();
        pJson->SetString(Utf8ToWide(*pSchedule).c_str());
        const DWORD code = pBackup->SetScheduleJson(pJson);
        // Drops this function's own reference as soon as the call returns, so the early return
        // below cannot leak the buffer.
        pJson->Release();
        if (DWORD c = out.Step("SetScheduleJson", code)) return c;
    }
    return 0;
}

DWORD RunFileBackupRoad(CHostSession& session, const HostFileBackupOptions& o) {
    StepPrinter out(session, o.road, o.bJson);
    void* pObject = nullptr;
    DWORD dwResult = session.Root()->CreateObject(o.dwObjectType, &pObject);
    if (out.Step("CreateObject", dwResult) || !pObject) {
        // A call that succeeds but hands back no object must not count as success, so it gets a
        // code of its own.
        dwResult = dwResult ? dwResult : QMMakeResult(0, QMERR_NO_CREATOR);
        out.Final(dwResult, GUID{}, false);
        return dwResult;
    }
    auto* pBackup = static_cast<IUIFileBackup*>(pObject);
    pBackup->SetCallBack(&SizeCallback);
    // The lambda holds references to locals and is used only for a new task; a stored one is
    // started by its id.
    dwResult = RunBackupTask(pBackup, o.bTask, o.task, o.dwIntervalMs, out,
                             [&] { return StartNewTask(pBackup, o, out); });
    pBackup->WaitForAllThreadExit();
    pBackup->Release();
    return dwResult;
}
