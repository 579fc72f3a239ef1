// The live-disk-list slots of the simulated back end, driven as the library
// drives them: a command-pack object from the stand-in's factory, the model
// and the journal through its control export.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "CmdPack/SimControl.h"
#include "DiskRecords.h"
#include "ICommandPack.h"
#include "SimPack.h"
#include "TestSupport.h"

using disk_test::Ctl;
using disk_test::MakePack;

namespace {

#pragma pack(push, 1)
// Packing keeps the two fields at offsets 0 and 4, 12 bytes in all. With default alignment u64Size
// would move to offset 8 and every header handed to the pack would be laid out wrongly.
struct Header {
    DWORD dwVersion;
    UINT64 u64Size;
};
#pragma pack(pop)
static_assert(sizeof(Header) == 12);

constexpr DWORD kStamp = 6000000;
// A guard check sees only a changed value: a stray write of 0xEE itself would go unnoticed.
constexpr BYTE kGuard = 0xEE;

// A reply buffer of `room` bytes followed by guard bytes the back end must
// never touch.
struct Reply {
    // Both members are built from the parameter. The 64 extra bytes are never announced to the
    // back end, since the helpers put only `room` in the header. They also keep data() non-null
    // when room is 0, as for a disk without partitions.
    explicit Reply(size_t room) : room(room), bytes(room + 64, kGuard) {}
    void* data() { return bytes.data(); }
    // Copied with memcpy because replies place words and records at offsets that need not suit
    // their alignment. There is no range check, so `at + 4` has to stay within the buffer.
    DWORD U32(size_t at) const {
        DWORD v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    // T must be trivially copyable. The result is a copy, so it stays valid when the same Reply is
    // used for a further call.
    template <class T>
    T At(size_t at) const {
        T v;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    }
    // Checks from `from` to the end of the guard, not just to the end of the room. Untouched(room)
    // therefore tests the guard alone, Untouched(4) allows for one leading DWORD, and Untouched(0)
    // demands that nothing was written at all.
    bool Untouched(size_t from) const {
        for (size_t i = from; i < bytes.size(); ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
    size_t room;
    std::vector<uint8_t> bytes;
};

// Each test gets a new pack, while the model, the journal and the scripts behind Ctl() outlive it.
// That is why they are reset on both sides of a test. The helpers below build the header and
// request for one slot and hand back the raw code, so a test can expect failures as well as
// successes.
class SimDiskSlots : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Ctl(), nullptr);
        Ctl()->Reset();
        pack = MakePack();
        ASSERT_NE(pack, nullptr);
    }
    // gtest runs this even after a fatal failure in SetUp, so pack may still be null here.
    void TearDown() override {
        if (pack) pack->Release();
        Ctl()->Reset();
    }

    // The header names 4 bytes because the reply is a single DWORD.
    DWORD DiskCount(DWORD* pCount) {
        Header h{kStamp, 4};
        return pack->DiskListOp34(&h, pCount, 0);
    }
    // The count asked for and the room named in the header are independent, so a caller has to
    // size `r` to match `count` unless a mismatch is what it tests.
    DWORD Disks(DWORD count, Reply& r) {
        Header h{kStamp, r.room};
        DWORD req[2] = {count, 1};
        return pack->GetAllDiskInfo(&h, req, r.data(), 0);
    }
    DWORD PartitionCount(DWORD disk, DWORD* pCount) {
        Header h{kStamp, 4};
        return pack->DiskListOp41(&h, disk, pCount, 0);
    }
    // The count comes first and the disk second in this request, while Bounds puts the disk first.
    // Swapping them would still compile, as all are DWORDs.
    DWORD Partitions(DWORD disk, DWORD count, Reply& r) {
        Header h{kStamp, r.room};
        DWORD req[3] = {count, disk, 0};
        return pack->GetAllPartitionInfo(&h, req, r.data(), 0);
    }
    // `offer` travels in the request and r.room in the header. They are kept apart so that a test
    // can make them disagree.
    DWORD Blob(DWORD disk, DWORD offer, Reply& r) {
        Header h{kStamp, r.room};
        return pack->DiskListOp45(&h, _LAYOUT_BLOB_REQUEST{disk, offer}, r.data(), 0);
    }
    // A `bps` of 0 names no particular sector size and is accepted; otherwise the answer is given
    // in sectors of `bps` bytes.
    DWORD Bounds(DWORD disk, DWORD part, DWORD bps, Reply& r) {
        Header h{kStamp, r.room};
        DWORD req[3] = {disk, part, bps};
        return pack->GetPartitionClusterBounds(&h, req, r.data(), 0);
    }
    // Asks for the count, then for that many records in a buffer of exactly that size. EXPECT is
    // used because the ASSERT macros return without a value and cannot stand in a function that
    // returns a vector.
    std::vector<_PT_INFO> AllPartitions(DWORD disk) {
        DWORD n = 0;
        EXPECT_EQ(PartitionCount(disk, &n), 0u);
        Reply r(n * sizeof(_PT_INFO));
        EXPECT_EQ(Partitions(disk, n, r), 0u);
        std::vector<_PT_INFO> out(n);
        // An empty vector may give a null data(), which memcpy must not receive even for zero
        // bytes.
        if (n) std::memcpy(out.data(), r.bytes.data(), n * sizeof(_PT_INFO));
        return out;
    }
    DWORD CountOfDisks() {
        DWORD n = 0;
        EXPECT_EQ(DiskCount(&n), 0u);
        return n;
    }

