// The common backup task block through a minimal file backup: the request
// flags, the compression and kind codes of a sent copy, the request's parts
// and sizes, the completion, the schedule bit, the packed request, the
// selection blob's own length, and the size request of slot 106.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/FileBlockOwner.h"

namespace {

using namespace file_block_test;

// The flags are read at this offset from the bytes that were sent, not from the held block,
// because several of the bits are worked out only while the request is built.
constexpr size_t kFlagsAt = offsetof(_QM_FILE_BACKUP, dwRequestFlags);
constexpr DWORD kBit2 = QM_FB_FLAG_SENT_2, kBit4 = QM_FB_FLAG_SENT_4;

// Turns bit numbers into a mask: Bits({6, 8}) is 0x40 | 0x100, so 0x140. A repeated number changes
// nothing. A number must stay below 32, since a wider shift of 1u is undefined.
DWORD Bits(std::initializer_list<unsigned> bits) {
    DWORD v = 0;
    for (unsigned b : bits) v |= 1u << b;
    return v;
}

class FileBackupBlockTest : public FileBlockTest {
protected:
    // A new owner in place of the fixture's, with a selection of 100 bytes.
    void Fresh() {
        // Setters leave their marks in the owner's held block, so a case that must start from the
        // defaults needs a new owner. The selection is set here because a build without one is
        // refused.
        ReleaseOwner();
        owner_ = new CFileBlockOwner;
        owner_->SetCallBack(&Inbox::Callback);
        InitFeature(owner_);
        SetSelection(100);
    }
    DWORD SentU32(size_t at) { return U32At(Sent(), at); }
    // The sent bytes are copied once and the offset is checked against their length. Past the end
    // the answer is 0xEE, a code that no test here expects, so a request that is too short fails
    // the comparison instead of being read out of bounds.
    BYTE SentByte(size_t at) {
        const std::vector<uint8_t> bytes = Sent();
        return at < bytes.size() ? bytes[at] : 0xEE;
    }
    ScheduleBlock Schedule(DWORD dwKind) {
        ScheduleBlock block{};
        block.dwValue0 = dwKind;
        return block;
    }
};

// Bits 6 to 9 are derived from the setters' values. File option A at 1 gives bit 7, at 2 neither 7
// nor 8, and when it was not set bit 8. Select flag 1 adds bit 6 and select flag 0 adds nothing.
TEST_F(FileBackupBlockTest, TheRequestFlagsOfASentCopy) {
    struct Row {
        const char* what;
        std::function<void(CFileBlockOwner&)> setup;
        DWORD dwFlags;
    };
    const Row rows[] = {
        {"untouched", [](CFileBlockOwner&) {}, kBit2 | kBit4 | Bits({8})},
        {"select flag 1", [](CFileBlockOwner& o) { o.SetSelectFlag(1); },
         kBit2 | kBit4 | Bits({6, 8})},
        {"select flag 0", [](CFileBlockOwner& o) { o.SetSelectFlag(0); },
         kBit2 | kBit4 | Bits({8})},
        {"file option A 1", [](CFileBlockOwner& o) { o.SetFileOptionA(1); },
         kBit2 | kBit4 | Bits({7})},
        {"file option A 2", [](CFileBlockOwner& o) { o.SetFileOptionA(2); }, kBit2 | kBit4},
        {"file option B 3", [](CFileBlockOwner& o) { o.SetFileOptionB(3); },
         kBit2 | kBit4 | Bits({8, 9})},
        {"option flag 3", [](CFileBlockOwner& o) { o.SetOptionFlag3(1); },
         kBit2 | kBit4 | Bits({5, 8})},
        {"location kind 8",
         [](CFileBlockOwner& o) { o.SetImageLocation(u"D:\\Backups", nullptr, nullptr, 8); },
         kBit2 | kBit4 | Bits({8, 13})},
        // Held bits stay: the exclusion-list and option bits the setters wrote.
        {"held bits 12 and 14",
         [](CFileBlockOwner& o) {
             // Bits 6 and 7 are planted as well and do not come through. They are derived again
             // from the select flag and file option A, which this owner has not set, so bit 8 goes
             // out in their place while 12 and 14 survive.
             o.Held().dwRequestFlags = Bits({12, 14, 7, 6});
         },
         kBit2 | kBit4 | Bits({8, 12, 14})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A row's setter must be the one difference from the defaults, otherwise the bits of the
        // row before would still be held.
        Fresh();
        r.setup(*owner_);
        ASSERT_EQ(owner_->BuildRequest(), 0u);
        EXPECT_EQ(SentU32(kFlagsAt), r.dwFlags);
    }
}

TEST_F(FileBackupBlockTest, CompressionLevelsAreCodedInTheCopyOnly) {
    SetSelection(100);
    ASSERT_EQ(owner_->BuildRequest(), 0u);
    EXPECT_EQ(SentByte(9118), 3u);  // the default level 1
    // Of these levels 1, 5 and 9 have a code of their own (3, 6 and 8). The others listed, up to
    // the byte's maximum 255, go out as 0.
    const BYTE rows[][2] = {{1, 3}, {5, 6}, {9, 8}, {0, 0}, {2, 0}, {7, 0}, {255, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r[0]));
        owner_->Held().cCompression = r[0];
        // Building twice shows that the code is not written back. If level 1 were stored as 3
        // after the first build, the second build would code 3 instead of 1.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(owner_->BuildRequest(), 0u);
            EXPECT_EQ(SentByte(9118), r[1]);
        }
        EXPECT_EQ(owner_->Held().cCompression, r[0]);
    }
}

