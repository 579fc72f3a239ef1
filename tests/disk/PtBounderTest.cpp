/*
 * Checks how CPtBounder turns a disk's bound blob into two blocks of eight cluster rows for one
 * partition. The fixture puts a hand-built blob for disk 2 into a reader that counts its calls,
 * each test gives that reader to a bounder with SetReader, and the bounder asks it when a disk's
 * bounds are wanted. The call counts then show whether an answer came from the reader or from the
 * bounder's cache, and the sector numbers in the blob show which item a row was filled from. The
 * last test needs no reader and looks at the log lines instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CodeLog/CodeLogControl.h"
#include "LayoutBuilders.h"
#include "QMResult.h"
#include "TestSupport.h"
#include "disk/PtBounder.h"

namespace {

// A blob: the head, then the entries as given.
std::vector<BYTE> Blob(DWORD dwDiskNo, const std::vector<_DISK_LAYOUT_ENTRY>& entries) {
    // Head and entries share one contiguous buffer because the code under test gets just a pointer
    // to the head. The entry count in the head tells it how far the entries reach.
    std::vector<BYTE> b(sizeof(_DISK_LAYOUT) + entries.size() * sizeof(_DISK_LAYOUT_ENTRY));
    const _DISK_LAYOUT head{static_cast<DWORD>(entries.size()), dwDiskNo};
    std::memcpy(b.data(), &head, sizeof head);
    // With no entries, data() may be null, and memcpy must not get a null pointer even for zero
    // bytes. The blob is then the head alone, with a count of 0.
    if (!entries.empty())
        std::memcpy(b.data() + sizeof head, entries.data(),
                    entries.size() * sizeof(_DISK_LAYOUT_ENTRY));
    return b;
}

// A reader that answers the blobs it was given, per disk, and counts its
// calls; a disk without a blob gets null.
class CountingReader : public IBoundReader {
public:
    std::map<DWORD, std::vector<BYTE>> blobs;
    int nLocalCalls = 0, nImageCalls = 0;
    std::u16string lastPath, lastPassword;
    const void* lastVersion = nullptr;

    // The arguments are noted before the lookup, so they are recorded even when the answer is
    // null.
    const _DISK_LAYOUT* GetDiskAdjustSize(DWORD dwDiskNo, std::u16string strImagePath,
                                          std::u16string strPassword,
                                          const void* pVersion) override {
        ++nImageCalls;
        lastPath = strImagePath;
        lastPassword = strPassword;
        lastVersion = pVersion;
        return Find(dwDiskNo);
    }
    const _DISK_LAYOUT* GetLocalDiskAdjustSize(DWORD dwDiskNo) override {
        ++nLocalCalls;
        return Find(dwDiskNo);
    }
    // The reader is a member of the fixture, so there is nothing to free here.
    void Release() override {}

private:
    // The pointer aims into the vector held by the map. It stays good while other disks are added,
    // since map nodes do not move, but not once this disk's blob is replaced or erased.
    const _DISK_LAYOUT* Find(DWORD dwDiskNo) {
        auto it = blobs.find(dwDiskNo);
        return it == blobs.end() ? nullptr
                                 : reinterpret_cast<const _DISK_LAYOUT*>(it->second.data());
    }
};

// Entry of partition `no` whose FAT32 items are rows 0 (1 sector, 70000),
// 1 (cluster 0: no row), 2 (4 sectors, 270000) and 3 (3 sectors: no table row);
// FAT16 items 0 (1 sector, 40000), 2 (cluster 0) and 3 (3 sectors, 50000).
_DISK_LAYOUT_ENTRY TwoTypeEntry(DWORD no) {
    _DISK_LAYOUT_ENTRY e{};
    e.dwPartNo = no;
    e.fat32[0] = {1, 70000};
    e.fat32[1] = {0, 99999};
    e.fat32[2] = {4, 270000};
    e.fat32[3] = {3, 80000};
    e.fat16[0] = {1, 40000};
    // A usable FAT16 item at the index where FAT32 has cluster 0. If rows were filled separately
    // per type, 45000 would show up in the result.
    e.fat16[1] = {2, 45000};
    e.fat16[2] = {0, 55555};
    e.fat16[3] = {3, 50000};
    return e;
}

// Both blocks start as 0xEE bytes, so a row the bounder fails to write cannot pass for an empty
// one. AllZero walks the whole object, and thus proves that both blocks were cleared in full.
struct Blocks {
    _CLUSTER_BOUND own[8];
    _CLUSTER_BOUND other[8];
    Blocks() {
        std::memset(own, 0xEE, sizeof own);
        std::memset(other, 0xEE, sizeof other);
    }
    bool AllZero() const {
        const BYTE* p = reinterpret_cast<const BYTE*>(this);
        for (size_t i = 0; i < sizeof *this; ++i)
            if (p[i]) return false;
        return true;
    }
};

class PtBounderTest : public ::testing::Test {
protected:
    void SetUp() override {
        _DISK_LAYOUT_ENTRY second{};
        second.dwPartNo = 5;
        // Partition 5 has one FAT32 item, and its 600000 occurs nowhere in partition 1, so a
        // mix-up of the two entries is noticed.
        second.fat32[0] = {8, 600000};
        reader.blobs[2] = Blob(2, {TwoTypeEntry(1), second});
    }
    DWORD Get(CPtBounder& b, DWORD disk, DWORD part, DWORD fs, Blocks& out) {
        return b.GetPartitionBound(disk, part, fs, out.own, out.other);
    }

    // gtest builds a new fixture for each test, so the call counts start at 0 every time.
    CountingReader reader;
};

TEST_F(PtBounderTest, RowsArePairedByIndexWithTheTablesMaxima) {
    CPtBounder b(0);
    ASSERT_EQ(b.SetReader(&reader, nullptr), 0u);
    Blocks out;
    ASSERT_EQ(Get(b, 2, 1, FS_FAT32, out), 0u);
    const _CLUSTER_BOUND* fat32 = out.own;
    const _CLUSTER_BOUND* fat16 = out.other;

    // The unary plus passes gtest a plain value; the macros take their arguments by reference, and
    // this way none is bound to a field of the record.
    EXPECT_EQ(+fat32[0].dwSectorsPerCluster, 1u);
    EXPECT_EQ(+fat32[0].u64MinSectors, 70000u);
    EXPECT_EQ(+fat32[0].u64MaxSectors, +FAT32_BOUND_TABLE[0].dwMaxSectors);
    EXPECT_EQ(+fat16[0].dwSectorsPerCluster, 1u);
    EXPECT_EQ(+fat16[0].u64MinSectors, 40000u);
    EXPECT_EQ(+fat16[0].u64MaxSectors, +FAT16_BOUND_TABLE[0].dwMaxSectors);

    // A FAT32 item of cluster 0 leaves both rows empty, whatever FAT16 holds.
    const _CLUSTER_BOUND empty{};
    EXPECT_EQ(std::memcmp(&fat32[1], &empty, sizeof empty), 0);
    EXPECT_EQ(std::memcmp(&fat16[1], &empty, sizeof empty), 0);

    // The maxima follow the FAT32 item's cluster size (the table's row 2 for
    // 4 sectors); a FAT16 item of cluster 0 takes no minimum.
    EXPECT_EQ(+fat32[2].u64MaxSectors, +FAT32_BOUND_TABLE[2].dwMaxSectors);
    EXPECT_EQ(+fat16[2].dwSectorsPerCluster, 0u);
    EXPECT_EQ(+fat16[2].u64MinSectors, 0u);
    EXPECT_EQ(+fat16[2].u64MaxSectors, +FAT16_BOUND_TABLE[2].dwMaxSectors);

    // 3 sectors per cluster has no table row: minimums, no maxima.
    EXPECT_EQ(+fat32[3].u64MinSectors, 80000u);
    EXPECT_EQ(+fat32[3].u64MaxSectors, 0u);
    EXPECT_EQ(+fat16[3].u64MinSectors, 50000u);
    EXPECT_EQ(+fat16[3].u64MaxSectors, 0u);
    // TwoTypeEntry sets items 0 to 3 and leaves the rest zero, so row 4 has to come out empty.
    EXPECT_EQ(+fat32[4].dwSectorsPerCluster, 0u);
    EXPECT_EQ(+fat32[0].dwZero, 0u);
}

TEST_F(PtBounderTest, BlockAIsThePartitionsOwnFatType) {
    CPtBounder b(0);
    ASSERT_EQ(b.SetReader(&reader, nullptr), 0u);
    // NTFS and exFAT have no rows of their own. They get the FAT32 rows as the first block, just
    // as FAT32 does, and only FAT16 swaps the two.
    for (DWORD fs : {DWORD(FS_FAT16), DWORD(FS_FAT32), DWORD(FS_NTFS), DWORD(FS_EXFAT)}) {
        SCOPED_TRACE(fs);
        Blocks out;
        ASSERT_EQ(Get(b, 2, 1, fs, out), 0u);
        const UINT64 ownFirst = fs == FS_FAT16 ? 40000 : 70000;
        const UINT64 otherFirst = fs == FS_FAT16 ? 70000 : 40000;
        EXPECT_EQ(+out.own[0].u64MinSectors, ownFirst);
        EXPECT_EQ(+out.other[0].u64MinSectors, otherFirst);
    }
    // Four requests, one read: the cached entry serves any file system, and the order of the
    // blocks is chosen per request.
    EXPECT_EQ(reader.nLocalCalls, 1);
}

TEST_F(PtBounderTest, ADiskIsReadOnceAlsoForAnAbsentPartition) {
    CPtBounder b(1);
    EXPECT_EQ(b.GetMode(), 1u);
    ASSERT_EQ(b.SetReader(&reader, nullptr), 0u);
    Blocks absent;
    // A partition that the blob does not list is no error: the call returns 0 and clears both
    // blocks.
    EXPECT_EQ(Get(b, 2, 9, FS_FAT32, absent), 0u);
    EXPECT_TRUE(absent.AllZero()) << "an absent partition gets zeroed blocks";
    Blocks found;
    EXPECT_EQ(Get(b, 2, 5, FS_FAT32, found), 0u);
    EXPECT_EQ(+found.own[0].u64MinSectors, 600000u);
    Blocks again;
    EXPECT_EQ(Get(b, 2, 9, FS_FAT32, again), 0u);
    EXPECT_TRUE(again.AllZero());
    // The miss on partition 9 did not make the bounder read the disk again, neither for partition
    // 5 nor for the second miss.
    EXPECT_EQ(reader.nLocalCalls, 1);

    // The image form shares the cache and asks the reader with what it got.
    EXPECT_EQ(b.GetImagePartitionBound(2, 1, FS_FAT32, u"D:\\img.kri", u"pw", this, found.own,
                                       found.other),
              0u);
    // Disk 2 was cached by the local calls above, so the image call is answered without the
    // reader, and the path and password given with it go unused.
    EXPECT_EQ(reader.nImageCalls, 0);
    reader.blobs[7] = Blob(7, {TwoTypeEntry(3)});
    // Just the address matters: the reader has to receive the same pointer that the caller passed.
    const int version = 0;
    ASSERT_EQ(b.GetImagePartitionBound(7, 3, FS_FAT32, u"D:\\img.kri", u"pw", &version, found.own,
                                       found.other),
              0u);
    EXPECT_EQ(reader.nImageCalls, 1);
    EXPECT_EQ(reader.lastPath, u"D:\\img.kri");
    EXPECT_EQ(reader.lastPassword, u"pw");
    EXPECT_EQ(reader.lastVersion, &version);
    EXPECT_EQ(+found.own[0].u64MinSectors, 70000u);
}

TEST_F(PtBounderTest, Failures) {
    CPtBounder b(0);
    Blocks out;
    EXPECT_EQ(QMErrorNumber(Get(b, 2, 1, FS_FAT32, out)), 0x305u) << "no reader";
    EXPECT_EQ(QMErrorNumber(
                  b.GetImagePartitionBound(2, 1, FS_FAT32, u"x", u"", nullptr, out.own, out.other)),
              0x305u);
    // A null reader is refused with 0x245, and the next call shows that the bounder still has
    // none.
    EXPECT_EQ(QMErrorNumber(b.SetReader(nullptr, nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(Get(b, 2, 1, FS_FAT32, out)), 0x305u) << "still none";

    ASSERT_EQ(b.SetReader(&reader, nullptr), 0u);
    EXPECT_EQ(QMErrorNumber(Get(b, 4, 1, FS_FAT32, out)), 0x327u) << "the reader has no blob";
    EXPECT_EQ(QMErrorNumber(Get(b, 4, 1, FS_FAT32, out)), 0x327u);
    // Both failing calls reached the reader, so a disk whose blob turns up later can still be
    // read.
    EXPECT_EQ(reader.nLocalCalls, 2) << "no blob is not cached";
    // Disk 2 has a blob and partition 1 is in it, so the missing block is the one thing wrong in
    // these two calls.
    EXPECT_EQ(QMErrorNumber(b.GetPartitionBound(2, 1, FS_FAT32, nullptr, out.other)), 0x245u);
    EXPECT_EQ(QMErrorNumber(b.GetPartitionBound(2, 1, FS_FAT32, out.own, nullptr)), 0x245u);
}

TEST_F(PtBounderTest, ABlobGivenWithTheReaderIsCachedForItsOwnDisk) {
    // Partition 1 listed twice: the first entry holds.
    _DISK_LAYOUT_ENTRY late = TwoTypeEntry(1);
    // The two entries for partition 1 differ in this value, so the result tells which was taken:
    // 70000 for the first, 12345 for the second.
    late.fat32[0].u64Sectors = 12345;
    const std::vector<BYTE> blob = Blob(6, {TwoTypeEntry(1), late});
    CPtBounder b(0);
    // The reader has no blob for disk 6 and would answer null, so success here has to come from
    // the blob passed along. Its disk number is taken from the head.
    ASSERT_EQ(b.SetReader(&reader, reinterpret_cast<const _DISK_LAYOUT*>(blob.data())), 0u);
    Blocks out;
    ASSERT_EQ(Get(b, 6, 1, FS_FAT32, out), 0u);
    EXPECT_EQ(+out.own[0].u64MinSectors, 70000u);
    EXPECT_EQ(reader.nLocalCalls, 0);

    const std::vector<BYTE> none = Blob(8, {});
    ASSERT_EQ(b.SetReader(&reader, reinterpret_cast<const _DISK_LAYOUT*>(none.data())), 0u);
    EXPECT_EQ(Get(b, 8, 1, FS_FAT32, out), 0u) << "an empty set is a set";
    // The blocks still held the rows of disk 6 from the call above, so zeros here mean that they
    // were cleared again.
    EXPECT_TRUE(out.AllZero());
    EXPECT_EQ(reader.nLocalCalls, 0);
}

TEST_F(PtBounderTest, LogBoundInfoWritesEachRowPair) {
    ICodeLogControl* log = nullptr;
    if (auto fn = testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl"))
        log = fn();
    ASSERT_NE(log, nullptr);
    _PT_BOUND_INFO info{};
    info.dwDiskNo = 2;
    info.dwPartNo = 1;
    info.fat32[0] = {4, 0, 0, 270000};
    info.fat16[7] = {128, 0, 0, 524000};
    // Lines logged earlier would shift the count and the indexes checked below.
    log->Clear();
    CPtBounder(0).LogBoundInfo(info);
    std::vector<CodeLogLine> lines = log->Lines();
    // Eight rows times two FAT types make 16 lines. Rows that are all zero are logged too, since
    // just two of the sixteen are set here.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0].dwLevel, 2u);
    EXPECT_NE(lines[0].text.find("Get PT Bounder disk[2]:volume[1] FAT32, cluster = 4 , "
                                 "nLowerBounder = 270000"),
              std::string::npos)
        << lines[0].text;
    // The pairs go out row by row with FAT32 first, so index 15 = 7 * 2 + 1 is the FAT16 line of
    // row 7.
    EXPECT_NE(lines[15].text.find("FAT16, cluster = 128 , nLowerBounder = 524000"),
              std::string::npos)
        << lines[15].text;
}

}  // namespace
