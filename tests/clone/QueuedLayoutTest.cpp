// The predicted destination of a queued task: the saved cache entry and the
// request body in, the entry as it will stand out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DiskRestoreRecords.h"
#include "clone/CUIMultiDiskTask.h"
#include "clone/QueuedLayout.h"

namespace {

// Offsets inside the restore body. Body writes through them and ApplyQueuedLayout gets the same
// set, so the tests need no offsets of their own.
constexpr QueuedRequestLayout kLayout = QueuedRequestTraits<_QM_DISK_RESTORE>::kLayout;
constexpr UINT64 kDiskSectors = 4000000;
constexpr UINT64 kCylinder = 255 * 63;

// A record on disk 1. cAllocated follows from the file system, so passing FS_UNALLOCATED is enough
// to make a free region. In a request the letter is an index: 2 gives 'C', and 255 means no
// letter.
_PT_INFO Part(BYTE n, UINT64 start, UINT64 total, BYTE fs = FS_NTFS, BYTE letter = 0) {
    _PT_INFO p{};
    p.cDiskNo = 1;
    p.cPartNo = n;
    p.u64StartSector = start;
    p.u64TotalSectors = total;
    p.cFileSystem = fs;
    p.cAllocated = fs == FS_UNALLOCATED ? 0 : 1;
    p.cDriveLetter = letter;
    p.szLabel[0] = u'L';
    return p;
}

// A saved cache entry with 255 heads and 63 sectors per track, so a cylinder is 255 * 63 = 16065
// sectors. The gap cases below are built around that size.
VirtualDiskEntry Entry(std::vector<_PT_INFO> parts, WORD wFlags = 0) {
    VirtualDiskEntry e;
    e.diskInfo.dwDiskNo = 1;
    e.diskInfo.dwSignature = 0x1234;
    e.diskInfo.u64TotalSectors = kDiskSectors;
    e.diskInfo.wHeads = 255;
    e.diskInfo.wSectorsPerTrack = 63;
    e.diskInfo.wFlags = wFlags;
    e.diskInfo.dwBytesPerSector = 512;
    // The count has to be read before the move on the next line, which leaves parts without a
    // dependable size.
    e.nPartitionCount = static_cast<int32_t>(parts.size());
    e.partitions = std::move(parts);
    return e;
}

// A blob of entries for these partition numbers, each marked in its first
// FAT16 row; dwClaimed overrides the count it names.
void SetBlob(VirtualDiskEntry& e, std::vector<DWORD> partNos, DWORD dwClaimed = 0) {
    // Room for one entry more than the blob names, all zero: with two numbers that is the head and
    // three entries. The extra entry stays unused.
    e.layoutBlob.assign(sizeof(_DISK_LAYOUT) + (partNos.size() + 1) * sizeof(_DISK_LAYOUT_ENTRY), 0);
    // With dwClaimed at 0 the head tells the true number of entries; any other value makes the
    // head disagree with what follows it.
    const _DISK_LAYOUT head{dwClaimed ? dwClaimed : static_cast<DWORD>(partNos.size()), 1};
    std::memcpy(e.layoutBlob.data(), &head, sizeof head);
    for (size_t i = 0; i < partNos.size(); ++i) {
        _DISK_LAYOUT_ENTRY entry{};
        entry.dwPartNo = partNos[i];
        // The mark depends on the original number, for example 0x42 for partition 2, so an entry
        // can still be traced after it has been renumbered.
        std::memset(&entry.fat16[0], static_cast<int>(0x40 + partNos[i]), sizeof entry.fat16[0]);
        std::memcpy(e.layoutBlob.data() + sizeof head + i * sizeof entry, &entry, sizeof entry);
    }
}

// A restore body with these destination records (drive bytes as indexes).
std::vector<BYTE> Body(const std::vector<_PT_INFO>& dests) {
    // Everything but the block count and the destination records stays zero, so the tests cover
    // only what is read from those two places.
    std::vector<BYTE> b(DiskRestoreRequestSize(static_cast<DWORD>(dests.size())), 0);
    const DWORD n = static_cast<DWORD>(dests.size());
    std::memcpy(b.data() + kLayout.blockCount, &n, 4);
    // Destination records lie blockBytes apart, not directly one after the other, hence the
    // stride.
    for (size_t i = 0; i < dests.size(); ++i)
        std::memcpy(b.data() + kLayout.firstDestRecord + i * kLayout.blockBytes, &dests[i],
                    sizeof(_PT_INFO));
    return b;
}

// The part of a record the expected lists compare. Letters, flags and the other fields need checks
// of their own.
struct Span {
    BYTE n;
    UINT64 start, total;
    BYTE fs;
};

struct LayoutCase {
    const char* name;
    std::vector<_PT_INFO> saved;
    _PT_INFO p;  // drive byte already an index
    std::vector<Span> expected;
};

// A wrong count ends only this helper, before got is indexed past its end; the calling test goes
// on. UINT64{} hands the macro a temporary copy instead of a reference into the record.
void ExpectSpans(const std::vector<_PT_INFO>& got, const std::vector<Span>& want,
                 const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].cPartNo, want[i].n) << name << " " << i;
        EXPECT_EQ(UINT64{got[i].u64StartSector}, want[i].start) << name << " " << i;
        EXPECT_EQ(UINT64{got[i].u64TotalSectors}, want[i].total) << name << " " << i;
        EXPECT_EQ(got[i].cFileSystem, want[i].fs) << name << " " << i;
    }
}