TEST_F(FileBackupBlockTest, LocationAndBackupKindCodes) {
    SetSelection(100);
    // Kinds 3 and 4 share the code 0x20, so the sent byte alone cannot tell them apart. 12 goes
    // out unchanged, and 0 and 2 both go out as 0.
    const DWORD locations[][2] = {{3, 0x20}, {4, 0x20}, {0, 0},    {12, 12},
                                  {1, 0x10}, {2, 0},    {9, 0x70}, {0x105, 0x30}};
    for (const auto& r : locations) {
        SCOPED_TRACE(r[0]);
        ASSERT_EQ(owner_->SetImageLocation(u"D:\\Backups", nullptr, nullptr, r[0]), 0u);
        ASSERT_EQ(owner_->BuildRequest(), 0u);
        EXPECT_EQ(SentByte(9116), r[1]);
    }
    // The schedule's kind travels twice: as a short code at 9117, where 1 and 3 both become 1, and
    // in full at 356. Kind 37 has code 0 but is still readable there.
    const DWORD kinds[][2] = {{1, 1}, {3, 1}, {8, 2}, {37, 0}, {0, 0}};
    for (const auto& r : kinds) {
        SCOPED_TRACE(r[0]);
        owner_->Held().schedule.dwKind = r[0];
        ASSERT_EQ(owner_->BuildRequest(), 0u);
        EXPECT_EQ(SentByte(9117), r[1]);
        EXPECT_EQ(SentU32(356), r[0]);
    }
}

