// The image mount object over the simulated back end: the pending list and
// the mount request built from it (slot 94), the letters it takes, the
// dismount at once and on the shared pool (slot 54), and what the back end's
// list of mounted images shows after each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/BaseTestSupport.h"
#include "disk/DiskFeatureFixture.h"
#include "imaging/ImageMount.h"

namespace {

using namespace disk_test;
using base_test::Inbox;
using base_test::U32At;

// Queues partitions with AddMount, sends the list with Execute and checks the raw request bytes or
// the images the simulated machine then holds. Execute leaves the pending list as it is, whether
// it succeeds or fails, so entries pile up until ClearPendingMounts. Unmount works from a letter
// alone. SetUp supplies the image location and a partition, so a test adds just a version and a
// letter.
const std::u16string kDemo = u"D:\\Backups\\Demo.kri";
// The head ends at 7544 with the entry count in its last four bytes, at 7540. Entries of 332 bytes
// follow and a zero entry closes the list: one mount takes 7544 + 2 * 332 = 8208 bytes, three take
// 7544 + 4 * 332 = 8872.
constexpr size_t kEntries = 7544;
constexpr size_t kEntry = 332;

_QM_VERSION Version(DWORD key, DWORD fileNo = 0) {
    _QM_VERSION v{};
    v.dwKey = key;
    v.dwImgFileNo = fileNo;
    return v;
}

class ImageMountTest : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        if (HasFatalFailure()) return;
        mount_ = Make<CUIImageMount>();
        mount_->SetCallBack(&Inbox::Callback);
        ASSERT_EQ(mount_->SetImageLocation(kDemo.c_str(), nullptr, nullptr, 0), 0u);
        // The first allocated partition stored in the demo image.
        for (const SimPartition& pt : Ctl()->Machine().disks.front().partitions)
            if (pt.info.cAllocated) {
                part_.cDiskNo = pt.info.cDiskNo;
                part_.cPartNo = pt.info.cPartNo;
                break;
            }
        // The type is set by hand so that AddMount accepts the partition whatever file system the
        // simulated disk reports.
        part_.cFileSystem = FS_NTFS;
        // Calls made during set-up are dropped here, so the tests can count from zero.
        Ctl()->ClearJournal();
    }
    void TearDown() override {
        // A queued job may still post to inbox_, a member of this fixture, so the threads must end
        // before anything is destroyed.
        if (mount_) mount_->WaitForAllThreadExit();
        mount_.reset();
        DiskFeatureTest::TearDown();
    }

    std::vector<uint8_t> LastRequest() {
        const auto calls = Ctl()->CallsOf(94);
        return calls.empty() ? std::vector<uint8_t>() : calls.back().bytes;
    }
    DWORD MountCount() {
        DWORD n = 0;
        EXPECT_EQ(mount_->GetMountCount(&n, QM_VERSION_STAMP, 0, nullptr), 0u);
        return n;
    }

    FeaturePtr<CUIImageMount> mount_;
    _UI_PARTITION_INFO part_{};
    Inbox inbox_;
};

