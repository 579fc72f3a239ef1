// A stored disk backup task edited as the GUI edits it, through the loaded
// library: the disk backup object stores a system backup, the scheduled-task
// manager opens it in its schedule editor (slot 37), the editor renames it,
// saves it and moves it to a new folder, and the manager's list shows both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IModifyDiskBackupSchedule.h"
#include "IScheduleManager.h"
#include "IUIDiskBackup.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

class DiskScheduleEditRoad : public road::ObjectRoad<IUIDiskBackup> {
protected:
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

std::u16string Field(const WCHAR* p, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n && p[i]; ++i) s.push_back(p[i]);
    return s;
}

TEST_F(DiskScheduleEditRoad, ASystemBackupIsRenamedSavedAndMoved) {
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"Sys", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\B\\", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(obj_->SelectSystem(1), 0u);
    const DWORD dwSelected = obj_->GetSelectedCount();
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);

    auto* manager = Make<IScheduleManager>();
    ASSERT_NE(manager, nullptr);
    DWORD dwCount = 0;
    manager->GetTaskList(nullptr, &dwCount, 0);
    ASSERT_EQ(dwCount, 1u);
    std::vector<_UI_TASK_INFO> tasks(dwCount);
    ASSERT_EQ(manager->GetTaskList(tasks.data(), &dwCount, 0), 0u);
    const GUID id = tasks[0].taskId;

    IScheduleEditor* opened = nullptr;
    ASSERT_EQ(manager->OpenModifyDiskBackupSchedule(&id, &opened), 0u);
    auto* editor = static_cast<IModifyDiskBackupSchedule*>(opened);
    EXPECT_EQ(editor->GetType(), 1u);
    EXPECT_EQ(editor->GetSelectedCount(), dwSelected);  // found again on the live disks
    ASSERT_EQ(editor->SetTaskName(u"Edited"), 0u);
    ASSERT_EQ(editor->SetImageLocation(u"E:\\Moved", nullptr, nullptr, 1), 0u);
    sim_->ClearJournal();
    ASSERT_EQ(editor->SaveTask(2), 0u);
    EXPECT_EQ(sim_->CountOf(76), 1u);
    EXPECT_EQ(sim_->CountOf(84), 1u);
    ASSERT_EQ(editor->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    _QM_PROGRESS_INFO progress{};
    for (int i = 0; i < 10 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(editor->GetProgressInfo(id, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0u);
    editor->WaitForAllThreadExit();
    editor->Release();

    ASSERT_EQ(manager->GetTaskList(tasks.data(), &dwCount, 0), 0u);
    EXPECT_EQ(Field(tasks[0].szTaskName, QM_TASK_NAME_CHARS), u"Edited");
    EXPECT_EQ(Field(tasks[0].szDestination, QM_UI_TASK_PATH_CHARS), u"E:\\Moved\\Edited.kri");
    Drop(manager);
}

}  // namespace