    ICommandPack* pack = nullptr;
};

TEST_F(SimDiskSlots, DefaultMachineHasAnMbrAndAGptDisk) {
    ASSERT_EQ(CountOfDisks(), 2u);
    Reply r(2 * sizeof(_DISK_INFO));
    ASSERT_EQ(Disks(2, r), 0u);
    auto d0 = r.At<_DISK_INFO>(0);
    auto d1 = r.At<_DISK_INFO>(sizeof(_DISK_INFO));
    EXPECT_EQ(+d0.dwDiskNo, 0u);
    EXPECT_EQ(d0.wFlags & DISK_FLAG_GPT, 0);
    EXPECT_EQ(+d1.dwDiskNo, 1u);
    EXPECT_EQ(d1.wFlags & DISK_FLAG_GPT, DISK_FLAG_GPT);
    EXPECT_EQ(+d0.dwBytesPerSector, 512u);
    EXPECT_STRNE(d0.szModel, "");

    // Collected over both disks, since the letters and the three roles are expected of the machine
    // as a whole and not of either disk alone.
    std::set<char> letters;
    bool system = false, boot = false, ntfsData = false;
    for (const _DISK_INFO& d : {d0, d1}) {
        auto parts = AllPartitions(d.dwDiskNo);
        ASSERT_FALSE(parts.empty());
        EXPECT_EQ(parts.back().cAllocated, 0) << "unallocated space at the end";
        // Starting from the first entry's own start leaves the space before it unchecked. From
        // there on each entry must begin at the sector where the last one ended.
        UINT64 next = parts.front().u64StartSector;
        for (size_t i = 0; i < parts.size(); ++i) {
            const _PT_INFO& p = parts[i];
            EXPECT_EQ(+p.cDiskNo, +d.dwDiskNo);
            EXPECT_EQ(+p.dwDiskSignature, +d.dwSignature);
            // The plus also turns a byte-sized field into an int, so a failure prints a number and
            // not a character.
            EXPECT_EQ(+p.cPartNo, i);
            EXPECT_EQ(+p.u64StartSector, next) << "entries follow each other";
            next = p.u64StartSector + p.u64TotalSectors;
            EXPECT_LE(next, +d.u64TotalSectors);
            if (!p.cAllocated) continue;
            // The two flags belong to different words and may be different bits, so they are
            // compared as truth values.
            EXPECT_EQ(bool(p.wFlags2 & PT_FLAG2_GPT), bool(d.wFlags & DISK_FLAG_GPT));
            if (p.cDriveLetter) letters.insert(char(p.cDriveLetter));
            system |= (p.cFlags & PT_FLAG_SYSTEM) != 0;
            // Both flags have to sit on the same entry; one on each of two partitions does not
            // count.
            boot |= (p.cFlags & PT_FLAG_BOOT) && (p.wFlags2 & PT_FLAG2_ACTIVE);
            ntfsData |= p.cFileSystem == FS_NTFS && !(p.cFlags & (PT_FLAG_SYSTEM | PT_FLAG_BOOT)) &&
                        p.cDriveLetter;
        }
    }
    EXPECT_TRUE(system);
    EXPECT_TRUE(boot);
    EXPECT_TRUE(ntfsData);
    EXPECT_EQ(letters, (std::set<char>{'C', 'D', 'E'}));
}

TEST_F(SimDiskSlots, JournalKeepsHeaderAndRequest) {
    Reply r(2 * sizeof(_DISK_INFO));
    Disks(2, r);
    // Calls are filed by slot number, and 35 is the slot behind GetAllDiskInfo.
    auto calls = Ctl()->CallsOf(35);
    ASSERT_EQ(calls.size(), 1u);
    // The 12-byte header is followed by the two DWORDs of the request.
    ASSERT_EQ(calls[0].bytes.size(), 12u + 8u);
    Header h;
    std::memcpy(&h, calls[0].bytes.data(), sizeof h);
    // EXPECT_EQ takes its arguments by reference, which cannot portably bind to a field of a
    // packed struct. The unary plus makes a temporary value to bind to instead.
    EXPECT_EQ(+h.dwVersion, kStamp);
    EXPECT_EQ(+h.u64Size, 2 * sizeof(_DISK_INFO));

    pack->DiskListOp30(600000, 0);
    pack->DiskListOp39(600000, 0, 0);
    pack->DiskListOp31(kStamp, 0);
    auto journal = Ctl()->Journal();
    // The list request above plus these three calls. Making the pack in SetUp adds no entry, so
    // the indices below start at the test's own first call.
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[1].dwSlot, 30u);
    EXPECT_EQ(journal[1].args, (std::vector<UINT64>{600000, 0}));
    EXPECT_EQ(journal[2].dwSlot, 39u);
    EXPECT_EQ(journal[3].dwSlot, 31u);
    EXPECT_EQ(journal[3].args[0], kStamp);
}

