// The image check object over the simulated back end: what SetCheckInfo
// asks (slots 58, 56 and 57) and keeps, the kind table that picks the check
// slot, the request Execute sends, the keep-name rule, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/CommonSlotsFixture.h"
#include "imaging/ImageCheck.h"

namespace {

using namespace common_test;

const std::u16string kDemo = u"D:\\Backups\\Demo.kri";
// ChecksSent adds up these six slots, one for each kind from 1 to 6 in the table below. A check
// sent through a slot missing from this list would go uncounted.
constexpr DWORD kCheckSlots[] = {63, 64, 178, 179, 251, 279};

// The file number is ten times the key, so key 5 gives 50 and a test can tell the two fields apart
// in the request bytes. Fields not set here stay zero.
_QM_VERSION VersionAt(DWORD key, WORD year) {
    _QM_VERSION v{};
    v.dwKey = key;
    v.dwImgFileNo = key * 10;
    v.wYear = year;
    v.cMonth = 1;
    v.cDay = 1;
    return v;
}

class ImageCheckTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // tested here. Leaving early keeps obj_ null, which TearDown allows for.
        if (HasFatalFailure()) return;
        obj_ = new CImageCheck;
        obj_->SetCallBack(&Inbox::Callback);
        InitFeature(obj_);
    }
    void TearDown() override {
        if (obj_) {
            // Threads the object started must be done before its reference is dropped, and the
            // object goes before the base fixture is torn down.
            obj_->WaitForAllThreadExit();
            obj_->Release();
        }
        BackEndTest::TearDown();
    }

    SimImage& Demo() { return Sim()->Machine().images[kDemo]; }
    // A copy of the demo image catalogued under another path.
    SimImage& Catalogue(const std::u16string& path) {
        // Taken by value, so a test can change the new entry and leave the demo image as it was.
        // An entry already under the path is overwritten, along with changes made to it.
        SimImage copy = Demo();
        return Sim()->Machine().images[path] = copy;
    }
    // The account arguments swap places: this helper takes the user before the password, while
    // SetCheckInfo takes the password before the user. The tests that call SetCheckInfo directly
    // use its order, so u"wrong", u"bob" there is password, then user.
    DWORD Set(const std::u16string& path, DWORD dwKeepName = 1,
              const WCHAR* pImagePassword = nullptr, DWORD dwMode = 1, DWORD dwLocationKind = 0,
              const WCHAR* pUser = nullptr, const WCHAR* pPassword = nullptr) {
        return obj_->SetCheckInfo(path.c_str(), nullptr, dwKeepName, pImagePassword, dwLocationKind,
                                  pPassword, pUser, dwMode);
    }
    size_t ChecksSent() {
        size_t n = 0;
        for (DWORD slot : kCheckSlots) n += Sim()->CountOf(slot);
        return n;
    }
    // Gives an empty vector when the slot was not called, so a test should check the size before
    // it reads at fixed offsets.
    std::vector<uint8_t> LastCheck(DWORD dwSlot) {
        const auto calls = Sim()->CallsOf(dwSlot);
        return calls.empty() ? std::vector<uint8_t>() : calls.back().bytes;
    }
    std::u16string ImagePath() {
        WCHAR path[QM_IMAGE_PATH_CHARS] = {};
        EXPECT_EQ(obj_->GetImagePath(path), 0u);
        return Text(path);
    }

    CImageCheck* obj_ = nullptr;
    Inbox inbox_;
};

