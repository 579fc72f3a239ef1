// The scheduled-task manager through the loaded library: made by
// CreateObject(11), it lists the stored tasks with the continuous file
// backup last and hands one task out by its id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IConvertFileToVirtualDiskFile.h"
#include "IScheduleManager.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

// A root connected to the simulated back end loaded with `machine`, its
// scheduled-task manager and the tasks it lists (expected: `count`).
struct ManagerOnMachine {
    // The struct releases nothing by itself. A test releases the manager first, then calls Uninit
    // on the root and releases it, and last checks that the library could be unloaded.
    ISimControl* sim = nullptr;
    IConductor* root = nullptr;
    IScheduleManager* manager = nullptr;
    std::vector<_UI_TASK_INFO> tasks;
};

// The assertions return from this function alone, leaving m partly filled, so a caller wraps the
// call in ASSERT_NO_FATAL_FAILURE before it uses a pointer.
void OpenManagerOn(const char* machine, DWORD count, ManagerOnMachine& m) {
    ASSERT_TRUE(Installed().Loaded());
    m.sim = Installed().Sim();
    ASSERT_NE(m.sim, nullptr);
    // The simulated back end is shared by the tests, so tasks of an earlier one are dropped before
    // the new machine is loaded and a root connects to it.
    m.sim->Reset();
    std::string error;
    ASSERT_TRUE(m.sim->LoadMachineText(machine, false, &error)) << error;
    m.root = Installed().NewRoot();
    ASSERT_NE(m.root, nullptr);
    ASSERT_EQ(m.root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    void* out = nullptr;
    ASSERT_EQ(m.root->CreateObject(IScheduleManager::kTypeId, &out), 0u);
    m.manager = static_cast<IScheduleManager*>(out);
    DWORD dwCount = 0;
    // The first call asks for the count alone. Its code is ignored, because with tasks present it
    // is an error although the count is filled in.
    m.manager->GetTaskList(nullptr, &dwCount, 0);
    ASSERT_EQ(dwCount, count);
    m.tasks.resize(dwCount);
    // The count goes in as the room in the array, so the array must have been resized to it
    // before.
    ASSERT_EQ(m.manager->GetTaskList(m.tasks.data(), &dwCount, 0), 0u);
}

TEST(TaskListRoad, TheManagerListsTheStoredTasks) {
    ASSERT_TRUE(Installed().Loaded());
    ISimControl* sim = Installed().Sim();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    // The continuous backup is stored second of three on purpose: the list must move it to the end
    // and keep the other two in their order.
    for (const GUID& id :
         {GUID{0x11, 0, 0, {}}, QM_CONTINUOUS_BACKUP_TASK_ID, GUID{0x22, 0, 0, {}}}) {
        SimStoredTask t;
        // The records are zero except for the id, which stands at the start, so nothing else in
        // them could decide the order.
        t.record.assign(QM_TASK_INFO_SIZE, 0);
        std::memcpy(t.record.data(), &id, sizeof id);
        sim->Machine().storedTasks.push_back(t);
    }
    IConductor* root = Installed().NewRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    void* out = nullptr;
    ASSERT_EQ(root->CreateObject(IScheduleManager::kTypeId, &out), 0u);
    auto* manager = static_cast<IScheduleManager*>(out);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetType(), 11u);

    DWORD dwCount = 0;
    // A call without an array is an error here, yet the count is still written; a caller must not
    // give up on the code alone.
    EXPECT_EQ(manager->GetTaskList(nullptr, &dwCount, 0), 0x0551726Bu);
    ASSERT_EQ(dwCount, 3u);
    std::vector<_UI_TASK_INFO> tasks(dwCount);
    ASSERT_EQ(manager->GetTaskList(tasks.data(), &dwCount, 0), 0u);
    EXPECT_EQ(DWORD{tasks[0].taskId.Data1}, 0x11u);
    EXPECT_EQ(DWORD{tasks[1].taskId.Data1}, 0x22u);
    // Stored in second place, listed in third. All 16 bytes of the id are compared, as an id is
    // more than its first field.
    EXPECT_EQ(std::memcmp(&tasks[2].taskId, &QM_CONTINUOUS_BACKUP_TASK_ID, 16), 0);
    _UI_TASK_INFO one{};
    const GUID second{0x22, 0, 0, {}};
    EXPECT_EQ(manager->GetTask(&second, &one), 0u);
    EXPECT_EQ(DWORD{one.taskId.Data1}, 0x22u);

    manager->Release();
    root->Uninit();
    root->Release();
    // This holds once no object of the library is alive, so a reference forgotten in the test
    // shows up here.
    EXPECT_TRUE(Installed().canUnloadNow());
}

