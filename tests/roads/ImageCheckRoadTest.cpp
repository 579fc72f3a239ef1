// The image check object through the loaded library: made by
// CreateObject(6), it reads the demo image's kind and last version, sends
// the check of that kind and follows it to its end through the common
// progress slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IUIImageCheck.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

TEST(ImageCheckRoad, TheDemoImageIsCheckedToItsEnd) {
    ASSERT_TRUE(Installed().Loaded());
    ISimControl* sim = Installed().Sim();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    sim->Machine().images[u"D:\\Backups\\Demo.kri"].dwInfoFlags = 0x10;  // kind 3
    IConductor* root = Installed().NewRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    void* out = nullptr;
    ASSERT_EQ(root->CreateObject(IUIImageCheck::kTypeId, &out), 0u);
    auto* check = static_cast<IUIImageCheck*>(out);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->GetType(), 6u);

    ASSERT_EQ(
        check->SetCheckInfo(u"D:\\Backups\\Demo.kri", nullptr, 0, nullptr, 0, nullptr, nullptr, 1),
        0u);
    // The image part of the object sees the location the check set.
    IUIImage* image = check;
    WCHAR path[QM_IMAGE_PATH_CHARS] = {};
    ASSERT_EQ(image->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), u"D:\\Backups\\Demo.kri");
    EXPECT_EQ(sim->CallsOf(56).at(0).bytes.at(0), 0x40);  // header word 1800000 = 0x1B7740

    ASSERT_EQ(check->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(sim->CountOf(178), 1u);
    EXPECT_EQ(sim->CallsOf(178)[0].bytes.size(), sizeof(ImageCheckRequest));
    _QM_PROGRESS_INFO info{};
    for (int i = 0; i < 5 && info.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(check->GetProgressInfo(GUID{}, info, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(info.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(info.dwResult, 0u);
    // A stop goes to the check's operation type.
    EXPECT_EQ(check->CancelTask(nullptr, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(sim->CallsOf(97).back().args.at(1), 6u);

    check->WaitForAllThreadExit();
    check->Release();
    root->Uninit();
    root->Release();
    EXPECT_TRUE(Installed().canUnloadNow());
    sim->Reset();
}

}  // namespace