// The parts follow the fixed 11832 bytes without gaps: the selection of 300 ends at 12132, the
// filter of 40 at 12172, and the list of 5180 at the end of the request, 17352.
TEST_F(FileBackupBlockTest, SelectionFilterAndExclusionListFollowTheBlock) {
    const std::vector<uint8_t> selection = SelectionBlob(300);
    ASSERT_EQ(owner_->SetSelectionBlob(selection.data(), 300), 0u);
    std::vector<uint8_t> filter(40);
    for (size_t i = 0; i < filter.size(); ++i) filter[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(owner_->SetFilterBlob(filter.data(), 40), 0u);
    const std::vector<uint8_t> list = ExcludeList(1);
    ASSERT_EQ(owner_->Exclude().SetList(reinterpret_cast<const _EXCLUDE_LIST*>(list.data())), 0u);

    ASSERT_EQ(owner_->BuildRequest(), 0u);
    const std::vector<uint8_t> sent = Sent();
    ASSERT_EQ(sent.size(), 11832u + 300 + 40 + 5180);
    // The recorded size leaves the filter out: 17312 against 17352 bytes sent. The filter's 40
    // bytes are recorded in the selection's own slot instead, at 11832 + 20 = 11852.
    EXPECT_EQ(owner_->Request().RecordedSize(), 11832u + 300 + 5180);
    EXPECT_EQ(U32At(sent, 11852), 40u);
    // The sent selection differs from the stored one in the four bytes at 20. They are cleared and
    // then given the filter's length in little-endian order, so 40 in the first byte is enough.
    std::vector<uint8_t> expected = selection;
    std::memset(expected.data() + 20, 0, 4);
    expected[20] = 40;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent.begin() + 11832));
    EXPECT_TRUE(std::equal(filter.begin(), filter.end(), sent.begin() + 12132));
    EXPECT_TRUE(std::equal(list.begin(), list.end(), sent.begin() + 12172));

    // Without a filter its slot in the selection holds 0; without a list
    // nothing follows the selection.
    ReleaseOwner();
    owner_ = new CFileBlockOwner;
    InitFeature(owner_);
    ASSERT_EQ(owner_->SetSelectionBlob(selection.data(), 300), 0u);
    ASSERT_EQ(owner_->BuildRequest(false), 0u);
    EXPECT_EQ(Sent().size(), 11832u + 300);
    EXPECT_EQ(owner_->Request().RecordedSize(), 11832u + 300);
    EXPECT_EQ(SentU32(11852), 0u);
}

TEST_F(FileBackupBlockTest, TheCompletionFillsIdStampCommentAndContext) {
    // The clock has to be replaced before the first build, as the stamp in the request is compared
    // with a fixed date below.
    FakeClock clock;
    ScopedClock scoped(&clock);
    SetSelection(100);
    ASSERT_EQ(owner_->SetComment(u"weekly files"), 0u);
    // An unterminated context text is cut to its field.
    for (size_t i = 0; i < MAX_PATH; ++i) {
        // Writes all 260 units of the field, leaving no room for a terminator. The build has to
        // end the text itself, which costs the last unit, so 259 are expected.
        const WCHAR c = u'a' + i % 26;
        std::memcpy(owner_->Context() + 1392 + 2 * i, &c, 2);
    }
    const BYTE pair[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(owner_->Context() + 3548, pair, 4);

    ASSERT_EQ(owner_->BuildRequest(), 0u);
    const std::vector<uint8_t> first = Sent();
    // A second build from the same held block must carry another id, so the two requests are
    // compared in their first 16 bytes.
    ASSERT_EQ(owner_->BuildRequest(), 0u);
    const std::vector<uint8_t> second = Sent();
    const std::vector<uint8_t> zeroId(16, 0);
    EXPECT_FALSE(std::equal(zeroId.begin(), zeroId.end(), first.begin()));
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + 16, second.begin()));

    // 2026-01-01 12:00:00, a Thursday.
    const uint8_t stamp[8] = {0xEA, 0x07, 1, 1, 12, 0, 0, 4};
    // The year comes first in little-endian order, 0x07EA for 2026. The last byte is the weekday
    // counted from Sunday as 0, which makes Thursday 4.
    EXPECT_TRUE(std::equal(stamp, stamp + 8, second.begin() + 340));
    EXPECT_EQ(TextAt(second, 9264, 1024), u"weekly files");
    EXPECT_TRUE(std::equal(pair, pair + 4, second.begin() + 9124));
    const std::u16string text = TextAt(second, 11312, MAX_PATH);
    EXPECT_EQ(text.size(), MAX_PATH - 1);
    EXPECT_EQ(text.substr(0, 3), u"abc");
    // The held block is not completed.
    EXPECT_EQ(owner_->Held().dwRequestFlags, 0u);
}

