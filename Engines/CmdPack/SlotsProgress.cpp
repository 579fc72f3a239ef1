// Operation slots of the simulated command pack: progress records that
// advance with every query (a size calculation's as its model says), stopping
// one operation or all, and the Exchange folder query. The model's
// operations are described in SimMachine.h.
#include <cstring>
#include <iterator>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimTasks.h"
#include "ProgressInfo.h"
#include "TaskInfo.h"

namespace {

constexpr DWORD kMoreData = 8;  // the needed size is in the reply's first u32
constexpr DWORD kBadParameter = 87;
constexpr DWORD kCancelled = 26;  // result of an operation that was stopped
constexpr DWORD kStoredTaskStopType = 11;  // the manager's stop of a stored task

struct Step {
    DWORD dwState;
    DWORD dwPercent;
};
constexpr Step kSteps[] = {
    {QM_PROGRESS_NOT_STARTED, 0}, {QM_PROGRESS_RUNNING, 50}, {QM_PROGRESS_FINISHED, 100}};
constexpr Step kTaskRunSteps[] = {{QM_PROGRESS_NOT_STARTED, 0}, {QM_PROGRESS_RUNNING, 20},
                                  {QM_PROGRESS_RUNNING, 40},    {QM_PROGRESS_RUNNING, 60},
                                  {QM_PROGRESS_RUNNING, 80},    {QM_PROGRESS_FINISHED, 100}};
constexpr DWORD kMsPerStep = 1000;

// The steps an operation goes through.
struct Steps {
    const Step* p;
    size_t n;
};
Steps StepsOf(const SimOperation& op) {
    if (op.bTaskRun) return {kTaskRunSteps, std::size(kTaskRunSteps)};
    return {kSteps, std::size(kSteps)};
}
// The number of records an operation goes through before the last repeats.
size_t StepCountOf(const SimOperation& op) {
    if (op.sizeCalculation) return op.sizeCalculation->states.size();
    return StepsOf(op).n;
}

_QM_REQ_HEADER ReadHeader(const void* pHeader) {
    _QM_REQ_HEADER h;
    std::memcpy(&h, pHeader, sizeof h);
    return h;
}

// Journals a call that sends an 8-byte header; true when a script answers it
// (its reply bytes copied within the header's room, its code in `code`).
bool EnterWithHeader(DWORD dwSlot, std::vector<UINT64> args, const void* pHeader, void* pReply,
                     DWORD& code) {
    auto s = CSimBackend::Get().Enter(dwSlot, std::move(args), pHeader,
                                      pHeader ? sizeof(_QM_REQ_HEADER) : 0);
    if (!s) return false;
    if (pHeader) CSimBackend::CopyReply(*s, pReply, ReadHeader(pHeader).dwSize);
    code = s->dwCode;
    return s->bUseCode;
}

DWORD TooSmall(void* pReply, DWORD dwRoom, DWORD dwNeeded) {
    if (dwRoom >= sizeof dwNeeded) std::memcpy(pReply, &dwNeeded, sizeof dwNeeded);
    return kMoreData;
}

// A size calculation's record: its present state; the size and result
// with a final state 5.
_QM_PROGRESS_INFO SizeRecordOf(const SimOperation& op, const SimSizeCalculation& calc) {
    _QM_PROGRESS_INFO r{};
    std::memcpy(r.szMagic, QM_PROGRESS_MAGIC, sizeof r.szMagic);
    r.dwElapsedMs = static_cast<DWORD>(op.nStep) * kMsPerStep;
    if (op.bStopped) {
        r.dwState = QM_PROGRESS_FINISHED;
        r.dwResult = kCancelled;
        return r;
    }
    const std::vector<DWORD>& states = calc.states;
    r.dwState = states.empty() ? QM_PROGRESS_RUNNING
                               : states[op.nStep < states.size() ? op.nStep : states.size() - 1];
    if (r.dwState == QM_PROGRESS_FINISHED) {
        r.dwPercent = 100;
        r.u64Size = calc.u64Size;
        r.dwResult = calc.dwResult;
    }
    return r;
}

_QM_PROGRESS_INFO RecordOf(const SimOperation& op) {
    if (op.sizeCalculation) return SizeRecordOf(op, *op.sizeCalculation);
    _QM_PROGRESS_INFO r{};
    std::memcpy(r.szMagic, QM_PROGRESS_MAGIC, sizeof r.szMagic);
    const Steps steps = StepsOf(op);
    const Step& step = steps.p[op.nStep < steps.n ? op.nStep : steps.n - 1];
    r.dwElapsedMs = static_cast<DWORD>(op.nStep) * kMsPerStep;
    r.dwPercent = step.dwPercent;
    r.dwState = op.bStopped ? QM_PROGRESS_FINISHED : step.dwState;
    if (op.bStopped)
        r.dwResult = kCancelled;
    else if (op.bTaskRun && step.dwState == QM_PROGRESS_FINISHED)
        r.dwResult = op.dwRunResult;
    return r;
}

}  // namespace