TEST(QueuedLayout, PartitionTaskPlacesTheRecordInItsSlot) {
    // Partition 0 of 1000000 sectors starts at a and ends exactly at b (2048 + 1000000 = 1002048),
    // so in the first three cases no space lies between it and slot 1.
    const UINT64 a = 2048, b = 1002048;
    // In the second case 100 sectors before P are dropped, while the 99900 behind it exceed a
    // cylinder and are listed, pushing partition 2 to number 3. In the third, 10000 + 20000 + 3000
    // = 33000 fills P exactly. In the last, P ends at 6002058 but the next record starts at
    // 1002068; an unsigned difference would wrap, and no region is listed there.
    const std::vector<LayoutCase> cases = {
        {"last slot: the free space behind reaches the disk end though under a cylinder",
         {Part(0, a, 1000000), Part(1, b, 500000)},
         Part(1, b, kDiskSectors - b - 100, FS_NTFS, 255),
         {{0, a, 1000000, FS_NTFS},
          {1, b, kDiskSectors - b - 100, FS_NTFS},
          {2, kDiskSectors - 100, 100, FS_UNALLOCATED}}},
        {"a gap before P under a cylinder is not listed",
         {Part(0, a, 1000000), Part(1, b, 500000), Part(2, b + 500000, 100000)},
         Part(1, b + 100, 400000),
         {{0, a, 1000000, FS_NTFS},
          {1, b + 100, 400000, FS_NTFS},
          {2, b + 400100, 500000 - 400100, FS_UNALLOCATED},
          {3, b + 500000, 100000, FS_NTFS}}},
        {"free neighbours on both sides merge into the slot",
         {Part(0, a, 1000000), Part(1, b, 10000, FS_UNALLOCATED), Part(2, b + 10000, 20000),
          Part(3, b + 30000, 3000, FS_UNALLOCATED), Part(4, b + 33000, 50000)},
         Part(2, b, 33000),
         {{0, a, 1000000, FS_NTFS}, {1, b, 33000, FS_NTFS}, {2, b + 33000, 50000, FS_NTFS}}},
        {"a gap ending before its start leaves an empty slot, never a wrapped one",
         {Part(0, a, 2000000), Part(1, b, 10), Part(2, b + 20, 10)},
         Part(1, b + 5000000, 10),
         {{0, a, 2000000, FS_NTFS},
          {1, a + 2000000, b + 5000000 - (a + 2000000), FS_UNALLOCATED},
          {2, b + 5000000, 10, FS_NTFS},
          {3, b + 20, 10, FS_NTFS}}},
    };
    for (const LayoutCase& c : cases) {
        const std::vector<BYTE> body = Body({c.p});
        VirtualDiskEntry out;
        ASSERT_EQ(ApplyQueuedLayout(body.data(), body.size(), kLayout, QUEUED_TASK_PARTITION,
                                    Entry(c.saved), out),
                  0u)
            << c.name;
        ExpectSpans(out.partitions, c.expected, c.name);
        // The stored count must follow the list, as free regions are added or merged away and the
        // saved count no longer fits.
        EXPECT_EQ(out.nPartitionCount, static_cast<int32_t>(c.expected.size())) << c.name;
    }
}