TEST_F(ImageCheckTest, TheFlagWordPicksTheCheckSlotAndTheCheckRunsAsOperationSix) {
    // The rows with two bits fix the precedence: 0x4 | 0x2 is kind 1 rather than 2, 0x10 | 0x20 is
    // kind 3 rather than 4, and 0x20 | 0x40 is kind 4 rather than 5.
    struct Case {
        DWORD dwFlags, dwKind, dwSlot;
    } cases[] = {
        {0x4 | 0x2, 1, 64}, {0x80, 1, 64},         {0x2, 2, 63},
        {0x10, 3, 178},     {0x200, 6, 179},       {0x20, 4, 251},
        {0x40, 5, 279},     {0x10 | 0x20, 3, 178}, {0x20 | 0x40, 4, 251},
    };
    for (const Case& c : cases) {
        // The flags must be in place before Set, because the kind is settled there from the image
        // information; Execute then uses the kind that was kept.
        Demo().dwInfoFlags = c.dwFlags;
        // Cleared in each round so that the counts of one below refer to this row's check and not
        // to earlier rows.
        Sim()->ClearJournal();
        ASSERT_EQ(Set(kDemo), 0u) << c.dwFlags;
        EXPECT_EQ(obj_->ImageKind(), c.dwKind) << c.dwFlags;
        EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0u) << c.dwFlags;
        EXPECT_EQ(Sim()->CountOf(c.dwSlot), 1u) << c.dwFlags;
        EXPECT_EQ(ChecksSent(), 1u) << c.dwFlags;
        const auto calls = Sim()->CallsOf(c.dwSlot);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, 0}));
        EXPECT_EQ(calls[0].bytes.size(), sizeof(ImageCheckRequest));
    }
    // The started check is followed through the common progress slot.
    _QM_PROGRESS_INFO info{};
    DWORD dwState = 0;
    // Five polls are the limit, so a check that does not finish fails the test instead of hanging
    // it.
    for (int i = 0; i < 5 && dwState != QM_PROGRESS_FINISHED; ++i) {
        ASSERT_EQ(obj_->GetProgressInfo(GUID{}, info, kStamp, 0, nullptr), 0u);
        dwState = info.dwState;
    }
    EXPECT_EQ(dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(info.dwResult, 0u);
    EXPECT_EQ(Sim()->CallsOf(96).back().args.front(), 6u);
}

TEST_F(ImageCheckTest, AFlagWordWithoutAKnownBitSendsNoCheckAndIsNoSuccess) {
    for (DWORD dwFlags : {0u, 0x1u, 0x100u | 0x400u | 0x8u}) {
        Demo().dwInfoFlags = dwFlags;
        // Set succeeds although no kind was found; the refusal comes later, from Execute.
        ASSERT_EQ(Set(kDemo), 0u);
        EXPECT_EQ(obj_->ImageKind(), 0u);
        EXPECT_EQ(QMErrorNumber(obj_->Execute(0, 0, nullptr)), QMERR_NOT_SUPPORTED) << dwFlags;
    }
    EXPECT_EQ(ChecksSent(), 0u);
}

TEST_F(ImageCheckTest, SetCheckInfoAsksTheInformationTheCountAndTheListOfTheImage) {
    const GUID id = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    Demo().imageId = id;
    Demo().password = u"pw";
    Demo().versions.push_back(Demo().versions.front());
    Demo().versions.back().version = VersionAt(2, 2020);  // last in the list, not the newest
    // Called directly because the Set helper passes no image id.
    ASSERT_EQ(obj_->SetCheckInfo(kDemo.c_str(), &id, 1, u"pw", 0, nullptr, nullptr, 1), 0u);

    const auto info = Sim()->CallsOf(58);
    ASSERT_EQ(info.size(), 1u);
    ASSERT_EQ(info[0].bytes.size(), 8u + sizeof(ImageIdentBlock));
    EXPECT_EQ(U32At(info[0].bytes, 0), kStamp);
    EXPECT_EQ(U32At(info[0].bytes, 4), 264u);
    EXPECT_EQ(TextAt(info[0].bytes, 8, 272), kDemo);
    EXPECT_EQ(TextAt(info[0].bytes, 8 + 544, 64), u"pw");
    EXPECT_EQ(std::memcmp(info[0].bytes.data() + 8 + 736, &id, sizeof id), 0);
    const auto count = Sim()->CallsOf(56);
    ASSERT_EQ(count.size(), 1u);
    // The count request differs from the other two in its first word: it carries this constant
    // where they carry the stamp.
    EXPECT_EQ(U32At(count[0].bytes, 0), QM_CHECK_VERSION_COUNT_WORD);
    EXPECT_EQ(std::memcmp(count[0].bytes.data() + 8 + 736, &id, sizeof id), 0);
    const auto list = Sim()->CallsOf(57);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].bytes.size(), 8u + sizeof(ImageListRequest));
    EXPECT_EQ(U32At(list[0].bytes, 0), kStamp);
    // Grows with the number of versions: two records of 32 bytes and 36 more make 100.
    EXPECT_EQ(U32At(list[0].bytes, 4), 2u * 32 + 36);
    // The number of versions wanted follows the 16-byte image id, which starts at 736, so it sits
    // at 752 of the request.
    EXPECT_EQ(U32At(list[0].bytes, 8 + 752), 2u);
    EXPECT_EQ(obj_->CheckVersion().dwKey, 2u);
    EXPECT_EQ(std::memcmp(&obj_->ImageInfo().imageId, &id, sizeof id), 0);
}

