// The scheduled-task manager through the loaded library: made by
// CreateObject(11), it lists the stored tasks with the continuous file
// backup last and hands one task out by its id.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "IScheduleManager.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

TEST(TaskListRoad, TheManagerListsTheStoredTasks) {
    ASSERT_TRUE(Installed().Loaded());
    ISimControl* sim = Installed().Sim();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    for (const GUID& id :
         {GUID{0x11, 0, 0, {}}, QM_CONTINUOUS_BACKUP_TASK_ID, GUID{0x22, 0, 0, {}}}) {
        SimStoredTask t;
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
    EXPECT_EQ(manager->GetTaskList(nullptr, &dwCount, 0), 0x0551726Bu);
    ASSERT_EQ(dwCount, 3u);
    std::vector<_UI_TASK_INFO> tasks(dwCount);
    ASSERT_EQ(manager->GetTaskList(tasks.data(), &dwCount, 0), 0u);
    EXPECT_EQ(DWORD{tasks[0].taskId.Data1}, 0x11u);
    EXPECT_EQ(DWORD{tasks[1].taskId.Data1}, 0x22u);
    EXPECT_EQ(std::memcmp(&tasks[2].taskId, &QM_CONTINUOUS_BACKUP_TASK_ID, 16), 0);
    _UI_TASK_INFO one{};
    const GUID second{0x22, 0, 0, {}};
    EXPECT_EQ(manager->GetTask(&second, &one), 0u);
    EXPECT_EQ(DWORD{one.taskId.Data1}, 0x22u);
    EXPECT_EQ(QMErrorNumber(manager->PendingSlot37()), 778u);

    manager->Release();
    root->Uninit();
    root->Release();
    EXPECT_TRUE(Installed().canUnloadNow());
}

}  // namespace