TEST(QueuedLayout, FreeSpaceRecordsAndDriveLetters) {
    const std::vector<BYTE> body = Body({Part(1, 1002048, 100000, FS_NTFS, 2)});
    VirtualDiskEntry out;
    ASSERT_EQ(ApplyQueuedLayout(body.data(), body.size(), kLayout, QUEUED_TASK_PARTITION,
                                Entry({Part(0, 2048, 1000000), Part(1, 1002048, 500000)},
                                      DISK_FLAG_GPT),
                                out),
              0u);
    // P ends at 1102048 and is the last slot, so the rest of the disk becomes the third record.
    ASSERT_EQ(out.partitions.size(), 3u);
    EXPECT_EQ(out.partitions[1].cDriveLetter, 'C');
    const _PT_INFO& s = out.partitions[2];
    // A new free record has no saved one to copy from. Disk number, signature, sector size and GPT
    // mark have to match the disk's own data; 63 equals its sectors per track.
    EXPECT_EQ(s.cDiskNo, 1u);
    EXPECT_EQ(DWORD{s.dwDiskSignature}, 0x1234u);
    EXPECT_EQ(UINT64{s.u64HiddenSectors}, 63u);
    EXPECT_EQ(s.dwSectorWord & PT_SECTOR_SIZE_MASK, 512u);
    EXPECT_EQ(WORD{s.wFlags2}, PT_FLAG2_GPT);
    EXPECT_EQ(s.cAllocated, 0u);

    // No letter (index 255) stays without one, in both kinds of task.
    const std::vector<BYTE> none = Body({Part(1, 1002048, 100000, FS_NTFS, 255)});
    for (DWORD mode : {QUEUED_TASK_PARTITION, QUEUED_TASK_DISK}) {
        ASSERT_EQ(ApplyQueuedLayout(none.data(), none.size(), kLayout, mode,
                                    Entry({Part(0, 2048, 1000000), Part(1, 1002048, 500000)}),
                                    out),
                  0u);
        // Without this flag the loop would pass without a single check if no record started at
        // 1002048.
        bool bSeen = false;
        for (const _PT_INFO& p : out.partitions)
            if (p.u64StartSector == 1002048) {
                EXPECT_EQ(p.cDriveLetter, 255u) << mode;
                bSeen = true;
            }
        EXPECT_TRUE(bSeen) << mode;
    }
}

TEST(QueuedLayout, BlobEntriesAreCarriedAndRenumberedByPosition) {
    // Entries for 0 and 2; partition 1 has none. P takes slot 2 and leaves
    // free space before it, which gets no entry.
    VirtualDiskEntry saved = Entry({Part(0, 2048, 100000), Part(1, 102048, 100000),
                                    Part(2, 202048, 1000000), Part(3, 1202048, 1000)});
    // The new P covers 402048 to 1202048, right up to partition 3. So one region of 200000 sectors
    // appears before it, none behind, and partitions 2 and 3 become 3 and 4.
    SetBlob(saved, {0, 2});
    const std::vector<BYTE> body = Body({Part(2, 402048, 800000)});
    VirtualDiskEntry out;
    ASSERT_EQ(ApplyQueuedLayout(body.data(), body.size(), kLayout, QUEUED_TASK_PARTITION, saved,
                                out),
              0u);
    ExpectSpans(out.partitions,
                {{0, 2048, 100000, FS_NTFS},
                 {1, 102048, 100000, FS_NTFS},
                 {2, 202048, 200000, FS_UNALLOCATED},
                 {3, 402048, 800000, FS_NTFS},
                 {4, 1202048, 1000, FS_NTFS}},
                "blob");
    // Guards the copy of the eight head bytes below, which would otherwise read past a blob that
    // is too short.
    ASSERT_GE(out.layoutBlob.size(), 8u);
    DWORD head[2];
    std::memcpy(head, out.layoutBlob.data(), 8);
    ASSERT_EQ(head[0], 4u);  // the free region has none
    EXPECT_EQ(head[1], 1u);
    // 4 * 164 + 172 = 828, which is the head of 8 and five entries of 164: the four that are named
    // and one spare, as in SetBlob.
    EXPECT_EQ(out.layoutBlob.size(), 4 * 164 + 172u);
    const DWORD numbers[4] = {0, 1, 3, 4};
    // The mark 0x42 now stands under number 3, so the entry of old partition 2 moved along with
    // it. Partitions 1 and 4 had no entry and get one with a zero mark.
    const BYTE marks[4] = {0x40, 0, 0x42, 0};
    for (size_t i = 0; i < 4; ++i) {
        _DISK_LAYOUT_ENTRY e;
        std::memcpy(&e, out.layoutBlob.data() + 8 + i * 164, sizeof e);
        EXPECT_EQ(DWORD{e.dwPartNo}, numbers[i]) << i;
        EXPECT_EQ(reinterpret_cast<const BYTE*>(&e.fat16[0])[0], marks[i]) << i;
    }
}