// The unit of the needed amount depends on the slot: 35 and 36 answer with a number of records,
// while 40, 42 and 46 answer with bytes. Slot 42 counts 8 bytes more than its record for the two
// DWORDs in front of it.
TEST_F(SimDiskSlots, ReplyTooSmallGivesTheNeededCountAndNothingBeyondTheRoom) {
    struct Case {
        const char* name;
        DWORD slot;
        size_t room;
        DWORD needed;
    } cases[] = {
        {"disks: room for one of two", 35, sizeof(_DISK_INFO), 2},
        {"partitions: room for two of four", 36, 2 * sizeof(_PT_INFO), 4},
        {"one disk", 40, 100, sizeof(_DISK_INFO)},
        {"one partition", 42, sizeof(_PT_INFO), 8 + sizeof(_PT_INFO)},
        {"cluster bounds", 46, 300, sizeof(_PT_CLUSTER_BOUNDS_REPLY)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r(c.room);
        Header h{kStamp, c.room};
        // The zeros select disk 0 and, where the slot takes one, partition 0. The list slots
        // overwrite the first word with their count.
        DWORD req[3] = {0, 0, 0};
        DWORD code = 0;
        switch (c.slot) {
            case 35:
                req[0] = 2, code = pack->GetAllDiskInfo(&h, req, r.data(), 0);
                break;
            case 36:
                req[0] = 4, code = pack->GetAllPartitionInfo(&h, req, r.data(), 0);
                break;
            case 40:
                code = pack->GetDiskInfo(&h, req, r.data(), 0);
                break;
            case 42:
                code = pack->DiskListOp42(&h, req, r.data(), 0);
                break;
            case 46:
                code = pack->GetPartitionClusterBounds(&h, req, r.data(), 0);
                break;
        }
        EXPECT_EQ(code, 8u);
        EXPECT_EQ(r.U32(0), c.needed);
        // Nothing follows the needed amount, not even the records that would have fitted: two of
        // the four partitions have room here, yet none is written.
        EXPECT_TRUE(r.Untouched(4));
    }
}

TEST_F(SimDiskSlots, OneDiskAndOnePartitionByNumber) {
    Reply d(sizeof(_DISK_INFO));
    Header h{kStamp, sizeof(_DISK_INFO)};
    DWORD req[3] = {1, 1, 0};
    ASSERT_EQ(pack->GetDiskInfo(&h, req, d.data(), 0), 0u);
    EXPECT_EQ(d.At<_DISK_INFO>(0).dwDiskNo, 1u);
    req[0] = 7;
    EXPECT_EQ(pack->GetDiskInfo(&h, req, d.data(), 0), 2u) << "no disk 7";

    Reply p(8 + sizeof(_PT_INFO));
    Header hp{kStamp, p.room};
    // Disk 0, partition 2. The reply is a DWORD of 1, a DWORD with the record size, then the
    // record at offset 8.
    DWORD preq[3] = {0, 2, 1};
    ASSERT_EQ(pack->DiskListOp42(&hp, preq, p.data(), 0), 0u);
    EXPECT_EQ(p.U32(0), 1u);
    EXPECT_EQ(p.U32(4), sizeof(_PT_INFO));
    auto pt = p.At<_PT_INFO>(8);
    EXPECT_EQ(+pt.cPartNo, 2);
    EXPECT_EQ(+pt.cDriveLetter, 'D');
    EXPECT_TRUE(p.Untouched(p.room));
    preq[1] = 40;
    EXPECT_EQ(pack->DiskListOp42(&hp, preq, p.data(), 0), 2u);
}

TEST_F(SimDiskSlots, NullArgumentsAreRefused) {
    // The header and the buffer agree on 4096 bytes, so a null pointer is the only thing wrong in
    // each call.
    Header h{kStamp, 4096};
    DWORD req[3] = {1, 0, 0};
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(pack->DiskListOp34(nullptr, buf.data(), 0), 87u);
    EXPECT_EQ(pack->DiskListOp34(&h, nullptr, 0), 87u);
    EXPECT_EQ(pack->GetAllDiskInfo(&h, nullptr, buf.data(), 0), 87u);
    EXPECT_EQ(pack->GetAllPartitionInfo(nullptr, req, buf.data(), 0), 87u);
    EXPECT_EQ(pack->GetDiskInfo(&h, req, nullptr, 0), 87u);
    EXPECT_EQ(pack->DiskListOp41(&h, 0, nullptr, 0), 87u);
    EXPECT_EQ(pack->DiskListOp42(&h, nullptr, buf.data(), 0), 87u);
    EXPECT_EQ(pack->DiskListOp45(nullptr, {0, 1812}, buf.data(), 0), 87u);
    EXPECT_EQ(pack->GetPartitionClusterBounds(&h, req, nullptr, 0), 87u);
}

TEST_F(SimDiskSlots, LayoutBlobIsBuiltFromThePartitions) {
    Reply r(4 + DISK_LAYOUT_FIRST_OFFER);
    ASSERT_EQ(Blob(1, DISK_LAYOUT_FIRST_OFFER, r), 0u);
    auto head = r.At<_DISK_LAYOUT>(4);
    EXPECT_EQ(+head.dwCount, 3u) << "the allocated entries of disk 1";
    EXPECT_EQ(+head.dwDiskNo, 1u);
    // The leading DWORD gives the length of what follows and leaves out its own 4 bytes, which is
    // why the head is read at offset 4.
    EXPECT_EQ(r.U32(0), sizeof head + 3 * sizeof(_DISK_LAYOUT_ENTRY));
    auto efi = r.At<_DISK_LAYOUT_ENTRY>(4 + sizeof head);
    EXPECT_EQ(+efi.dwPartNo, 0u);
    // FAT32 with 4096-byte clusters (8 sectors): the table's minimum wins
    // over what the used sectors need.
    EXPECT_EQ(+efi.fat32[3].wSectorsPerCluster, 8);
    EXPECT_EQ(+efi.fat32[3].u64Sectors, 532480u);
    // Entries are packed one after another behind the head, so index 2 is the third. Being NTFS,
    // it has no FAT rows.
    auto ntfs = r.At<_DISK_LAYOUT_ENTRY>(4 + sizeof head + 2 * sizeof(_DISK_LAYOUT_ENTRY));
    EXPECT_EQ(+ntfs.dwPartNo, 2u);
    EXPECT_EQ(+ntfs.fat32[0].wSectorsPerCluster, 0);
}

TEST_F(SimDiskSlots, LargeBlobAsksForTheNeededSizeThenFits) {
    std::vector<uint8_t> blob(3000);
    // 13 is odd, so the low byte runs through all 256 values before it repeats. A copy shifted by
    // a few bytes would not compare equal.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 13);
    Ctl()->Machine().disks[0].layoutBlob = blob;

    Reply first(4 + DISK_LAYOUT_FIRST_OFFER);
    EXPECT_EQ(Blob(0, DISK_LAYOUT_FIRST_OFFER, first), 8u);
    EXPECT_EQ(first.U32(0), 3000u);
    EXPECT_TRUE(first.Untouched(4));

    // A request that offers more room than its header names is bounded by
    // the header.
    Reply lying(4 + DISK_LAYOUT_FIRST_OFFER);
    EXPECT_EQ(Blob(0, 5000, lying), 8u);
    EXPECT_TRUE(lying.Untouched(4));

    // The blob's 3000 bytes plus the size DWORD in front of them.
    Reply second(3000 + 4);
    ASSERT_EQ(Blob(0, 3000, second), 0u);
    EXPECT_EQ(second.U32(0), 3000u);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), second.bytes.begin() + 4));
    EXPECT_TRUE(second.Untouched(second.room));

    auto calls = Ctl()->CallsOf(45);
    // Refused calls are journalled too, so the accepted request is the third entry.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args[1], DISK_LAYOUT_FIRST_OFFER);
    EXPECT_EQ(calls[2].args[1], 3000u);
    EXPECT_EQ(calls[2].bytes.size(), 12u + 8u);
}

