// The image merge object over the simulated back end: the reading of a
// combined name, the request SetMergeInfo fills and Execute sends, the
// synchronous cancel and the progress of operation type 48.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/CommonSlotsFixture.h"
#include "imaging/ImageMerge.h"

namespace {

using namespace common_test;

// Drives CImageMerge through SetMergeInfo, Execute, GetProgressInfo and CancelTask, and compares
// either the request kept inside the object or the calls the simulated back end recorded.
// SetMergeInfo fills the request that Execute sends, so a test that wants a call on slot 180 makes
// them in that order. Queued answers reach the inbox through the callback set in SetUp; with
// message 0 and no receiver a call answers in place.
const GUID kGuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
constexpr DWORD kMsg = 0x777;

std::u16string Field(const WCHAR* p) {
    return std::u16string(p, WideLengthBounded(p, QM_MERGE_PATH_CHARS));
}

// The Windows form of a Linux path (the platform shows "/" as "Z:\").
std::u16string ZPathOf(const std::string& linux) {
    // No backslash follows the drive here because the path's own leading slash supplies it:
    // "/tmp/a" becomes "Z:\tmp\a".
    std::u16string out = u"Z:";
    for (char c : linux) out += c == '/' ? u'\\' : char16_t(c);
    return out;
}

class ImageMergeTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it is asked for here.
        // obj_ then stays null, which is why TearDown tests it.
        if (HasFatalFailure()) return;
        obj_ = new CImageMerge;
        obj_->SetCallBack(&base_test::Inbox::Callback);
        InitFeature(obj_);
    }
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }
    const _IMAGE_MERGE_REQUEST& Request() const { return obj_->MergeRequest(); }

    CImageMerge* obj_ = nullptr;
    base_test::Inbox inbox_;
};

TEST_F(ImageMergeTest, CombinedNamesSplitAtTheMiddleTildeAndOthersStayWhole) {
    // 3 + 268 makes 271 characters, which with the terminator just fills a field of 272.
    const std::u16string long271 = u"D:\\" + Repeat(u'x', 268);
    // Only the part behind the last backslash is split, and only at a tilde with equally many on
    // each side: three tildes split at the second, two or four have no middle one. Without a
    // backslash, as in "D:a~b", nothing is split. The last row's name has 129 + 1 + 129 = 259
    // characters, the longest one split in these tests.
    struct Case {
        std::u16string given, first, second;
    } cases[] = {
        {u"D:\\Backups\\Full~Incr2", u"D:\\Backups\\Full", u"D:\\Backups\\Incr2"},
        {u"D:\\B\\a~b~c~d", u"D:\\B\\a~b", u"D:\\B\\c~d"},
        {u"D:\\B\\a~b~c", u"D:\\B\\a~b~c", u"D:\\B\\a~b~c"},
        {u"D:\\B\\a~b~c~d~e", u"D:\\B\\a~b~c~d~e", u"D:\\B\\a~b~c~d~e"},
        {u"D:\\a~b\\file", u"D:\\a~b\\file", u"D:\\a~b\\file"},
        {u"D:a~b", u"D:a~b", u"D:a~b"},
        {u"D:\\x\\~", u"D:\\x\\", u"D:\\x\\"},
        {long271, long271, long271},
        {u"D:\\" + Repeat(u'a', 129) + u"~" + Repeat(u'b', 129), u"D:\\" + Repeat(u'a', 129),
         u"D:\\" + Repeat(u'b', 129)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given.begin(), c.given.end()).substr(0, 40));
        ASSERT_EQ(obj_->SetMergeInfo(&kGuid, c.given.c_str(), c.given.c_str()), 0u);
        EXPECT_EQ(Field(Request().szFirstPath), c.first);
        EXPECT_EQ(Field(Request().szSecondPath), c.second);
        EXPECT_EQ(std::memcmp(&Request().guid, &kGuid, sizeof kGuid), 0);
    }
    // Two different plain paths go to their fields unchanged.
    ASSERT_EQ(obj_->SetMergeInfo(&kGuid, u"D:\\x\\one.kri", u"D:\\x\\two.kri"), 0u);
    EXPECT_EQ(Field(Request().szFirstPath), u"D:\\x\\one.kri");
    EXPECT_EQ(Field(Request().szSecondPath), u"D:\\x\\two.kri");
}