// A later schedule of kind 8 replaces the held kind but leaves the scheduled flag that the weekly
// one set. On a new owner the same kind 8 block does not set it, so the flag tells of an earlier
// call, not of the current kind.
TEST_F(FileBackupBlockTest, ScheduleBitZeroIsOnlyEverSet) {
    SetSelection(100);
    ScheduleExtra extra{5, 1024, 0, 1, 1};
    owner_->SetScheduleExtra(&extra);
    ScheduleBlock weekly = Schedule(2);
    weekly.dwFlags = 1u << 1;
    ASSERT_EQ(owner_->SetScheduleBlock(&weekly), 0u);
    EXPECT_EQ(owner_->Held().dwRequestFlags & QM_FB_FLAG_SCHEDULED, QM_FB_FLAG_SCHEDULED);
    // Of the extra values 5 lands at bit 15 and upwards, and the two ones at bits 18 and 20. The
    // second value, 1024, leaves no bit here, while the 7 of the packed request below is found
    // from bit 4.
    EXPECT_EQ(owner_->Held().schedule.dwFlags, (1u << 1) | (5u << 15) | (1u << 18) | (1u << 20));
    const ScheduleBlock none = Schedule(8);
    ASSERT_EQ(owner_->SetScheduleBlock(&none), 0u);
    EXPECT_EQ(owner_->Held().schedule.dwValue0, 8u);
    ASSERT_EQ(owner_->BuildRequest(), 0u);
    EXPECT_EQ(SentU32(kFlagsAt) & QM_FB_FLAG_SCHEDULED, QM_FB_FLAG_SCHEDULED);

    Fresh();
    ASSERT_EQ(owner_->SetScheduleBlock(&none), 0u);
    ASSERT_EQ(owner_->BuildRequest(), 0u);
    EXPECT_EQ(SentU32(kFlagsAt) & QM_FB_FLAG_SCHEDULED, 0u);
}

TEST_F(FileBackupBlockTest, ThePackedRequestCarriesTheScheduleOptions) {
    SetSelection(100);
    ScheduleExtra extra{3, 7, 0, 0, 1};
    owner_->SetScheduleExtra(&extra);
    backup_test::JsonText json(u"{\"runmissedbackup \":true,\"wakepcforbackup\":false}");
    ASSERT_EQ(owner_->SetScheduleJson(json.p), 0u);
    ASSERT_EQ(owner_->BuildRequest(), 0u);
    CMultiPartBlob container;
    std::vector<uint8_t> packed;
    ASSERT_EQ(owner_->Pack(container, &packed), 0u);

    CMultiPartBlob sent;
    // The packed bytes are loaded into a second container, so the checks see what a receiver would
    // unpack and not the state of the container that made them.
    ASSERT_EQ(sent.Load(packed.data(), static_cast<DWORD>(packed.size())), 0u);
    DWORD cbTask = 0, cbTrigger = 0, cbJson = 0;
    // With a null buffer GetPart reports the length alone. The task's length then sizes the vector
    // for the second call, which copies the bytes.
    EXPECT_TRUE(sent.GetPart(MULTIPART_TAG_TASK, nullptr, &cbTask));
    EXPECT_FALSE(sent.GetPart(MULTIPART_TAG_DEVICE_TRIGGER, nullptr, &cbTrigger));
    EXPECT_TRUE(sent.GetPart(MULTIPART_TAG_EXTRA, nullptr, &cbJson));
    ASSERT_EQ(cbTask, owner_->Request().Size());
    std::vector<uint8_t> task(cbTask);
    sent.GetPart(MULTIPART_TAG_TASK, task.data(), &cbTask);
    // The sum is 0x318071. The extra values give 3 << 15, 7 << 4 and bit 20. Bits 0 and 21 come
    // with the JSON schedule, since the block schedule in the test above leaves both clear.
    EXPECT_EQ(U32At(task, 352), 1u | (3u << 15) | (7u << 4) | (1u << 20) | (1u << 21));
    EXPECT_EQ(U32At(task, 348), 8u);
}