TEST_F(SimDiskSlots, DiskWithoutBlobOrNotThereAnswersNotFound) {
    // An empty blob that has been set differs from one never set: the latter is built from the
    // partitions, the former means the disk has none to give.
    Ctl()->Machine().disks[1].layoutBlob = std::vector<uint8_t>();
    Reply r(4 + DISK_LAYOUT_FIRST_OFFER);
    EXPECT_EQ(Blob(1, DISK_LAYOUT_FIRST_OFFER, r), 2u);
    EXPECT_EQ(Blob(9, DISK_LAYOUT_FIRST_OFFER, r), 2u);
    // One buffer serves both calls, so this covers both. Unlike the too-small answer, not found
    // leaves even the first DWORD alone.
    EXPECT_TRUE(r.Untouched(0));
}

TEST_F(SimDiskSlots, ClusterBoundsAtTheAskedSectorSize) {
    Reply r(sizeof(_PT_CLUSTER_BOUNDS_REPLY));
    ASSERT_EQ(Bounds(1, 0, 512, r), 0u);  // the FAT32 EFI partition
    auto a = r.At<_PT_CLUSTER_BOUNDS_REPLY>(0);
    EXPECT_EQ(+a.ptInfo.cPartNo, 0);
    EXPECT_EQ(+a.ptInfo.u64TotalSectors, 532480u);
    // Rows double from one sector per cluster: row 0 holds 1, row 3 holds 8, row 7 holds 128.
    EXPECT_EQ(+a.fat32[0].wSectorsPerCluster, 1);
    EXPECT_EQ(+a.fat32[0].u64Sectors, +FAT32_BOUND_TABLE[0].dwMinSectors);
    EXPECT_EQ(+a.fat32[3].u64Sectors, 532480u);
    EXPECT_EQ(+a.fat16[7].wSectorsPerCluster, 128);

    ASSERT_EQ(Bounds(1, 0, 4096, r), 0u);
    auto b = r.At<_PT_CLUSTER_BOUNDS_REPLY>(0);
    // The partition keeps its size in bytes. One 4096-byte sector replaces eight of 512, so 532480
    // becomes 66560.
    EXPECT_EQ(+b.ptInfo.u64TotalSectors, 532480u / 8);
    EXPECT_EQ(+a.ptInfo.dwClusterSize, 8u) << "4 KiB clusters, in sectors";
    EXPECT_EQ(+b.ptInfo.dwClusterSize, 1u) << "the same cluster at 4096 bytes a sector";
    EXPECT_EQ(PartitionSectorSize(b.ptInfo), 4096u);
    EXPECT_NE(+b.fat32[4].u64Sectors, 0u) << "16 sectors of 4096: 64 KiB clusters";
    EXPECT_EQ(+b.fat32[5].u64Sectors, 0u) << "128 KiB clusters do not exist";

    ASSERT_EQ(Bounds(0, 2, 0, r), 0u);  // NTFS: no rows
    auto c = r.At<_PT_CLUSTER_BOUNDS_REPLY>(0);
    EXPECT_EQ(+c.fat32[0].wSectorsPerCluster, 0);
    EXPECT_EQ(+c.fat16[0].wSectorsPerCluster, 0);

    ASSERT_EQ(Bounds(0, 3, 0, r), 0u);  // unallocated: the record says so
    EXPECT_EQ(r.At<_PT_CLUSTER_BOUNDS_REPLY>(0).ptInfo.cAllocated, 0);
    EXPECT_EQ(Bounds(0, 9, 0, r), 2u);
    // Partition 2 exists, so the refusal is due to the sector size of 65536 alone.
    EXPECT_EQ(Bounds(0, 2, 0x10000, r), 87u);
}

