// libFuzzer harness for the stored-task lists the scheduled-task manager
// reads (command-pack slots 108, 109, 284, 292, 303 and 304) and the
// deletions it sends (slots 112 and 192), each answered with a result code
// and reply bytes from the input: the count form and the buffer form of the
// list, the records read twice into a vector, the tasks of a category and of
// a path into buffers of a size from the input, the runtime list and one
// entry, one task, and a deletion of every record read and of an id from the
// input. Every text handed out must end within its field. Built by
// scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "base/ScopedObject.h"
#include "schedules/ScheduleManager.h"

namespace {

void CheckTasks(const std::vector<_UI_TASK_INFO>& tasks, DWORD n) {
    for (DWORD i = 0; i < n && i < tasks.size(); ++i) {
        fuzz_backend::CheckTerminated(tasks[i].szTaskName);
        fuzz_backend::CheckTerminated(tasks[i].szDestination);
        fuzz_backend::CheckTerminated(tasks[i].szComment);
        fuzz_backend::CheckTerminated(tasks[i].account.szUserName);
        fuzz_backend::CheckTerminated(tasks[i].account.szPassword);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    auto& in = fuzz_backend::TheInput();
    in.Reset(data, size);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    CScopedObject<CScheduleManager> manager;
    manager.Init(&pack, context.get());

    DWORD dwCount = in.Number(4);
    manager.GetTaskList(nullptr, &dwCount, 0);
    const DWORD dwRoom = in.Number(1) % 8 + 1;
    std::vector<_UI_TASK_INFO> tasks(dwRoom);
    dwCount = dwRoom;
    if (manager.GetTaskList(tasks.data(), &dwCount, 0) == 0) {
        if (dwCount > dwRoom) std::abort();
        CheckTasks(tasks, dwCount);
    }
    std::vector<_QM_TASK_INFO_> records;
    manager.LoadTaskRecords(records);
    manager.LoadTaskRecords(records);
    if (records.size() > 2 * 10000) std::abort();  // never more than asked for

    dwCount = dwRoom;
    if (manager.GetTasksOfKind(tasks.data(), &dwCount, in.Number(1), in.Number(1)) == 0) {
        if (dwCount > dwRoom) std::abort();
        CheckTasks(tasks, dwCount);
    }
    dwCount = dwRoom;
    manager.GetTasksByPath(u"D:\\Backups", tasks.data(), &dwCount);
    CheckTasks(tasks, dwRoom);
    manager.RefreshRuntimeList();
    GUID id{};
    in.Bytes(&id, sizeof id);
    manager.RefreshTaskRuntimeInfo(&id);
    DWORD dwFirst = 0;
    UINT64 u64Second = 0;
    manager.GetTaskRuntimeInfo(&id, &dwFirst, &u64Second);
    manager.GetTask(&id, tasks.data());

    for (const _QM_TASK_INFO_& r : records) manager.DeleteTask(&r.taskId, 0);
    manager.DeleteTask(&id, in.Number(4));
    return 0;
}
