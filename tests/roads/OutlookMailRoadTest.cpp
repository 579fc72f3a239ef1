// The Outlook mail backup and restore objects through the loaded library:
// made by CreateObject(36), the backup opens the model's Microsoft Outlook
// store, takes folders into its filter, backs them up into D:\Mail\<name>.kri
// and follows the task the back end runs to state 5; the scheduled-task
// manager (id 11) then lists it. Made by CreateObject(37), the restore opens
// the model's mail image "D:\Backups\Mail.kri", walks its stored folders and
// sends its request, with the target folder, to its start slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FilterBlob.h"
#include "IScheduleManager.h"
#include "IUIOutlookMailBackup.h"
#include "IUIOutlookMailRestore.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using road::FilterItemBlob;
using testing_support::TextAt;
using testing_support::U32At;

const std::u16string kMailImage = u"D:\\Backups\\Mail.kri";

_QM_PROGRESS_INFO FollowToEnd(IUICommon* p, const GUID& taskId) {
    _QM_PROGRESS_INFO progress{};
    for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        EXPECT_EQ(p->GetProgressInfo(taskId, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
    return progress;
}

// The named folders into a filter, counted, each name added.
template <class I>
void SetFolders(I* p, const std::vector<std::u16string>& names) {
    std::vector<uint8_t> blob = FilterItemBlob(names);
    ASSERT_EQ(p->SetFilterCounted(blob.data(), DWORD(blob.size())), 0u);
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(p->AddFilterString(blob.data() + QM_FILTER_HEADER_SIZE + i * QM_FILTER_ITEM_SIZE),
                  0u);
}

class OutlookBackupRoad : public road::ObjectRoad<IUIOutlookMailBackup> {};

TEST_F(OutlookBackupRoad, TheFoldersOfTheOpenClientAreBackedUpAndTheTaskListed) {
    EXPECT_EQ(obj_->GetType(), 36u);
    DWORD dwValue = 0;
    EXPECT_EQ(obj_->FindMailClient(QM_MAIL_CLIENT_OUTLOOK, &dwValue), 1u);
    EXPECT_EQ(dwValue, 12u);
    ASSERT_EQ(obj_->OpenMailClient(QM_MAIL_CLIENT_OUTLOOK), 0u);
    SetFolders(obj_, {u"Inbox", u"Calendar"});
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"Daily", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\Mail\\", nullptr, nullptr, 1), 0u);
    sim_->ClearJournal();
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    std::vector<DWORD> slots;
    for (const SimCall& c : sim_->Journal()) slots.push_back(c.dwSlot);
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(slots.front(), 236u);  // the store is closed before the start
    EXPECT_EQ(sim_->CountOf(242), 1u);

    _QM_TASK_INFO_ task{};
    ASSERT_EQ(obj_->FillTaskInfo(&task), 0u);
    GUID id;
    std::memcpy(&id, &task, sizeof id);
    const std::vector<uint8_t> record(reinterpret_cast<const uint8_t*>(&task),
                                      reinterpret_cast<const uint8_t*>(&task) + sizeof task);
    EXPECT_EQ(U32At(record, 992), QM_EMAIL_BACKUP_SIZE);
    EXPECT_EQ(U32At(record, 356), 22u);
    const _QM_PROGRESS_INFO end = FollowToEnd(obj_, id);
    EXPECT_EQ(end.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(end.dwResult, 0u);

    // The manager lists the task; the back end keeps its container.
    auto* manager = Make<IScheduleManager>();
    ASSERT_NE(manager, nullptr);
    DWORD dwCount = 0;
    manager->GetTaskList(nullptr, &dwCount, 0);
    ASSERT_GE(dwCount, 1u);
    std::vector<_UI_TASK_INFO> tasks(dwCount);
    ASSERT_EQ(manager->GetTaskList(tasks.data(), &dwCount, 0), 0u);
    bool bListed = false;
    for (const _UI_TASK_INFO& t : tasks)
        bListed = bListed || std::memcmp(&t.taskId, &id, sizeof id) == 0;
    EXPECT_TRUE(bListed);
    Drop(manager);
    bool bKept = false;
    for (const SimStoredTask& t : sim_->Machine().storedTasks)
        if (std::memcmp(t.record.data(), &id, 16) == 0)
            bKept = t.data.size() > QM_EMAIL_BACKUP_SIZE;
    EXPECT_TRUE(bKept);

    // The stored task runs again by its id.
    auto* again = Make<IUIOutlookMailBackup>();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->SetTaskNameAndMode(u"", &id, 1, 0, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(again->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(FollowToEnd(again, id).dwState, QM_PROGRESS_FINISHED);
    Drop(again);
}

TEST_F(OutlookBackupRoad, ARefusedStartIsTheBackEndsAnswer) {
    ASSERT_EQ(obj_->OpenMailClient(QM_MAIL_CLIENT_EXPRESS), 0u);
    SetFolders(obj_, {u"Inbox"});
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"Express", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr),
              0u);
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\Mail", nullptr, nullptr, 1), 0u);
    SimScript s;
    s.dwCode = 0x1234;
    sim_->Script(242, s);
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x1234u);
    _QM_TASK_INFO_ task{};
    EXPECT_EQ(obj_->FillTaskInfo(&task), 0u);  // the new request stays
    EXPECT_EQ(U32At(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&task),
                                         reinterpret_cast<uint8_t*>(&task) + sizeof task),
                    356),
              18u);
}