TEST_F(SimDiskSlots, StoredClusterBoundsAreAnswered) {
    SimClusterBounds stored{};
    stored.fat16[0] = {4, 1000};
    // This is the NTFS partition that otherwise gets no rows, so the values read back can only
    // come from the stored bounds.
    Ctl()->Machine().disks[0].partitions[2].bounds = stored;
    Reply r(sizeof(_PT_CLUSTER_BOUNDS_REPLY));
    ASSERT_EQ(Bounds(0, 2, 0, r), 0u);
    auto a = r.At<_PT_CLUSTER_BOUNDS_REPLY>(0);
    EXPECT_EQ(+a.fat16[0].wSectorsPerCluster, 4);
    EXPECT_EQ(+a.fat16[0].u64Sectors, 1000u);
}

TEST_F(SimDiskSlots, RescanSwapsInTheNextMachine) {
    const char* three =
        "disk 0 mbr sectors=1000000\npart sectors=rest fs=ntfs letter=C\n"
        "disk 1 gpt sectors=2000000\nfree sectors=rest\n"
        "disk 2 raw sectors=3000000\n";
    std::string error;
    // The `true` holds the machine back until a rescan; the other tests pass false to load it at
    // once.
    ASSERT_TRUE(Ctl()->LoadMachineText(three, true, &error)) << error;
    EXPECT_EQ(CountOfDisks(), 2u) << "not before the rescan";
    pack->DiskListOp30(kStamp, 0);
    EXPECT_EQ(CountOfDisks(), 2u) << "a refresh is no rescan";
    ASSERT_EQ(pack->DiskListOp31(kStamp, 0), 0u);
    EXPECT_EQ(CountOfDisks(), 3u);
    auto parts = AllPartitions(2);
    EXPECT_TRUE(parts.empty());
    EXPECT_EQ(Ctl()->Machine().commonContext.size(), QM_COMMON_CONTEXT_SIZE);

    // Only the disks are swapped: what the model learnt between the
    // scheduling and the rescan stays. Once swapped in, they stay.
    ASSERT_TRUE(Ctl()->LoadMachineText("disk 5 raw sectors=4000\n", true, &error)) << error;
    // The reference is kept across the rescans below, so the swap has to change the model in
    // place.
    SimMachine& m = Ctl()->Machine();
    m.dwDeviceState = 7;
    m.pathAccounts[u"\\\\nas\\share"] = SimNetAccount{u"user", u"secret"};
    m.netFolders[u"\\\\nas\\share"] = SimNetFolder{};
    m.mountedImages.push_back(SimMountedImage{});
    m.operations[3].nStep = 2;
    m.osVersion.dwBuildNumber = 22631;
    m.exchangePath = u"D:\\Exchange";
    pack->DiskListOp31(kStamp, 0);
    EXPECT_EQ(CountOfDisks(), 1u);
    EXPECT_EQ(m.disks[0].info.dwDiskNo, 5u);
    EXPECT_EQ(m.dwDeviceState, 7u);
    EXPECT_EQ(m.pathAccounts.size(), 1u);
    EXPECT_EQ(m.netFolders.count(u"\\\\nas\\share"), 1u);
    EXPECT_EQ(m.mountedImages.size(), 1u);
    EXPECT_EQ(m.operations[3].nStep, 2u);
    EXPECT_EQ(+m.osVersion.dwBuildNumber, 22631u);
    EXPECT_EQ(m.exchangePath, u"D:\\Exchange");
    EXPECT_EQ(m.commonContext.size(), QM_COMMON_CONTEXT_SIZE);
    // Disk 5 was used up by the previous rescan. If it were still waiting, this one would bring it
    // back and the count would be 1.
    m.disks.clear();
    pack->DiskListOp31(kStamp, 0);
    EXPECT_EQ(CountOfDisks(), 0u) << "nothing left to swap in";
}