TEST_F(ImageMountTest, TheRequestHoldsTheHeadAndOneEntryPerPendingMountAndAZeroEntry) {
    const GUID id = {0x6B7C2A10, 0x3F1E, 0x4D2A, {0x9C, 0x11, 0x52, 0x0E, 0x7A, 0x33, 0x81, 0x04}};
    mount_->SetImageGuid(&id);
    const _QM_VERSION v1 = Version(1, 77), v2 = Version(2);
    ASSERT_EQ(mount_->AddMount(&v1, &part_, 'e'), 0u);
    ASSERT_EQ(mount_->Execute(0, 0, nullptr), 0u);
    auto calls = Ctl()->CallsOf(94);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 8208, 0}));
    std::vector<uint8_t> req = calls[0].bytes;
    ASSERT_EQ(req.size(), 8208u);
    EXPECT_EQ(std::memcmp(req.data(), &id, sizeof id), 0);
    EXPECT_EQ(U32At(req, 348), 8u);
    EXPECT_EQ(U32At(req, 7540), 1u);
    EXPECT_EQ(U32At(req, 6848), 1u);      // the version's key
    EXPECT_EQ(U32At(req, 6848 + 4), 77u);  // its ImgFileNo
    std::u16string path(kDemo.size(), u'\0');
    std::memcpy(path.data(), req.data() + 5720, kDemo.size() * 2);
    EXPECT_EQ(path, kDemo);
    EXPECT_EQ(req[kEntries], part_.cDiskNo);
    EXPECT_EQ(req[kEntries + 6], part_.cPartNo);
    // The drive number fills the last four bytes of an entry, counted from A as 0, so "e" gives 4
    // in either case.
    EXPECT_EQ(U32At(req, kEntries + 328), 4u);  // "e"
    EXPECT_EQ(Ctl()->Machine().mountedImages.size(), 1u);

    // Three entries, two of them of another version: the first's version
    // is sent, every entry is, and the list survives for a second Execute.
    ASSERT_EQ(mount_->AddMount(&v2, &part_, 'F'), 0u);
    ASSERT_EQ(mount_->AddMount(&v2, &part_, 'g'), 0u);
    Ctl()->ClearJournal();
    ASSERT_EQ(mount_->Execute(0, 0, nullptr), 0u);  // the back end answers as it will
    ASSERT_EQ(mount_->Execute(0, 0, nullptr), 0u);
    calls = Ctl()->CallsOf(94);
    ASSERT_EQ(calls.size(), 2u);
    // Equal bytes show that the first Execute neither removed nor altered an entry.
    EXPECT_EQ(calls[0].bytes, calls[1].bytes);
    req = calls[1].bytes;
    ASSERT_EQ(req.size(), 8872u);
    EXPECT_EQ(U32At(req, 7540), 3u);
    // One request has room for one version, so key 1 of the first entry goes out although the
    // later two carry key 2.
    EXPECT_EQ(U32At(req, 6848), 1u);
    EXPECT_EQ(U32At(req, 7544 + 328), 4u);
    EXPECT_EQ(U32At(req, 7876 + 328), 5u);
    EXPECT_EQ(U32At(req, 8208 + 328), 6u);
    // The third entry starts at 8208, so the closing zero entry starts at 8208 + 332 = 8540.
    EXPECT_EQ(std::vector<uint8_t>(req.begin() + 8540, req.end()), std::vector<uint8_t>(kEntry, 0));
    EXPECT_EQ(mount_->PendingMounts().size(), 3u);
}

TEST_F(ImageMountTest, AddMountTakesMountableFileSystemsAndLettersOnly) {
    const _QM_VERSION v = Version(1);
    for (BYTE fs : {FS_FAT12, FS_FAT16, FS_FAT32, FS_NTFS, FS_REFS}) {
        part_.cFileSystem = fs;
        EXPECT_EQ(mount_->AddMount(&v, &part_, 'K'), 0u) << int(fs);
    }
    for (BYTE fs : {FS_UNFORMATTED, FS_EXFAT, FS_EXT3, FS_UNALLOCATED}) {
        part_.cFileSystem = fs;
        EXPECT_EQ(QMErrorNumber(mount_->AddMount(&v, &part_, 'K')), 989u) << int(fs);
    }
    part_.cFileSystem = FS_NTFS;
    // '@', '[', '`' and '{' are the direct neighbours of the two letter ranges and catch a bound
    // that is off by one. 0xE5 is 'e' with the top bit set, and is negative where char is signed.
    struct {
        char c;
        int drive;  // -1: refused
    } cases[] = {{'A', 0}, {'a', 0}, {'z', 25}, {'Z', 25}, {'1', -1},  {'[', -1}, {'@', -1},
                 {'{', -1}, {'`', -1}, {'\0', -1}, {char(0x80), -1}, {char(0xE5), -1}};
    for (const auto& c : cases) {
        const size_t before = mount_->PendingMounts().size();
        const DWORD code = mount_->AddMount(&v, &part_, c.c);
        if (c.drive < 0) {
            EXPECT_EQ(QMErrorNumber(code), 581u) << int(c.c);
            EXPECT_EQ(mount_->PendingMounts().size(), before);
        } else {
            ASSERT_EQ(code, 0u) << c.c;
            EXPECT_EQ(mount_->PendingMounts().back().cDriveNumber, c.drive);
        }
    }
    EXPECT_EQ(QMErrorNumber(mount_->AddMount(nullptr, &part_, 'K')), 581u);
    EXPECT_EQ(QMErrorNumber(mount_->AddMount(&v, nullptr, 'K')), 581u);
    // Five entries come from the accepted file systems and four from the letters A, a, z and Z.
    // Repeated letters are kept: K stands in the list five times.
    EXPECT_EQ(mount_->PendingMounts().size(), 9u);
    EXPECT_EQ(mount_->ClearPendingMounts(), 0u);
    EXPECT_TRUE(mount_->PendingMounts().empty());
    EXPECT_EQ(Ctl()->CountOf(94), 0u);
}

