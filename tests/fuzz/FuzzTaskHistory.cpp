// libFuzzer harness for a stored task's run history and image files: the
// event pages (command-pack slots 132 and 133), the image information,
// version list and version files (58, 57, 61), the files of one version
// (81) and the connection of the destination (26, 77), each answered with a
// result code and reply bytes from the input, for a task whose cached record
// comes from the input. Entries are written only within the room given and
// every text handed out ends within its field. Built by scripts/fuzz, not by
// CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "base/ScopedObject.h"
#include "schedules/ScheduleManager.h"

namespace {

// Room for n zeroed entries and a guard entry behind them that must stay as
// it was.
template <class T>
struct Room {
    explicit Room(DWORD n) : entries(n + 1) {
        std::memset(entries.data(), 0, entries.size() * sizeof(T));
        std::memset(&entries.back(), 0xA5, sizeof(T));
    }
    void CheckGuard() const {
        const auto* p = reinterpret_cast<const uint8_t*>(&entries.back());
        for (size_t i = 0; i < sizeof(T); ++i)
            if (p[i] != 0xA5) std::abort();
    }
    std::vector<T> entries;
};

void CheckFiles(const Room<TASK_IMAGE_FILE_ENTRY>& room, DWORD n) {
    room.CheckGuard();
    for (DWORD i = 0; i < n && i + 1 < room.entries.size(); ++i)
        fuzz_backend::CheckTerminated(room.entries[i].szFileName);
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
    auto record = std::make_unique<_QM_TASK_INFO_>();
    std::memset(record.get(), 0, sizeof *record);
    in.Bytes(record.get(), sizeof *record);  // texts may lack terminators
    manager.UpdateTaskRecord(*record);
    const GUID id = record->taskId;

    std::vector<RunEvent> events;
    manager.LoadRunEvents(id, events);
    if (events.size() > QM_MOST_TASK_EVENTS) std::abort();
    const DWORD dwRoom = in.Number(1) % 6 + 1;
    Room<TASK_HISTORY_ENTRY> history(dwRoom);
    DWORD dwCount = dwRoom;
    manager.GetShceduleHistory(&id, history.entries.data(), &dwCount);
    history.CheckGuard();

    dwCount = 0;
    manager.GetTaskImageFiles(&id, nullptr, &dwCount);
    Room<TASK_IMAGE_FILE_ENTRY> files(dwRoom);
    dwCount = dwRoom;
    if (manager.GetTaskImageFiles(&id, files.entries.data(), &dwCount) == 0) {
        if (dwCount > dwRoom) std::abort();
        for (DWORD i = 0; i < dwCount; ++i)
            fuzz_backend::CheckTerminated(files.entries[i].szFolder);
    }
    CheckFiles(files, dwRoom);
    TASK_IMAGE_FILE_ENTRY key{};
    key.dwVersionKey = in.Number(4);
    manager.SendTaskImageRequest(&id, &key, 1);
    Room<TASK_IMAGE_FILE_ENTRY> versions(dwRoom);
    dwCount = dwRoom;
    manager.GetTaskImageVersions(&id, &key, versions.entries.data(), &dwCount);
    CheckFiles(versions, dwRoom);
    dwCount = 0;
    manager.GetTaskImageVersions(&id, &key, nullptr, &dwCount);
    return 0;
}
