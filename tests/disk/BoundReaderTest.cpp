// The bound reader over the simulated back end (slot 79 for a disk stored in
// an image, the live list for a live disk), the inner disk, the disk filter
// and the small shared disk operations.
#include <cstring>
#include <string>
#include <vector>

#include "CodeLogLines.h"
#include "DiskListFixture.h"
#include "LayoutRecords.h"
#include "disk/DiskUtil.h"
#include "disk/ImageDisk.h"
#include "disk/InnerVDisk.h"
#include "disk/PtBoundReader.h"
#include "disk/PtBounder.h"

namespace {

using namespace disk_test;

// All 32 bytes differ and none is 0, so the whole-array comparison with the request body fails if
// a byte is dropped, shifted or left unset.
constexpr BYTE kVersion[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A slot-79 reply: {blob size, blob}, the blob claiming `claimed` entries and
// holding `held`.
std::vector<uint8_t> BlobReply(DWORD dwDiskNo, DWORD claimed, DWORD held) {
    // The size follows `held` alone and never `claimed`, so a blob can state a count it does not
    // back. With 2 entries held it is 8 + 2 * 164 = 336 bytes, and the reply is 340 with the
    // leading DWORD.
    const DWORD size = sizeof(_DISK_LAYOUT) + held * sizeof(_DISK_LAYOUT_ENTRY);
    std::vector<uint8_t> r(sizeof(DWORD) + size, 0);
    const _DISK_LAYOUT head{claimed, dwDiskNo};
    std::memcpy(r.data(), &size, sizeof size);
    std::memcpy(r.data() + 4, &head, sizeof head);
    for (DWORD i = 0; i < held; ++i) {
        _DISK_LAYOUT_ENTRY e{};
        e.dwPartNo = i;
        // Entries are copied bytewise because they sit at plain offsets in a byte vector. Entry 1
        // starts at 4 + 8 + 164 = 176.
        std::memcpy(r.data() + 4 + sizeof head + i * sizeof e, &e, sizeof e);
    }
    return r;
}
SimScript Answer(DWORD code, std::vector<uint8_t> reply) {
    SimScript s;
    s.dwCode = code;
    s.reply = std::move(reply);
    return s;
}
// A refusal carries nothing but the 4-byte capacity. No blob follows, so a reader that took this
// reply for a layout would find no entries in it.
SimScript Needs(DWORD code, DWORD capacity) {
    std::vector<uint8_t> r(4);
    std::memcpy(r.data(), &capacity, 4);
    return Answer(code, r);
}

// The request body of a journalled slot-79 call.
_DISK_ADJUST_REQUEST BodyOf(const SimCall& c) {
    // A journalled call too short for header and body gives an all-zero body. The expectations on
    // non-zero fields then fail, and nothing is read past the end of the journalled bytes.
    _DISK_ADJUST_REQUEST b{};
    if (c.bytes.size() >= sizeof(CommandHeader) + sizeof b)
        std::memcpy(&b, c.bytes.data() + sizeof(CommandHeader), sizeof b);
    return b;
}

// Fetch fixes the disk at 3 and the version at kVersion, which is why the scripted blobs in these
// tests are built for disk 3. Only the path and the password vary.
class BoundReader : public DiskListTest {
protected:
    const _DISK_LAYOUT* Fetch(CPtBoundReader& r, const std::u16string& path,
                              const std::u16string& password = u"pw") {
        return r.GetDiskAdjustSize(3, path, password, kVersion);
    }
};

// The three paths separate "begins with" from "contains" and check the case of the prefix. The
// second path holds the prefix in its middle and the third spells it with a small t, so both must
// get the ordinary stamp 6000000.
TEST_F(BoundReader, TapePathsSendTheTapeStampOnlyWhenThePathBeginsWithIt) {
    const BYTE id[16] = {0xA1, 0xA2, 0xA3};
    CPtBoundReader reader(pack_, id);
    struct Case {
        std::u16string path;
        DWORD stamp;
    } cases[] = {
        {u"\\\\.\\Tape0", 1800000},
        {u"D:\\img\\\\\\.\\Tape0.kri", 6000000},
        {u"\\\\.\\tape0", 6000000},
    };
    for (const auto& c : cases) {
        // Clearing the journal for each path lets the later check for exactly one call count this
        // path's request only.
        Ctl()->ClearJournal();
        Ctl()->Script(79, Answer(0, BlobReply(3, 2, 2)));
        const _DISK_LAYOUT* p = Fetch(reader, c.path);
        ASSERT_NE(p, nullptr);
        // The unary plus passes a copy, since EXPECT_EQ takes its arguments by reference. On a
        // BYTE it also promotes to int, so a failure prints a number and not a character.
        EXPECT_EQ(+p->dwCount, 2u);
        auto calls = Ctl()->CallsOf(79);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(+HeaderOf(calls[0]).dwVersion, c.stamp);
        // The first offer is room for 11 entries: 8 + 11 * 164 = 1812 bytes of blob. The header's
        // size adds the DWORD in front of the blob, giving 1816, while dwCapacity in the body
        // names the blob's 1812 alone.
        EXPECT_EQ(+HeaderOf(calls[0]).u64Size, 1816u);
        const auto body = BodyOf(calls[0]);
        EXPECT_EQ(std::u16string(body.szImagePath), c.path);
        EXPECT_EQ(std::u16string(body.szPassword), u"pw");
        // Byte 0 shows that the id was copied. Byte 3 is 0 because the initializer gives three
        // values and the language zeroes the rest.
        EXPECT_EQ(body.cImageId[0], 0xA1);
        EXPECT_EQ(body.cImageId[3], 0);
        EXPECT_EQ(std::memcmp(body.cVersion, kVersion, 32), 0);
        EXPECT_EQ(+body.dwDiskNo, 3u);
        EXPECT_EQ(+body.dwCapacity, 1812u);
    }
    EXPECT_TRUE(IsTapePath(u"\\\\.\\Tape"));
    EXPECT_FALSE(IsTapePath(u"x\\\\.\\Tape"));
}

// Scripted replies are used up in the order they were queued: first the refusal naming 3000, then
// the layout. The 18 entries need 8 + 18 * 164 = 2960 bytes, which fits the 3000 offered the
// second time.
TEST_F(BoundReader, ALargerReplyIsAskedOnceMoreWithTheCapacityNamed) {
    CPtBoundReader reader(pack_, nullptr);
    Ctl()->Script(79, Needs(8, 3000));
    Ctl()->Script(79, Answer(0, BlobReply(3, 18, 18)));
    const _DISK_LAYOUT* p = Fetch(reader, u"D:\\a.kri");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(+p->dwCount, 18u);
    auto calls = Ctl()->CallsOf(79);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(+HeaderOf(calls[1]).u64Size, 3004u);
    EXPECT_EQ(+BodyOf(calls[1]).dwCapacity, 3000u);
    // The buffer keeps the room of the second offer, 3000 plus the leading DWORD, and is not
    // trimmed to the 2960 bytes the blob takes up.
    EXPECT_EQ(reader.GetBufferSize(), 3004u);
}

// Retried once after any failure that names more room than offered and no
// more than a full blob; anything else is null after one call.
TEST_F(BoundReader, RetryOnlyForAFailureThatNamesUsableRoom) {
    // The first offer is 1812 bytes, so usable room means more than 1812 and at most
    // DISK_LAYOUT_MAX_BYTES. The rows test both edges: 1812 itself stops after one call, the full
    // blob size is retried, and one byte more is not.
    struct Case {
        const char* what;
        DWORD code;
        DWORD needed;
        size_t calls;
        bool found;
    } cases[] = {
        {"619 with more", 0x0026B, 2000, 2, true},
        {"8 with a whole code of another module", 0x00517008, 2000, 2, true},
        {"another code", 0x0005, 2000, 2, true},
        {"another code naming no usable room", 0x0005, 1812, 1, false},
        {"not more than offered", 8, 1812, 1, false},
        {"0", 8, 0, 1, false},
        {"0xFFFFFFFF", 8, 0xFFFFFFFF, 1, false},
        {"past a full blob", 8, DISK_LAYOUT_MAX_BYTES + 1, 1, false},
        {"a full blob", 8, DISK_LAYOUT_MAX_BYTES, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl()->ClearJournal();
        // A new reader for each case keeps a buffer grown by one retry from changing what the next
        // case offers.
        CPtBoundReader reader(pack_, nullptr);
        Ctl()->Script(79, Needs(c.code, c.needed));
        // This success is queued even for the cases that must stop after one call. If the reader
        // retried there, it would get a layout, and both the pointer check and the call count
        // would fail.
        Ctl()->Script(79, Answer(0, BlobReply(3, 1, 1)));
        EXPECT_EQ(Fetch(reader, u"D:\\a.kri") != nullptr, c.found);
        EXPECT_EQ(Ctl()->CountOf(79), c.calls);
        // The cases that stop after one call leave the queued success unused. Without the reset it
        // would answer the next case's first request and hide that case's refusal.
        Ctl()->Reset();
    }
    // A second refusal after the retry: null, no third call.
    CPtBoundReader reader(pack_, nullptr);
    // The second refusal names 4000, which is more than the 2000 just offered and would pass as
    // usable room on a first call. Null after two calls shows that the limit is on the number of
    // tries.
    Ctl()->Script(79, Needs(8, 2000));
    Ctl()->Script(79, Needs(8, 4000));
    EXPECT_EQ(Fetch(reader, u"D:\\a.kri"), nullptr);
    EXPECT_EQ(Ctl()->CountOf(79), 2u);
}

TEST_F(BoundReader, BadRequestsAndBlobsGiveNullWithoutReadingPastTheRoom) {
    CPtBoundReader reader(pack_, nullptr);
    // Texts that do not fit their fields are refused, never cut.
    EXPECT_EQ(Fetch(reader, std::u16string(272, u'a')), nullptr);
    // The limits leave one place for the terminating null: 95 characters of password pass further
    // down and 96 are refused, as 271 and 272 are for the path.
    EXPECT_EQ(Fetch(reader, u"D:\\a.kri", std::u16string(96, u'p')), nullptr);
    EXPECT_EQ(Fetch(reader, u""), nullptr);
    EXPECT_EQ(reader.GetDiskAdjustSize(3, u"D:\\a.kri", u"", nullptr), nullptr);
    // None of the refused requests above reached the back end. The texts and the version pointer
    // are checked before anything is sent.
    EXPECT_EQ(Ctl()->CountOf(79), 0u);
    Ctl()->Script(79, Answer(0, BlobReply(3, 0, 0)));
    // The longest path and password that fit are accepted. The scripted blob has 0 entries and the
    // result is still not null, so callers must tell an empty layout from a failure by the pointer
    // and not by the count.
    EXPECT_NE(Fetch(reader, std::u16string(271, u'a'), std::u16string(95, u'p')), nullptr);
    // A blob claiming more entries than the room holds (11 fit in 1812).
    Ctl()->Script(79, Answer(0, BlobReply(3, 12, 11)));
    // Twelve entries would need 8 + 12 * 164 = 1976 bytes where the room is 1812. The claimed
    // count is therefore checked against the room before the blob is handed out.
    EXPECT_EQ(Fetch(reader, u"D:\\a.kri"), nullptr);
    Ctl()->Script(79, Answer(0, BlobReply(3, 0xFFFFFFFF, 11)));
    EXPECT_EQ(Fetch(reader, u"D:\\a.kri"), nullptr);
    CPtBoundReader noPack(nullptr, nullptr);
    EXPECT_EQ(Fetch(noPack, u"D:\\a.kri"), nullptr);
    // The password never reaches the log.
    for (const auto& l : Log()->Lines()) EXPECT_EQ(l.text.find("pw"), std::string::npos);
}

// Slot 79 answered from the back end's catalogue of images: by path (case
// ignored), image id (or none), password and version key, the stored disk's
// blob, with the room it needs named when the first offer is short.
TEST_F(BoundReader, StoredDisksAnswerFromTheCatalogueOfImages) {
    // Twenty partitions are more than the 11 that fit the first offer, so reading this disk from
    // the image has to go through the retry.
    std::string text = "disk 4 gpt sectors=100000000\n";
    for (int i = 0; i < 20; ++i) text += "part sectors=100000 fs=fat32 used=1000\n";
    LoadMachine(text);  // the disks the image holds; the default image stays
    const GUID id = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
    SimImage locked;
    locked.imageId = id;
    locked.password = u"secret";
    locked.versions.emplace_back();
    locked.versions[0].version.dwKey = 7;
    for (const SimDisk& d : Ctl()->Machine().disks)
        locked.versions[0].disks.push_back(SimStoredDisk{d});
    // The image is stored as "Big.kri" and asked for below as "big.kri", which exercises the path
    // lookup that ignores case.
    Ctl()->Machine().images[u"E:\\Big.kri"] = locked;
    BYTE demoVersion[32] = {1};  // key 1: the default machine's own image
    // The first byte is 7 and the rest are 0, which matches the dwKey of 7 given to the stored
    // version above.
    BYTE lockedVersion[32] = {7};

    CPtBoundReader zeroId(pack_, nullptr);
    const _DISK_LAYOUT* p = zeroId.GetDiskAdjustSize(0, u"d:\\BACKUPS\\demo.kri", u"", demoVersion);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(+p->dwCount, 3u) << "the three partitions of disk 0";
    EXPECT_EQ(+p->dwDiskNo, 0u);
    EXPECT_EQ(Ctl()->CountOf(79), 1u);
    // The bounder reads a stored FAT32 partition's rows through the reader.
    CPtBounder bounder(0);
    ASSERT_EQ(bounder.SetReader(&zeroId, nullptr), 0u);
    // The rows start at zero, so the non-zero minimum checked below must have been written by the
    // call.
    _CLUSTER_BOUND own[8] = {}, other[8] = {};
    ASSERT_EQ(bounder.GetImagePartitionBound(1, 0, FS_FAT32, u"D:\\Backups\\Demo.kri", u"",
                                             demoVersion, own, other),
              0u);
    EXPECT_EQ(+own[0].dwSectorsPerCluster, 1u);
    EXPECT_NE(+own[0].u64MinSectors, 0u);

    CPtBoundReader reader(pack_, reinterpret_cast<const BYTE*>(&id));
    // The earlier lookups of the default image also went through slot 79. Clearing the journal
    // leaves just the two calls for the twenty partitions.
    Ctl()->ClearJournal();
    p = reader.GetDiskAdjustSize(4, u"E:\\big.kri", u"secret", lockedVersion);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(+p->dwCount, 20u);
    auto calls = Ctl()->CallsOf(79);
    ASSERT_EQ(calls.size(), 2u) << "1812 bytes hold 11 entries";
    // The retry asks for exactly what the refusal named: 8 + 20 * 164 = 3288 bytes.
    EXPECT_EQ(+BodyOf(calls[1]).dwCapacity, 8u + 20 * 164);

    // Each row spoils one part of the lookup. "Secret" against "secret" shows that passwords,
    // unlike paths, are compared with case. The last three rows use the reader without an image
    // id, so the id cannot be what fails there.
    struct Miss {
        const char* what;
        CPtBoundReader* pReader;
        DWORD disk;
        std::u16string path, password;
        const BYTE* version;
    } misses[] = {
        {"another password", &reader, 4, u"E:\\Big.kri", u"Secret", lockedVersion},
        {"another image id", &reader, 0, u"D:\\Backups\\Demo.kri", u"", demoVersion},
        {"an unknown version", &zeroId, 4, u"E:\\Big.kri", u"secret", demoVersion},
        {"a disk not stored", &zeroId, 5, u"E:\\Big.kri", u"secret", lockedVersion},
        {"an unknown path", &zeroId, 0, u"D:\\Backups\\Other.kri", u"", demoVersion},
    };
    for (const auto& m : misses) {
        Ctl()->ClearJournal();
        EXPECT_EQ(m.pReader->GetDiskAdjustSize(m.disk, m.path, m.password, m.version), nullptr)
            << m.what;
        // A miss names no usable room, so it must end after a single call and not start the retry.
        EXPECT_EQ(Ctl()->CountOf(79), 1u) << m.what;
    }
}

TEST_F(BoundReader, ALiveDiskOfTwentyPartitionsIsAskedAgainWithCountTwenty) {
    std::string text = "disk 0 mbr sectors=100000000\n";
    for (int i = 0; i < 20; ++i) text += "part sectors=100000 fs=fat32 used=1000\n";
    LoadMachine(text + "disk 1 mbr sectors=100000\ndisk 2 mbr sectors=100000\n");
    Ctl()->Machine().disks[2].layoutBlob = std::vector<uint8_t>{};  // none at all
    // The list has to be loaded after the machine is changed, since the live queries below answer
    // from the list.
    ASSERT_EQ(LoadList(), 0u);
    CPtBoundReader reader(pack_, nullptr);
    const _DISK_LAYOUT* p = reader.GetLocalDiskAdjustSize(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(+p->dwCount, 20u);
    EXPECT_EQ(+p->dwDiskNo, 0u);
    // A live layout has no leading DWORD, so the buffer is exactly 8 + 20 * 164 = 3288 bytes,
    // whereas a slot-79 buffer counts 4 more.
    EXPECT_EQ(reader.GetBufferSize(), 8u + 20 * 164) << "the second query offered 20";
    _DISK_LAYOUT_ENTRY last{};
    // The last of 20 entries starts at 8 + 19 * 164 = 3124. Its number is 19 because the
    // partitions are numbered from 0.
    std::memcpy(&last, reinterpret_cast<const BYTE*>(p) + 8 + 19 * 164, sizeof last);
    EXPECT_EQ(+last.dwPartNo, 19u);
    EXPECT_EQ(+last.fat32[0].wSectorsPerCluster, 1);
    // A disk without partitions has an empty blob; one without a blob, or
    // without a list entry, gives null.
    p = reader.GetLocalDiskAdjustSize(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(+p->dwCount, 0u);
    EXPECT_EQ(reader.GetLocalDiskAdjustSize(2), nullptr);
    EXPECT_EQ(reader.GetLocalDiskAdjustSize(9), nullptr);
    // After the later queries the buffer is back at the first offer of 16 entries, 8 + 16 * 164 =
    // 2632 bytes. The room for 20 is not carried over to the next disk.
    EXPECT_EQ(reader.GetBufferSize(), 8u + 16 * 164);
}

// --- The inner disk and the disk filter.

class InnerDisk : public DiskListTest {
protected:
    void SetUp() override {
        DiskListTest::SetUp();
        // The agent is built over pack_, so the base set-up runs first. TearDown goes the other
        // way and drops the agent before the base.
        agent_ = std::make_unique<CVirtualDiskAgent>(pack_, nullptr);
    }
    void TearDown() override {
        agent_.reset();
        DiskListTest::TearDown();
    }
    std::unique_ptr<CVirtualDiskAgent> agent_;
};

TEST_F(InnerDisk, WithoutAnAgentEveryQueryGives581AndTheBoundsStillWork) {
    LoadMachine("disk 0 mbr sectors=1000000\npart sectors=100000 fs=fat32 used=1000\n");
    ASSERT_EQ(LoadList(), 0u);
    CInnerVDisk inner(nullptr, nullptr, 0, 1, pack_);
    _DISK_INFO d;
    _UI_DISK_INFO ud;
    _PT_INFO pt;
    _UI_PARTITION_INFO up;
    _CLUSTER_BOUND a[8], b[8];
    // The 7 is there to be overwritten: the count queries must set the output to 0 even though
    // they fail.
    DWORD n = 7;
    // The calls run in the order written, because the elements of a braced list are evaluated from
    // left to right.
    const DWORD codes[] = {
        inner.GetDiskInfo(0, &d),
        inner.GetDiskNum(&n),
        inner.GetUIDiskInfoByIndex(0, &ud),
        inner.GetPartitionNum(0, &n),
        inner.GetPartitionInfo(0, 0, &pt),
        inner.GetUIPartitionInfo(0, 0, &up),
        inner.GetCurrentPartitionNum(&n),
        inner.GetCurrentPartitionInfo(0, &pt),
        inner.GetPartitionClusterBounds(0, 0, 512, &pt, a, b),
        IsDiskSupport(&inner, 0, 1),
    };
    for (DWORD c : codes) EXPECT_EQ(QMErrorNumber(c), 581u);
    EXPECT_EQ(n, 0u) << "counts are 0 first";
    EXPECT_EQ(inner.GetPartitionBound(0, 0, FS_FAT32, a, b), 0u) << "needs no agent";
    EXPECT_EQ(+a[0].dwSectorsPerCluster, 1u);
    EXPECT_EQ(inner.SetBoundDisk(nullptr), 0u);
    EXPECT_EQ(inner.CheckDriveLetter('C', nullptr), 0u);
    // The cast picks the overload, as a bare nullptr would fit both. A null disk object passes the
    // filter with 0, while an object that merely lacks its agent gives 581, as in the list above.
    EXPECT_EQ(IsDiskSupport(static_cast<CInnerVDisk*>(nullptr), 0, 1), 0u);
    EXPECT_EQ(IsDiskSupport(static_cast<CVirtualDiskAgent*>(nullptr), 0, 1), 0u);
}

TEST_F(InnerDisk, ForwardsToTheAgentOnTheCurrentDisk) {
    LoadMachine(
        "disk 0 mbr sectors=1000000\npart sectors=1000 fs=ntfs\n"
        "disk 1 mbr sectors=2000000\npart sectors=1000 fs=ntfs\nfree sectors=rest\n");
    CInnerVDisk inner(nullptr, agent_.get(), 1, 0, pack_);
    EXPECT_EQ(inner.GetCurrentDisk(), 1u);
    EXPECT_EQ(inner.GetSecondDisk(), 0u);
    DWORD n = 0;
    ASSERT_EQ(inner.GetDiskNum(&n), 0u);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(inner.GetCurrentPartitionNum(&n), 0u);
    // The free region counts as an entry, so disk 1 has 2: one partition and the rest. Disk 0 has
    // no free line and gives 1 below.
    EXPECT_EQ(n, 2u);
    _PT_INFO pt{};
    // 781 marks an answer about free space and is not a plain failure: the record is still filled
    // in, as its disk number shows.
    EXPECT_EQ(QMErrorNumber(inner.GetCurrentPartitionInfo(1, &pt)), 781u) << "free space";
    EXPECT_EQ(+pt.cDiskNo, 1);
    inner.SetCurrentDisk(0);
    ASSERT_EQ(inner.GetCurrentPartitionNum(&n), 0u);
    EXPECT_EQ(n, 1u);
    _UI_DISK_INFO ud{};
    ASSERT_EQ(inner.GetUIDiskInfoByIndex(1, &ud), 0u);
    EXPECT_EQ(+ud.cDiskNo, 1);
    EXPECT_EQ(QMErrorNumber(inner.GetDiskInfo(0, nullptr)), 581u);
}

// Each of the first three rows drops the flag that decided the row before, which pins the order
// for a destination: protected 843, read-only 820, vhd 844, then 816. As a source, a disk that is
// only protected or only mounted passes, and a bad one does not.
TEST_F(InnerDisk, DiskFilterOrderAsDestinationAndAsSource) {
    struct Case {
        const char* flags;
        DWORD asDest;
        DWORD asSource;
    } cases[] = {
        {"protected,readonly,vhd,mounted,bad", 843, 816},
        {"readonly,vhd,mounted,bad", 820, 816},
        {"vhd,mounted,bad", 844, 816},
        {"mounted", 816, 0},
        {"bad", 816, 816},
        {"offline,dynamic", 0, 0},
        {"protected", 843, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // The disk list is a single shared instance. It is reset and the agent rebuilt before the
        // new machine is loaded, so that no flags of the previous case are answered from old
        // state.
        CVirtualDisk::ResetForTests();
        list_ = CVirtualDisk::GetInstance(pack_);
        agent_ = std::make_unique<CVirtualDiskAgent>(pack_, nullptr);
        LoadMachine(std::string("disk 0 gpt sectors=100000 flags=") + c.flags + "\n");
        EXPECT_EQ(QMErrorNumber(IsDiskSupport(agent_.get(), 0, 1)), c.asDest);
        EXPECT_EQ(QMErrorNumber(IsDiskSupport(agent_.get(), 0, 0)), c.asSource);
        CInnerVDisk inner(nullptr, agent_.get(), 0, 0, pack_);
        EXPECT_EQ(QMErrorNumber(IsDiskSupport(&inner, 0, 1)), c.asDest);
    }
    EXPECT_NE(QMErrorNumber(IsDiskSupport(agent_.get(), 7, 1)), 0u) << "an unknown disk";
    ASSERT_NE(Log(), nullptr);
    EXPECT_TRUE(Logged(1, "bIsOffline = 0, bIsDynamic = 0, bIsGPT = 1, bIsBadDisk = 0"));
}

// --- The small shared operations, one table each.

TEST(DiskUtil, SharedOperations) {
    MultiTaskHeader h{1, 2};
    EXPECT_EQ(InitMultiTaskHeader(&h), &h);
    EXPECT_EQ(+h.dwMagic, 0xFA0000FAu);
    EXPECT_EQ(+h.dwCount, 0u);
    EXPECT_EQ(InitMultiTaskHeader(nullptr), nullptr);

    // A total of 0 gives 0 even with 5 used. 95 of 100 is the first value that counts, and the row
    // of all ones would go wrong if the product with a percentage wrapped in 64 bits.
    struct Usage {
        UINT64 total, used;
        DWORD at95;
    } usage[] = {{0, 5, 0}, {100, 95, 1}, {100, 94, 0}, {~0ull, ~0ull, 1}, {3, 0, 0}};
    for (const auto& u : usage) EXPECT_EQ(IsUsageAtLeast95Percent(u.total, u.used), u.at95);

    _DISK_INFO d{};
    d.dwBytesPerSector = 4096;
    d.wHeads = 255;
    d.wSectorsPerTrack = 63;
    // With flag 0 the result is 4096 bytes counted in sectors: 1 at 4096 bytes per sector and 8 at
    // 512. A sector size of 0 is treated as 512. With flag 1 it is heads times sectors per track,
    // 255 * 63 = 16065.
    EXPECT_EQ(GetCylinderSize(d, 0), 1u);
    EXPECT_EQ(GetCylinderSize(d, 1), 255u * 63);
    d.dwBytesPerSector = 512;
    EXPECT_EQ(GetCylinderSize(d, 0), 8u);
    d.dwBytesPerSector = 0;
    EXPECT_EQ(GetCylinderSize(d, 0), 8u);

    const BYTE copiedByData[] = {FS_FAT16, FS_FAT32, FS_NTFS, FS_EXFAT, FS_REFS};
    for (BYTE fs : copiedByData) EXPECT_EQ(NeedSectorBySector(fs), 0u) << +fs;
    const BYTE copiedWhole[] = {FS_UNFORMATTED, FS_FAT12, FS_EXT3, FS_BITLOCKER, FS_UDF, 254, 10};
    for (BYTE fs : copiedWhole) EXPECT_EQ(NeedSectorBySector(fs), 1u) << +fs;

    _PT_INFO pt{};
    pt.u64StartSector = 63;
    pt.u64HiddenSectors = 2048;
    AddHiddenSectorsToStart(pt);
    EXPECT_EQ(+pt.u64StartSector, 2111u);

    // The FAT16 limit is in bytes, 0xFFF2E000, so its sector count depends on the sector size:
    // 8386928 sectors of 512 bytes still pass, and 1048367 sectors of 4096 are over. A sector size
    // of 0 counts as 512.
    struct Fat {
        BYTE fs;
        DWORD bps;
        UINT64 total;
        DWORD over;
    } fat[] = {
        {FS_FAT32, 512, 0xFFFFFF7F, 0},
        {FS_FAT32, 512, 0xFFFFFF80, 1},
        {FS_FAT16, 512, 0xFFF2E000 / 512, 0},
        {FS_FAT16, 0, 0xFFF2E000 / 512 + 1, 1},
        {FS_FAT16, 4096, 0xFFF2E000 / 4096 + 1, 1},
        {FS_NTFS, 512, ~0ull, 0},
    };
    for (const auto& f : fat) {
        _PT_INFO p{};
        p.cFileSystem = f.fs;
        p.dwSectorWord = f.bps;
        p.u64TotalSectors = f.total;
        DWORD over = 0;
        CheckFatSizeLimit(&p, &over);
        EXPECT_EQ(over, f.over) << +f.fs << " " << f.total;
    }
    DWORD over = 7;
    CheckFatSizeLimit(nullptr, &over);
    // A null record leaves the output as it was, so the caller must set it beforehand.
    EXPECT_EQ(over, 7u);

    std::vector<DWORD> list{9};
    const DWORD values[] = {1, 2, 3};
    EXPECT_EQ(AppendUIntList(values, 3, list), 0u);
    // A null array adds nothing, whatever count comes with it, and is still reported as success.
    EXPECT_EQ(AppendUIntList(nullptr, 5, list), 0u);
    EXPECT_EQ(list, (std::vector<DWORD>{9, 1, 2, 3}));

    FakeClock clock;
    ScopedClock scoped(&clock);
    // The third value of SYSTEMTIME is the day of the week and the fourth the day of the month, so
    // 2 must arrive in cWeekday and 17 in cDay.
    clock.SetLocalTime(SYSTEMTIME{2026, 3, 2, 17, 8, 9, 10, 0});
    TaskTimeStamp s{};
    EXPECT_EQ(GetLocalTimeStamp(&s), 1u);
    EXPECT_EQ(+s.wYear, 2026);
    EXPECT_EQ(s.cMonth, 3);
    EXPECT_EQ(s.cDay, 17);
    EXPECT_EQ(s.cHour, 8);
    EXPECT_EQ(s.cMinute, 9);
    EXPECT_EQ(s.cSecond, 10);
    EXPECT_EQ(s.cWeekday, 2);
    EXPECT_EQ(GetLocalTimeStamp(nullptr), 1u);
}

}  // namespace