TEST_F(ImageMountTest, ExecuteSendsNothingWithoutEntriesOrPackAndPassesTheBackEndsResult) {
    EXPECT_EQ(QMErrorNumber(mount_->Execute(0, 0, nullptr)), 581u);
    auto bare = Make<CUIImageMount>(false);
    const _QM_VERSION v = Version(1);
    // An entry is needed here because an empty list is refused first, with 581. AddMount itself
    // works without a command pack.
    ASSERT_EQ(bare->AddMount(&v, &part_, 'K'), 0u);
    EXPECT_EQ(QMErrorNumber(bare->Execute(0, 0, nullptr)), 773u);
    EXPECT_EQ(QMErrorNumber(bare->Unmount('K', 0, 0, nullptr)), 773u);
    EXPECT_EQ(Ctl()->CountOf(94), 0u);

    ASSERT_EQ(mount_->AddMount(&v, &part_, 'K'), 0u);
    SimScript fail;
    fail.dwCode = 0xE0012345;
    Ctl()->Script(94, fail);
    EXPECT_EQ(mount_->Execute(0, 0, nullptr), 0xE0012345u);
    // A failed Execute keeps the entry, so the caller can try again without adding it anew.
    EXPECT_EQ(mount_->PendingMounts().size(), 1u);
}

TEST_F(ImageMountTest, MountedLettersAreCountedAndUnmountTakesOneLetterAway) {
    const _QM_VERSION v = Version(1);
    ASSERT_EQ(mount_->AddMount(&v, &part_, 'e'), 0u);
    ASSERT_EQ(mount_->AddMount(&v, &part_, 'Z'), 0u);
    ASSERT_EQ(mount_->Execute(0, 0, nullptr), 0u);
    EXPECT_EQ(MountCount(), 2u);

    Ctl()->ClearJournal();
    EXPECT_EQ(mount_->Unmount('e', 0x77, 0, nullptr), 0u);
    EXPECT_EQ(MountCount(), 1u);
    EXPECT_EQ(mount_->Unmount('Z', 0, 0, nullptr), 0u);
    EXPECT_EQ(MountCount(), 0u);
    const auto calls = Ctl()->CallsOf(54);
    ASSERT_EQ(calls.size(), 2u);
    // The letter travels as a bit mask with A as bit 0: 'e' is bit 4, 0x10, and 'Z' is bit 25,
    // 0x2000000. The first argument is the number the caller gave.
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{0x77, 0x10, 0}));
    EXPECT_EQ(calls[1].args, (std::vector<UINT64>{0, 0x2000000, 0}));
    SimScript fail;
    fail.dwCode = 0xE0054321;
    Ctl()->Script(54, fail);
    EXPECT_EQ(mount_->Unmount('e', 0, 0, nullptr), 0xE0054321u);
    for (char c : {'1', '[', '@', '{', '\0', char(0xC1)})
        EXPECT_EQ(QMErrorNumber(mount_->Unmount(c, 0, 0, nullptr)), 581u) << int(c);
    // Two successful dismounts and the scripted failure make three calls; the six refused
    // characters never reach the back end.
    EXPECT_EQ(Ctl()->CountOf(54), 3u);
}

TEST_F(ImageMountTest, AQueuedUnmountAnswersAtOnceAndPostsTheResult) {
    SimScript fail;
    fail.dwCode = 0xE0054321;
    Ctl()->Script(54, fail);
    // The call returns 0 although the back end is scripted to fail, because 0 only says that the
    // job was queued. The failure code arrives in the packet's first four bytes.
    EXPECT_EQ(mount_->Unmount('c', 5, 0x901, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, 0x901u);
    ASSERT_EQ(packets[0].dwSize, 8u);
    EXPECT_EQ(U32At(packets[0].bytes, 0), 0xE0054321u);
    EXPECT_EQ(U32At(packets[0].bytes, 4), 0u);
    const auto calls = Ctl()->CallsOf(54);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{5, 0x4, 0}));
}

TEST_F(ImageMountTest, AnObjectReleasedRightAfterAQueuedUnmountIsNeverUsedAfterwards) {
    // Twenty rounds let the release and the pool thread meet in different orders.
    for (int i = 0; i < 20; ++i) {
        auto p = Make<CUIImageMount>();
        p->SetCallBack(&Inbox::Callback);
        EXPECT_EQ(p->Unmount('D', 0, 0x902, &inbox_), 0u);
        p.reset();  // the body has run or was taken out unrun
    }
    EXPECT_LE(inbox_.Packets().size(), 20u);
    // Each job that reached slot 54 posted one packet, and a job taken out before it ran left
    // neither a call nor a packet. The two counts must agree however many jobs ran.
    EXPECT_EQ(inbox_.Packets().size(), Ctl()->CountOf(54));
}

}  // namespace
