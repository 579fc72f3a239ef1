// The size of a clone request for its block count.
#include <gtest/gtest.h>

#include "DiskCloneRecords.h"

namespace {

TEST(CloneRequestSize, GrowsByOneBlockPerPartitionAndIsNeverCutTo32Bits) {
    EXPECT_EQ(DiskCloneRequestSize(1), 7593u);
    EXPECT_EQ(DiskCloneRequestSize(3), 9563u);  // three system partitions
    // Past 32 bits the size is what it is, so the build refuses it rather
    // than allocating the cut size and writing its blocks past the end.
    EXPECT_EQ(DiskCloneRequestSize(4360375), 7593ull + 4360374ull * 985ull);
    EXPECT_GT(DiskCloneRequestSize(0xFFFFFFFFu), 0xFFFFFFFFull);
}

}  // namespace