TEST_F(ImageCheckTest, TheRequestCarriesTheImageTheAccountTheVersionAndTheContext) {
    FakeClock clock;
    ScopedClock use(&clock);
    // Made under the clock: its age is the clock's.
    obj_->WaitForAllThreadExit();
    obj_->Release();
    obj_ = new CImageCheck;
    InitFeature(obj_);
    // Emptied so that the search for passwords at the end sees lines from this test's own object.
    Log()->Clear();

    const std::u16string path = u"\\\\nas\\share\\img.kri";
    SimImage& image = Catalogue(path);
    const GUID id = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {9, 8, 7, 6, 5, 4, 3, 2}};
    image.imageId = id;
    image.password = u"img-pw";
    image.versions.front().version = VersionAt(5, 2025);
    // The given account is refused; the one the back end keeps connects and
    // is the one sent.
    AcceptOnly(u"\\\\nas\\share", u"alice", u"right");
    Keep(path, u"alice", u"right");
    ASSERT_EQ(obj_->SetCheckInfo(path.c_str(), nullptr, 1, u"img-pw", 1, u"wrong", u"bob", 1), 0u);

    clock.Advance(12345);
    Sim()->ClearJournal();
    ASSERT_EQ(obj_->Execute(0, 0, nullptr), 0u);
    std::vector<uint8_t> r = LastCheck(64);
    ASSERT_EQ(r.size(), 7540u);
    EXPECT_EQ(std::memcmp(r.data(), &id, sizeof id), 0);
    // The fields from here on lie end to end: 272 characters of path take 544 bytes and lead to
    // 6264, 32 of user lead to 6328, 260 of password to 6848, and the 32-byte version record to
    // 6880. The last block, 520 bytes from 7020, ends at the full size of 7540.
    EXPECT_EQ(TextAt(r, 5720, 272), path);
    EXPECT_EQ(TextAt(r, 6264, 32), u"alice");
    EXPECT_EQ(TextAt(r, 6328, 260), u"right");
    EXPECT_EQ(U32At(r, 6848), 5u);  // the version's key
    EXPECT_EQ(U32At(r, 6852), 50u);
    EXPECT_EQ(r[6880], 0x10);  // location kind 1
    // The object's age starts at bit 11: 12345 << 11 is 25282560. With mode 1 the lower eleven
    // bits stay zero.
    EXPECT_EQ(U32At(r, 6884), 12345u << 11);
    const std::vector<uint8_t>& ctx = Sim()->Machine().commonContext;
    EXPECT_EQ(std::memcmp(r.data() + 6888, ctx.data() + 3548, 4), 0);
    EXPECT_EQ(TextAt(r, 6892, 64), u"img-pw");
    EXPECT_EQ(std::memcmp(r.data() + 7020, ctx.data() + 1392, 520), 0);
    // Every byte outside the named fields is zero.
    EXPECT_TRUE(std::all_of(r.begin() + 16, r.begin() + 5720, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(r.begin() + 6881, r.begin() + 6884, [](uint8_t b) { return b == 0; }));

    // Without the mode flag bits 2-9 hold 7; each Execute takes the time anew.
    ASSERT_EQ(obj_->SetCheckInfo(path.c_str(), nullptr, 1, u"img-pw", 3, u"right", u"alice", 0),
              0u);
    clock.Advance(1000);
    ASSERT_EQ(obj_->Execute(0, 0, nullptr), 0u);
    r = LastCheck(64);
    // The age is now 12345 + 1000 = 13345, still counted from the object's creation and not from
    // the last SetCheckInfo. With 7 << 2 = 28 in the low bits the word is 27330588.
    EXPECT_EQ(U32At(r, 6884), (7u << 2) | (13345u << 11));
    EXPECT_EQ(r[6880], 0x20);
    // No password reached a log line.
    bool bLogged = false;
    for (const auto& line : Log()->Lines()) {
        EXPECT_EQ(line.text.find("right"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("img-pw"), std::string::npos) << line.text;
        bLogged |= line.text.find("ImageCheck") != std::string::npos;
    }
    // Without this an empty log would pass the password search above.
    EXPECT_TRUE(bLogged);
}

// No account is kept for this path, so there is nothing to fall back on: the connection is tried
// through slot 26, SetCheckInfo still returns 0, and the request carries the account as given.
TEST_F(ImageCheckTest, AFailedConnectionDoesNotStopTheCheck) {
    const std::u16string path = u"\\\\nas\\other\\img.kri";
    Catalogue(path);
    AcceptOnly(u"\\\\nas\\other", u"alice", u"right");
    ASSERT_EQ(obj_->SetCheckInfo(path.c_str(), nullptr, 1, nullptr, 0, u"wrong", u"bob", 1), 0u);
    EXPECT_GT(Sim()->CountOf(26), 0u);
    EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0u);
    EXPECT_EQ(TextAt(LastCheck(64), 6264, 32), u"bob");
}