// A task stored by the disk backup object: its schedule type read from the
// data the back end kept, and no editor yet for its kind.
TEST(TaskListRoad, AStoredTaskGivesItsScheduleTypeAndAnUnlistedOneNoEditor) {
    ManagerOnMachine m;
    ASSERT_NO_FATAL_FAILURE(
        OpenManagerOn("disk 0 mbr sectors=62521344\n"
                      "part sectors=40000000 fs=ntfs letter=C flags=system,boot\n"
                      "task name=\"Nightly\" type=4 schedule=3 packed\n"
                      "task name=\"Plain\" type=4\n",
                      2, m));
    ISimControl* sim = m.sim;
    IConductor* root = m.root;
    IScheduleManager* manager = m.manager;
    const std::vector<_UI_TASK_INFO>& tasks = m.tasks;
    // The ids are made when the machine text is loaded, so they are taken from the list, which
    // keeps the order of the text.
    const GUID nightly = tasks[0].taskId, plain = tasks[1].taskId;
    // Listing the tasks made calls too; from here on the journal shows what asking for the
    // schedule type costs.
    sim->ClearJournal();
    EXPECT_EQ(manager->GetTaskScheduleType(&nightly), 3u);
    // The type is not in the cached list: the back end is asked once for the stored data, and once
    // more to unpack it.
    EXPECT_EQ(sim->CountOf(104), 1u);
    EXPECT_EQ(sim->CountOf(203), 1u);  // kept packed
    EXPECT_EQ(manager->GetTaskScheduleType(&plain), 0u);  // no schedule part
    sim->ClearJournal();
    // The pointer starts as a value that is neither null nor usable, so a null afterwards proves
    // that the failing call wrote it.
    IScheduleEditor* editor = reinterpret_cast<IScheduleEditor*>(1);
    const GUID unlisted = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_NE(QMErrorNumber(manager->OpenModifyOutlookMailBackupSchedule(&unlisted, &editor)), 0u);
    EXPECT_EQ(editor, nullptr);
    // An id that is not listed is refused from the manager's own list, before the back end is
    // asked for any data.
    EXPECT_EQ(sim->CountOf(104), 0u);
    manager->Release();
    root->Uninit();
    root->Release();
    EXPECT_TRUE(Installed().canUnloadNow());
}

// A stored task's backup converted into virtual-disk files through the
// manager: a backup type that cannot be converted, a task not listed, an
// image by path without a path, and a disk task followed to its end.
TEST(TaskListRoad, AStoredBackupIsConvertedIntoVirtualDiskFiles) {
    ManagerOnMachine m;
    ASSERT_NO_FATAL_FAILURE(
        OpenManagerOn("disk 0 mbr sectors=62521344\n"
                      "part sectors=40000000 fs=ntfs letter=C flags=system,boot\n"
                      "task name=\"Daily\" type=5 dest=\"D:\\Backups\\Demo.kri\"\n"
                      "task name=\"Files\" type=1\n",
                      2, m));
    ISimControl* sim = m.sim;
    IConductor* root = m.root;
    IScheduleManager* manager = m.manager;
    const std::vector<_UI_TASK_INFO>& tasks = m.tasks;
    DWORD dwCount = 0;
    const GUID daily = tasks[0].taskId, files = tasks[1].taskId, unknown{0x99, 0, 0, {}};

    // The marker value 1 serves as above: the first refusal must overwrite it with null.
    IConvertFileToVirtualDiskFile* convert = reinterpret_cast<IConvertFileToVirtualDiskFile*>(1);
    // The refusals have numbers of their own: 854 for a backup type that cannot be converted, 657
    // for a task that is not listed, 9 for a missing argument.
    EXPECT_EQ(QMErrorNumber(manager->CreateConvertToVirtualDiskForTask(&files, &convert)), 854u);
    EXPECT_EQ(convert, nullptr);
    EXPECT_EQ(QMErrorNumber(manager->CreateConvertToVirtualDiskForTask(&unknown, &convert)), 657u);
    EXPECT_EQ(QMErrorNumber(manager->CreateConvertToVirtualDiskForTask(nullptr, &convert)), 9u);
    EXPECT_EQ(QMErrorNumber(manager->CreateConvertToVirtualDisk(&daily, nullptr, nullptr, &convert)),
              9u);

    ASSERT_EQ(manager->CreateConvertToVirtualDiskForTask(&daily, &convert), 0u);
    ASSERT_NE(convert, nullptr);
    EXPECT_EQ(convert->GetType(), 17u);
    dwCount = 0;
    // Unlike GetTaskList, asking this object for its count alone is a success with code 0.
    ASSERT_EQ(convert->GetEntries(nullptr, &dwCount), 0u);
    ASSERT_EQ(dwCount, 1u);  // the demo image at the task's destination
    TASK_IMAGE_FILE_ENTRY entry{};
    ASSERT_EQ(convert->GetEntries(&entry, &dwCount), 0u);
    // The folder is the task's destination without the file name: D:\Backups\Demo.kri gives
    // D:\Backups.
    EXPECT_EQ(std::u16string(entry.szFolder), u"D:\\Backups");
    // An entry is selected by its version key and a target folder is set before Execute.
    ASSERT_EQ(convert->SelectEntry(entry.dwVersionKey), 0u);
    ASSERT_EQ(convert->SetTarget(u"E:\\VM", nullptr, nullptr), 0u);
    sim->ClearJournal();
    ASSERT_EQ(convert->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(sim->CountOf(68), 1u);
    _QM_PROGRESS_INFO info{};
    // The progress is polled at most ten times, so a run that does not end fails the test and does
    // not hang it. Info keeps the last answer, which the loop condition reads.
    for (int i = 0; i < 10 && info.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(convert->GetProgressInfo(GUID{}, info, QM_VERSION_STAMP, 0, nullptr), 0u);
    // The loop may also have ended at its tenth poll, so the state is checked again. The result is
    // checked apart from it, because finished does not by itself mean without error.
    EXPECT_EQ(info.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(info.dwResult, 0u);
    // The converter came from the manager and the manager from the root, so they are released in
    // the opposite order.
    convert->Release();
    manager->Release();
    root->Uninit();
    root->Release();
    EXPECT_TRUE(Installed().canUnloadNow());
}

}  // namespace
