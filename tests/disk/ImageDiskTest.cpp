// The layout stored in an image version, read through the simulated back
// end's catalogue of images: the table request and its repeats, the order
// of records and disks, the boot mark, the disk records, the queries by
// position, number and letter, the cluster bounds and their cache, the
// sector-by-sector marks, and what bad replies and bad arguments get.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CodeLog/CodeLogControl.h"
#include "SimPack.h"
#include "TestSupport.h"
#include "disk/ImageDisk.h"

namespace {

using disk_test::Ctl;

// The header word Load passes on unless a test names another. The journal shows it as the first
// u32 of a request. Session requests carry this value whatever word Load was given, and so do
// bounds requests for paths that are not on tape.
constexpr DWORD kStamp = 6000000;
constexpr WORD kBit1 = 1u << 1;  // the two sector-by-sector marks of the attribute word
constexpr WORD kBit5 = 1u << 5;
constexpr WORD kMark = PT_FLAG2_ACTIVE;  // the boot-source mark
const std::u16string kPath = u"D:\\Images\\Layout.kri";
const GUID kImageId = {
    0xA1B2C3D4, 0x1122, 0x3344, {0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}};

ICodeLogControl* Log() {
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

// Builds a record with as many defaults as the layout queries need: clusters of 8 sectors,
// 512-byte sectors and half the total in use, so 1000 sectors give 500 used. A test that needs
// another sector size, signature, letter or label writes it into the returned copy. The disk
// number given here must agree with the one given to Stored.
_PT_INFO Rec(BYTE disk, BYTE part, BYTE fs = FS_NTFS, BYTE flags = PT_FLAG_PRIMARY, WORD attr = 0,
             UINT64 total = 1000) {
    _PT_INFO p{};
    p.cDiskNo = disk;
    p.cPartNo = part;
    p.cAllocated = 7;
    p.cFlags = flags;
    p.cFileSystem = fs;
    p.wFlags2 = attr;
    p.dwClusterSize = 8;
    p.dwSectorWord = 512;
    p.u64TotalSectors = total;
    p.u64UsedSectors = total / 2;
    return p;
}

// A total of 0 means the stored disk names no size of its own. bDiskTotal is then false and the
// disk's size has to come from the sum of its partitions, which the disk record test relies on.
SimStoredDisk Stored(DWORD dwDiskNo, std::vector<_PT_INFO> parts, UINT64 total = 0) {
    SimStoredDisk s;
    s.disk.info.dwDiskNo = dwDiskNo;
    s.disk.info.wSectorsPerTrack = 63;
    s.disk.info.u64TotalSectors = total;
    s.bDiskTotal = total != 0;
    for (const _PT_INFO& p : parts) s.disk.partitions.push_back(SimPartition{p, {}});
    return s;
}

// The u32 at `at` of a journaled call's bytes.
DWORD U32(const SimCall& c, size_t at) {
    DWORD v = 0;
    // A read beyond the captured bytes yields 0 instead of failing, so a check that expects 0
    // should follow a check of the call's size, as the session checks do.
    if (at + 4 <= c.bytes.size()) std::memcpy(&v, c.bytes.data() + at, 4);
    return v;
}

// The check value of the formatted GUID text, written out from its rule.
DWORD ExpectedGuidSignature(const GUID& g) {
    char text[64];
    // Two braces and 32 hex digits without hyphens make 34 characters. The check value runs over
    // exactly these bytes, so another letter case or added hyphens would change the result.
    std::snprintf(text, sizeof text, "{%.8x%.4x%.4x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    EXPECT_EQ(std::strlen(text), 34u);
    DWORD table[256];
    // Builds the table of a 16-bit CRC with polynomial 0x1021, highest bit first. For i = 1, c
    // starts as 0x0100, seven shifts bring it to 0x8000, and the eighth shifts that bit out and
    // leaves 0x1021 as table[1].
    for (DWORD i = 0; i < 256; ++i) {
        DWORD c = i << 8;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? ((c << 1) ^ 0x1021) & 0xFFFF : (c << 1) & 0xFFFF;
        table[i] = c;
    }
    DWORD v = 0;
    // The running value is 32 bits wide and is not cut to 16. Bits shifted past the low half stay
    // in the upper half of the result, while the table index uses bits 8 to 15 alone. From v = 0
    // the first character '{' (0x7B) gives table[0x7B]. Masking v would give a different signature
    // from the one the test expects.
    for (size_t i = 0; i < 34; ++i)
        v = (v << 8) ^ table[((v >> 8) & 0xFF) ^ static_cast<BYTE>(text[i])];
    return v;
}

// Fixture that puts images into the simulated machine, reads them through a CImageDisk working on
// pack_, and checks the journal for what was sent. The CImageDisk objects live in the test bodies,
// so they are gone before TearDown releases the pack. The simulated back end is reset before and
// after each test, which keeps images and scripted answers from reaching the next one.
class ImageDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Ctl(), nullptr);
        ASSERT_NE(Log(), nullptr);
        Ctl()->Reset();
        pack_ = disk_test::MakePack();
        ASSERT_NE(pack_, nullptr);
        version_.dwKey = 7;
        version_.wYear = 2024;
        // Cleared last, so that the log checks of a test see nothing written while the pack was
        // made.
        Log()->Clear();
    }
    void TearDown() override {
        // The test framework runs TearDown even when an assertion ended SetUp early, and pack_ is
        // then still null.
        if (pack_) pack_->Release();
        Ctl()->Reset();
    }