TEST_F(ImageCheckTest, ErrorFortyEightOnTheInformationOrTheVersionsIsTheUnreadableImage) {
    // FailNext affects one call, so each round lets the earlier requests through and fails at its
    // own slot.
    for (DWORD dwSlot : {58u, 56u, 57u}) {
        FailNext(dwSlot, 48);
        EXPECT_EQ(QMErrorNumber(Set(kDemo)), QMERR_IMAGE_NOT_READ) << dwSlot;
        EXPECT_EQ(QMErrorNumber(obj_->Execute(0, 0, nullptr)), QMERR_NOT_SUPPORTED) << dwSlot;
    }
    // Another failure of the information leaves the image without a kind;
    // one of the list is handed on.
    FailNext(58, 5);
    EXPECT_EQ(Set(kDemo), 0u);
    EXPECT_EQ(obj_->ImageKind(), 0u);
    FailNext(57, 87);
    EXPECT_EQ(QMErrorNumber(Set(kDemo)), 87u);
    EXPECT_EQ(ChecksSent(), 0u);
}

TEST_F(ImageCheckTest, WithoutKeepNameTheFileTakesTheImagesOwnPlainName) {
    const std::u16string name80(80, u'N');
    // The path has 3 + 240 + 8 = 251 characters and fits. With the 80-character name it would need
    // 3 + 240 + 1 + 80 + 4 = 328, over the limit of 259.
    const std::u16string deep = u"D:\\" + Repeat(u'd', 240) + u"\\old.kri";
    struct Case {
        std::u16string path, name;
        DWORD dwKeepName;
        std::u16string expected;
    } cases[] = {
        {u"D:\\B\\old.kri", u"Weekly", 0, u"D:\\B\\Weekly.kri"},
        {u"D:\\B\\old.kri", u"Weekly", 1, u"D:\\B\\old.kri"},
        {u"old.kri", u"Weekly", 0, u"old.kri"},
        {u"D:\\B\\old.kri", u"", 0, u"D:\\B\\old.kri"},
        {u"D:\\B\\old.kri", u"..\\Other", 0, u"D:\\B\\old.kri"},
        {u"D:\\B\\old.kri", u"sub/x", 0, u"D:\\B\\old.kri"},
        {u"D:\\B\\old.kri", u"E:x", 0, u"D:\\B\\old.kri"},
        {u"D:\\B\\old.kri", u"a..b", 0, u"D:\\B\\old.kri"},
        // A name that fills its field has no terminator: read within it.
        {u"D:\\B\\old.kri", name80, 0, u"D:\\B\\" + name80 + u".kri"},
        // A new path that would not fit keeps the old one.
        {deep, name80, 0, deep},
    };
    for (const Case& c : cases) {
        Catalogue(c.path).name = c.name;
        // The versions and the check go to the resulting path, so the back end must know the image
        // there too. Where both paths are equal this replaces the first entry, hence the name is
        // set again.
        Catalogue(c.expected).name = c.name;
        EXPECT_EQ(Set(c.path, c.dwKeepName), 0u) << WideToUtf8(c.path);
        EXPECT_EQ(ImagePath(), c.expected) << WideToUtf8(c.name);
        EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0u);
        EXPECT_EQ(TextAt(LastCheck(64), 5720, 272), c.expected);
        // The information was asked of the path as given, the versions of the kept one.
        EXPECT_EQ(TextAt(Sim()->CallsOf(58).back().bytes, 8, 272), c.path);
        EXPECT_EQ(TextAt(Sim()->CallsOf(57).back().bytes, 8, 272), c.expected);
    }
}

