// The Exchange browsing level through a feature class of the tests' own
// (the common mixin, the image levels and this level), driven through its
// IBrowseExchangeImage part as the GUI drives it, against the Exchange tree
// the simulated back end keeps in the image whose version was selected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/CBrowseExchangeImage.h"
#include "base/CommonSlotsFixture.h"

namespace {

using namespace common_test;

class IExchangeFeature : public IUICommon, public IUIImage, public IBrowseExchangeImage {};

class CExchangeFeature : public CBrowseExchangeImage<CUICommonImpl<IExchangeFeature>> {
public:
    DWORD GetType() override { return 27; }
};

const std::u16string kPath = u"D:\\Images\\Mail.kri";
constexpr DWORD kTape = 1800000;  // a header word other than the stamp
const std::u16string kLongText(300, u't');

_EXCHANGE_IMAGE_NODE Filled() {
    _EXCHANGE_IMAGE_NODE n;
    std::memset(&n, 0xCC, sizeof n);
    return n;
}
bool Untouched(const _EXCHANGE_IMAGE_NODE& n) {
    const _EXCHANGE_IMAGE_NODE f = Filled();
    return std::memcmp(&n, &f, sizeof n) == 0;
}
std::u16string TextOf(const _EXCHANGE_IMAGE_NODE& n) {
    return std::u16string(n.szText, WideLengthBounded(n.szText, QM_EXCHANGE_NODE_TEXT_CHARS));
}

class ExchangeBrowseTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        SimImage image;
        _QM_VERSION version{};
        version.dwKey = 1;
        SimImageVersion stored;
        stored.version = version;
        for (const SimDisk& d : Sim()->Machine().disks) stored.disks.push_back(SimStoredDisk{d});
        image.versions.push_back(stored);
        image.exchangeNodes = {
            {1, u"EX01", u"", u"EX01", 0},
            {2, u"EX02", u"", u"EX02", 0x10},
            {3, u"Public", u"", u"Public Folders", 0x1},
            {4, u"Long", u"", kLongText, 0x3},
            {5, u"EX01\\SG1", u"EX01", u"First Storage Group", 0},
            {6, u"EX01\\SG2", u"EX01", u"Second Storage Group", 0},
            {7, u"EX01\\SG3", u"EX01", u"Third Storage Group", 0x1},
        };
        Sim()->Machine().images[kPath] = image;

        obj_ = new CExchangeFeature;
        InitFeature(obj_);
        browse_ = obj_;
        // The selection opens a session on the image: the back end's working
        // image from then on.
        ASSERT_EQ(obj_->SetImageLocation(kPath.c_str(), nullptr, nullptr, 0), 0u);
        ASSERT_EQ(obj_->SelectVersion(version, kStamp, 0, nullptr), 0u);
        Sim()->ClearJournal();
    }
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }

    CExchangeFeature* obj_ = nullptr;
    IBrowseExchangeImage* browse_ = nullptr;
};

TEST_F(ExchangeBrowseTest, RootNodesFillOnlyWhatTheImageHolds) {
    std::vector<_EXCHANGE_IMAGE_NODE> out(10, Filled());
    DWORD count = 10;
    ASSERT_EQ(browse_->GetImageRootNodes(out.data(), &count, kTape), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(TextOf(out[0]), u"EX01");
    EXPECT_EQ(out[1].dwFlags, 0x10u);
    EXPECT_EQ(TextOf(out[2]), u"Public Folders");
    // A text that fills its field reaches the GUI as it stands, unterminated.
    EXPECT_EQ(TextOf(out[3]), kLongText.substr(0, QM_EXCHANGE_NODE_TEXT_CHARS));
    for (size_t i = 4; i < out.size(); ++i) EXPECT_TRUE(Untouched(out[i])) << i;

    auto calls = Sim()->CallsOf(176);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{10}));
    EXPECT_EQ(U32At(calls[0].bytes, 0), kTape);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 10u * 524 + 4);
}

