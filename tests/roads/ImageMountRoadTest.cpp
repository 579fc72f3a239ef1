// The image mount object through the loaded library: made by
// CreateObject(8), it mounts a partition of the demo image's version as a
// letter, the common slots count it, and Unmount takes it away again.
#include <gtest/gtest.h>

#include <vector>

#include "IUIImageMount.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

// The calls run in the order the data needs: location, version list, chosen version, then the
// partition record that AddMount takes with that version. Execute sends the mount, and the count
// is read before and after Unmount to show both changes.
TEST(ImageMountRoad, APartitionIsMountedCountedAndUnmounted) {
    ASSERT_TRUE(Installed().Loaded());
    ISimControl* sim = Installed().Sim();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    IConductor* root = Installed().NewRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    void* out = nullptr;
    ASSERT_EQ(root->CreateObject(IUIImageMount::kTypeId, &out), 0u);
    auto* mount = static_cast<IUIImageMount*>(out);
    ASSERT_NE(mount, nullptr);
    EXPECT_EQ(mount->GetType(), 8u);

    // Both pointers are base views of the one mount object, so the version selected through one is
    // the version whose partitions the other reads. Neither is released on its own.
    IUIImage* image = mount;
    IUIImageDiskInfo* disks = mount;
    ASSERT_EQ(image->SetImageLocation(u"D:\\Backups\\Demo.kri", nullptr, nullptr, 0), 0u);
    DWORD n = 0;
    ASSERT_EQ(image->GetVersionCount(n, nullptr, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(n, 1u);
    std::vector<_QM_VERSION> versions(n);
    ASSERT_EQ(image->GetVersionList(versions.data(), n, nullptr, 0, 0, nullptr), 0u);
    ASSERT_EQ(image->SelectVersion(versions[0], QM_VERSION_STAMP, 0, nullptr), 0u);
    DWORD nDisks = 0;
    ASSERT_EQ(disks->GetImageDiskCount(&nDisks), 0u);
    _UI_PARTITION_INFO part{};
    ASSERT_EQ(disks->GetImagePartitionInfo(0, 1, &part), 0u);

    // The letter goes in as lower case, while Unmount below names it in upper case.
    ASSERT_EQ(mount->AddMount(&versions[0], &part, 'k'), 0u);
    EXPECT_EQ(mount->Execute(0, 0, nullptr), 0u);
    ASSERT_EQ(sim->CountOf(94), 1u);
    EXPECT_EQ(sim->CallsOf(94)[0].bytes.size(), 8208u);
    DWORD mounted = 0;
    EXPECT_EQ(mount->GetMountCount(&mounted, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(mounted, 1u);
    EXPECT_EQ(mount->Unmount('K', 0, 0, nullptr), 0u);
    // The letter travels as a bit mask: 'K' - 'A' is 10, so bit 10 is set.
    EXPECT_EQ(sim->CallsOf(54)[0].args, (std::vector<UINT64>{0, 1u << 10, 0}));
    EXPECT_EQ(mount->GetMountCount(&mounted, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(mounted, 0u);

    // Threads, object and root must all be gone before the library can report that it may be
    // unloaded.
    mount->WaitForAllThreadExit();
    mount->Release();
    root->Uninit();
    root->Release();
    EXPECT_TRUE(Installed().canUnloadNow());
    sim->Reset();
}

}  // namespace