    // Catalogues an image of one version (key 7) holding these disks.
    void Catalogue(std::vector<SimStoredDisk> disks, const std::u16string& password = u"",
                   const std::u16string& path = kPath) {
        // Images are kept by path: a second call with the same path replaces the image, another
        // path adds one beside it. The table-driven tests use the first to start each row afresh,
        // the replacement test uses the second to have two layouts to load.
        SimImage image;
        image.imageId = kImageId;
        image.password = password;
        SimImageVersion v;
        v.version = version_;
        v.disks = std::move(disks);
        image.versions.push_back(std::move(v));
        Ctl()->Machine().images[path] = std::move(image);
    }
    DWORD Load(CImageDisk& d, const std::u16string& path = kPath,
               const std::u16string& password = u"", DWORD dwWord = kStamp) {
        // Returns the code unchecked, so a test can expect a refusal as well as a success. The
        // version and the image id are the ones Catalogue stores.
        return d.Load(path.c_str(), version_, password.c_str(), dwWord, kImageId);
    }
    // Loads and builds the disk list.
    void Ready(CImageDisk& d) {
        // The disk list is built by GetDiskCount, not by Load, and queries by disk position answer
        // 797 until it exists. The journal is emptied afterwards, so counts of requests in the
        // test start from 0 and leave out the load.
        ASSERT_EQ(Load(d), 0u);
        DWORD n = 0;
        ASSERT_EQ(d.GetDiskCount(&n), 0u);
        Ctl()->ClearJournal();
    }
    // The next slot-59 answer: a code and {count, records}.
    static void Answer59(DWORD dwCode, DWORD dwCount, const std::vector<_PT_INFO>& parts = {}) {
        // The count is written as given and need not match the records that follow, which lets a
        // test claim 0xFFFFFFFF records and send two. Calls made in a row queue their answers, and
        // each table request takes the next one.
        SimScript s;
        s.dwCode = dwCode;
        s.reply.resize(4 + parts.size() * sizeof(_IMAGE_PT_INFO));
        std::memcpy(s.reply.data(), &dwCount, 4);
        for (size_t i = 0; i < parts.size(); ++i) {
            _IMAGE_PT_INFO r{};
            r.ptInfo = parts[i];
            std::memcpy(s.reply.data() + 4 + i * sizeof r, &r, sizeof r);
        }
        Ctl()->Script(59, s);
    }
    static void Answer82(const _PT_CLUSTER_BOUNDS_REPLY& reply) {
        // Queues a successful bounds answer. Answers are taken in the order queued, whatever
        // partition is asked for, so a test has to ask in the same order.
        SimScript s;
        s.dwCode = 0;
        s.reply.resize(sizeof reply);
        std::memcpy(s.reply.data(), &reply, sizeof reply);
        Ctl()->Script(82, s);
    }
    std::vector<DWORD> Slots() {
        std::vector<DWORD> slots;
        for (const SimCall& c : Ctl()->Journal()) slots.push_back(c.dwSlot);
        return slots;
    }
    static _PT_INFO Find(CImageDisk& d, DWORD disk, DWORD part) {
        // The record starts zeroed, so a failed lookup is reported here and the caller compares
        // against zeros, not stray memory.
        _PT_INFO p{};
        EXPECT_EQ(d.FindPartitionRecord(disk, part, &p), 0u);
        return p;
    }

    ICommandPack* pack_ = nullptr;
    _QM_VERSION version_{};
};

// --- The table request.

TEST_F(ImageDiskTest, ATooSmallRoomIsAskedAgainWithTheCountTheBackEndNames) {
    std::vector<_PT_INFO> parts;
    // 23 records are more than the 10 the first request asks for, so the back end refuses with the
    // true count and the second request is made for exactly that many.
    for (BYTE i = 1; i <= 23; ++i) parts.push_back(Rec(0, i));
    Catalogue({Stored(0, parts)});
    CImageDisk d(pack_);
    ASSERT_EQ(Load(d), 0u);
    const auto calls = Ctl()->CallsOf(59);
    ASSERT_EQ(calls.size(), 2u);
    // {header word, room} then the request's count.
    EXPECT_EQ(U32(calls[0], 0), kStamp);
    // The room is the 4-byte count plus one 380-byte record more than is asked for: 10 * 380 + 384
    // = 4184 bytes, which is 4 + 11 * 380. For 23 records it is 9124.
    EXPECT_EQ(U32(calls[0], 4), 10u * 380 + 384);
    EXPECT_EQ(U32(calls[0], 8), 10u);
    EXPECT_EQ(U32(calls[1], 4), 23u * 380 + 384);
    EXPECT_EQ(U32(calls[1], 8), 23u);
    DWORD disks = 0, parts23 = 0;
    ASSERT_EQ(d.GetDiskCount(&disks), 0u);
    EXPECT_EQ(disks, 1u);
    ASSERT_EQ(d.GetPartitionCount(0, &parts23), 0u);
    EXPECT_EQ(parts23, 23u);
    // The session is opened before and closed after, naming the image.
    EXPECT_EQ(Slots(), (std::vector<DWORD>{219, 59, 59, 220}));
    for (DWORD slot : {219u, 220u}) {
        const SimCall c = Ctl()->CallsOf(slot).front();
        // 8 header bytes and a request of 1120. The second header word, the room, is 0 because a
        // session request has no reply, and the path stands 600 bytes into the request.
        ASSERT_EQ(c.bytes.size(), 8u + 1120);
        EXPECT_EQ(U32(c, 0), kStamp);
        EXPECT_EQ(U32(c, 4), 0u);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(c.bytes.data() + 8 + 600),
                                 kPath.size()),
                  kPath);
    }
}

TEST_F(ImageDiskTest, TheRequestNamesImageVersionAndPassword) {
    Catalogue({Stored(0, {Rec(0, 1)})}, u"pw");
    CImageDisk d(pack_);
    EXPECT_EQ(Load(d, kPath, u"wrong"), 86u);  // the back end's code, as it came
    ASSERT_EQ(Load(d, kPath, u"pw"), 0u);
    const SimCall c = Ctl()->CallsOf(59).back();
    ASSERT_EQ(c.bytes.size(), 8u + 788);
    // Offsets below count from the request, after the 8 header bytes. The path is at 4, the
    // password at 548, the image id at 740 and the version at 756; 756 + 32 gives the 788 bytes
    // checked above. Both strings are compared with their terminator, so leftover characters
    // behind them would show.
    const BYTE* req = c.bytes.data() + 8;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(req + 4), kPath.size() + 1),
              kPath + std::u16string(1, u'\0'));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(req + 548), 3),
              std::u16string(u"pw\0", 3));
    EXPECT_EQ(std::memcmp(req + 740, &kImageId, 16), 0);
    EXPECT_EQ(std::memcmp(req + 756, &version_, 32), 0);
}

TEST_F(ImageDiskTest, ATapePathCarriesTheTapeStampInTheTableAndBoundsRequests) {
    struct Row {
        std::u16string path;
        DWORD dwWord;
    };
    // A path that begins with the tape device prefix puts 1800000 into the table request in place
    // of Load's word, and into the bounds request too. The two near misses differ by the case of
    // one letter and by a prefix in the middle of the path; neither may count as tape.
    const Row rows[] = {
        {u"\\\\.\\Tape0\\img.kri", 1800000},
        {u"\\\\.\\tape0\\img.kri", 12345},         // compared with letter case
        {u"D:\\x\\\\\\.\\Tape0\\img.kri", 12345},  // only at the beginning
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.path.begin(), r.path.end()));
        // Each row reads the first call of a slot, so the calls of the row before must be gone.
        Ctl()->ClearJournal();
        Catalogue({Stored(0, {Rec(0, 1, FS_FAT32)})}, u"", r.path);
        CImageDisk d(pack_);
        ASSERT_EQ(Load(d, r.path, u"", 12345), 0u);
        _PT_INFO rec;
        _CLUSTER_BOUND a[8], b[8];
        ASSERT_EQ(d.GetPartitionClusterBounds(0, 1, 512, &rec, a, b), 0u);
        EXPECT_EQ(U32(Ctl()->CallsOf(59).front(), 0), r.dwWord);
        // Off tape the two requests differ on purpose: the table request carries the 12345 given
        // to Load, the bounds request the version stamp kStamp. On tape both carry 1800000.
        EXPECT_EQ(U32(Ctl()->CallsOf(82).front(), 0), r.dwWord == 12345 ? kStamp : r.dwWord);
        // The session requests keep the version stamp.
        EXPECT_EQ(U32(Ctl()->CallsOf(219).front(), 0), kStamp);
    }
}

