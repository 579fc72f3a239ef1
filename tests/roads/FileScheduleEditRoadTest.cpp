// A stored file backup task edited as the GUI edits it, through the loaded
// library: the file backup object stores a task of two folders, the
// scheduled-task manager lists it among the file tasks and opens it in its
// schedule editor (slot 38), the editor shows its paths, renames it, saves
// it and moves it to a new folder, and the manager's list shows both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileSelectionBlob.h"
#include "IModifyFileBackupSchedule.h"
#include "IScheduleManager.h"
#include "IUIFileBackup.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

class FileScheduleEditRoad : public road::ObjectRoad<IUIFileBackup> {
protected:
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

std::u16string Field(const WCHAR* p, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n && p[i]; ++i) s.push_back(p[i]);
    return s;
}

TEST_F(FileScheduleEditRoad, AFileTaskIsOpenedRenamedSavedAndMoved) {
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"Docs", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\B", nullptr, nullptr, 1), 0u);
    const std::vector<std::u16string> paths = {u"C:\\Users\\Demo\\Documents",
                                               u"C:\\Users\\Demo\\Pictures"};
    const std::vector<uint8_t> blob = BuildFileSelectionBlob(paths);
    ASSERT_EQ(obj_->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    ASSERT_EQ(obj_->SetSelectFlag(1), 0u);
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);

    auto* manager = Make<IScheduleManager>();
    ASSERT_NE(manager, nullptr);
    DWORD dwCount = 0;
    ASSERT_EQ(manager->GetTasksOfKind(nullptr, &dwCount, QM_TASK_CATEGORY_FILE, 0), 0u);
    ASSERT_EQ(dwCount, 1u);
    std::vector<_UI_TASK_INFO> tasks(dwCount);
    ASSERT_EQ(manager->GetTasksOfKind(tasks.data(), &dwCount, QM_TASK_CATEGORY_FILE, 0), 0u);
    const GUID id = tasks[0].taskId;
    manager->GetTaskList(nullptr, &dwCount, 0);  // fills the manager's cache

    IScheduleEditor* opened = nullptr;
    ASSERT_EQ(manager->OpenModifyFileBackupSchedule(&id, &opened), 0u);
    auto* editor = static_cast<IModifyFileBackupSchedule*>(opened);
    EXPECT_EQ(editor->GetType(), 2u);
    EXPECT_EQ(editor->GetSelectFlag(), 1u);
    std::vector<std::u16string> listed;
    ASSERT_EQ(editor->GetPathList(listed), 0u);
    EXPECT_EQ(listed, paths);  // read back through the file-match engine
    ASSERT_EQ(editor->SetTaskName(u"Edited"), 0u);
    ASSERT_EQ(editor->SetImageLocation(u"E:\\Moved", nullptr, nullptr, 1), 0u);
    sim_->ClearJournal();
    ASSERT_EQ(editor->SaveTask(0), 0u);
    EXPECT_EQ(sim_->CountOf(90), 1u);
    EXPECT_EQ(sim_->CountOf(103), 1u);
    ASSERT_EQ(editor->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    _QM_PROGRESS_INFO progress{};
    for (int i = 0; i < 10 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(editor->GetProgressInfo(id, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0u);
    editor->WaitForAllThreadExit();
    editor->Release();

    _UI_TASK_INFO task{};
    ASSERT_EQ(manager->GetTask(&id, &task), 0u);
    EXPECT_EQ(Field(task.szTaskName, QM_TASK_NAME_CHARS), u"Edited");
    EXPECT_EQ(Field(task.szDestination, QM_UI_TASK_PATH_CHARS), u"E:\\Moved\\Edited.kri");
    // Opened again: the saved selection and name come back.
    ASSERT_EQ(manager->OpenModifyFileBackupSchedule(&id, &opened), 0u);
    editor = static_cast<IModifyFileBackupSchedule*>(opened);
    WCHAR name[80] = {};
    ASSERT_EQ(editor->GetTaskName(name, nullptr), 0u);
    EXPECT_EQ(std::u16string(name), u"Edited");
    EXPECT_EQ(editor->GetPathCount(), 2u);
    editor->Release();
    Drop(manager);
}

}  // namespace
