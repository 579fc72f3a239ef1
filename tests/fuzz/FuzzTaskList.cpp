// libFuzzer harness for the stored-task list the scheduled-task manager reads
// (command-pack slots 108 and 109) and the deletions it sends (slots 112 and
// 192), each answered with a result code and reply bytes from the input:
// the count form of the list, the records read twice into a vector, and a
// deletion of every record read and of an id from the input. Built by
// scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "base/ScopedObject.h"
#include "schedules/ScheduleManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    fuzz_backend::TheInput().Reset(data, size);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    CScopedObject<CScheduleManager> manager;
    manager.Init(&pack, context.get());

    DWORD dwCount = fuzz_backend::TheInput().Number(4);
    manager.GetTaskList(nullptr, &dwCount, 0);
    std::vector<_QM_TASK_INFO_> records;
    manager.LoadTaskRecords(records);
    manager.LoadTaskRecords(records);
    if (records.size() > 2 * 10000) std::abort();  // never more than asked for
    for (const _QM_TASK_INFO_& r : records) manager.DeleteTask(&r.taskId, 0);
    GUID id{};
    fuzz_backend::TheInput().Bytes(&id, sizeof id);
    manager.DeleteTask(&id, fuzz_backend::TheInput().Number(4));
    return 0;
}