// A back end whose counts promise more than its lists hold: the lists give
// what there is and leave the rest of the buffer as it was.
TEST_F(SimDiskSlots, ScriptedCountsCanPromiseMoreThanTheListsHold) {
    // The script answers code 0 with these four bytes, a little-endian DWORD of 5, while the model
    // still holds two disks.
    Ctl()->SetFault(34, SimScript{true, 0, {5, 0, 0, 0}});
    Ctl()->SetFault(41, SimScript{true, 0, {9, 0, 0, 0}});
    DWORD n = 0;
    ASSERT_EQ(DiskCount(&n), 0u);
    EXPECT_EQ(n, 5u);
    Reply disks(5 * sizeof(_DISK_INFO));
    ASSERT_EQ(Disks(5, disks), 0u);
    EXPECT_EQ(disks.At<_DISK_INFO>(sizeof(_DISK_INFO)).dwDiskNo, 1u);
    EXPECT_TRUE(disks.Untouched(2 * sizeof(_DISK_INFO)));

    ASSERT_EQ(PartitionCount(0, &n), 0u);
    EXPECT_EQ(n, 9u);
    Reply parts(9 * sizeof(_PT_INFO));
    ASSERT_EQ(Partitions(0, 9, parts), 0u);
    // Disk 0 has four entries, so the room for the other five, and the guard after it, keeps its
    // fill.
    EXPECT_TRUE(parts.Untouched(4 * sizeof(_PT_INFO)));
}

