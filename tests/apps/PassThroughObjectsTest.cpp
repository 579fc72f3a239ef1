// The older SQL Server backup object and the task-to-schedule conversion
// object made without a command pack: every own slot refuses with 773,
// after the argument checks that come first, and nothing reaches a pack.
#include <gtest/gtest.h>

#include <cstring>

#include "QMResult.h"
#include "apps/UISQLBackup.h"
#include "schedules/ConvertTaskToSchedule.h"

namespace {

TEST(PassThroughObjects, WithoutACommandPackEverySlotGives773) {
    auto* sql = new CUISQLBackup;
    const BYTE block[4] = {1, 2, 3, 4};
    const GUID id{7, 0, 0, {}};
    EXPECT_EQ(sql->GetType(), 25u);
    EXPECT_EQ(QMErrorNumber(sql->ForwardSlot164(block, sizeof block)), 773u);
    EXPECT_EQ(QMErrorNumber(sql->ForwardSlot165(block, sizeof block)), 773u);
    EXPECT_EQ(QMErrorNumber(sql->DeleteSqlTask(&id, 1)), 773u);
    // The block is checked before the pack is looked at.
    EXPECT_EQ(QMErrorNumber(sql->ForwardSlot164(block, 0)), 581u);
    EXPECT_EQ(QMErrorNumber(sql->ForwardSlot165(nullptr, 4)), 581u);
    sql->Release();

    auto* convert = new CConvertTaskToSchedule;
    _UI_TASK_INFO task;
    std::memset(&task, 0, sizeof task);
    EXPECT_EQ(convert->GetType(), 32u);
    EXPECT_EQ(QMErrorNumber(convert->ConvertTaskToSchedule(&task)), 773u);
    EXPECT_EQ(QMErrorNumber(convert->ConvertTaskToSchedule(nullptr)), 581u);
    convert->Release();
}

}  // namespace
