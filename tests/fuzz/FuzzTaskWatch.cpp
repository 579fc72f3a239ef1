// libFuzzer harness for what the scheduled-task manager reads while it runs,
// cancels and watches stored tasks: the task records of slots 108, 109 and
// 284, the progress records of slot 96 and the answers of slots 110, 111,
// 113, 114, 97, 290 and 291, each answered with a result code and reply
// bytes from the input. A run, an enabling, a cancel (at once and queued),
// the engine folder and the path-item lists of a count from the input, then
// one pass of each watcher loop run on this thread (a clock whose pass
// sleep stops the loops). The engine folder must end within its field.
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "base/ScopedObject.h"
#include "schedules/ScheduleManager.h"

namespace {

// The manager with its loops run one pass at a time.
class WatchedManager : public CScheduleManager {
public:
    void StopLoops() { m_bStop.store(1); }
    void OnePass(void (CScheduleManager::*pfnLoop)()) {
        m_bStop.store(0);
        (this->*pfnLoop)();
    }
};

WatchedManager* g_pManager = nullptr;

// Every pass sleep ends the loop that sleeps.
class StopClock : public FakeClock {
public:
    void Sleep(DWORD ms) override {
        FakeClock::Sleep(ms);
        if (g_pManager) g_pManager->StopLoops();
    }
};

DWORD AnswerFromInput(void*, DWORD, const void*, DWORD) {
    return fuzz_backend::TheInput().Number(1) == 0xFF ? QMMakeResult(1, 0x30) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    static StopClock clock;
    ScopedClock scoped(&clock);
    auto& in = fuzz_backend::TheInput();
    in.Reset(data, size);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    CScopedObject<WatchedManager> manager;
    manager.Init(&pack, context.get());
    manager.SetCallBack(&AnswerFromInput);

    DWORD dwCount = 0;
    manager.GetTaskList(nullptr, &dwCount, 0);
    GUID id{};
    in.Bytes(&id, sizeof id);
    manager.RunTask(&id, in.Number(4));
    manager.EnableTask(&id, in.Number(1));
    manager.CancelTask(&id);
    manager.CancelTask(&id, 0, in.Number(4), nullptr);
    manager.WaitForAllThreadExit();
    WCHAR path[260];
    if (manager.QueryEnginePath(path) == 0) fuzz_backend::CheckTerminated(path);
    std::vector<GUID> ids(in.Number(1) % 4 + 1, id);
    const DWORD n = in.Number(1) == 0xFF ? 0xFFFFFFFF : static_cast<DWORD>(ids.size());
    if (n <= ids.size()) {
        manager.SendPathItemList(ids.data(), n, u"D:\\Backups", in.Number(4));
        manager.UpdatePathItemList(u"D:\\Backups", ids.data(), n);
    } else if (manager.SendPathItemList(ids.data(), n, u"D:\\", 0) == 0) {
        std::abort();  // a list over 4 GiB must be refused
    }

    g_pManager = &manager;
    manager.OnePass(&CScheduleManager::TaskListWatcher);
    manager.OnePass(&CScheduleManager::OperationWatcher);
    manager.OnePass(&CScheduleManager::ScheduleChangeWatcher);
    g_pManager = nullptr;
    return 0;
}