TEST_F(ImageMergeTest, AnExistingFileWithATildeIsNeverSplit) {
    testing_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The unnamed stream closes at the end of this statement, so the file is on disk before
    // SetMergeInfo looks for it.
    std::ofstream(dir.path() + "/a~b") << "x";
    const std::u16string existing = ZPathOf(dir.path() + "/a~b");
    ASSERT_EQ(obj_->SetMergeInfo(&kGuid, existing.c_str(), existing.c_str()), 0u);
    EXPECT_EQ(Field(Request().szFirstPath), existing);
    EXPECT_EQ(Field(Request().szSecondPath), existing);
    const std::u16string absent = ZPathOf(dir.path() + "/c~d");
    ASSERT_EQ(obj_->SetMergeInfo(&kGuid, absent.c_str(), absent.c_str()), 0u);
    EXPECT_EQ(Field(Request().szFirstPath), ZPathOf(dir.path() + "/c"));
    EXPECT_EQ(Field(Request().szSecondPath), ZPathOf(dir.path() + "/d"));
}

TEST_F(ImageMergeTest, RefusedArgumentsLeaveTheEarlierRequestUnchanged) {
    ASSERT_EQ(obj_->SetMergeInfo(&kGuid, u"D:\\B\\Full~Incr", u"D:\\B\\Full~Incr"), 0u);
    // This has to be a copy: Request() returns a reference to the live struct, which would always
    // equal itself.
    const _IMAGE_MERGE_REQUEST before = Request();
    const std::u16string long272 = u"D:\\" + Repeat(u'x', 269);
    const std::u16string long300 = u"D:\\B\\" + Repeat(u'a', 147) + u"~" + Repeat(u'b', 148);
    // The name has 130 + 1 + 129 = 260 characters, one more than the longest accepted. Each half
    // would fit its field, so the length is judged before the split.
    const std::u16string name260 = u"D:\\" + Repeat(u'a', 130) + u"~" + Repeat(u'b', 129);
    struct Case {
        const GUID* pGuid;
        const WCHAR* pFirst;
        const WCHAR* pSecond;
    } cases[] = {
        {&kGuid, nullptr, u"D:\\x\\b.kri"},          {&kGuid, u"D:\\x\\a.kri", nullptr},
        {nullptr, u"D:\\x\\a.kri", u"D:\\x\\b.kri"}, {&kGuid, long272.c_str(), u"D:\\x\\b.kri"},
        {&kGuid, u"D:\\x\\a.kri", long272.c_str()},  {&kGuid, long300.c_str(), long300.c_str()},
        {&kGuid, name260.c_str(), name260.c_str()},
    };
    // A GUID unlike the stored one makes a partly written request show up in the comparison. In
    // the rows &kGuid only means "a valid GUID" and is swapped for this one; null stays null.
    const GUID other = {7, 0, 0, {}};
    for (const Case& c : cases) {
        EXPECT_EQ(QMErrorNumber(obj_->SetMergeInfo(c.pGuid == &kGuid ? &other : c.pGuid, c.pFirst,
                                                   c.pSecond)),
                  0x245u);
        EXPECT_EQ(std::memcmp(&Request(), &before, sizeof before), 0);
    }
    WCHAR out[QM_MERGE_PATH_CHARS];
    EXPECT_EQ(QMErrorNumber(SplitCombinedImageName(nullptr, out, MergePart::kFirst)), 9u);
    EXPECT_EQ(QMErrorNumber(SplitCombinedImageName(u"D:\\a~b", nullptr, MergePart::kFirst)), 9u);
}