TEST_F(ImageDiskTest, AFailedTableRequestStillClosesTheSessionAndLeavesNoLayout) {
    Catalogue({Stored(0, {Rec(0, 1)})});
    CImageDisk d(pack_);
    // A load that works comes first, so the failing one has a layout to discard. The 776 at the
    // end shows that the earlier layout is not kept as a fallback.
    ASSERT_EQ(Load(d), 0u);
    SimScript fail;
    fail.dwCode = QMMakeResult(0x12, 0x123);
    Ctl()->Script(59, fail);
    Ctl()->ClearJournal();
    EXPECT_EQ(Load(d), fail.dwCode);
    // Slot 220 must follow even though 59 failed, or the session opened by 219 would stay open in
    // the back end.
    EXPECT_EQ(Slots(), (std::vector<DWORD>{219, 59, 220}));
    DWORD n = 5;
    EXPECT_EQ(QMErrorNumber(d.GetDiskCount(&n)), 776u);
}

// Replies that name no sound count: the layout holds what the buffer held,
// the request is repeated only for a count that grows, and only so often.
TEST_F(ImageDiskTest, ReplyCountsAreBelievedOnlyWithinTheRoomOffered) {
    struct Row {
        const char* what;
        std::vector<std::pair<DWORD, DWORD>> answers;  // {code, count}
        DWORD dwResult;                                // error number of Load
        size_t nRequests;
        DWORD dwRecords;  // records held after a Load that worked
    };
    // A successful count is cut to what the room can hold: the first room of 4184 bytes holds
    // (4184 - 4) / 380 = 11 records, so 0xFFFFFFFF becomes 11 although the scripted answer brings
    // two. A refusal with 8 or 619 is asked again if its count is above the last one asked for.
    // The same, a smaller or a zero count ends the load with the back end's number, an absurdly
    // large one ends it with 8, and so does a fourth refusal in a row.
    const Row rows[] = {
        {"success naming 0xFFFFFFFF", {{0, 0xFFFFFFFF}}, 0, 1, 11},
        {"success naming 0", {{0, 0}}, 0, 1, 0},
        {"619 with the same count", {{619, 10}}, 619, 1, 0},
        {"619 with a smaller count", {{619, 3}}, 619, 1, 0},
        {"619 naming 0", {{619, 0}}, 619, 1, 0},
        {"619 naming more than a layout holds", {{619, 0xFFFFFFFF}}, 8, 1, 0},
        {"8 growing, then success", {{8, 12}, {0, 2}}, 0, 2, 2},
        {"619 growing four times", {{619, 11}, {619, 12}, {619, 13}, {619, 14}}, 8, 4, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Ctl()->Reset();
        Catalogue({Stored(0, {Rec(0, 1)})});
        // A code of 0 is sent plain, while the others are wrapped with a facility part, which is
        // why the results are compared by error number.
        for (const auto& [code, count] : r.answers)
            Answer59(code ? QMMakeResult(0x40, code) : 0, count, {Rec(0, 4), Rec(0, 2)});
        CImageDisk d(pack_);
        EXPECT_EQ(QMErrorNumber(Load(d)), r.dwResult);
        EXPECT_EQ(Ctl()->CountOf(59), r.nRequests);
        // However often the table is asked for, the session is closed once.
        EXPECT_EQ(Ctl()->CountOf(220), 1u);
        DWORD n = 99;
        if (r.dwResult) {
            // A failed load answers 776, unlike a load that worked and received no records: that
            // one counts 0 partitions and fails with 581 only when the disk list is built.
            EXPECT_EQ(QMErrorNumber(d.CountDiskPartitions(0, &n)), 776u);
            continue;
        }
        ASSERT_EQ(d.CountDiskPartitions(0, &n), 0u);
        EXPECT_EQ(n, r.dwRecords);
        // An empty layout has nothing to group.
        EXPECT_EQ(QMErrorNumber(d.GetDiskCount(&n)), r.dwRecords ? 0u : 581u);
        if (!r.dwRecords) {
            EXPECT_EQ(n, 0u);
        }
    }
}

// --- Order, boot mark and the disk records.

TEST_F(ImageDiskTest, RecordsComeInPartitionNumberOrderAndDisksInDiskNumberOrder) {
    // Stored out of order in both ways. Disk 1 comes first in the catalogue, and sorting by
    // partition number still leaves its records ahead of partition 5 of disk 0. Disk 0 can
    // therefore be first in the disk list only if the disks are sorted by number themselves.
    Catalogue({Stored(1, {Rec(1, 3), Rec(1, 1), Rec(1, 2)}), Stored(0, {Rec(0, 5)})});
    CImageDisk d(pack_);
    Ready(d);
    _UI_DISK_INFO disk;
    ASSERT_EQ(d.GetDiskInfo(0, &disk), 0u);
    EXPECT_EQ(disk.cDiskNo, 0);
    ASSERT_EQ(d.GetDiskInfo(1, &disk), 0u);
    EXPECT_EQ(disk.cDiskNo, 1);
    for (DWORD i = 0; i < 3; ++i) {
        _PT_INFO p{};
        ASSERT_EQ(d.GetPartitionRecord(1, i, &p), 0u);
        EXPECT_EQ(p.cPartNo, i + 1);
        ASSERT_EQ(d.GetPartitionRecordByDisk(1, i, &p), 0u);
        EXPECT_EQ(p.cPartNo, i + 1);
        ASSERT_EQ(d.FindPartitionRecordByIndex(1, i, &p), 0u);
        EXPECT_EQ(p.cPartNo, i + 1);
    }
    DWORD n = 0;
    ASSERT_EQ(d.CountDiskPartitions(1, &n), 0u);
    EXPECT_EQ(n, 3u);
    _PT_INFO p{};
    ASSERT_EQ(d.GetPartitionRecordByNumber(0, 5, &p), 0u);
    EXPECT_EQ(p.cDiskNo, 0);
}

TEST_F(ImageDiskTest, TheBootFlagEndsOnThePartitionOfTheLastBootSourceMark) {
    struct Row {
        const char* what;
        std::vector<SimStoredDisk> disks;
        std::vector<std::pair<DWORD, DWORD>> boot;  // {disk, partition} with the flag after
    };
    const BYTE boot = PT_FLAG_BOOT | PT_FLAG_PRIMARY;
    // With one mark, partition 2 of disk 0 gains the flag while partition 1 and the one on disk 1
    // lose theirs. With two marks the order is by partition number across disks: partition 1 of
    // disk 1 comes before partition 3 of disk 0, so the latter is last and wins although its disk
    // was stored first. Without a mark nothing is moved.
    const Row rows[] = {
        {"one mark",
         {Stored(0, {Rec(0, 1, FS_NTFS, boot), Rec(0, 2, FS_NTFS, PT_FLAG_PRIMARY, kMark)}),
          Stored(1, {Rec(1, 2, FS_NTFS, boot)})},
         {{0, 2}}},
        {"two marks: the later in partition order",
         {Stored(0, {Rec(0, 3, FS_NTFS, boot, kMark)}), Stored(1, {Rec(1, 1, FS_NTFS, 0, kMark)})},
         {{0, 3}}},
        {"no mark: the flags stay", {Stored(0, {Rec(0, 1, FS_NTFS, boot), Rec(0, 2)})}, {{0, 1}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Catalogue(r.disks);
        CImageDisk d(pack_);
        // The disk list is not built here: Load itself settles the boot flag.
        ASSERT_EQ(Load(d), 0u);
        for (const SimStoredDisk& s : r.disks)
            for (const SimPartition& part : s.disk.partitions) {
                const DWORD disk = part.info.cDiskNo, no = part.info.cPartNo;
                const bool bExpected = std::find(r.boot.begin(), r.boot.end(),
                                                 std::make_pair(disk, no)) != r.boot.end();
                // Checked for each stored partition, not just the expected one, so a flag left
                // behind on a second partition fails the row.
                EXPECT_EQ((Find(d, disk, no).cFlags & PT_FLAG_BOOT) != 0, bExpected)
                    << "disk " << disk << " partition " << no;
            }
    }
}

TEST_F(ImageDiskTest, DiskRecordsTakeSizeSectorSizeAndSignatureFromTheirPartitions) {
    _PT_INFO gpt1 = Rec(0, 1, FS_NTFS, 0, PT_FLAG2_GPT), gpt2 = Rec(0, 2);
    // A sector word of 0 is read as 512 bytes, which the size check below depends on: 2097152 *
    // 512 = 1073741824.
    gpt1.dwSectorWord = 0;
    gpt2.dwSectorWord = 0;
    gpt2.wFlags2 = PT_FLAG2_GPT;
    const GUID diskGuid = {0x0BADF00D, 0xCAFE, 0x0042, {1, 2, 3, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8}};
    gpt1.id.diskGuid = diskGuid;
    gpt2.id.diskGuid = diskGuid;
    SimStoredDisk gpt = Stored(0, {gpt1, gpt2}, 2097152);
    // Handed back through the optional last argument of GetDiskInfoByNumber. Callers that do not
    // want it pass null, as the later calls do.
    gpt.wDiskValue = 0x1234;
    // Imaged from a dynamic disk: its records carry the image's dynamic mark.
    gpt.disk.info.wFlags |= DISK_FLAG_DYNAMIC;

    // The live list's MBR type mark shares the bit: a basic disk stays basic.
    _PT_INFO mbr1 = Rec(1, 1, FS_NTFS, PT_FLAG_PRIMARY, PT_FLAG2_MBR_TYPE, 1000), mbr2 = Rec(1, 2);
    // Sector size and signature are taken from the partitions. Without a total of its own the disk
    // counts 1000 + 500 = 1500 sectors, which at 4096 bytes make 6144000.
    mbr1.dwSectorWord = mbr2.dwSectorWord = 4096;
    mbr2.u64TotalSectors = 500;
    mbr1.dwDiskSignature = mbr2.dwDiskSignature = 0x5A5A1234;
    _PT_INFO gptSigned = Rec(2, 1, FS_NTFS, 0, PT_FLAG2_GPT);
    // A signature in the record wins even on a GPT disk, so this disk reports 77. The check value
    // of the disk GUID is used for the first disk, whose records have a signature of 0.
    gptSigned.dwDiskSignature = 77;
    Catalogue({gpt, Stored(1, {mbr1, mbr2}), Stored(2, {gptSigned})});
    CImageDisk d(pack_);
    Ready(d);

    _UI_DISK_INFO info;
    WORD extra = 0;
    ASSERT_EQ(d.GetDiskInfoByNumber(0, &info, &extra), 0u);
    EXPECT_EQ(+info.u64Size, 1073741824u);  // the disk's own total, 2097152 sectors of 512
    EXPECT_EQ(+info.dwBytesPerSector, 512u);
    EXPECT_EQ(+info.dwSignature, ExpectedGuidSignature(diskGuid));
    EXPECT_EQ(extra, 0x1234);
    EXPECT_EQ(info.cGpt, 1);
    EXPECT_EQ(info.cDynamic, 0);  // left at 0 when found by number
    EXPECT_EQ(+info.dwSectorsPerTrack, 63u);
    ASSERT_EQ(d.GetDiskInfo(0, &info), 0u);
    EXPECT_EQ(info.cDynamic, 1);
    EXPECT_EQ(+info.dwSignature, 0u);  // only found by number

    ASSERT_EQ(d.GetDiskInfoByNumber(1, &info, nullptr), 0u);
    EXPECT_EQ(+info.u64Size, 1500u * 4096);  // no total given: the partitions' sum
    EXPECT_EQ(+info.dwBytesPerSector, 4096u);
    EXPECT_EQ(+info.dwSignature, 0x5A5A1234u);
    EXPECT_EQ(info.cGpt, 0);
    ASSERT_EQ(d.GetDiskInfo(1, &info), 0u);
    EXPECT_EQ(info.cDynamic, 0);
    ASSERT_EQ(d.GetDiskInfoByNumber(2, &info, nullptr), 0u);
    EXPECT_EQ(+info.dwSignature, 77u);

    // GPT partitions are primary once the disk list is built.
    _PT_INFO p{};
    ASSERT_EQ(d.GetPartitionRecord(0, 0, &p), 0u);
    EXPECT_TRUE(p.cFlags & PT_FLAG_PRIMARY);
}

TEST_F(ImageDiskTest, SystemPartitionsAndDisksNeedBootSystemAndASystemFileSystem) {
    const BYTE bs = PT_FLAG_BOOT | PT_FLAG_SYSTEM;
    // Boot and system are both needed, each on a file system that counts. Disk 0 has one partition
    // that passes and an exFAT one that fails for its file system alone. The other disks split the
    // flags or put them on an unsuitable file system.
    Catalogue({Stored(0, {Rec(0, 1, FS_NTFS, bs), Rec(0, 2, FS_EXFAT, bs)}),
               Stored(1, {Rec(1, 1, FS_FAT32, PT_FLAG_SYSTEM), Rec(1, 2, FS_REFS, PT_FLAG_BOOT)}),
               Stored(2, {Rec(2, 1, FS_EXT3, bs), Rec(2, 2, FS_NTFS, PT_FLAG_SYSTEM)}),
               Stored(3, {Rec(3, 1, FS_FAT12, PT_FLAG_BOOT)})});
    CImageDisk d(pack_);
    Ready(d);
    EXPECT_TRUE(d.IsSystemPartition(0, 1));
    EXPECT_FALSE(d.IsSystemPartition(0, 2));  // exFAT
    EXPECT_FALSE(d.IsSystemPartition(1, 1));  // system without boot
    EXPECT_FALSE(d.IsSystemPartition(0, 9));
    EXPECT_FALSE(d.IsSystemPartition(9, 1));
    EXPECT_TRUE(d.IsSystemDisk(0));
    // For a disk the two flags may come from different partitions: here FAT32 brings system and
    // ReFS brings boot. On disk 2 the ext3 partition has both but is passed over, which leaves
    // NTFS with system and no boot.
    EXPECT_TRUE(d.IsSystemDisk(1));   // boot and system on two partitions
    EXPECT_FALSE(d.IsSystemDisk(2));  // the boot partition's file system does not count
    EXPECT_FALSE(d.IsSystemDisk(3));
    EXPECT_FALSE(d.IsSystemDisk(9));
}

TEST_F(ImageDiskTest, PartitionsAreFoundByLetterInPartitionOrder) {
    // Two partitions share the letter E. The order is by partition number before disk number, so
    // partition 1 of disk 1 is returned, not partition 2 of disk 0. The lookup works on the loaded
    // records and needs no disk list.
    _PT_INFO a = Rec(0, 2), b = Rec(1, 1), c = Rec(1, 3);
    a.cDriveLetter = 'E';
    b.cDriveLetter = 'E';
    c.cDriveLetter = 'F';
    Catalogue({Stored(0, {a}), Stored(1, {c, b})});
    CImageDisk d(pack_);
    ASSERT_EQ(Load(d), 0u);
    _UI_PARTITION_INFO ui{};
    ASSERT_EQ(d.GetPartitionInfoByLetter('E', &ui), 0u);
    EXPECT_EQ(ui.cDiskNo, 1);  // partition 1 comes before partition 2
    EXPECT_EQ(ui.cDriveLetter, 'E');
    ASSERT_EQ(d.GetPartitionInfoByLetter('F', &ui), 0u);
    EXPECT_EQ(ui.cPartNo, 3);
    EXPECT_EQ(QMErrorNumber(d.GetPartitionInfoByLetter('Q', &ui)), 797u);
    EXPECT_EQ(QMErrorNumber(d.GetPartitionInfoByLetter(0, &ui)), 797u);
}

// --- Cluster bounds.

TEST_F(ImageDiskTest, BoundsAreAskedOncePerPartitionAndSectorSize) {
    _PT_INFO fat = Rec(0, 1, FS_FAT32, PT_FLAG_PRIMARY, kBit5, 4000000);
    Catalogue({Stored(0, {fat})});
    CImageDisk d(pack_);
    Ready(d);
    // Sets both marks in the layout before asking. The back end knows nothing of this change, so
    // finding both marks in the returned record proves that they are taken from the layout.
    ASSERT_EQ(d.SetPartitionAttrBits(1, 0, 1), 0u);  // the layout's marks, not the answer's
    _PT_INFO rec{};
    _CLUSTER_BOUND a[8], b[8];
    ASSERT_EQ(d.GetPartitionClusterBounds(0, 1, 512, &rec, a, b), 0u);
    const SimCall c = Ctl()->CallsOf(82).front();
    // The request is 796 bytes: disk, partition and sector size lie at its start, the image id at
    // 748 and the version at 764. The second header word offers room for the 492-byte answer.
    ASSERT_EQ(c.bytes.size(), 8u + 796);
    EXPECT_EQ(U32(c, 4), 492u);
    EXPECT_EQ(U32(c, 8), 0u);
    EXPECT_EQ(U32(c, 12), 1u);
    EXPECT_EQ(U32(c, 16), 512u);
    EXPECT_EQ(std::memcmp(c.bytes.data() + 8 + 748, &kImageId, 16), 0);
    EXPECT_EQ(std::memcmp(c.bytes.data() + 8 + 764, &version_, 32), 0);
    EXPECT_EQ(rec.wFlags2 & (kBit1 | kBit5), kBit1 | kBit5);
    EXPECT_NE(+a[0].dwSectorsPerCluster, 0u);  // FAT32 rows first
    EXPECT_EQ(+b[0].dwSectorsPerCluster, 0u);

    _PT_INFO again{};
    _CLUSTER_BOUND a2[8], b2[8];
    ASSERT_EQ(d.GetPartitionClusterBounds(0, 1, 512, &again, a2, b2), 0u);
    // Still one request: the second query was served from the kept entry. Disk, partition and
    // sector size together identify an entry, so asking with 4096 makes a second request.
    EXPECT_EQ(Ctl()->CountOf(82), 1u);
    EXPECT_EQ(std::memcmp(&again, &rec, sizeof rec), 0);
    EXPECT_EQ(std::memcmp(a2, a, sizeof a), 0);
    ASSERT_EQ(d.GetPartitionClusterBounds(0, 1, 4096, &again, a2, b2), 0u);
    EXPECT_EQ(Ctl()->CountOf(82), 2u);
    // An answer that failed is not kept.
    SimScript fail;
    fail.dwCode = 0x00517063;
    Ctl()->Script(82, fail);
    EXPECT_EQ(d.GetPartitionClusterBounds(0, 1, 2048, &again, a2, b2), fail.dwCode);
    ASSERT_EQ(d.GetPartitionClusterBounds(0, 1, 2048, &again, a2, b2), 0u);
    // One request each for 512 and 4096, the failed one for 2048 and its repeat. Were the failure
    // kept, the repeat would not reach the back end and the count would be 3.
    EXPECT_EQ(Ctl()->CountOf(82), 4u);
}

// The kept tables hold zeros wherever the answer gives no row, and every
// caller gets them so: nothing of an earlier caller's buffers.
TEST_F(ImageDiskTest, BoundTablesHoldZerosWhereTheAnswerGivesNoRow) {
    Catalogue({Stored(0, {Rec(0, 1), Rec(0, 2), Rec(0, 3)})});
    CImageDisk d(pack_);
    Ready(d);
    // An NTFS partition has no use for FAT bounds. The rows are sent all the same, to show that
    // both tables stay zero whatever the answer contains.
    _PT_CLUSTER_BOUNDS_REPLY ntfs{};
    ntfs.ptInfo = Rec(0, 1, FS_NTFS);
    ntfs.fat16[0] = {4, 900};
    ntfs.fat32[0] = {8, 900};
    // The first table is the one of the partition's own FAT type, the second that of the other
    // type. A FAT16 partition therefore gets fat16 in a and fat32 in b, while a FAT32 partition
    // gets fat32 in a and nothing in b.
    _PT_CLUSTER_BOUNDS_REPLY fat16{};
    fat16.ptInfo = Rec(0, 2, FS_FAT16, PT_FLAG_LOGICAL, PT_FLAG2_GPT);
    fat16.fat16[0] = {3, 5};       // a cluster size the table lacks
    fat16.fat16[1] = {4, 0};       // no value
    fat16.fat16[2] = {8, 600000};  // the table's upper bound
    fat16.fat32[0] = {16, 70000};
    _PT_CLUSTER_BOUNDS_REPLY fat32{};
    fat32.ptInfo = Rec(0, 3, FS_FAT32);
    fat32.fat32[0] = {1, 100};
    fat32.fat16[0] = {1, 100};  // not a FAT32 partition's second table
    for (const auto* r : {&ntfs, &fat16, &fat32}) Answer82(*r);

    _CLUSTER_BOUND zero[8] = {};
    for (int round = 0; round < 2; ++round) {  // asked, then from the cache
        SCOPED_TRACE(round);
        for (DWORD part = 1; part <= 3; ++part) {
            _PT_INFO rec;
            _CLUSTER_BOUND a[8], b[8];
            // Filled with a pattern so that an entry the call does not write shows up as 0xAB
            // bytes instead of passing for a zero.
            std::memset(a, 0xAB, sizeof a);
            std::memset(b, 0xAB, sizeof b);
            ASSERT_EQ(d.GetPartitionClusterBounds(0, part, 512, &rec, a, b), 0u);
            if (part == 1) {
                EXPECT_EQ(std::memcmp(a, zero, sizeof a), 0);
                EXPECT_EQ(std::memcmp(b, zero, sizeof b), 0);
            } else if (part == 2) {
                // The row's number becomes the lower bound, the upper one is looked up by cluster
                // size. 3 sectors per cluster has no upper bound, so the row is kept with 0 there.
                EXPECT_EQ(+a[0].dwSectorsPerCluster, 3u);
                EXPECT_EQ(+a[0].u64MaxSectors, 0u);
                EXPECT_EQ(+a[0].u64MinSectors, 5u);
                EXPECT_EQ(+a[0].dwZero, 0u);
                EXPECT_EQ(+a[1].u64MaxSectors, 0u);
                // 8 sectors per cluster gives an upper bound of 525239 from the table, and the
                // 600000 of the answer is passed on as it came; neither is adjusted to the other.
                EXPECT_EQ(+a[2].u64MaxSectors, 0x803B7u);
                EXPECT_EQ(+a[2].u64MinSectors, 600000u);
                EXPECT_EQ(std::memcmp(a + 3, zero, 5 * sizeof(_CLUSTER_BOUND)), 0);
                EXPECT_EQ(+b[0].dwSectorsPerCluster, 16u);
                EXPECT_EQ(+b[0].u64MaxSectors, 0xFFFFFF7Fu);
                // A GPT partition is primary, not logical.
                EXPECT_EQ(rec.cFlags & (PT_FLAG_PRIMARY | PT_FLAG_LOGICAL), PT_FLAG_PRIMARY);
            } else {
                EXPECT_EQ(+a[0].u64MaxSectors, 0x4100041u);
                EXPECT_EQ(std::memcmp(b, zero, sizeof b), 0);
            }
        }
    }
    // Three partitions asked for in two rounds, but three requests: the second round came from the
    // cache and had to meet the same checks.
    EXPECT_EQ(Ctl()->CountOf(82), 3u);
}

// --- The sector-by-sector marks.

TEST_F(ImageDiskTest, MarksAreSetOnADiskAndRestoredFromTheReceivedRecords) {
    // The three partitions of disk 0 stand for the cases of a whole-disk change: system without
    // boot and already marked, which is skipped; unmarked; and marked with both boot and system,
    // which is changed like any other. Disk 1 shows that the change stays on its disk.
    const _PT_INFO sysOnly = Rec(0, 1, FS_NTFS, PT_FLAG_SYSTEM, kBit5);
    const _PT_INFO plain = Rec(0, 2);
    const _PT_INFO bootSys = Rec(0, 3, FS_NTFS, PT_FLAG_SYSTEM | PT_FLAG_BOOT, kBit5);
    const _PT_INFO other = Rec(1, 1);
    Catalogue({Stored(0, {sysOnly, plain, bootSys}), Stored(1, {other})});
    CImageDisk d(pack_);
    Ready(d);
    _PT_INFO rec;
    _CLUSTER_BOUND a[8], b[8];
    ASSERT_EQ(d.GetPartitionClusterBounds(0, 2, 512, &rec, a, b), 0u);  // a kept entry
    auto marks = [&](DWORD disk, DWORD part) {
        return Find(d, disk, part).wFlags2 & (kBit1 | kBit5);
    };
    // Reads the marks through the cluster bounds query, whose entry was kept before the marks
    // changed. It must follow the layout, or callers would see old marks until the cache is
    // emptied.
    auto keptMarks = [&] {
        EXPECT_EQ(d.GetPartitionClusterBounds(0, 2, 512, &rec, a, b), 0u);
        return rec.wFlags2 & (kBit1 | kBit5);
    };

    ASSERT_EQ(d.SetPartitionAttrBits(1, 0, CImageDisk::kWholeDisk), 0u);
    EXPECT_EQ(marks(0, 1), kBit5);  // system, not boot, already marked: left alone
    EXPECT_EQ(marks(0, 2), kBit1 | kBit5);
    EXPECT_EQ(marks(0, 3), kBit1 | kBit5);
    EXPECT_EQ(marks(1, 1), 0);
    EXPECT_EQ(keptMarks(), kBit1 | kBit5);

    // Goes back to the marks as received, not to none: partition 3 returns to kBit5, partition 2
    // to 0.
    d.ResetPartitionAttrBits(0, CImageDisk::kWholeDisk);
    EXPECT_EQ(marks(0, 1), kBit5);
    EXPECT_EQ(marks(0, 2), 0);
    EXPECT_EQ(marks(0, 3), kBit5);
    EXPECT_EQ(keptMarks(), 0);

    // One partition: value bit 0 only; a whole disk of 0 clears all it may.
    ASSERT_EQ(d.SetPartitionAttrBits(3, 0, 2), 0u);
    EXPECT_EQ(marks(0, 2), kBit1 | kBit5);
    EXPECT_EQ(keptMarks(), kBit1 | kBit5);
    // The value 2 has bit 0 clear and so removes both marks, just as 3 above sets both. Naming a
    // single partition touches no other.
    ASSERT_EQ(d.SetPartitionAttrBits(2, 0, 3), 0u);
    EXPECT_EQ(marks(0, 3), 0);
    d.ResetPartitionAttrBits(0, 3);
    EXPECT_EQ(marks(0, 3), kBit5);
    EXPECT_EQ(marks(0, 2), kBit1 | kBit5);  // another partition stays
    // Partition 2 had both marks and partition 1 has kBit5. The first loses them; the second,
    // system without boot and marked, is again left alone, for clearing as for setting.
    ASSERT_EQ(d.SetPartitionAttrBits(0, 0, CImageDisk::kWholeDisk), 0u);
    EXPECT_EQ(marks(0, 1), kBit5);
    EXPECT_EQ(marks(0, 3), 0);
    // Unknown disks and partitions change nothing.
    EXPECT_EQ(d.SetPartitionAttrBits(1, 9, 9), 0u);
    // Resetting has no result to check. An unknown disk or partition simply has to find nothing to
    // change.
    d.ResetPartitionAttrBits(9, CImageDisk::kWholeDisk);
    d.ResetPartitionAttrBits(0, 99);
}

// --- No layout, bad arguments, bad records.

TEST_F(ImageDiskTest, EveryQueryWithoutALayoutAnswers776) {
    Catalogue({Stored(0, {Rec(0, 1)})});
    CImageDisk fresh(pack_);
    CImageDisk failed(pack_);
    SimScript fail;
    fail.dwCode = 0x00517005;
    Ctl()->Script(59, fail);
    ASSERT_EQ(Load(failed), fail.dwCode);
    Ctl()->ClearJournal();
    // An object never loaded and one whose load failed must behave alike. The empty journal below
    // shows that the answers come without a request to the back end.
    for (CImageDisk* d : {&fresh, &failed}) {
        DWORD n = 0;
        _UI_DISK_INFO disk;
        _UI_PARTITION_INFO ui;
        _PT_INFO p;
        _CLUSTER_BOUND a[8], b[8];
        const DWORD codes[] = {
            d->GetDiskCount(&n),
            d->GetDiskInfo(0, &disk),
            d->GetDiskInfoByNumber(0, &disk, nullptr),
            d->GetPartitionCount(0, &n),
            d->GetPartitionInfo(0, 0, &ui),
            d->GetPartitionRecord(0, 0, &p),
            d->GetPartitionRecordByDisk(0, 0, &p),
            d->GetPartitionRecordByNumber(0, 1, &p),
            d->GetPartitionInfoByLetter('C', &ui),
            d->FindPartitionRecord(0, 1, &p),
            d->FindPartitionRecordByIndex(0, 0, &p),
            d->CountDiskPartitions(0, &n),
            d->GetPartitionClusterBounds(0, 1, 512, &p, a, b),
            d->SetPartitionAttrBits(1, 0, CImageDisk::kWholeDisk),
        };
        for (size_t i = 0; i < std::size(codes); ++i)
            EXPECT_EQ(QMErrorNumber(codes[i]), 776u) << "query " << i;
        EXPECT_FALSE(d->IsSystemPartition(0, 1));
        EXPECT_FALSE(d->IsSystemDisk(0));
        d->ResetPartitionAttrBits(0, CImageDisk::kWholeDisk);
    }
    EXPECT_TRUE(Ctl()->Journal().empty());
    // Without a command pack the load is refused with 773, a number apart from the 776 of a
    // missing layout.
    CImageDisk none(nullptr);
    EXPECT_EQ(QMErrorNumber(Load(none)), 773u);
}

TEST_F(ImageDiskTest, PositionsAndNumbersOutOfRangeAndNullOutsAreRefused) {
    Catalogue({Stored(0, {Rec(0, 1), Rec(0, 2)})});
    CImageDisk d(pack_);
    Ready(d);
    DWORD n = 7;
    _UI_DISK_INFO disk;
    _UI_PARTITION_INFO ui;
    _PT_INFO p;
    _CLUSTER_BOUND a[8], b[8];
    struct Row {
        DWORD dwCode, dwExpected;
    };
    // A braced list is evaluated in order, so the calls run as written. Unknown disks give 814 in
    // the disk queries, unknown partitions and positions 797, null outs 581. Numbers 256 and 257
    // would become 0 and 1 if cut to a byte, and those exist here, so the full value has to be
    // compared. 0xFFFFFFFF catches index sums that wrap round.
    const Row rows[] = {
        {d.GetDiskInfo(1, &disk), 814},
        {d.GetDiskInfoByNumber(3, &disk, nullptr), 814},
        {d.GetPartitionCount(1, &n), 797},
        {d.GetPartitionInfo(0, 2, &ui), 797},
        {d.GetPartitionInfo(0xFFFFFFFF, 0, &ui), 797},
        {d.GetPartitionRecord(0, 0xFFFFFFFF, &p), 797},
        {d.GetPartitionRecordByDisk(1, 0, &p), 797},
        {d.GetPartitionRecordByNumber(0, 3, &p), 797},
        {d.GetPartitionRecordByNumber(256, 1, &p), 797},
        {d.FindPartitionRecord(0, 257, &p), 797},
        {d.FindPartitionRecordByIndex(0, 2, &p), 797},
        {d.GetDiskCount(nullptr), 581},
        {d.GetDiskInfo(0, nullptr), 581},
        {d.GetDiskInfoByNumber(0, nullptr, nullptr), 581},
        {d.GetPartitionCount(0, nullptr), 581},
        {d.GetPartitionInfo(0, 0, nullptr), 581},
        {d.GetPartitionRecord(0, 0, nullptr), 581},
        {d.GetPartitionInfoByLetter('C', nullptr), 581},
        {d.CountDiskPartitions(0, nullptr), 581},
        {d.GetPartitionClusterBounds(0, 1, 512, nullptr, a, b), 581},
        {d.GetPartitionClusterBounds(0, 1, 512, &p, nullptr, b), 581},
        {d.GetPartitionClusterBounds(0, 1, 512, &p, a, nullptr), 581},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(QMErrorNumber(rows[i].dwCode), rows[i].dwExpected) << "row " << i;
    EXPECT_EQ(n, 0u);  // the partition count is cleared first
    EXPECT_EQ(Ctl()->CountOf(82), 0u);
}

TEST_F(ImageDiskTest, OverlongPathsAndPasswordsAreRefusedBeforeAnyRequest) {
    CImageDisk d(pack_);
    // 3 + 256 = 259 characters is the longest path accepted, and 63 the longest password. One more
    // of either is refused with 581 before a session is opened.
    const std::u16string path259 = u"D:\\" + std::u16string(256, u'p');
    EXPECT_EQ(QMErrorNumber(Load(d, path259 + u"x")), 581u);
    EXPECT_EQ(QMErrorNumber(Load(d, kPath, std::u16string(64, u'w'))), 581u);
    EXPECT_EQ(QMErrorNumber(d.Load(nullptr, version_, nullptr, kStamp, kImageId)), 581u);
    EXPECT_TRUE(Ctl()->Journal().empty());
    // The longest that fit are sent whole (the image is unknown: the back end's 2).
    EXPECT_EQ(Load(d, path259, std::u16string(63, u'w')), 2u);
    const SimCall c = Ctl()->CallsOf(59).front();
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(c.bytes.data() + 8 + 4), 259),
              path259);
}

TEST_F(ImageDiskTest, ALaterLoadReplacesTheLayoutAndItsDiskList) {
    Catalogue({Stored(0, {Rec(0, 1), Rec(0, 2), Rec(0, 3)}), Stored(1, {Rec(1, 1)})});
    Catalogue({Stored(4, {Rec(4, 1)})}, u"", u"D:\\small.kri");
    CImageDisk d(pack_);
    Ready(d);
    // Replaces a layout whose disk list was already built. That list has to go with it: kept, it
    // would point position 0 at three partitions that the new layout of one record does not have.
    ASSERT_EQ(Load(d, u"d:\\SMALL.kri"), 0u);  // paths compare without letter case
    _PT_INFO p;
    EXPECT_EQ(QMErrorNumber(d.GetPartitionRecord(0, 2, &p)), 797u);  // no disk list yet
    DWORD n = 0;
    ASSERT_EQ(d.GetDiskCount(&n), 0u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(d.GetPartitionRecord(0, 0, &p), 0u);
    EXPECT_EQ(p.cDiskNo, 4);
}

TEST_F(ImageDiskTest, UnterminatedLabelsAreReadWithinTheirField) {
    _PT_INFO p = Rec(0, 1);
    // Fills the whole field and leaves no terminator, as a damaged record might. The copy for
    // display must end within the field, which the bounded length below checks; the lookup by
    // letter converts the same record again.
    std::fill(std::begin(p.szLabel), std::end(p.szLabel), u'L');
    p.cDriveLetter = 'G';
    Catalogue({Stored(0, {p})});
    CImageDisk d(pack_);
    Ready(d);
    _UI_PARTITION_INFO ui;
    ASSERT_EQ(d.GetPartitionInfo(0, 0, &ui), 0u);
    EXPECT_LT(WideLengthBounded(ui.szLabel, PT_LABEL_CHARS), PT_LABEL_CHARS);
    ASSERT_EQ(d.GetPartitionInfoByLetter('G', &ui), 0u);
}

TEST_F(ImageDiskTest, TheRecordLinesOfALoadCarryNoPasswordAndNoLabel) {
    _PT_INFO p = Rec(0, 1);
    std::fill(std::begin(p.szLabel), std::end(p.szLabel), u'L');
    Catalogue({Stored(0, {p, Rec(0, 2)})}, u"S3cretPw");
    CImageDisk d(pack_);
    ASSERT_EQ(Load(d, kPath, u"S3cretPw"), 0u);
    size_t recordLines = 0;
    for (const CodeLogLine& line : Log()->Lines()) {
        // Part of the password and a short run of the label are searched for, so a line that holds
        // a cut-off piece of either is found too.
        EXPECT_EQ(line.text.find("S3cret"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("LLLL"), std::string::npos) << line.text;
        if (line.text.find("Image partition:") != std::string::npos) {
            ++recordLines;
            EXPECT_EQ(line.dwLevel, 1u);
        }
    }
    // Guards the loop above: without the two record lines it would pass on a log that wrote
    // nothing about the partitions.
    EXPECT_EQ(recordLines, 2u);
}

}  // namespace

// --- The catalogue of the simulated back end, asked directly.

TEST_F(ImageDiskTest, TheCatalogueAnswersShortRoomsAndUnknownNamesWithTheirCodes) {
    Catalogue({Stored(0, {Rec(0, 1), Rec(0, 2), Rec(0, 3)})});
    // Sends one raw table request and returns the code, with the reply's first u32 in pFirst. The
    // buffer is 8 bytes longer than the room named, so reading 4 bytes is valid even for a room of
    // 2, and the byte just behind the room reveals a write beyond it.
    auto table = [&](const std::u16string& path, DWORD dwKey, const GUID& id, DWORD dwCount,
                     DWORD dwRoom, DWORD* pFirst) {
        _IMAGE_PT_TABLE_REQUEST q{};
        q.dwCount = dwCount;
        std::memcpy(q.szImagePath, path.c_str(), (path.size() + 1) * 2);
        q.imageGuid = id;
        q.version.dwKey = dwKey;
        std::vector<BYTE> reply(dwRoom + 8, 0);
        const _QM_REQ_HEADER h{kStamp, dwRoom};
        const DWORD code = pack_->GetImagePartitionTable(&h, &q, reply.data(), 0);
        std::memcpy(pFirst, reply.data(), 4);
        EXPECT_EQ(reply[dwRoom], 0) << "written beyond the room";
        return code;
    };
    DWORD first = 0;
    EXPECT_EQ(table(kPath, 7, kImageId, 3, 4 + 3 * 380, &first), 0u);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(table(kPath, 7, GUID{}, 2, 4 + 3 * 380, &first), 619u);  // the count asked for
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(table(kPath, 7, GUID{}, 3, 4 + 2 * 380, &first), 619u);  // the room
    EXPECT_EQ(table(kPath, 7, GUID{}, 3, 2, &first), 619u);            // not even the count
    EXPECT_EQ(table(kPath, 8, GUID{}, 3, 4000, &first), 2u);           // unknown version
    EXPECT_EQ(table(u"D:\\other.kri", 7, GUID{}, 3, 4000, &first), 2u);
    GUID other = kImageId;
    // One changed bit in the id makes the image unknown although path and version match.
    other.Data1 ^= 1;
    EXPECT_EQ(table(kPath, 7, other, 3, 4000, &first), 2u);

    _IMAGE_PT_BOUNDS_REQUEST b{};
    std::memcpy(b.szImagePath, kPath.c_str(), (kPath.size() + 1) * 2);
    b.version.dwKey = 7;
    b.dwPartNo = 2;
    _PT_CLUSTER_BOUNDS_REPLY reply{};
    const _QM_REQ_HEADER shortRoom{kStamp, 100};
    EXPECT_EQ(pack_->GetImagePartitionBounds(&shortRoom, &b, &reply, 0), 8u);
    EXPECT_EQ(std::memcmp(&reply, "\xEC\x01\x00\x00", 4), 0);  // 492 needed
    const _QM_REQ_HEADER room{kStamp, sizeof reply};
    ASSERT_EQ(pack_->GetImagePartitionBounds(&room, &b, &reply, 0), 0u);
    EXPECT_EQ(reply.ptInfo.cPartNo, 2);
    b.dwPartNo = 9;
    EXPECT_EQ(pack_->GetImagePartitionBounds(&room, &b, &reply, 0), 2u);

    _IMAGE_OPEN_REQUEST open{};
    const _QM_REQ_HEADER session{kStamp, 0};
    // 20 characters and the terminator, two bytes each. The letter case differs from the
    // catalogued path and must not matter, whereas another drive letter, set below, names another
    // image.
    std::memcpy(open.szImagePath, u"d:\\images\\LAYOUT.kri", 21 * 2);
    EXPECT_EQ(pack_->OpenImageSession(&session, &open, 0), 0u);
    EXPECT_EQ(pack_->CloseImageSession(&session, &open, 0), 0u);
    open.szImagePath[0] = u'E';
    EXPECT_EQ(pack_->OpenImageSession(&session, &open, 0), 2u);
}

TEST_F(ImageDiskTest, TheDefaultMachineCataloguesAnImageOfItsOwnDisks) {
    // Nothing is catalogued here: the image belongs to the machine that Reset sets up, under
    // version key 1. The count is compared with the machine's own disks, so the test holds when
    // the default machine gains or loses one.
    CImageDisk d(pack_);
    _QM_VERSION v{};
    v.dwKey = 1;
    const GUID none{};
    ASSERT_EQ(d.Load(u"D:\\Backups\\Demo.kri", v, u"", kStamp, none), 0u);
    DWORD n = 0;
    ASSERT_EQ(d.GetDiskCount(&n), 0u);
    EXPECT_EQ(n, Ctl()->Machine().disks.size());
}
