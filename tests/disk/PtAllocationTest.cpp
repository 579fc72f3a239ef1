/*
 * Checks how CPtAllocation lays partitions out on a destination disk: which records it accepts,
 * which region a target gets, and where and how large a source partition ends up there. A typical
 * test builds its own object from DestDisk, fills the list through Add, makes one call and
 * compares the result, often byte for byte. The list has to be filled first, since placement looks
 * up its target by number among the stored entries and measures the region from the neighbours.
 * Failures are compared by the number QMErrorNumber takes from the return value, and many cases
 * also check that a failed call left the object and the caller's record alone. The log is the one
 * thing shared between objects, so the test that reads it clears it first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CodeLogLines.h"
#include "LayoutBuilders.h"
#include "QMResult.h"
#include "disk/LayoutUnit.h"
#include "disk/PtAllocation.h"

using namespace layout_test;
using disk_test::Log;
using disk_test::Logged;

namespace {

constexpr DWORD kDiskSignature = 0xD15C;
// The shifts run left to right: 2^30 bytes divided by 512 gives 2,097,152 sectors, so 40 * kGiB is
// 83,886,080.
constexpr UINT64 kGiB = 1ull << 30 >> 9;  // in 512-byte sectors
// The own and the other block come from different file systems, so comparing a stored block with
// kOwn or kOther shows whether the two were swapped.
const Rows kOwn = Rows::Table(FS_FAT32);
const Rows kOther = Rows::Table(FS_FAT16);

// Every destination has 512-byte sectors, 63 sectors per track, 255 heads and the same signature.
// Tests vary the size and the flags, and rely on kDiskSignature to tell a record that was moved to
// this disk from one that still names its source.
_DISK_INFO DestDisk(UINT64 total, WORD flags = 0) {
    _DISK_INFO d = Disk(total, 512, 63, 255, flags);
    d.dwSignature = kDiskSignature;
    return d;
}

// Takes the record by value because AddSourcePartition writes to the one it is given. Tests that
// want to see those writes call it directly with a record of their own.
DWORD Add(CPtAllocation& a, _PT_INFO p, const Rows& own = kOwn, const Rows& other = kOther) {
    return a.AddSourcePartition(&p, own, other);
}

// An unallocated region of the destination, as the back end lists one.
PartRecord FreeEntry(BYTE no, UINT64 start, UINT64 total) {
    PartRecord r = PartRecord(no, start, total, FS_UNALLOCATED, 0).Type(0);
    // A PartRecord is primary until Logical() is called, so the flags are cleared to keep a free
    // region from passing for a primary partition.
    r.pt.cFlags = 0;
    return r;
}

// The source partition of the placement tables: NTFS, 30 GiB, 10 GiB used,
// from another disk.
PartRecord Source(UINT64 total = 30 * kGiB, UINT64 used = 10 * kGiB) {
    // Number 9, disk 1 and signature 0x5005 all differ from the destination's values, so a placed
    // record shows whether each of them was replaced.
    return PartRecord(9, 2048, total).Used(used).Type(0x07).Disk(1, 0x5005);
}

// The destination of the placement tables: a partition at 2048 of 204,800
// sectors and the target, a free region numbered 1 behind it.
void AddTwoEntries(CPtAllocation& a, UINT64 total) {
    // 2048 + 204,800 = 206,848 is where the free region begins, and it runs to the last sector.
    // The total must be larger than that, or the unsigned subtraction below wraps. A failed ASSERT
    // here leaves this helper but not the test that called it.
    ASSERT_EQ(Add(a, PartRecord(0, 2048, 204800).Type(0x07)), 0u);
    ASSERT_EQ(Add(a, FreeEntry(1, 206848, total - 206848)), 0u);
}

// Everything the placement keeps: the list entries and the adjust records.
struct Snapshot {
    // The entries are copied, so later changes to the object do not reach the snapshot, and they
    // go into vectors so that one memcmp can run over each list.
    explicit Snapshot(const CPtAllocation& a) {
        for (const _PT_INFO& p : a.GetPartitions()) entries.push_back(p);
        for (const _ADJUST_PT_INFO& r : *a.GetRecordList()) records.push_back(r);
    }
    bool operator==(const Snapshot& o) const {
        // The counts are compared first because the memcmp lengths come from this side alone; with
        // a shorter list on the other side the comparison would read past its end.
        return entries.size() == o.entries.size() && records.size() == o.records.size() &&
               std::memcmp(entries.data(), o.entries.data(), entries.size() * sizeof(_PT_INFO)) ==
                   0 &&
               std::memcmp(records.data(), o.records.data(),
                           records.size() * sizeof(_ADJUST_PT_INFO)) == 0;
    }
    std::vector<_PT_INFO> entries;
    std::vector<_ADJUST_PT_INFO> records;
};

// Compares whole records, so a change in a field that no test names is noticed as well.
bool SameRecord(const _PT_INFO& a, const _PT_INFO& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Entries in number order from a pattern: P a primary partition, L a
// logical one, F an unallocated region, T the target (a logical entry).
// The number of T comes back.
BYTE AddPattern(CPtAllocation& a, const std::string& pattern) {
    // A pattern without T also returns 0, the same as one that begins with T.
    BYTE target = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const BYTE no = static_cast<BYTE>(i);
        // Starts are 100,000 sectors apart and totals are 90,000, so entries never touch. In
        // "PLTL" the target is entry 2 at sector 202,048.
        const UINT64 start = 2048 + i * 100000;
        PartRecord r = PartRecord(no, start, 90000).Type(0x07);
        if (pattern[i] == 'L' || pattern[i] == 'T') r.Logical();
        // Replaces the whole record, since a free region differs from a partition in its type and
        // file system as well as its flags.
        if (pattern[i] == 'F') r = FreeEntry(no, start, 90000);
        if (pattern[i] == 'T') target = no;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning BYTE cannot do.
        EXPECT_EQ(Add(a, r), 0u);
    }
    return target;
}

}  // namespace

TEST(PtAllocation, ConstructorWorksOnACappedCopy) {
    // 3 TiB is 6,442,450,944 sectors, more than the 4,294,967,295 that 32 bits can hold, so a
    // capped total cannot be mistaken for the real one.
    constexpr UINT64 k3TiB = 3ull << 40 >> 9;
    struct Case {
        const char* name;
        WORD flags;
        UINT64 copy;
        bool bCopyGpt;
    };
    // All four disks have the same size, so the flags alone decide. The last case shows two
    // separate effects: the working copy loses the GPT flag, yet its total is still not capped.
    const Case cases[] = {
        {"basic MBR: capped", 0, 0xFFFFFFFF, false},
        {"dynamic: not capped", DISK_FLAG_DYNAMIC, k3TiB, false},
        {"GPT: not capped", DISK_FLAG_GPT, k3TiB, true},
        {"not initialised: laid out without the GPT flag",
         DISK_FLAG_GPT | DISK_FLAG_NOT_INITIALISED, k3TiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtAllocation a(DestDisk(k3TiB, c.flags));
        // EXPECT_EQ takes its arguments by reference, and a reference cannot bind to a packed
        // member. The unary plus passes a plain value instead, here and at the other fields
        // written this way.
        EXPECT_EQ(+a.GetDiskInfo().u64TotalSectors, c.copy);
        EXPECT_EQ(bool(a.GetDiskInfo().wFlags & DISK_FLAG_GPT), c.bCopyGpt);
        // The qualified name picks the base class's record, which must keep the real size while
        // the derived class works on its own copy.
        EXPECT_EQ(+a.CDiskLayout::GetDiskRecord().u64TotalSectors, k3TiB) << "the base keeps it";
        EXPECT_EQ(a.IsKeyed(), 0);
        EXPECT_EQ(a.GetAdjustFlag(), 0u);
    }
    // The capped total is the one the layout list reaches to.
    CPtAllocation a(DestDisk(k3TiB));
    PartitionRecordList out;
    // With no partitions the list is a single free region over the whole disk, so its total tells
    // which of the two disk records the layout was built from.
    ASSERT_EQ(a.BuildLayoutList({}, &out), 0u);
    EXPECT_EQ(+out.front().u64TotalSectors, 0xFFFFFFFFu);
}

TEST(PtAllocation, AddSourcePartition) {
    CPtAllocation gpt(DestDisk(10000000, DISK_FLAG_GPT));
    // The start lies behind 63 hidden sectors: 2111 - 63 = 2048 is the slot start expected back.
    // The record is also logical, so the primary flag seen afterwards must have been set by the
    // call.
    _PT_INFO p = PartRecord(5, 2111, 40000).Logical().Hidden(63).Disk(1, 0x5005);
    ASSERT_EQ(gpt.AddSourcePartition(&p, kOwn, kOther), 0u);
    EXPECT_EQ(+p.u64StartSector, 2048u) << "the slot start";
    EXPECT_EQ(p.cFlags & PT_FLAG_PRIMARY, PT_FLAG_PRIMARY) << "primary on a GPT disk";
    EXPECT_EQ(+p.dwDiskSignature, 0x5005u) << "the caller keeps its own signature";
    const _ADJUST_PT_INFO* rec = gpt.FindAdjustRecord(5, 0);
    ASSERT_NE(rec, nullptr);
    // The stored copies carry the destination's signature while the caller's record keeps 0x5005,
    // so the two must not be treated as interchangeable after the call.
    EXPECT_EQ(+rec->ptInfo.dwDiskSignature, kDiskSignature);
    EXPECT_EQ(+gpt.GetPartitions().front().dwDiskSignature, kDiskSignature);
    EXPECT_EQ(+rec->ptInfo.u64StartSector, 2048u);
    EXPECT_EQ(std::memcmp(rec->ownBound, kOwn.rows, 192), 0);
    EXPECT_EQ(std::memcmp(rec->otherBound, kOther.rows, 192), 0);

    struct SecBySec {
        const char* name;
        _PT_INFO p;
        bool bExpected;
    };
    // A hidden or bad partition and one with EXT3 are marked for sector-by-sector copying, NTFS is
    // not. For FAT16 the size decides: 40,959 sectors gets the mark and 40,960 does not.
    const SecBySec cases[] = {
        {"NTFS", PartRecord(1, 2048, 1000000), false},
        {"hidden", PartRecord(1, 2048, 1000000).Flags2(PT_FLAG2_HIDDEN), true},
        {"IsBad", PartRecord(1, 2048, 1000000).Flags2(PT_FLAG2_BAD), true},
        {"EXT3", PartRecord(1, 2048, 1000000).Fs(FS_EXT3, 8), true},
        {"FAT16 under 40,960 sectors", PartRecord(1, 2048, 40959).Fs(FS_FAT16, 4), true},
        {"FAT16 of 40,960 sectors", PartRecord(1, 2048, 40960).Fs(FS_FAT16, 4), false},
    };
    for (const SecBySec& c : cases) {
        SCOPED_TRACE(c.name);
        CPtAllocation a(DestDisk(10000000));
        _PT_INFO q = c.p;
        ASSERT_EQ(a.AddSourcePartition(&q, kOwn, kOther), 0u);
        // The mark must reach both the caller's record and the stored one.
        EXPECT_EQ(bool(q.wFlags2 & PT_FLAG2_SEC_BY_SEC), c.bExpected);
        EXPECT_EQ(bool(a.FindAdjustRecord(1, 0)->ptInfo.wFlags2 & PT_FLAG2_SEC_BY_SEC),
                  c.bExpected);
    }

    // Refusals store nothing and leave the caller's record as it was.
    CPtAllocation a(DestDisk(10000000));
    // The one accepted record. The sizes checked after each refusal stay at 1 because of it, and
    // its number 1 is what the first two cases collide with.
    ASSERT_EQ(Add(a, PartRecord(1, 2048, 1000)), 0u);
    struct Refusal {
        const char* name;
        _PT_INFO p;
        bool bOwn, bOther;
        DWORD dwExpected;
    };
    // Several records have 63 hidden sectors, so a start rewritten before the refusal would show:
    // 4096 would become 4033. In the fifth case 60 - 63 would fall below zero. In the last one
    // 4096 + (2^64 - 101) wraps round to 3995, which would look like an ordinary end.
    const Refusal refusals[] = {
        {"the same number", PartRecord(1, 4096, 500).Hidden(63), true, true, 0x31E},
        {"the same number as a boot partition", PartRecord(1, 4096, 500).Boot(), true, true, 0x31E},
        {"no own block", PartRecord(2, 4096, 500), false, true, 0x009},
        {"no other block", PartRecord(2, 4096, 500), true, false, 0x009},
        {"hidden sectors beyond the start", PartRecord(2, 60, 500).Hidden(63), true, true, 0x245},
        {"an end that wraps", PartRecord(2, 4096, ~UINT64(0) - 100).Hidden(63), true, true, 0x245},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        _PT_INFO q = c.p;
        EXPECT_EQ(QMErrorNumber(a.AddSourcePartition(&q, c.bOwn ? kOwn.rows : nullptr,
                                                     c.bOther ? kOther.rows : nullptr)),
                  c.dwExpected);
        EXPECT_TRUE(SameRecord(q, c.p));
        EXPECT_EQ(a.GetPartitions().size(), 1u);
        EXPECT_EQ(a.GetRecordList()->size(), 1u);
    }
    EXPECT_EQ(QMErrorNumber(a.AddSourcePartition(nullptr, kOwn, kOther)), 0x245u);
}

// The expected flag follows from the target's neighbours and from the number of primary entries
// besides it, with the container of the logical partitions taking one of the four places.
TEST(PtAllocation, CheckPrimaryLimit) {
    struct Case {
        const char* pattern;
        WORD diskFlags;
        bool bGivenPrimary;
        DWORD dwExpected;
        bool bPrimaryAfter;
    };
    // In "PPPT" three others plus the target make four, so it stays primary; a fourth P makes five
    // and is refused. "PPPLLT" has three primaries and the container, so the target can only be
    // logical. "PTPLL" turns a logical record primary. In "PPFPT" the target would be refused if
    // the free region counted as a primary.
    const Case cases[] = {
        {"PLTL", 0, true, 0, false},
        {"PPPPT", 0, true, 0x331, true},
        {"PPPT", 0, true, 0, true},
        {"PPPLLT", 0, true, 0, false},  // p + 1 = 4: logical
        {"PTPLL", 0, false, 0, true},
        {"TL", 0, true, 0, true},  // under 3 entries: unchanged
        {"TL", 0, false, 0, false},
        {"PLT", DISK_FLAG_GPT, false, 0, true},
        {"PPFPT", 0, true, 0, true},  // an unallocated region is no primary entry
        {"PPPLTL", 0, true, 0, false},
        {"PPLLPPT", 0, true, 0x331, true},  // 4 primaries beside the container
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + (c.bGivenPrimary ? " primary" : " logical"));
        CPtAllocation a(DestDisk(100000000, c.diskFlags));
        const BYTE target = AddPattern(a, c.pattern);
        // The record shares the number of T but not its place or size, and its primary flag is
        // chosen by the case while the entry in the list is logical.
        PartRecord p = PartRecord(target, 2048, 1000).Type(0x07);
        if (!c.bGivenPrimary) p.Logical();
        _PT_INFO q = p;
        EXPECT_EQ(QMErrorNumber(a.CheckPrimaryLimit(&q)), c.dwExpected);
        // In the refused cases the record keeps the primary flag it came with.
        EXPECT_EQ(bool(q.cFlags & PT_FLAG_PRIMARY), c.bPrimaryAfter);
        // The task queue's check is the same rule.
        _PT_INFO t = p;
        EXPECT_EQ(QMErrorNumber(a.AdjustPartitionInTask(&t)), c.dwExpected);
        EXPECT_TRUE(SameRecord(t, q));
    }
    CPtAllocation a(DestDisk(100000000));
    AddPattern(a, "PLTL");
    // The pattern fills numbers 0 to 3, so 7 has no entry and the task check reports that before
    // it applies the limit.
    _PT_INFO missing = PartRecord(7, 2048, 1000);
    EXPECT_EQ(QMErrorNumber(a.AdjustPartitionInTask(&missing)), 0x31Du);
    EXPECT_EQ(QMErrorNumber(a.AdjustPartitionInTask(nullptr)), 0x245u);
}

TEST(PtAllocation, FixActiveFlag) {
    struct Case {
        const char* name;
        WORD diskFlags;
        bool bActive, bPrimary, bOtherActive;
        DWORD dwKeep;
        bool bExpected;
    };
    // On a GPT disk the flag is set even on an inactive record. On MBR the call can only take it
    // away: a logical partition loses it whatever dwKeep says, and dwKeep decides just the case
    // where another entry is active.
    const Case cases[] = {
        {"GPT: set", DISK_FLAG_GPT, false, true, true, 0, true},
        {"inactive stays so", 0, false, true, false, 0, false},
        {"logical loses it", 0, true, false, false, 1, false},
        {"primary beside another active entry loses it", 0, true, true, true, 0, false},
        {"primary beside another active entry keeps it with keep", 0, true, true, true, 1, true},
        {"primary alone keeps it", 0, true, true, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtAllocation a(DestDisk(10000000, c.diskFlags));
        PartRecord other = PartRecord(0, 2048, 1000);
        if (c.bOtherActive) other.pt.cFlags |= PT_FLAG_ACTIVE;
        ASSERT_EQ(Add(a, other), 0u);
        // P's own entry is active too: it does not count.
        PartRecord own = PartRecord(1, 4096, 1000);
        // If this entry were counted, the last case would find another active partition and lose
        // its flag.
        own.pt.cFlags |= PT_FLAG_ACTIVE;
        ASSERT_EQ(Add(a, own), 0u);
        PartRecord p = PartRecord(1, 4096, 1000);
        if (!c.bPrimary) p.Logical();
        if (c.bActive) p.pt.cFlags |= PT_FLAG_ACTIVE;
        _PT_INFO q = p;
        EXPECT_EQ(a.FixActiveFlag(&q, c.dwKeep), 0u);
        EXPECT_EQ(bool(q.cFlags & PT_FLAG_ACTIVE), c.bExpected);
    }
}

// The region of the target numbered `target` among the entries.
DWORD RegionOf(const _DISK_INFO& disk, BYTE cylinder, const std::vector<_PT_INFO>& entries,
               BYTE target, std::vector<UINT64>* pFound) {
    CPtAllocation a(disk);
    a.SetCylinderAlign(cylinder);
    for (const _PT_INFO& e : entries) EXPECT_EQ(Add(a, e), 0u);
    // A number without an entry leaves this empty record as the target, so the lookup failure is
    // met inside GetRegion and not in this helper.
    _PT_INFO t = PartRecord(target, 0, 0);
    // The target is read back from the object and not from `entries`, because adding a record can
    // change its start and flags.
    for (const _PT_INFO& e : a.GetPartitions())
        if (e.cPartNo == target) t = e;
    UINT64 rs = 0, re = 0, r0 = 0, r1 = 0;
    // The unit is worked out from the object's own disk copy with the same cylinder setting, so
    // region and unit agree. The four values are handed back even when the call fails.
    const DWORD r = a.GetRegion(GetCylinderSize(a.GetDiskInfo(), cylinder), &t, &rs, &re, &r0, &r1);
    *pFound = {rs, re, r0, r1};
    return QMErrorNumber(r);
}

TEST(PtAllocation, GetRegion) {
    const _PT_INFO gptFirst = PartRecord(0, 2048, 1000).Gpt();
    const _PT_INFO at1M = PartRecord(1, 1000000, 1000);
    const _PT_INFO dynamic = PartRecord(0, 2048, 204800).Flags2(PT_FLAG2_DYNAMIC);
    struct Found {
        const char* name;
        _DISK_INFO disk;
        BYTE cylinder;
        std::vector<_PT_INFO> entries;
        BYTE target;
        std::vector<UINT64> expected;  // rs, re, R[0], R[1]
    };
    // The unit is 8 sectors unless the cylinder flag is set. On the disk of 1,000,005 sectors R
    // ends at the last sector, 1,000,004, but the usable end is trimmed: 1,000,005 rounds down to
    // 1,000,000, so it is 999,999. The dynamic volume ends at 2048 + 204,800 - 1 = 206,847, and
    // its usable end lies one unit earlier, at 206,839. On a basic disk the same record is bounded
    // by its neighbours instead.
    const Found found[] = {
        {"GPT first target, cylinder",
         DestDisk(2000000),
         1,
         {gptFirst, at1M},
         0,
         {34, 999999, 0, 999999}},
        {"GPT first target, 4 KiB unit",
         DestDisk(2000000),
         0,
         {gptFirst, at1M},
         0,
         {63, 999999, 0, 999999}},
        {"the last region, trimmed to the unit",
         DestDisk(1000005),
         0,
         {PartRecord(0, 2048, 204800), FreeEntry(1, 206848, 793157)},
         1,
         {206848, 999999, 206848, 1000004}},
        {"a logical first target starts one unit in",
         DestDisk(1000000),
         0,
         {PartRecord(0, 2048, 1000).Logical(), at1M},
         0,
         {8, 999999, 0, 999999}},
        {"a dynamic target on a dynamic disk is the target",
         DestDisk(1000000, DISK_FLAG_DYNAMIC),
         0,
         {dynamic, at1M},
         0,
         {2048, 206839, 2048, 206847}},
        {"a dynamic target on a basic disk is not",
         DestDisk(1000000),
         0,
         {dynamic, at1M},
         0,
         {63, 999999, 0, 999999}},
    };
    for (const Found& c : found) {
        SCOPED_TRACE(c.name);
        std::vector<UINT64> region;
        EXPECT_EQ(RegionOf(c.disk, c.cylinder, c.entries, c.target, &region), 0u);
        EXPECT_EQ(region, c.expected);
    }

    // Regions too small, and entries the back end got wrong: no region,
    // never a wrapped one.
    struct Refused {
        const char* name;
        UINT64 diskTotal;
        std::vector<_PT_INFO> entries;
        BYTE target;
        DWORD dwExpected;
    };
    // Each case would give an end before the start, or an end that wraps. The 4-sector region ends
    // at 1,000,004, which rounds down to 1,000,000, so its last usable sector would be 999,999,
    // one before its start. A next entry at 0 and a disk of 0 sectors would both compute 0 - 1. In
    // the fifth case the entry before runs to 602,048, past the next entry at 501,000.
    const Refused refused[] = {
        {"a first region ending at sector 7",
         1000000,
         {FreeEntry(0, 0, 8), PartRecord(1, 8, 1000)},
         0,
         0x314},
        {"a 4-sector region",
         2000000,
         {PartRecord(0, 2048, 997952), FreeEntry(1, 1000000, 4), PartRecord(2, 1000004, 1000)},
         1,
         0x314},
        {"the next entry starts at 0",
         1000000,
         {PartRecord(0, 2048, 1000), PartRecord(1, 0, 1000)},
         0,
         0x314},
        {"the next entry starts before the target",
         1000000,
         {PartRecord(0, 500000, 1000), PartRecord(1, 400000, 1000)},
         0,
         0x314},
        {"the entry before ends past the target",
         1000000,
         {PartRecord(0, 2048, 600000), FreeEntry(1, 500000, 1000), PartRecord(2, 501000, 100)},
         1,
         0x314},
        {"a last target on a disk of 0 sectors", 0, {FreeEntry(0, 2048, 1000)}, 0, 0x314},
        {"no target", 1000000, {PartRecord(0, 2048, 1000)}, 5, 0x31D},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<UINT64> region;
        EXPECT_EQ(RegionOf(DestDisk(c.diskTotal), 0, c.entries, c.target, &region), c.dwExpected);
    }
}

TEST(PtAllocation, AdjustPartitionIntoTheFreeRegion) {
    struct Case {
        const char* name;
        UINT64 diskTotal;
        UINT64 used;
        DWORD dwExpected;
        UINT64 total;  // placed at 206,848
    };
    // 40 GiB leaves room for 30 GiB behind sector 206,848. 20 GiB is 41,943,040 sectors, and
    // 41,943,040 - 206,848 = 41,736,192 are left, still enough for the 10 GiB in use. Size may be
    // cut, used data may not, so the last case is refused.
    const Case cases[] = {
        {"40 GiB disk: the total is kept", 40 * kGiB, 10 * kGiB, 0, 30 * kGiB},
        {"20 GiB disk: cut to end at the disk end", 20 * kGiB, 10 * kGiB, 0, 41736192},
        {"50 GiB of data into 40 GiB", 40 * kGiB, 50 * kGiB, 0x315, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtAllocation a(DestDisk(c.diskTotal));
        AddTwoEntries(a, c.diskTotal);
        // The case with 50 GiB in use gets a 60 GiB partition, so that it does not hold more data
        // than its own size.
        _PT_INFO p = Source(c.used > 30 * kGiB ? 60 * kGiB : 30 * kGiB, c.used);
        UINT64 R[2] = {};
        EXPECT_EQ(QMErrorNumber(a.AdjustPartition(&p, 1, R, 0, 0, 0, 0)), c.dwExpected);
        EXPECT_EQ(R[0], 206848u) << "R holds the region, also on failure";
        EXPECT_EQ(R[1], c.diskTotal - 1);
        if (c.dwExpected) continue;
        EXPECT_EQ(+p.u64StartSector, 206848u);
        EXPECT_EQ(+p.u64TotalSectors, c.total);
        EXPECT_EQ(p.cPartNo, 1);
        EXPECT_EQ(p.cDiskNo, 0);
        EXPECT_EQ(+p.dwDiskSignature, kDiskSignature);
        EXPECT_EQ(+p.u64HiddenSectors, 0u);
        EXPECT_EQ(PartitionTypeIndex(p), 5u) << "the volume type of a basic target";
        // The list entry and the adjust record are the placed partition.
        EXPECT_TRUE(SameRecord(a.GetPartitions().back(), p));
        const _ADJUST_PT_INFO* rec = a.FindAdjustRecord(1, 0);
        ASSERT_NE(rec, nullptr);
        EXPECT_TRUE(SameRecord(rec->ptInfo, p));
        EXPECT_EQ(std::memcmp(rec->ownBound, kOwn.rows, 192), 0);
    }
}

TEST(PtAllocation, AdjustPartitionRefusals) {
    // The log outlives a single test, so old lines are dropped before the checks with Logged.
    Log()->Clear();
    struct Case {
        const char* name;
        int entries;  // numbered 0.., the last a free region; 0: the two entries
        BYTE cylinder;
        WORD heads;
        DWORD dwRegion;
        DWORD dwExpected;
    };
    // 0x101 has the low byte 1, which is an existing entry: cutting the number down to a byte
    // would place the partition there instead of refusing it.
    const Case cases[] = {
        {"33 entries on MBR", 33, 0, 255, 32, 0x331},
        {"unit 0: cylinder flag without heads", 0, 1, 0, 1, 0x322},
        {"a region number without an entry", 0, 0, 255, 2, 0x31D},
        {"a region number past a byte", 0, 0, 255, 0x101, 0x31D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _DISK_INFO d = DestDisk(40 * kGiB);
        d.wHeads = c.heads;
        CPtAllocation a(d);
        a.SetCylinderAlign(c.cylinder);
        if (!c.entries) {
            AddTwoEntries(a, 40 * kGiB);
        } else {
            // Each entry takes 4000 of its 4096 sectors, and the free one comes last: number 32 at
            // 2048 + 32 * 4096 = 133,120.
            for (int i = 0; i + 1 < c.entries; ++i)
                ASSERT_EQ(Add(a, PartRecord(BYTE(i), 2048 + i * 4096, 4000)), 0u);
            ASSERT_EQ(Add(a, FreeEntry(BYTE(c.entries - 1), 2048 + (c.entries - 1) * 4096, 4096)),
                      0u);
        }
        const Snapshot before(a);
        _PT_INFO p = Source();
        const _PT_INFO given = p;
        // The 7s show that these refusals come before a region is worked out. A partition that is
        // merely too large for its region does fill R, as the test above checks.
        UINT64 R[2] = {7, 7};
        EXPECT_EQ(QMErrorNumber(a.AdjustPartition(&p, c.dwRegion, R, 0, 0, 0, 0)), c.dwExpected);
        EXPECT_TRUE(Snapshot(a) == before) << "nothing changed";
        EXPECT_TRUE(SameRecord(p, given));
        EXPECT_EQ(R[0], 7u);
    }
    EXPECT_TRUE(Logged(3, "[Conductor] CPtAllocation::AdjustPartition cylinder size is zero"));

    // On a GPT disk 33 entries are no limit.
    CPtAllocation gpt(DestDisk(40 * kGiB, DISK_FLAG_GPT));
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(Add(gpt, PartRecord(BYTE(i), 2048 + i * 4096, 4000)), 0u);
    // The free region reaches the disk's last sector, which leaves room for the whole 30 GiB
    // source.
    ASSERT_EQ(Add(gpt, FreeEntry(32, 2048 + 32 * 4096, 40 * kGiB - 2048 - 32 * 4096)), 0u);
    _PT_INFO p = Source();
    UINT64 R[2] = {};
    EXPECT_EQ(gpt.AdjustPartition(&p, 32, R, 0, 0, 0, 0), 0u);
    EXPECT_EQ(p.cFlags & PT_FLAG_PRIMARY, PT_FLAG_PRIMARY);
    EXPECT_EQ(p.wFlags2 & PT_FLAG2_GPT, PT_FLAG2_GPT) << "the disk's GPT flag";
    EXPECT_TRUE(
        Logged(1, "[Conductor] CPtAllocation::AdjustPartition nRslt = 0x0 , bIsPrimary = 1"));
    EXPECT_TRUE(Logged(1,
                       "[Conductor] CPtAllocation::AdjustPartition qmSourcePtInfo.bIsDynamic = 0, "
                       "qmSourcePtInfo.bIsGPT = 1"));
}

// A failed placement used to leave the target entry with P's flags, type and
// start, so the next placement on the same object started from a changed
// target; now only a placement that succeeds is committed.
TEST(PtAllocation, AFailedPlacementChangesNothing) {
    CPtAllocation a(DestDisk(40 * kGiB));
    AddTwoEntries(a, 40 * kGiB);
    const Snapshot before(a);
    // 50 GiB of data cannot fit a region that is slightly under 40 GiB, so the call fails after
    // the target has been found and its region measured.
    _PT_INFO tooMuch = Source(60 * kGiB, 50 * kGiB);
    const _PT_INFO given = tooMuch;
    UINT64 R[2] = {};
    EXPECT_EQ(QMErrorNumber(a.AdjustPartition(&tooMuch, 1, R, 0, 0, 0, 0)), 0x315u);
    EXPECT_TRUE(Snapshot(a) == before);
    EXPECT_TRUE(SameRecord(tooMuch, given));

    // The next placement comes out as on a fresh object.
    CPtAllocation fresh(DestDisk(40 * kGiB));
    AddTwoEntries(fresh, 40 * kGiB);
    _PT_INFO p = Source(), q = Source();
    ASSERT_EQ(a.AdjustPartition(&p, 1, R, 0, 0, 0, 0), 0u);
    ASSERT_EQ(fresh.AdjustPartition(&q, 1, R, 0, 0, 0, 0), 0u);
    // Both sources started out equal, so a difference here could only come from something the
    // failed call left behind in `a`.
    EXPECT_TRUE(SameRecord(p, q));
    EXPECT_TRUE(Snapshot(a) == Snapshot(fresh));
}

TEST(PtAllocation, AFileSystemChangeIsPutBackWhenThePlacementFails) {
    // A dynamic FAT16 volume of 9,000,000 sectors: filling it passes the
    // FAT16 limit, so the partition becomes FAT32 with the FAT32 rows.
    constexpr UINT64 kVolume = 9000000;
    // The FAT32 rows are stored as the other block, ready for the change of file system. A dynamic
    // target on a dynamic disk is its own region, so this entry is the volume to be filled.
    auto make = [&](CPtAllocation& a) {
        ASSERT_EQ(Add(a, PartRecord(0, 2048, kVolume).Fs(FS_FAT16, 64).Flags2(PT_FLAG2_DYNAMIC),
                      Rows::Table(FS_FAT16), Rows::Table(FS_FAT32)),
                  0u);
    };
    const _DISK_INFO d = DestDisk(20000000, DISK_FLAG_DYNAMIC);
    CPtAllocation a(d);
    make(a);
    const Snapshot before(a);
    // The volume offers 9,000,000 - 8 = 8,999,992 usable sectors, 8 fewer than the data needs. The
    // refusal therefore comes after the switch to FAT32 rows, which then has to be undone.
    _PT_INFO p = PartRecord(3, 2048, 4000000).Fs(FS_FAT16, 64).Used(kVolume);
    UINT64 R[2] = {};
    EXPECT_EQ(QMErrorNumber(a.AdjustPartition(&p, 0, R, 0, 0, 0, 0)), 0x315u);
    EXPECT_TRUE(Snapshot(a) == before) << "the FAT16 rows are the record's own rows again";

    // With 1,000,000 sectors in use the same placement fits. The source has 4,000,000 sectors but
    // grows to fill the volume, and that growth is what takes it past the FAT16 limit.
    p = PartRecord(3, 2048, 4000000).Fs(FS_FAT16, 64).Used(1000000);
    ASSERT_EQ(a.AdjustPartition(&p, 0, R, 0, 0, 0, 0), 0u);
    EXPECT_EQ(R[0], 2048u);
    EXPECT_EQ(R[1], 2048 + kVolume - 1);
    EXPECT_EQ(p.cFileSystem, FS_FAT32);
    EXPECT_EQ(+p.dwClusterSize, 16u);
    EXPECT_EQ(+p.u64StartSector, 2048u);
    EXPECT_EQ(+p.u64TotalSectors, kVolume - 8) << "to the region's end, a unit short";
    EXPECT_EQ(p.wFlags2 & PT_FLAG2_DYNAMIC, PT_FLAG2_DYNAMIC);
    // The record's own rows are now the ones given as its other block, so the switch was kept
    // along with the placement.
    EXPECT_EQ(std::memcmp(a.FindAdjustRecord(0, 0)->ownBound, Rows::Table(FS_FAT32).rows, 192), 0);
}

TEST(PtAllocation, AdjustPartitionWhenThePartitionStaysWhereItIs) {
    // The target holds the source itself, its end off the unit.
    const _PT_INFO same =
        PartRecord(1, 206848, 1000003).Used(1000).Type(0x07).Disk(0, kDiskSignature);
    struct Case {
        const char* name;
        DWORD dwAdjustFlag, dwForce, dwPrimaryChanged;
        UINT64 total;
    };
    // The partition ends at 206,848 + 1,000,003 = 1,206,851. Placing it again rounds that down to
    // 1,206,848 and leaves 1,000,000 sectors, so the total tells whether it was placed or left
    // alone.
    const Case cases[] = {
        {"the same partition: stored unchanged", 0, 0, 0, 1000003},
        {"forced: placed, its end on the unit", 0, 1, 0, 1000000},
        {"the primary flag changed: placed", 0, 0, 1, 1000000},
        {"adjust flag, P inside R with the same signature: unchanged", 1, 0, 0, 1000003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtAllocation a(DestDisk(40 * kGiB));
        ASSERT_EQ(Add(a, PartRecord(0, 2048, 204800).Type(0x07)), 0u);
        ASSERT_EQ(Add(a, same), 0u);
        a.SetAdjustFlag(c.dwAdjustFlag);
        _PT_INFO p = same;
        UINT64 R[2] = {};
        ASSERT_EQ(a.AdjustPartition(&p, 1, R, 0, 0, c.dwForce, c.dwPrimaryChanged), 0u);
        EXPECT_EQ(+p.u64StartSector, 206848u);
        EXPECT_EQ(+p.u64TotalSectors, c.total);
        EXPECT_TRUE(SameRecord(a.GetPartitions().back(), p));
    }
    // With the adjust flag, a partition of another disk that fills R exactly
    // stays as it is too; one that only lies inside R is placed (cut to the
    // region trimmed to the unit). The disk ends 5 sectors past a unit.
    constexpr UINT64 kDisk = 40 * kGiB + 5;
    constexpr UINT64 kFill = kDisk - 206848;
    // The region trimmed to the unit ends at 40 GiB, 5 sectors before the disk does. The exact
    // fill keeps those 5 sectors; one sector less no longer fills R, so it is placed and cut to
    // kFill - 5.
    for (UINT64 total : {kFill, kFill - 1}) {
        CPtAllocation a(DestDisk(kDisk));
        AddTwoEntries(a, kDisk);
        a.SetAdjustFlag(1);
        _PT_INFO p = PartRecord(7, 206848, total).Used(1000).Disk(1, 0x5005);
        UINT64 R[2] = {};
        ASSERT_EQ(a.AdjustPartition(&p, 1, R, 0, 0, 0, 0), 0u);
        EXPECT_EQ(R[1], kDisk - 1);
        EXPECT_EQ(+p.u64TotalSectors, total == kFill ? kFill : kFill - 5);
    }
}

TEST(PtAllocation, AdjustPartitionPlacements) {
    // Between logical partitions the placed one becomes logical, with a
    // track of hidden sectors, and ends on the unit.
    {
        CPtAllocation a(DestDisk(40 * kGiB));
        ASSERT_EQ(Add(a, PartRecord(0, 2048, 204800).Type(0x07)), 0u);
        ASSERT_EQ(Add(a, PartRecord(4, 206848, 204800).Logical().Type(0x07)), 0u);
        ASSERT_EQ(Add(a, FreeEntry(5, 411648, 10000000)), 0u);
        ASSERT_EQ(Add(a, PartRecord(6, 10411648, 204800).Logical().Type(0x07)), 0u);
        // The slot starts at 411,648 with 63 hidden sectors, so 4,000,000 sectors would end at
        // 4,411,711. Rounded down to 4,411,704, that leaves 3,999,993.
        _PT_INFO p = Source(4000000, 1000000);
        UINT64 R[2] = {};
        ASSERT_EQ(a.AdjustPartition(&p, 5, R, 0, 0, 0, 0), 0u);
        EXPECT_EQ(p.cFlags & PT_FLAG_PRIMARY, 0);
        EXPECT_EQ(+p.u64HiddenSectors, 63u);
        EXPECT_EQ(+p.u64StartSector, 411648u);
        EXPECT_EQ((p.u64StartSector + p.u64TotalSectors + p.u64HiddenSectors) % 8, 0u);
        EXPECT_EQ(+p.u64TotalSectors, 3999993u);
    }
    // A partition past 0xFFFFFF7F sectors (any file system) goes to the
    // region's start unaligned and keeps its total while it fits.
    {
        // The size is 5 sectors past a multiple of 8, so an end rounded to the unit would show in
        // the total.
        constexpr UINT64 kBig = 0x100000005ull;
        CPtAllocation a(DestDisk(3 * kBig, DISK_FLAG_GPT));
        ASSERT_EQ(Add(a, PartRecord(0, 2048, 204800).Gpt()), 0u);
        // The entry says 206,851, but the one before it ends at 206,848. The expected start shows
        // that the region is measured from the neighbour and not from the free entry's own start.
        ASSERT_EQ(Add(a, FreeEntry(1, 206851, 3 * kBig - 206851).Gpt()), 0u);
        _PT_INFO p = Source(kBig, 1000);
        UINT64 R[2] = {};
        ASSERT_EQ(a.AdjustPartition(&p, 1, R, 0, 0, 0, 0), 0u);
        EXPECT_EQ(+p.u64StartSector, 206848u);
        EXPECT_EQ(+p.u64TotalSectors, kBig);
    }
    // Sector by sector the total is kept: it fits or it is refused.
    for (UINT64 total : {UINT64(10000000), 40 * kGiB}) {
        CPtAllocation a(DestDisk(40 * kGiB));
        AddTwoEntries(a, 40 * kGiB);
        _PT_INFO p = Source(total, 1000).Fs(FS_EXT3, 8);
        UINT64 R[2] = {};
        const DWORD r = a.AdjustPartition(&p, 1, R, 1, 0, 0, 0);
        if (total == 40 * kGiB) {
            EXPECT_EQ(QMErrorNumber(r), 0x315u);
            continue;
        }
        ASSERT_EQ(r, 0u);
        EXPECT_EQ(+p.u64TotalSectors, total);
        EXPECT_EQ(+p.u64StartSector, 206848u);
    }
}

TEST(PtAllocation, GetAvailableDriveLetters) {
    struct Case {
        const char* name;
        _PT_INFO p;
        BYTE preferred;
        int32_t mask;
        BYTE expected;
    };
    // Bit 0 of the mask stands for A, so 0x0C marks C and D as taken and E is the first free
    // letter; A and B are free there too, so kind 5 does not start from A. A mask of -1 leaves no
    // letter. The EXT3, volume type 2 and hidden cases get none even with E preferred.
    const Case cases[] = {
        {"preferred e", PartRecord(1, 2048, 1000).Letter('F'), 'e', 0, 'E'},
        {"the first free letter", PartRecord(1, 2048, 1000).Type(0x07), 0, 0x0C, 'E'},
        {"a letterless EXT3", PartRecord(1, 2048, 1000).Fs(FS_EXT3, 8).Type(0x83), 'E', 0, 0},
        {"a GPT partition of volume type 2", PartRecord(1, 2048, 1000).Gpt(2).Letter('G'), 'E', 0,
         0},
        {"a hidden partition", PartRecord(1, 2048, 1000).Flags2(PT_FLAG2_HIDDEN).Letter('G'), 'E',
         0, 0},
        {"an empty list", PartRecord(1, 2048, 1000).Letter('G'), 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtAllocation a(DestDisk(10000000));
        ASSERT_EQ(Add(a, c.p), 0u);
        EXPECT_EQ(a.GetAvailableDriveLetters(1, 0, c.mask, c.preferred, 5), c.expected);
        // The answer is stored in the adjust record as well, and a result of 0 clears a letter the
        // partition had before, such as the G in three of the cases.
        EXPECT_EQ(a.FindAdjustRecord(1, 0)->ptInfo.cDriveLetter, c.expected);
    }
    CPtAllocation a(DestDisk(10000000));
    EXPECT_EQ(a.GetAvailableDriveLetters(1, 0, 0, 'E', 5), 0) << "no record";
    // From A with a kind of 6 or more.
    ASSERT_EQ(Add(a, PartRecord(1, 2048, 1000).Letter('Q')), 0u);
    EXPECT_EQ(a.GetAvailableDriveLetters(1, 0, 0, 0, 6), 'A');
}

TEST(PtAllocation, BuildLayoutList) {
    struct Case {
        const char* name;
        std::vector<_PT_INFO> parts;
        std::vector<std::string> expected;
    };
    // A gap of 3055 - 3048 = 7 sectors is under the unit and is left out, but a tail of a single
    // sector is listed. Hidden sectors do not move an end: 2048 + 1000 = 3048, where the next
    // partition starts. With overlaps the furthest end counts: the entry ending at 110 does not
    // pull it back from 5008, so the next gap is 6000 - 5008 = 992.
    const Case cases[] = {
        {"one partition 1000 sectors before the end",
         {PartRecord(0, 2048, 996952)},
         {"free 0+2048", "part 2048+996952", "free 999000+1000"}},
        {"no partitions", {}, {"free 0+1000000"}},
        {"a gap under one unit",
         {PartRecord(0, 2048, 1000), PartRecord(1, 3055, 996945)},
         {"free 0+2048", "part 2048+1000", "part 3055+996945"}},
        {"hidden sectors are not counted",
         {PartRecord(0, 2048, 1000).Hidden(63), PartRecord(1, 3048, 1000)},
         {"free 0+2048", "part 2048+1000", "part 3048+1000", "free 4048+995952"}},
        {"a tail of any size",
         {PartRecord(0, 8, 999991)},
         {"free 0+8", "part 8+999991", "free 999999+1"}},
        {"overlapping entries",
         {PartRecord(0, 8, 5000), PartRecord(1, 100, 10), PartRecord(2, 6000, 1000)},
         {"free 0+8", "part 8+5000", "part 100+10", "free 5008+992", "part 6000+1000",
          "free 7000+993000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtAllocation a(DestDisk(1000000));
        // The output starts with three records of its own, which must be gone afterwards and not
        // in front of the result. The object's list stays empty, so the layout can only come from
        // `in`.
        PartitionRecordList in(c.parts.begin(), c.parts.end()), out(3);
        ASSERT_EQ(a.BuildLayoutList(in, &out), 0u);
        std::vector<std::string> shown;
        for (const _PT_INFO& p : out) {
            if (p.cAllocated) {
                shown.push_back("part " + std::to_string(p.u64StartSector) + "+" +
                                std::to_string(p.u64TotalSectors));
                continue;
            }
            shown.push_back("free " + std::to_string(p.u64StartSector) + "+" +
                            std::to_string(p.u64TotalSectors));
            // Zeroed first, then given the three fields a free region may hold, so the byte
            // comparison catches a value carried over from a neighbouring partition.
            _PT_INFO bare{};
            bare.u64StartSector = p.u64StartSector;
            bare.u64TotalSectors = p.u64TotalSectors;
            bare.dwSectorWord = 512;
            EXPECT_TRUE(SameRecord(p, bare)) << "a free region holds nothing else";
        }
        EXPECT_EQ(shown, c.expected);
    }
}

TEST(PtAllocation, CopiesWorkOnTheirOwnList) {
    CPtAllocation a(DestDisk(40 * kGiB));
    a.SetCylinderAlign(1);
    a.SetAdjustFlag(1);
    AddTwoEntries(a, 40 * kGiB);
    CPtAllocation copy(a);
    // Built for a disk of 100 sectors, so the size checked below proves that CloneFrom replaced
    // the disk record along with the list and the settings.
    CPtAllocation cloned(DestDisk(100));
    cloned.CloneFrom(a);
    for (CPtAllocation* c : {&copy, &cloned}) {
        EXPECT_EQ(c->GetAdjustFlag(), 1u);
        EXPECT_EQ(c->GetCylinderAlign(), 1);
        EXPECT_EQ(+c->GetDiskInfo().u64TotalSectors, 40 * kGiB);
        _PT_INFO p = Source();
        UINT64 R[2] = {};
        // Placing on a copy changes both a list entry and an adjust record. If either were shared
        // with `a`, its free region would show up as allocated in the checks after the loop.
        ASSERT_EQ(c->AdjustPartition(&p, 1, R, 0, 0, 0, 0), 0u);
        EXPECT_TRUE(SameRecord(c->FindAdjustRecord(1, 0)->ptInfo, p));
    }
    EXPECT_EQ(a.GetPartitions().back().cAllocated, 0) << "the original is untouched";
    EXPECT_EQ(a.FindAdjustRecord(1, 0)->ptInfo.cAllocated, 0);
    PartitionRecordList list;
    copy.GetPartitionList(&list);
    ASSERT_EQ(list.size(), 2u);
    // The type of the placed source, so the list handed out is the copy's current one and not the
    // one it was copied from.
    EXPECT_EQ(list.back().cAllocated, 0x07);
}