TEST_F(ImageCheckTest, ArgumentsThatDoNotFitAreRefusedBeforeAnythingIsSent) {
    // The longest path accepted: 3 + 252 + 4 = 259 characters, which leaves room for the
    // terminator in 260. One more character is refused below.
    const std::u16string path259 = u"D:\\" + Repeat(u'p', 252) + u".kri";
    ASSERT_EQ(path259.size(), 259u);
    Catalogue(path259);
    EXPECT_EQ(Set(path259), 0u);
    EXPECT_EQ(ImagePath(), path259);
    Sim()->ClearJournal();

    const std::u16string path260 = path259 + u"x";
    // Each string is exactly as long as its field in the request, 64, 32 and 260 characters, so no
    // room is left for a terminator.
    const std::u16string pw64 = Repeat(u'w', 64), user32 = Repeat(u'u', 32),
                         pass260 = Repeat(u's', 260);
    EXPECT_EQ(QMErrorNumber(Set(path260)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(Set(u"")), QMERR_INVALID);
    EXPECT_EQ(
        QMErrorNumber(obj_->SetCheckInfo(nullptr, nullptr, 1, nullptr, 0, nullptr, nullptr, 1)),
        QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(Set(kDemo, 1, pw64.c_str())), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(Set(kDemo, 1, nullptr, 1, 0, user32.c_str())), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(Set(kDemo, 1, nullptr, 1, 0, u"bob", pass260.c_str())), QMERR_INVALID);
    // The journal was cleared after the accepted path, so an empty one shows that the arguments
    // are checked before the first request.
    EXPECT_TRUE(Sim()->Journal().empty());
    // The refusals left the check as it was.
    EXPECT_EQ(ImagePath(), path259);
    EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0u);
}

TEST_F(ImageCheckTest, TheVersionIsTheLastTheReplyBothNamesAndWasAskedFor) {
    Demo().versions.push_back(Demo().versions.front());
    Demo().versions.back().version = VersionAt(2, 2020);
    // A count beyond the records asked for is believed only up to them.
    std::vector<uint8_t> reply(4 + 2 * 32, 0);
    const DWORD count = 5;
    std::memcpy(reply.data(), &count, 4);
    const _QM_VERSION a = VersionAt(7, 2021), b = VersionAt(8, 2022);
    std::memcpy(reply.data() + 4, &a, 32);
    std::memcpy(reply.data() + 36, &b, 32);
    // Error 0 with a reply makes the call succeed with these bytes. The count says 5 but two
    // records were asked for, so the second, key 8, is taken.
    FailNext(57, 0, reply);
    ASSERT_EQ(Set(kDemo), 0u);
    EXPECT_EQ(obj_->CheckVersion().dwKey, 8u);
    // A reply naming fewer: its last.
    const DWORD one = 1;
    std::memcpy(reply.data(), &one, 4);
    FailNext(57, 0, reply);
    ASSERT_EQ(Set(kDemo), 0u);
    EXPECT_EQ(obj_->CheckVersion().dwKey, 7u);
    // None named, or an image without versions: no record to check.
    const DWORD none = 0;
    std::memcpy(reply.data(), &none, 4);
    FailNext(57, 0, reply);
    EXPECT_EQ(QMErrorNumber(Set(kDemo)), QMERR_INVALID);
    // A SetCheckInfo that fails after its requests began drops the check set up before it, unlike
    // a refused argument, which leaves the earlier one usable.
    EXPECT_EQ(QMErrorNumber(obj_->Execute(0, 0, nullptr)), QMERR_NOT_SUPPORTED);
    Demo().versions.clear();
    Sim()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(Set(kDemo)), QMERR_INVALID);
    // With a count of zero the list is not requested at all.
    EXPECT_EQ(Sim()->CountOf(57), 0u);
    EXPECT_EQ(ChecksSent(), 0u);
}

TEST_F(ImageCheckTest, WithoutACommandPackNothingIsAskedOrSent) {
    // Left without InitFeature, so it has neither a command pack nor a kind. Execute reports the
    // missing pack, which shows that it is tested before the kind.
    auto* bare = new CImageCheck;
    EXPECT_EQ(QMErrorNumber(
                  bare->SetCheckInfo(kDemo.c_str(), nullptr, 1, nullptr, 0, nullptr, nullptr, 1)),
              QMERR_NO_COMMAND_PACK);
    EXPECT_EQ(QMErrorNumber(bare->Execute(0, 0, nullptr)), QMERR_NO_COMMAND_PACK);
    bare->Release();
    // Before SetCheckInfo there is no kind to check.
    EXPECT_EQ(QMErrorNumber(obj_->Execute(0, 0, nullptr)), QMERR_NOT_SUPPORTED);
    EXPECT_TRUE(Sim()->Journal().empty());
}

TEST_F(ImageCheckTest, TheBackEndsRefusalOfTheCheckIsHandedOn) {
    ASSERT_EQ(Set(kDemo), 0u);
    FailNext(64, 0x1234);
    // Compared whole, without QMErrorNumber: the back end's code comes through unchanged.
    EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0x1234u);
    // An image the back end does not know.
    Sim()->Machine().images.erase(kDemo);
    EXPECT_EQ(obj_->Execute(0, 0, nullptr), 2u);
}

}  // namespace