DWORD CSimCommandPack::StopAll() {
    auto s = B().Enter(10, {});
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    for (auto& [type, op] : B().Machine().operations) op.bStopped = true;
    return 0;
}

DWORD CSimCommandPack::GetProgressInfo(const void* pHeader, DWORD dwOperationType, void* pReply,
                                       DWORD dwZero) {
    DWORD code = 0;
    if (EnterWithHeader(96, {dwOperationType, dwZero}, pHeader, pReply, code)) return code;
    if (!pHeader || !pReply) return kBadParameter;
    DWORD dwRoom = ReadHeader(pHeader).dwSize;
    if (dwRoom < QM_PROGRESS_INFO_SIZE) return TooSmall(pReply, dwRoom, QM_PROGRESS_INFO_SIZE);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimOperation& op = B().Machine().operations[dwOperationType];
    _QM_PROGRESS_INFO r = RecordOf(op);
    std::memcpy(pReply, &r, sizeof r);
    if (!op.bStopped && r.dwState == QM_PROGRESS_FINISHED && !op.runTaskId.empty()) {
        sim_tasks::EndStoredTaskRun(B().Machine(), op.runTaskId, QM_TASK_FINISHED, r.dwResult);
        op.runTaskId.clear();
    }
    if (!op.bStopped && r.dwState == QM_PROGRESS_FINISHED && !op.cloneBodies.empty()) {
        for (const auto& body : op.cloneBodies) ApplySimCloneBody(B().Machine().disks, body);
        op.cloneBodies.clear();
    }
    if (!op.bStopped && r.dwState == QM_PROGRESS_FINISHED && !op.moveTaskId.empty()) {
        sim_tasks::FinishDestinationMove(B().Machine(), op);
        op.moveTaskId.clear();
    }
    if (!op.bStopped && op.nStep + 1 < StepCountOf(op)) ++op.nStep;
    return 0;
}

DWORD CSimCommandPack::Stop(DWORD dwVersion, DWORD dwOperationType, const void* pRequest,
                            DWORD dwZero) {
    // The journal keeps whether a request came (1) and its bytes.
    auto s = B().Enter(97, {dwVersion, dwOperationType, pRequest ? 1u : 0u, dwZero}, pRequest,
                       pRequest ? sizeof(_QM_CANCEL_REQUEST) : 0);
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    // The manager's stop of a stored task (type 11, or 46 for the
    // continuous file backup) ends the run it follows.
    DWORD dwRunType = 0;
    if (dwOperationType == kStoredTaskStopType && pRequest)
        dwRunType = QM_OPTYPE_STORED_TASK;
    else if (dwOperationType == QM_OPTYPE_CONTINUOUS_BACKUP)
        dwRunType = QM_OPTYPE_CONTINUOUS_BACKUP;
    if (dwRunType) {
        _QM_CANCEL_REQUEST request{};
        if (pRequest) std::memcpy(&request, pRequest, sizeof request);
        const GUID& id = dwRunType == QM_OPTYPE_CONTINUOUS_BACKUP ? QM_CONTINUOUS_BACKUP_TASK_ID
                                                                  : request.taskId;
        const auto* pId = reinterpret_cast<const uint8_t*>(&id);
        sim_tasks::EndStoredTaskRun(m, std::vector<uint8_t>(pId, pId + sizeof id),
                                    QM_TASK_ERROR_FINISHED, kCancelled);
        SimOperation& run = m.operations[dwRunType];
        if (run.runTaskId.size() == sizeof id &&
            std::memcmp(run.runTaskId.data(), pId, sizeof id) == 0) {
            run.bStopped = true;
            run.runTaskId.clear();
        }
    }
    m.operations[dwOperationType].bStopped = true;
    return 0;
}

DWORD CSimCommandPack::QueryExchangePath(const void* pHeader, void* pReply, DWORD dwZero) {
    DWORD code = 0;
    if (EnterWithHeader(169, {dwZero}, pHeader, pReply, code)) return code;
    if (!pHeader || !pReply) return kBadParameter;
    DWORD dwRoom = ReadHeader(pHeader).dwSize;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const std::u16string& path = B().Machine().exchangePath;
    const DWORD dwNeeded = static_cast<DWORD>((path.size() + 1) * sizeof(char16_t));
    if (dwRoom < dwNeeded) return TooSmall(pReply, dwRoom, dwNeeded);
    std::memcpy(pReply, path.c_str(), dwNeeded);
    return 0;
}