TEST_F(ExchangeBrowseTest, ChildNodesAreAskedByKeyAndCopiedWithinTheRoom) {
    std::vector<_EXCHANGE_IMAGE_NODE> out(2, Filled());
    DWORD count = 2;
    ASSERT_EQ(browse_->GetImageChildNodes(u"EX01", out.data(), &count, kStamp), 0u);
    // The back end has three children and says so; two were room.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(TextOf(out[0]), u"First Storage Group");
    EXPECT_EQ(TextOf(out[1]), u"Second Storage Group");
    auto calls = Sim()->CallsOf(175);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].bytes.size(), 8u + sizeof(_EXCHANGE_CHILD_REQUEST));
    EXPECT_EQ(U32At(calls[0].bytes, 4), 2u * 524 + 4);
    _EXCHANGE_CHILD_REQUEST request{};
    request.dwCapacity = 2;
    std::memcpy(request.szParentKey, u"EX01", 8);
    EXPECT_EQ(std::memcmp(calls[0].bytes.data() + 8, &request, sizeof request), 0);

    // A key with no children, and room for none.
    count = 5;
    ASSERT_EQ(browse_->GetImageChildNodes(u"EX02", out.data(), &count, kStamp), 0u);
    EXPECT_EQ(count, 0u);
    count = 0;
    ASSERT_EQ(browse_->GetImageChildNodes(u"EX01", out.data(), &count, kStamp), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(U32At(Sim()->CallsOf(175).back().bytes, 4), 4u);
}