TEST_F(FileBackupBlockTest, TheSelectionBlobsOwnLengthIsBelievedOnlyWithinTheBlob) {
    struct Row {
        DWORD cbStored;
        DWORD dwOwnLength;
        DWORD dwError;
    };
    // A blob's own length passes from 24 up to the stored length, both included. 23 and 301 of 300
    // miss by one, and 16 of 16 fits the blob but falls below the minimum.
    const Row rows[] = {
        {300, 24, 0},  {300, 300, 0},         {300, 23, 9}, {300, 0, 9},
        {300, 301, 9}, {300, 0xFFFFFFFFu, 9}, {16, 16, 9},  {24, 24, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cbStored << " / " << r.dwOwnLength);
        const std::vector<uint8_t> blob = SelectionBlob(r.cbStored, r.dwOwnLength);
        // Storing the blob succeeds for all rows, even with a wrong length inside. The check comes
        // with the build, which is where a caller has to expect the error.
        ASSERT_EQ(owner_->SetSelectionBlob(blob.data(), r.cbStored), 0u);
        const DWORD dwCode = owner_->BuildRequest(false);
        EXPECT_EQ(QMErrorNumber(dwCode), r.dwError);
        if (r.dwError) {
            // The row before the first refused one built a full request, so this also shows that a
            // failed build drops the earlier result.
            EXPECT_EQ(owner_->Request().Data(), nullptr);
            EXPECT_EQ(owner_->Request().Size(), 0u);
        } else {
            // The own length decides how much is copied: the first row stores 300 bytes but sends
            // 24, a request of 11856.
            EXPECT_EQ(owner_->Request().Size(), 11832u + r.dwOwnLength);
        }
    }
}

TEST_F(FileBackupBlockTest, PartsThatDoNotFitAreRefused) {
    alignas(8) _QM_FILE_BACKUP held;
    SetFileBackupBlockDefaults(&held);
    const std::vector<uint8_t> selection = SelectionBlob(64);
    std::vector<uint8_t> list = ExcludeList(2);
    BackupRequestParts parts;
    parts.pHeld = &held;
    parts.cbHeld = sizeof held;
    parts.pSelection = selection.data();
    parts.cbSelectionStored = 64;
    CBackupRequest request;
    EXPECT_EQ(QMErrorNumber(request.Build(BackupRequestParts{})), 9u);  // no held area
    BackupRequestParts noSelection = parts;
    noSelection.pSelection = nullptr;
    EXPECT_EQ(QMErrorNumber(request.Build(noSelection)), QMERR_NO_SELECTION_BLOB);
    BackupRequestParts shortHeld = parts;
    // An area of 9117 bytes ends right before the kind code at 9117, so the codes and flags that
    // the build writes from there on would fall outside it.
    shortHeld.cbHeld = 9117;
    EXPECT_EQ(QMErrorNumber(request.Build(shortHeld)), 9u);

    parts.pExcludeList = reinterpret_cast<const _EXCLUDE_LIST*>(list.data());
    const DWORD cbTwo = static_cast<DWORD>(list.size());
    // The list's length must match its count exactly. One byte too many is refused just as a list
    // cut by 2586 bytes is, and 8 bytes are too few for either item.
    const DWORD sizes[] = {cbTwo - 2586, cbTwo + 1, 8};  // the count says two items
    for (DWORD cb : sizes) {
        parts.cbExcludeList = cb;
        EXPECT_EQ(QMErrorNumber(request.Build(parts)), 9u) << cb;
        EXPECT_EQ(request.Data(), nullptr);
    }
    parts.cbExcludeList = cbTwo;
    ASSERT_EQ(request.Build(parts), 0u);
    EXPECT_EQ(request.Size(), 11832u + 64 + cbTwo);
    // The parts still point at this vector, so changing its first byte is enough to spoil the
    // magic for the next build.
    list[0] ^= 1;  // no magic
    EXPECT_EQ(QMErrorNumber(request.Build(parts)), 9u);
    // The continuous backup's longer held area goes whole.
    std::vector<uint8_t> area(QM_NS_BACKUP_AREA_SIZE, 0x5C);
    parts.pHeld = area.data();
    parts.cbHeld = QM_NS_BACKUP_AREA_SIZE;
    // The length of the list stays set from before. A null pointer alone means that there is no
    // list, as the size of 12390 + 64 shows.
    parts.pExcludeList = nullptr;
    ASSERT_EQ(request.Build(parts), 0u);
    EXPECT_EQ(request.Size(), 12390u + 64);
    EXPECT_EQ(request.RecordedSize(), 12390u + 64);
    EXPECT_EQ(request.Data()[12389], 0x5C);
}