TEST_F(ImageMergeTest, ExecuteSendsTheRequestOnlyOnceItIsFilled) {
    EXPECT_EQ(QMErrorNumber(obj_->Execute(0, 0, nullptr)), 0x245u);
    EXPECT_EQ(Sim()->CountOf(180), 0u);
    ASSERT_EQ(obj_->SetMergeInfo(&kGuid, u"D:\\Backups\\Full~Incr2", u"D:\\Backups\\Full~Incr2"),
              0u);
    ASSERT_EQ(obj_->Execute(1, 2, nullptr), 0u);
    const std::vector<SimCall> calls = Sim()->CallsOf(180);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, 0}));
    // 16 bytes of GUID and two path fields of 272 characters, 544 bytes each, give 1104. The
    // second path therefore starts at 16 + 544 = 560.
    ASSERT_EQ(calls[0].bytes.size(), 1104u);
    EXPECT_EQ(std::memcmp(calls[0].bytes.data(), &Request(), 1104), 0);
    EXPECT_EQ(std::memcmp(calls[0].bytes.data(), &kGuid, 16), 0);
    EXPECT_EQ(TextAt(calls[0].bytes, 16, 272), u"D:\\Backups\\Full");
    EXPECT_EQ(TextAt(calls[0].bytes, 560, 272), u"D:\\Backups\\Incr2");
    // The back end's answer comes back as it came.
    FailNext(180, 0x12345678);
    EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0x12345678u);
}

TEST_F(ImageMergeTest, CancelRunsAtOnceWithTypeFortyEightAndPostsNothing) {
    _QM_PROGRESS_INFO info{};
    // This fills the progress cache with a known record, so a cancel that wrote to the cache would
    // be noticed at the end.
    ASSERT_EQ(obj_->GetProgressInfo(GUID{}, info, kStamp, 0, nullptr), 0u);
    const GUID task = {5, 0, 0, {}};
    EXPECT_EQ(obj_->CancelTask(&task, 33, kMsg, &inbox_), 0u);
    const std::vector<SimCall> stops = Sim()->CallsOf(97);
    ASSERT_EQ(stops.size(), 1u);
    // The 33 is CancelTask's own second argument and 48 the operation type. The task GUID is not
    // sent.
    EXPECT_EQ(stops[0].args, (std::vector<UINT64>{33, 48, 0, 0}));
    EXPECT_TRUE(stops[0].bytes.empty());
    // Without this wait a packet still on its way could be missed and the inbox look empty.
    obj_->WaitForAllThreadExit();
    EXPECT_TRUE(inbox_.Packets().empty());
    // The cache is the back end's record, not a cancelled one.
    _QM_PROGRESS_INFO cached{};
    obj_->CopyProgressCache(&cached);
    EXPECT_EQ(std::memcmp(&cached, &info, sizeof info), 0);
}

TEST_F(ImageMergeTest, ProgressAsksTypeFortyEightAndTheMergeRunsToTheEnd) {
    EXPECT_EQ(obj_->GetType(), 48u);
    ASSERT_EQ(obj_->SetMergeInfo(&kGuid, u"D:\\B\\a.kri", u"D:\\B\\b.kri"), 0u);
    ASSERT_EQ(obj_->Execute(0, 0, nullptr), 0u);
    _QM_PROGRESS_INFO info{};
    // The limit of five rounds turns a merge that never finishes into a failed check instead of an
    // endless loop.
    for (int i = 0; i < 5 && info.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(obj_->GetProgressInfo(GUID{}, info, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(info.dwState, QM_PROGRESS_FINISHED);
    for (const SimCall& c : Sim()->CallsOf(96)) EXPECT_EQ(c.args[0], 48u);
    // Queued: the answer reaches the GUI.
    ASSERT_EQ(obj_->GetProgressInfo(GUID{}, info, kStamp, kMsg, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    EXPECT_EQ(inbox_.Packets()[0].dwMsgId, kMsg);
}

TEST(ImageMergeNoPack, ExecuteAndCancelAnswerNoCommandPack) {
    CImageMerge* obj = new CImageMerge;
    // The request is filled first because an empty one is refused with 0x245, which would hide the
    // 0x305 for the absent command pack. Filling it needs no pack.
    ASSERT_EQ(obj->SetMergeInfo(&kGuid, u"D:\\B\\a.kri", u"D:\\B\\b.kri"), 0u);
    EXPECT_EQ(QMErrorNumber(obj->Execute(0, 0, nullptr)), 0x305u);
    EXPECT_EQ(QMErrorNumber(obj->CancelTask(nullptr, 0, 0, nullptr)), 0x305u);
    obj->Release();
}

}  // namespace