TEST_F(ExchangeBrowseTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    std::vector<_EXCHANGE_IMAGE_NODE> out(1, Filled());
    DWORD count = 1;
    const std::u16string key259(259, u'k'), key260(260, u'k');
    EXPECT_EQ(QMErrorNumber(browse_->GetImageChildNodes(nullptr, out.data(), &count, kStamp)),
              581u);
    EXPECT_EQ(
        QMErrorNumber(browse_->GetImageChildNodes(key260.c_str(), out.data(), &count, kStamp)),
        581u);
    EXPECT_EQ(QMErrorNumber(browse_->GetImageChildNodes(u"EX01", nullptr, &count, kStamp)), 581u);
    EXPECT_EQ(QMErrorNumber(browse_->GetImageChildNodes(u"EX01", out.data(), nullptr, kStamp)),
              581u);
    EXPECT_EQ(QMErrorNumber(browse_->GetImageRootNodes(nullptr, &count, kStamp)), 581u);
    EXPECT_EQ(QMErrorNumber(browse_->GetImageRootNodes(out.data(), nullptr, kStamp)), 581u);
    // A room whose reply would pass 4 GiB.
    count = 0xFFFFFFFFu;
    EXPECT_EQ(QMErrorNumber(browse_->GetImageRootNodes(out.data(), &count, kStamp)), 626u);
    count = 8196721;  // 8196721 x 524 + 4 > 0xFFFFFFFF
    EXPECT_EQ(QMErrorNumber(browse_->GetImageChildNodes(u"EX01", out.data(), &count, kStamp)),
              626u);
    EXPECT_EQ(count, 8196721u);
    WCHAR text[QM_EXCHANGE_NODE_TEXT_CHARS] = {u'#'};
    DWORD kind = 9;
    EXPECT_EQ(QMErrorNumber(browse_->GetImageNodeInfo(text, 259, &kind, kStamp)), 581u);
    EXPECT_EQ(QMErrorNumber(browse_->GetImageNodeInfo(nullptr, 260, &kind, kStamp)), 581u);
    EXPECT_EQ(text[0], u'#');
    EXPECT_EQ(kind, 9u);
    EXPECT_TRUE(Sim()->Journal().empty());
    EXPECT_TRUE(Untouched(out[0]));

    // The longest key that fits goes out whole.
    count = 1;
    EXPECT_EQ(browse_->GetImageChildNodes(key259.c_str(), out.data(), &count, kStamp), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(ExchangeBrowseTest, AFailedOrOverlongReplyNeverOverrunsTheCallersRecords) {
    // A failure with a reply that names nodes: nothing is taken from it.
    std::vector<uint8_t> reply(4 + 2 * 524, 0x41);
    const DWORD two = 2;
    std::memcpy(reply.data(), &two, 4);
    FailNext(176, 0x00517123, reply);
    std::vector<_EXCHANGE_IMAGE_NODE> out(3, Filled());
    DWORD count = 3;
    EXPECT_EQ(browse_->GetImageRootNodes(out.data(), &count, kStamp), 0x00517123u);
    EXPECT_EQ(count, 3u);
    for (const auto& n : out) EXPECT_TRUE(Untouched(n));

    // A success naming four billion nodes in room for two.
    std::vector<uint8_t> huge(4 + 2 * 524, 0x42);
    const DWORD lots = 0xFFFFFFF0u;
    std::memcpy(huge.data(), &lots, 4);
    FailNext(175, 0, huge);
    count = 2;
    EXPECT_EQ(browse_->GetImageChildNodes(u"EX01", out.data(), &count, kStamp), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0].dwFlags, 0x42424242u);
    EXPECT_TRUE(Untouched(out[2]));

    // Without a working image the back end's code is passed on.
    Sim()->Machine().workingImage.clear();
    count = 3;
    EXPECT_EQ(QMErrorNumber(browse_->GetImageRootNodes(out.data(), &count, kStamp)), 2u);
    EXPECT_EQ(count, 3u);
}

TEST_F(ExchangeBrowseTest, NodeInfoAnswersTheChosenNodeTextAndKind) {
    WCHAR text[QM_EXCHANGE_NODE_TEXT_CHARS + 4];
    DWORD kind = 0;
    // No node chosen: the back end fails, the text is empty and the kind 2.
    std::fill(std::begin(text), std::end(text), u'#');
    EXPECT_EQ(QMErrorNumber(browse_->GetImageNodeInfo(text, 260, &kind, kTape)), 2u);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(kind, 2u);
    auto calls = Sim()->CallsOf(170);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), kTape);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 524u);

    struct Case {
        DWORD id;
        std::u16string text;
        DWORD kind;
    };
    const Case cases[] = {
        {2, u"EX02", 2},                   // other flag bits do not count
        {3, u"Public Folders", 3},         // bit 0
        {4, kLongText.substr(0, 259), 3},  // unterminated: cut to 259 and terminated
        {5, u"First Storage Group", 2},
    };
    int data = 0;  // the GUI's own; it reaches the back end as it is
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(browse_->BrowseImageNodeById(c.id, &kind, &data), 0u);
        std::fill(std::begin(text), std::end(text), u'#');
        ASSERT_EQ(browse_->GetImageNodeInfo(text, QM_EXCHANGE_NODE_TEXT_CHARS + 4, &kind, kStamp),
                  0u);
        EXPECT_EQ(std::u16string(text), c.text);
        EXPECT_EQ(kind, c.kind);
    }
    auto chosen = Sim()->CallsOf(177);
    ASSERT_EQ(chosen.size(), 4u);
    // The second argument goes nowhere: no request, the pointer untouched.
    EXPECT_EQ(chosen[1].args,
              (std::vector<UINT64>{3, 0, reinterpret_cast<uintptr_t>(&data), 0}));
    // No kind pointer; an unknown id is the back end's to refuse.
    EXPECT_EQ(browse_->GetImageNodeInfo(text, 260, nullptr, kStamp), 0u);
    EXPECT_EQ(QMErrorNumber(browse_->BrowseImageNodeById(99, nullptr, nullptr)), 2u);

    // A failing back end that wrote a flagged record: still text and kind.
    _EXCHANGE_IMAGE_NODE written{};
    std::memcpy(written.szText, u"half", 8);
    written.dwFlags = 1;
    std::vector<uint8_t> bytes(sizeof written);
    std::memcpy(bytes.data(), &written, sizeof written);
    FailNext(170, 0x00317777, bytes);
    EXPECT_EQ(browse_->GetImageNodeInfo(text, 260, &kind, kStamp), 0x00317777u);
    EXPECT_EQ(std::u16string(text), u"half");
    EXPECT_EQ(kind, 3u);
}

TEST_F(ExchangeBrowseTest, WithoutACommandPackEverySlotAnswers773) {
    CExchangeFeature* bare = new CExchangeFeature;
    IBrowseExchangeImage* b = bare;
    _EXCHANGE_IMAGE_NODE out[1];
    DWORD count = 1;
    WCHAR text[QM_EXCHANGE_NODE_TEXT_CHARS];
    EXPECT_EQ(QMErrorNumber(b->GetImageRootNodes(out, &count, kStamp)), 773u);
    EXPECT_EQ(QMErrorNumber(b->GetImageChildNodes(u"EX01", out, &count, kStamp)), 773u);
    EXPECT_EQ(QMErrorNumber(b->BrowseImageNodeById(1, nullptr, nullptr)), 773u);
    EXPECT_EQ(QMErrorNumber(b->GetImageNodeInfo(text, 260, nullptr, kStamp)), 773u);
    bare->Release();
    EXPECT_TRUE(Sim()->Journal().empty());
}

}  // namespace