TEST_F(FileBackupBlockTest, PasswordsTravelInTheRequestAndNeverIntoTheLog) {
    SetSelection(100);
    const std::u16string secret = u"S3cret-Image-Pw";
    std::memcpy(owner_->Held().imageLocation.szPassword, secret.c_str(), secret.size() * 2);
    std::memcpy(owner_->Held().szImagePassword, secret.c_str(), secret.size() * 2);
    ASSERT_EQ(owner_->BuildRequest(), 0u);
    EXPECT_EQ(TextAt(Sent(), 6328, 260), secret);
    EXPECT_EQ(TextAt(Sent(), 9136, 64), secret);
    // Proves that the build did write to the log. Without it the next check would also pass on an
    // empty log.
    EXPECT_GE(LogLinesWith("Backup request"), 1u);
    EXPECT_EQ(LogLinesWith("S3cret"), 0u);
}

TEST_F(FileBackupBlockTest, TheSizeRequestCarriesTheFlagContextAndSelection) {
    const std::vector<uint8_t> selection = SelectionBlob(200, 120);
    const std::u16string text = u"context text";
    BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
    std::memcpy(context + 1392, text.c_str(), text.size() * 2);
    const BYTE pair[4] = {1, 2, 3, 4};
    std::memcpy(context + 3548, pair, 4);
    std::unique_ptr<BYTE[]> request;
    DWORD cb = 0;
    // The request has a fixed part of 6248 bytes and then the selection by its own length, 120 of
    // the 200 stored. The flag value 3 goes out as 1.
    ASSERT_EQ(BuildFileSizeRequest(selection.data(), 200, context, 3, &request, &cb), 0u);
    ASSERT_EQ(cb, 6248u + 120);
    const std::vector<uint8_t> bytes(request.get(), request.get() + cb);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 5720, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(U32At(bytes, 5720), 1u);
    EXPECT_TRUE(std::equal(pair, pair + 4, bytes.begin() + 5724));
    EXPECT_EQ(TextAt(bytes, 5728, 260), text);
    // The blob as held: its filter slot keeps what the GUI wrote.
    EXPECT_TRUE(std::equal(selection.begin(), selection.begin() + 120, bytes.begin() + 6248));

    // An own length one past the stored 200 bytes is refused as in the backup request, and a null
    // selection has its own error number.
    const std::vector<uint8_t> lying = SelectionBlob(200, 201);
    EXPECT_EQ(QMErrorNumber(BuildFileSizeRequest(lying.data(), 200, context, 0, &request, &cb)),
              9u);
    EXPECT_EQ(QMErrorNumber(BuildFileSizeRequest(nullptr, 0, context, 0, &request, &cb)),
              QMERR_NO_SELECTION_BLOB);
}

}  // namespace
