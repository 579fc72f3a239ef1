// The disk backup object through the loaded library: made by CreateObject(1),
// it backs up the system of the default machine into D:\B\Sys.kri, and the
// back end runs the task it was sent until the progress record says 5.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IUIDiskBackup.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using testing_support::U32At;
using road::Installed;


// Both tests read the stored request as raw bytes at fixed offsets, then follow the task by the id
// FillTaskInfo gives. The first configures the object call by call; the second leaves that to
// CreateDiskBackupObject. In both, Execute is what stores the task.
class DiskBackupRoad : public road::ObjectRoad<IUIDiskBackup> {
protected:
    // The task's progress records until the back end reports it finished.
    _QM_PROGRESS_INFO FollowToEnd(const GUID& taskId) {
        _QM_PROGRESS_INFO progress{};
        // Twenty reads at most, so a task that never finishes fails the caller's state check
        // instead of hanging the run. EXPECT is used because ASSERT cannot stand in a function
        // that returns a value.
        for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
            EXPECT_EQ(obj_->GetProgressInfo(taskId, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
        return progress;
    }

    FakeClock clock_;
    // Takes the address of clock_, so it must be declared after it: members are built in this
    // order and destroyed in reverse.
    ScopedClock scoped_{&clock_};
};

TEST_F(DiskBackupRoad, TheSystemIsBackedUpAndTheTaskRunsToItsEnd) {
    EXPECT_EQ(obj_->GetType(), 1u);
    ScheduleBlock block{};
    ASSERT_EQ(obj_->GetScheduleBlock(&block), 0u);
    EXPECT_EQ(block.dwValue0, 8u);
    EXPECT_EQ(block.dwKind, 4u);
    DWORD unset[5];
    std::memcpy(unset, block.cReserved596, sizeof unset);
    for (DWORD v : unset) EXPECT_EQ(v, 255u);

    sim_->ClearJournal();
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"Sys", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(sim_->CountOf(101), 1u);
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\B\\", nullptr, nullptr, 1), 0u);
    WCHAR path[MAX_PATH];
    ASSERT_EQ(obj_->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), u"D:\\B\\Sys.kri");
    ASSERT_EQ(obj_->SelectSystem(1), 0u);
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto calls = sim_->CallsOf(83);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(sim_->Machine().storedTasks.size(), 1u);
    const auto& parts = sim_->Machine().storedTasks[0].parts;
    ASSERT_EQ(parts.count(1), 1u);
    const std::vector<uint8_t>& request = parts.at(1);
    const DWORD n = obj_->GetSelectedCount();
    EXPECT_EQ(U32At(request, 11832), n);
    // 12164 fixed bytes, then 328 for each selected partition: 3 of them need at least 12164 + 984
    // = 13148. The request may be longer.
    EXPECT_GE(request.size(), 12164u + n * 328);
    EXPECT_EQ(request[9118], 3u);
    EXPECT_EQ(parts.count(3), 1u);  // the schedule JSON

    _QM_TASK_INFO_ task{};
    ASSERT_EQ(obj_->FillTaskInfo(&task), 0u);
    // The request begins with the task's GUID, so the id followed below is the one the back end
    // stored.
    EXPECT_EQ(std::memcmp(&task.taskId, request.data(), sizeof(GUID)), 0);
    EXPECT_EQ(task.dwContainerSize, 12164u);
    const _QM_PROGRESS_INFO progress = FollowToEnd(task.taskId);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0u);
}

TEST_F(DiskBackupRoad, TheOneCallSetupReplacesTheStoredTasksByOneThatRuns) {
    IJsonRelayControl* relay = Installed().Relay();
    ASSERT_NE(relay, nullptr);
    relay->Reset();
    // Two older tasks, with ids 1 and 2 in the first four bytes of their records; the setup must
    // delete each with one call of slot 112.
    for (DWORD id : {1u, 2u}) {
        SimStoredTask t;
        t.record.assign(QM_TASK_INFO_SIZE, 0);
        std::memcpy(t.record.data(), &id, sizeof id);
        sim_->Machine().storedTasks.push_back(t);
    }
    std::vector<_UI_PARTITION_INFO> entries;
    for (DWORD i = 0; i < 4; ++i) {
        _UI_PARTITION_INFO p{};
        // The result is not checked: four records go in whatever each call answers, and three end
        // up selected.
        obj_->GetPartitionInfo(0, i, &p, QM_VERSION_STAMP, 0, nullptr);
        entries.push_back(p);
    }
    _UI_NET_PATH target{};
    // 20 characters and the terminator, two bytes each.
    std::memcpy(target.szPath, u"D:\\Backups\\Daily.kri", 21 * 2);
    const DWORD kind = 1;
    // Without the relay the setup must fail before it deletes anything, so both old tasks are
    // still there.
    relay->SetAbsent(true);
    EXPECT_EQ(QMErrorNumber(obj_->CreateDiskBackupObject(&target, &kind, 0, 1, entries)),
              0x110u);
    EXPECT_EQ(sim_->Machine().storedTasks.size(), 2u);
    relay->SetAbsent(false);

    sim_->ClearJournal();
    ASSERT_EQ(obj_->CreateDiskBackupObject(&target, &kind, 0, 1, entries), 0u);
    EXPECT_EQ(sim_->CountOf(112), 2u);
    EXPECT_TRUE(sim_->Machine().storedTasks.empty());
    EXPECT_EQ(obj_->GetSelectedCount(), 3u);
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(sim_->Machine().storedTasks.size(), 1u);  // the new task is the only one
    const std::vector<uint8_t>& request = sim_->Machine().storedTasks[0].parts.at(1);
    EXPECT_EQ(U32At(request, 336) & (1u << 9), 1u << 9);
    EXPECT_EQ(U32At(request, offsetof(DiskBackupRequest, dwOptionWord)) & DBR_WORD_SYSTEM,
              DBR_WORD_SYSTEM);
    _QM_TASK_INFO_ task{};
    ASSERT_EQ(obj_->FillTaskInfo(&task), 0u);
    const _QM_PROGRESS_INFO progress = FollowToEnd(task.taskId);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0u);
    // The relay comes from Installed() and outlives this object, so its state is put back here.
    relay->Reset();
}

}  // namespace
