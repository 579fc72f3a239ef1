// Every object-type id through the loaded library, as the GUI asks for
// them: the ids whose class has landed make an object that answers its id
// and goes again, every other id up to 63 is refused, and the library can
// be unloaded at the end. A class that lands adds its id to kLandedIds.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "IUICommon.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

constexpr DWORD kLandedIds[] = {
    1,   // IUIDiskBackup
    2,   // IUIFileBackup
    3,   // IUIDiskRestore
    4,   // IUIFileRestore
    6,   // IUIImageCheck
    8,   // IUIImageMount
    10,  // IFolderTree
    11,  // IScheduleManager
    12,  // IUIDiskManager
    13,  // IUISysSnapshot
    14,  // IUIHardwareManager
    16,  // IUILogManager
    43,  // IUIAndroidDevManager
    44,  // IUIAndroidBackup
    46,  // IUINSBackup
    48,  // IUIImageMerge
    53,  // IUIFileSearch
    54,  // ISecurePartition
};

bool Landed(DWORD id) {
    return std::find(std::begin(kLandedIds), std::end(kLandedIds), id) != std::end(kLandedIds);
}

class CreateObjectRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    }
    void TearDown() override {
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        EXPECT_TRUE(Installed().canUnloadNow());
        sim_->Reset();
    }

    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
};

TEST_F(CreateObjectRoad, LandedIdsMakeTheirObjectAndEveryOtherIdIsRefused) {
    for (DWORD id = 0; id < 64; ++id) {
        void* out = reinterpret_cast<void*>(0x1);
        const DWORD code = root_->CreateObject(id, &out);
        if (!Landed(id)) {
            EXPECT_EQ(QMErrorNumber(code), QMERR_NO_CREATOR) << id;
            EXPECT_EQ(out, nullptr) << id;
            continue;
        }
        ASSERT_EQ(code, 0u) << id;
        ASSERT_NE(out, nullptr) << id;
        // Every feature interface begins with IUICommon.
        auto* object = static_cast<IUICommon*>(out);
        EXPECT_EQ(object->GetType(), id);
        object->WaitForAllThreadExit();
        object->Release();
    }
    for (DWORD id : {kLandedIds[0], DWORD{17}, DWORD{31}, DWORD{64}})
        EXPECT_EQ(QMErrorNumber(root_->CreateObject(id, nullptr)), QMERR_INVALID) << id;
}

}  // namespace