TEST(QueuedLayout, DynamicDiskChangesOnlyTheRecordOfPsNumber) {
    VirtualDiskEntry saved = Entry({Part(0, 2048, 100000), Part(1, 102048, 100000)},
                                   DISK_FLAG_DYNAMIC);
    SetBlob(saved, {0, 1});
    // P shrinks partition 1 from 100000 to 50000 sectors. On a basic disk the space behind it
    // would be listed; here the list keeps its two records and the blob stays the same byte for
    // byte.
    const std::vector<BYTE> body = Body({Part(1, 102048, 50000, FS_NTFS, 3)});
    VirtualDiskEntry out;
    ASSERT_EQ(ApplyQueuedLayout(body.data(), body.size(), kLayout, QUEUED_TASK_PARTITION, saved,
                                out),
              0u);
    ExpectSpans(out.partitions, {{0, 2048, 100000, FS_NTFS}, {1, 102048, 50000, FS_NTFS}},
                "dynamic");
    EXPECT_EQ(out.partitions[1].cDriveLetter, 'D');
    EXPECT_EQ(out.layoutBlob, saved.layoutBlob);
}

TEST(QueuedLayout, DiskTaskListsTheBlocksAndKeepsTheBlob) {
    VirtualDiskEntry saved = Entry({Part(0, 2048, 100000)});
    SetBlob(saved, {0});
    // The blocks replace the saved list as a whole. The 952 sectors between 7048 and 8000 are not
    // listed as free, and neither is the rest of the disk.
    const std::vector<BYTE> body =
        Body({Part(0, 2048, 5000, FS_NTFS, 255), Part(1, 8000, 5000, FS_FAT32, 4)});
    VirtualDiskEntry out;
    ASSERT_EQ(ApplyQueuedLayout(body.data(), body.size(), kLayout, QUEUED_TASK_DISK, saved, out),
              0u);
    ExpectSpans(out.partitions, {{0, 2048, 5000, FS_NTFS}, {1, 8000, 5000, FS_FAT32}}, "disk");
    EXPECT_EQ(out.nPartitionCount, 2);
    EXPECT_EQ(out.partitions[0].cDriveLetter, 255u);
    EXPECT_EQ(out.partitions[1].cDriveLetter, 'E');
    EXPECT_EQ(out.layoutBlob, saved.layoutBlob);
}

TEST(QueuedLayout, RefusesWhatItCannotReadAndIgnoresOtherModes) {
    const VirtualDiskEntry saved = Entry({Part(0, 2048, 100000)});
    VirtualDiskEntry out = saved;
    // An absent body is refused with a code of its own for each mode, so the two results are
    // compared in full.
    EXPECT_EQ(ApplyQueuedLayout(nullptr, 0, kLayout, QUEUED_TASK_DISK, saved, out), 0x32D17001u);
    EXPECT_EQ(ApplyQueuedLayout(nullptr, 0, kLayout, QUEUED_TASK_PARTITION, saved, out),
              0x35517001u);
    // A count beyond the body: nothing is read past it.
    std::vector<BYTE> body = Body({Part(0, 2048, 10)});
    const DWORD many = 40;
    std::memcpy(body.data() + kLayout.blockCount, &many, 4);
    EXPECT_EQ(ApplyQueuedLayout(body.data(), body.size(), kLayout, QUEUED_TASK_DISK, saved, out),
              0x32D17001u);
    // The body still claims 40 blocks, yet a mode that is neither disk nor partition returns 0.
    // The entry shows the saved partition of 100000 sectors, not the 10 from the body.
    EXPECT_EQ(ApplyQueuedLayout(body.data(), body.size(), kLayout, 2, saved, out), 0u);
    ASSERT_EQ(out.partitions.size(), 1u);
    EXPECT_EQ(UINT64{out.partitions[0].u64TotalSectors}, 100000u);

    // A saved blob that names more entries than it holds is read no further.
    VirtualDiskEntry claims = Entry({Part(0, 2048, 100000), Part(1, 102048, 100000)});
    // The head claims 500 entries while the blob has room for three, two of them filled.
    SetBlob(claims, {0, 1}, 500);
    const std::vector<BYTE> one = Body({Part(1, 102048, 100000)});
    ASSERT_EQ(ApplyQueuedLayout(one.data(), one.size(), kLayout, QUEUED_TASK_PARTITION, claims,
                                out),
              0u);
    DWORD count = 0;
    std::memcpy(&count, out.layoutBlob.data(), 4);
    // The two partitions have entries. The free region behind P, from 202048 to the disk end, gets
    // none.
    EXPECT_EQ(count, 2u);
}

}  // namespace
