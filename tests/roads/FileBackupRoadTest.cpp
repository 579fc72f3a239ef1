// The file backup object through the loaded library: made by CreateObject(2),
// it computes the size of a folder of the default machine, backs it up into
// D:\B\Files1.kri, and the back end runs the task it was sent until the
// progress record says 5; the stored task then runs again by its id.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FileSelectionBlob.h"
#include "IUIFileBackup.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using road::Installed;

class FileBackupRoad : public road::ObjectRoad<IUIFileBackup> {
protected:
    _QM_PROGRESS_INFO FollowToEnd(const GUID& taskId) {
        _QM_PROGRESS_INFO progress{};
        for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
            EXPECT_EQ(obj_->GetProgressInfo(taskId, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
        return progress;
    }
};

TEST_F(FileBackupRoad, AFolderIsSizedBackedUpAndRunAgain) {
    EXPECT_EQ(obj_->GetType(), 2u);
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"Files1", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr),
              0u);
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\B", nullptr, nullptr, 1), 0u);
    const std::vector<uint8_t> blob = BuildFileSelectionBlob({u"C:\\Users\\Demo\\Pictures"});
    ASSERT_EQ(obj_->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);

    // The size, asked for and polled as the size thread does.
    ASSERT_EQ(obj_->RequestCalcBackupSize(0), 0u);
    _QM_PROGRESS_INFO size{};
    const GUID none{};
    for (int i = 0; i < 10 && size.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(obj_->GetCalcSizeProgress(none, size, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(size.dwState, QM_PROGRESS_FINISHED);
    const UINT64 u64Size = size.u64Size;  // a packed field: read by value
    EXPECT_EQ(u64Size, 2097152u + 3665920u);

    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(sim_->CountOf(88), 1u);
    EXPECT_EQ(sim_->CountOf(191), 1u);
    ASSERT_EQ(sim_->Machine().storedTasks.size(), 1u);
    const std::vector<uint8_t>& request = sim_->Machine().storedTasks[0].parts.at(1);
    EXPECT_EQ(request.size() >= QM_FILE_BACKUP_SIZE + blob.size(), true);
    _QM_TASK_INFO_ task{};
    ASSERT_EQ(obj_->FillTaskInfo(&task), 0u);
    EXPECT_EQ(std::memcmp(&task.taskId, request.data(), sizeof(GUID)), 0);
    _QM_PROGRESS_INFO progress = FollowToEnd(task.taskId);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0u);

    // The stored task again, by its id, with slot 113.
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"", &task.taskId, 1, 0, QM_VERSION_STAMP, 0, nullptr),
              0u);
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(sim_->CountOf(113), 1u);
    EXPECT_EQ(sim_->CountOf(88), 1u);
    DWORD dwSize = 2940;
    std::vector<uint8_t> summary(dwSize);
    ASSERT_EQ(obj_->GetTaskInfo(summary.data(), &dwSize), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(summary.data())), u"Files1");
    progress = FollowToEnd(task.taskId);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
}

// A GUI that lets the object go from inside its size message: the size
// thread's callback drops the last reference. The object is destroyed once
// the callback has returned, not under the thread that is still inside it.
std::atomic<IUIFileBackup*> g_releaseOnSize{nullptr};
DWORD ReleaseOnSize(void*, DWORD dwMsgId, const void*, DWORD) {
    if (dwMsgId == QM_MSG_BACKUP_SIZE)
        if (IUIFileBackup* p = g_releaseOnSize.exchange(nullptr)) p->Release();
    return 0;
}

TEST_F(FileBackupRoad, TheGuiMayReleaseTheObjectInsideItsSizeMessage) {
    FakeClock clock;
    ScopedClock scoped(&clock);
    const std::vector<uint8_t> blob = BuildFileSelectionBlob({u"C:\\Users\\Demo\\Pictures"});
    ASSERT_EQ(obj_->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    sim_->Machine().sizeCalculation.states = {4, 5};
    obj_->SetCallBack(&ReleaseOnSize);
    // The root goes first: the module count then waits for the object alone.
    root_->Uninit();
    root_->Release();
    root_ = nullptr;
    IUIFileBackup* object = std::exchange(obj_, nullptr);
    g_releaseOnSize.store(object);
    ASSERT_EQ(object->CalcBackupSize(0, 7, 0), 0u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Installed().canUnloadNow() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    if (IUIFileBackup* p = g_releaseOnSize.exchange(nullptr)) {
        ADD_FAILURE() << "no size message";
        p->Release();
    }
    EXPECT_TRUE(Installed().canUnloadNow()) << "the object was not destroyed";
}

}  // namespace
