// The hidden sectors of the simulated back end's partitions, as the layouts
// read them: none for a primary entry, the gap after the entry before for a
// logical one, so that start - hidden is the partition's slot.
#include <gtest/gtest.h>

#include <string>

#include "LayoutBuilders.h"
#include "SimPack.h"
#include "disk/DiskAllcation.h"

using disk_test::Ctl;

namespace {

TEST(SimHiddenSectors, PrimaryNoneLogicalTheGapBefore) {
    ASSERT_NE(Ctl(), nullptr);
    Ctl()->Reset();
    std::string error;
    ASSERT_TRUE(
        Ctl()->LoadMachineText("disk 0 mbr sectors=1000000\n"
                               "part sectors=204800 fs=ntfs\n"
                               "part sectors=100000 start=206911 fs=ntfs flags=logical\n"
                               "part sectors=100000 fs=ntfs flags=logical\n"
                               "part sectors=1000 start=500000 fs=ntfs\n"
                               "part sectors=1000 fs=ntfs flags=logical hidden=5\n",
                               false, &error))
        << error;
    const auto& parts = Ctl()->Machine().disks.at(0).partitions;
    ASSERT_EQ(parts.size(), 5u);
    const UINT64 expected[] = {0, 63, 0, 0, 5};
    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(+parts[i].info.u64HiddenSectors, expected[i]) << "entry " << i;

    // The layouts take the slot: the logical partition starts where the
    // entry before it ends.
    _DISK_INFO dest = layout_test::Disk(1000000);
    CDiskAllcation layout(dest, layout_test::Disk(1000000));
    _PT_INFO logical = parts[1].info;
    const layout_test::Rows rows = layout_test::Rows::Table(FS_FAT32);
    ASSERT_EQ(layout.AddSourcePartition(&logical, rows, rows), 0u);
    EXPECT_EQ(+logical.u64StartSector, 206848u);
    Ctl()->Reset();
}

}  // namespace