class OutlookRestoreRoad : public road::ObjectRoad<IUIOutlookMailRestore> {};

TEST_F(OutlookRestoreRoad, TheStoredFoldersAreWalkedAndTheRequestCarriesTheTargetFolder) {
    EXPECT_EQ(obj_->GetType(), 37u);
    ASSERT_EQ(obj_->SetImageLocation(kMailImage.c_str(), nullptr, nullptr, 1), 0u);
    SimImage& image = sim_->Machine().images[kMailImage];
    GUID imageId = image.imageId;
    obj_->SetImageGuid(&imageId);
    const _QM_VERSION version = image.versions.back().version;
    ASSERT_EQ(obj_->SelectVersion(version, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(obj_->SetRestoreVersion(&version), 0u);
    sim_->Machine().workingImage = kMailImage;

    std::vector<MailImageNodeRecord> nodes(8);
    auto* pOut = reinterpret_cast<_EXCHANGE_IMAGE_NODE*>(nodes.data());
    DWORD n = 8;
    ASSERT_EQ(obj_->GetImageRootNodes(pOut, &n, QM_VERSION_STAMP), 0u);
    ASSERT_EQ(n, 1u);
    const std::u16string top = nodes[0].szPath;
    n = 8;
    ASSERT_EQ(obj_->GetImageChildNodes(top.c_str(), pOut, &n, QM_VERSION_STAMP), 0u);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::u16string(nodes[0].szName), u"Inbox");
    EXPECT_EQ(nodes[0].dwChildCount, 1u);

    SetFolders(obj_, {u"Inbox"});
    ASSERT_EQ(obj_->SetTargetFolder(u"Personal Folders\\Restored"), 0u);
    ASSERT_EQ(obj_->CheckRestoreImage(), 0u);
    sim_->ClearJournal();
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto calls = sim_->CallsOf(250);
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<uint8_t>& r = calls[0].bytes;
    ASSERT_EQ(r.size(), QM_OUTLOOK_RESTORE_REQUEST_SIZE + QM_FILTER_HEADER_SIZE + QM_FILTER_ITEM_SIZE);
    EXPECT_EQ(TextAt(r, 8126, 260), u"Personal Folders\\Restored");
    EXPECT_EQ(U32At(r, 6848), version.dwKey);
    EXPECT_EQ(FollowToEnd(obj_, GUID{}).dwState, QM_PROGRESS_FINISHED);

    // An image check the back end refuses is its answer; nothing else goes.
    GUID other = {9, 9, 9, {9}};
    obj_->SetImageGuid(&other);
    EXPECT_EQ(obj_->CheckRestoreImage(), 2u);
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 2u);
}

}  // namespace