TEST_F(SimDiskSlots, ScriptedReplyNeverPassesTheHeadersRoom) {
    // A scripted blob reply whose size field lies and whose bytes run past
    // the room the header names.
    std::vector<uint8_t> reply(4000, 0x11);
    // The size DWORD reads 0xFFFFFFFF. A back end that trusted it, or the 4000 bytes of the
    // script, would run over the guard.
    reply[0] = reply[1] = reply[2] = reply[3] = 0xFF;
    Ctl()->Script(45, SimScript{true, 0, reply});
    Reply r(4 + DISK_LAYOUT_FIRST_OFFER);
    EXPECT_EQ(Blob(0, DISK_LAYOUT_FIRST_OFFER, r), 0u);
    EXPECT_EQ(r.U32(0), 0xFFFFFFFFu);
    EXPECT_TRUE(r.Untouched(r.room));
}

// --- Fixtures.

TEST_F(SimDiskSlots, FixtureFileLoads) {
    // Two steps up from this source file, out of its own folder, then into the fixtures folder
    // beside it.
    auto path = testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
                "three-disks.machine";
    std::string error;
    ASSERT_TRUE(Ctl()->LoadMachineFile(path.string(), false, &error)) << error;
    ASSERT_EQ(CountOfDisks(), 3u);
    Reply d(3 * sizeof(_DISK_INFO));
    ASSERT_EQ(Disks(3, d), 0u);
    // Position in the list and disk number differ here: the second record is disk 3. AllPartitions
    // takes the number, not the position.
    auto usb = d.At<_DISK_INFO>(sizeof(_DISK_INFO));
    EXPECT_EQ(+usb.dwDiskNo, 3u);
    EXPECT_EQ(+usb.dwBytesPerSector, 4096u);
    EXPECT_EQ(+usb.dwBusType, BUS_USB);
    auto raw = d.At<_DISK_INFO>(2 * sizeof(_DISK_INFO));
    EXPECT_EQ(raw.wFlags & DISK_FLAG_NOT_INITIALISED, DISK_FLAG_NOT_INITIALISED);

    auto parts = AllPartitions(0);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].cFileSystem, FS_FAT16);
    EXPECT_EQ(+parts[0].dwClusterSize, 4u) << "2048 bytes in 512-byte sectors";
    EXPECT_EQ(parts[2].cFlags & (PT_FLAG_LOGICAL | PT_FLAG_PRIMARY), PT_FLAG_LOGICAL);
    EXPECT_EQ(parts[2].wFlags2 >> PT_FLAG2_TYPE_SHIFT, 5);
    EXPECT_EQ(parts[3].u64StartSector + parts[3].u64TotalSectors, 62521344u);
    auto stick = AllPartitions(3);
    ASSERT_EQ(stick.size(), 2u);
    // 256 sectors of 4096 bytes are 1 MiB, the same offset as 2048 sectors of 512.
    EXPECT_EQ(+stick[0].u64StartSector, 256u);
    EXPECT_EQ(PartitionSectorSize(stick[0]), 4096u);
    EXPECT_EQ(+stick[0].dwClusterSize, 1u) << "the default 4 KiB in 4096-byte sectors";
    EXPECT_EQ(std::u16string(stick[0].szLabel), u"Stick");

    testing_support::TempDir dir;
    EXPECT_FALSE(Ctl()->LoadMachineFile(dir.path() + "/none.machine", false, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // A folder opens but cannot be read: refused, not taken for a machine
    // without disks.
    EXPECT_FALSE(Ctl()->LoadMachineFile(dir.path(), false, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    // Neither failed load replaced the machine that was loaded before.
    EXPECT_EQ(CountOfDisks(), 3u);
}

TEST_F(SimDiskSlots, BadFixtureTextIsRefusedWithItsLineAndChangesNothing) {
    struct Case {
        const char* name;
        // A std::string, not a char pointer, so that the embedded NUL case keeps its full 26
        // characters and does not end at the NUL.
        std::string text;
        const char* line;
    } cases[] = {
        {"unterminated quote", "disk 0 mbr sectors=100000 model=\"open", "line 1"},
        {"text cut mid-directive", "disk 0 mbr sectors=100000\npart sec", "line 2"},
        {"unknown key", "disk 0 mbr sectors=100000 colour=red", "line 1"},
        {"unknown directive", "# c\nvolume 1", "line 2"},
        {"part before a disk", "part sectors=10", "line 1"},
        {"tape without a path", "tape name=\"x\" capacity=1", "line 1"},
        {"tape with an unknown key", "tape path=\"p\" speed=1", "line 1"},
        {"number too large", "disk 0 mbr sectors=99999999999999999999999", "line 1"},
        {"not a number", "disk 0 mbr sectors=12ab", "line 1"},
        {"disk without sectors", "disk 0 gpt", "line 1"},
        {"disk number twice", "disk 0 mbr sectors=9000\ndisk 0 mbr sectors=9000", "line 2"},
        {"entry past the end", "disk 0 mbr sectors=9000\npart sectors=9000", "line 2"},
        {"used above the size", "disk 0 mbr sectors=90000\npart sectors=10 used=11", "line 2"},
        {"no room left", "disk 0 gpt sectors=2080\nfree sectors=rest", "line 2"},
        {"label too long",
         "disk 0 mbr sectors=90000\npart sectors=10 label=\"" + std::string(104, 'x') + "\"",
         "line 2"},
        {"model too long", "disk 0 mbr sectors=9000 model=\"" + std::string(256, 'm') + "\"",
         "line 1"},
        {"bad letter", "disk 0 mbr sectors=90000\npart sectors=10 letter=CD", "line 2"},
        {"MBR type out of range", "disk 0 mbr sectors=90000\npart sectors=10 type=6", "line 2"},
        {"cluster not whole sectors",
         "disk 0 mbr sectors=90000 bps=4096\npart sectors=10 fs=fat32 cluster=2048", "line 2"},
        {"embedded NUL", std::string("disk 0 mbr sectors=9000\0 x", 26), "line 1"},
        {"image without a path", "disk 0 mbr sectors=9000\nimage name=\"x\"", "line 2"},
        {"image of a disk not given", "disk 0 mbr sectors=9000\nimage path=\"p\" disks=1",
         "line 2"},
        {"image of an instance not given", "image path=\"p\" sql=\"NONE:db\"", "line 1"},
        {"image with a bad date", "image path=\"p\" date=2026-13-01", "line 1"},
        {"file without a path", "file size=10", "line 1"},
        {"log without a date", "log name=\"x\" operation=1", "line 1"},
        {"log hour out of range", "log name=\"x\" date=2026-01-01 hour=24", "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(Ctl()->LoadMachineText(c.text, false, &error));
        EXPECT_NE(error.find(c.line), std::string::npos) << error;
        EXPECT_EQ(CountOfDisks(), 2u);
    }
}

TEST_F(SimDiskSlots, FixtureTextWithoutFinalNewlineAndWithCommentsLoads) {
    std::string error;
    ASSERT_TRUE(
        Ctl()->LoadMachineText("  # a machine\r\ndisk 4 mbr sectors=90000 # tail\r\n"
                               "part sectors=rest fs=fat32 letter=g label=\"My Disk\"",
                               false, &error))
        << error;
    auto parts = AllPartitions(4);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].cDriveLetter, 'G');
    // The entry starts at sector 2048 and `rest` runs to the end of the disk: 90000 - 2048 =
    // 87952.
    EXPECT_EQ(+parts[0].u64TotalSectors, 90000u - 2048u);
    EXPECT_EQ(std::u16string(parts[0].szLabel), u"My Disk");
}

}  // namespace
