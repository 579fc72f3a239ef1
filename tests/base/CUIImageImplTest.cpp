// The image location level through a feature class of the tests' own (the
// common mixin, then this level), driven through its IUIImageOperation part
// as the GUI drives it, against the simulated back end: connecting a
// network location with the given and the kept account, the paths that are
// not connected, the name of the image file, the password texts, refused
// input, and no password in the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/CUIImageImpl.h"
#include "base/CommonSlotsFixture.h"

namespace {

using namespace common_test;

class IImageFeature : public IUICommon, public IUIImageOperation {};

class CImageFeature : public CUIImageImpl<CUICommonImpl<IImageFeature>> {
public:
    DWORD GetType() override { return 7; }
    using CUIImageImpl::CopyImageLocation;
};

const std::u16string kImage = u"\\\\server\\share\\img\\a.kri";
const std::u16string kFolder = u"\\\\server\\share\\img";

class ImageLocationTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        ASSERT_NE(Log(), nullptr);
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_ = new CImageFeature;
        InitFeature(obj_);
        image_ = obj_;
        Log()->Clear();
    }
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }

    std::u16string Path() {
        WCHAR buf[QM_IMAGE_PATH_CHARS] = {};
        EXPECT_EQ(image_->GetImagePath(buf), 0u);
        return Text(buf);
    }
    std::pair<std::u16string, std::u16string> Account() {
        WCHAR user[QM_IMAGE_USER_CHARS] = {};
        WCHAR password[QM_IMAGE_ACCOUNT_PASSWORD_CHARS] = {};
        EXPECT_EQ(image_->GetImageAccount(user, password), 0u);
        return {Text(user), Text(password)};
    }
    std::u16string Name() {
        WCHAR buf[QM_IMAGE_NAME_CHARS + 8];
        std::fill(std::begin(buf), std::end(buf), u'#');
        obj_->GetImageName(buf);
        EXPECT_EQ(buf[QM_IMAGE_NAME_CHARS], u'#');  // nothing written past the 80 characters
        return Text(buf);
    }
    size_t LogLinesWith(const std::string& what) {
        size_t n = 0;
        for (const CodeLogLine& line : Log()->Lines())
            n += line.text.find(what) != std::string::npos;
        return n;
    }

    CImageFeature* obj_ = nullptr;
    IUIImageOperation* image_ = nullptr;
};

// --- Connecting a network location.

TEST_F(ImageLocationTest, AFailingUserIsReplacedByTheAccountTheBackEndKeeps) {
    AcceptOnly(kFolder, u"kept", u"kept-pw");
    Keep(u"\\\\server\\share", u"kept", u"kept-pw");
    EXPECT_EQ(image_->SetImageLocation(kImage.c_str(), u"bob", u"wrong", 5), 0u);
    EXPECT_EQ(Path(), kImage);
    EXPECT_EQ(image_->GetLocationFlag(), 5u);
    EXPECT_EQ(Account(), std::make_pair(std::u16string(u"kept"), std::u16string(u"kept-pw")));
    // The given account was tried first, then the kept one was asked for once.
    const auto connects = Sim()->CallsOf(26);
    ASSERT_GE(connects.size(), 2u);
    EXPECT_EQ(TextAt(connects.front().bytes, 4 + 544, 32), u"bob");
    EXPECT_EQ(TextAt(connects.back().bytes, 4 + 544, 32), u"kept");
    EXPECT_EQ(Sim()->CountOf(77), 1u);
}

TEST_F(ImageLocationTest, AGivenAccountThatConnectsIsKeptWithoutAskingForAnother) {
    AcceptOnly(kFolder, u"bob", u"pw");
    EXPECT_EQ(image_->SetImageLocation(kImage.c_str(), u"bob", u"pw", 0), 0u);
    EXPECT_EQ(Account(), std::make_pair(std::u16string(u"bob"), std::u16string(u"pw")));
    EXPECT_EQ(Sim()->CountOf(77), 0u);
}

TEST_F(ImageLocationTest, PathsThatAreNotConnectedAskNothingOfTheBackEnd) {
    // A UNC path without a user, a device path, a local path and a cloud path.
    const std::u16string paths[] = {kImage, u"\\\\.\\Tape0", u"C:\\img\\a.kri",
                                    u"Cloud\\acct:Disk 1.kri", u"\\\\"};
    for (const std::u16string& path : paths) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        Sim()->ClearJournal();
        const bool bUnc = path == kImage;
        EXPECT_EQ(image_->SetImageLocation(path.c_str(), bUnc ? nullptr : u"bob",
                                           bUnc ? nullptr : u"pw", 2),
                  0u);
        EXPECT_TRUE(Sim()->Journal().empty());
        EXPECT_EQ(Path(), path);
        // Only a network path keeps an account.
        EXPECT_EQ(Account(), std::make_pair(std::u16string(), std::u16string()));
    }
}

TEST_F(ImageLocationTest, APathConnectedNeitherWayKeepsWhatWasGivenAndAnswersTheFirstFailure) {
    AcceptOnly(kFolder, u"kept", u"other");
    Keep(kFolder, u"kept", u"stale");  // the kept account fails as well
    const DWORD dwCode = image_->SetImageLocation(kImage.c_str(), u"bob", u"wrong", 3);
    EXPECT_NE(QMErrorNumber(dwCode), 0u);
    // The first try's answer: the folders above the image, the last one unknown (67).
    EXPECT_EQ(QMErrorNumber(dwCode), 67u);
    EXPECT_EQ(Path(), kImage);
    EXPECT_EQ(image_->GetLocationFlag(), 3u);
    EXPECT_EQ(Account(), std::make_pair(std::u16string(u"bob"), std::u16string(u"wrong")));

    // No kept account at all, and a kept account without a user, fail alike.
    Sim()->Machine().pathAccounts.clear();
    EXPECT_EQ(QMErrorNumber(image_->SetImageLocation(kImage.c_str(), u"bob", u"wrong", 3)), 67u);
    Keep(kFolder, u"", u"");
    EXPECT_EQ(QMErrorNumber(image_->SetImageLocation(kImage.c_str(), u"bob", u"wrong", 3)), 67u);
    EXPECT_EQ(Account(), std::make_pair(std::u16string(u"bob"), std::u16string(u"wrong")));
}

TEST_F(ImageLocationTest, ANewLocationReplacesPathAndAccountButNotThePassword) {
    AcceptOnly(kFolder, u"bob", u"pw");
    ASSERT_EQ(image_->SetImagePassword(u"text", u"image-pw"), 0u);
    ASSERT_EQ(image_->SetImageLocation(kImage.c_str(), u"bob", u"pw", 1), 0u);
    ASSERT_EQ(image_->SetImageLocation(u"D:\\b\\c.kri", u"bob", u"pw", 2), 0u);
    const ImageLocationTexts texts = obj_->CopyImageLocation();
    EXPECT_EQ(texts.strImagePath, u"D:\\b\\c.kri");
    EXPECT_EQ(texts.strAccountUser, u"");
    EXPECT_EQ(texts.strAccountPassword, u"");
    EXPECT_EQ(texts.dwLocationFlag, 2u);
    EXPECT_EQ(texts.strImageText, u"text");
    EXPECT_EQ(texts.strImagePassword, u"image-pw");
}

// --- Refused input.

TEST_F(ImageLocationTest, NullOrOverlongTextsAreRefusedAndChangeNothing) {
    AcceptOnly(kFolder, u"bob", u"pw");
    ASSERT_EQ(image_->SetImageLocation(kImage.c_str(), u"bob", u"pw", 4), 0u);
    Sim()->ClearJournal();
    const std::u16string longPath = u"D:\\" + Repeat(u'p', 256);  // 259 characters
    struct Row {
        const WCHAR* pPath;
        std::u16string user, password;
        DWORD dwError;
    };
    const std::u16string path260 = longPath + u"x", path262 = path260 + u"yz";
    const std::u16string user32 = Repeat(u'u', 32), password260 = Repeat(u'w', 260);
    const Row rows[] = {
        {nullptr, u"bob", u"pw", 581},
        {path260.c_str(), u"", u"", 581},
        {path262.c_str(), u"", u"", 581},
        {kImage.c_str(), user32, u"pw", 581},
        {kImage.c_str(), u"bob", password260, 581},
        {longPath.c_str(), Repeat(u'u', 31), Repeat(u'w', 259), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "user " << r.user.size() << " password "
                                        << r.password.size() << " error " << r.dwError);
        EXPECT_EQ(
            QMErrorNumber(image_->SetImageLocation(r.pPath, r.user.c_str(), r.password.c_str(), 9)),
            r.dwError);
        if (r.dwError == 0) continue;
        EXPECT_EQ(Path(), kImage);
        EXPECT_EQ(image_->GetLocationFlag(), 4u);
        EXPECT_EQ(Account(), std::make_pair(std::u16string(u"bob"), std::u16string(u"pw")));
        EXPECT_TRUE(Sim()->Journal().empty());
    }
    // The longest texts that fit come back whole.
    EXPECT_EQ(Path(), longPath);
}

TEST_F(ImageLocationTest, NullBuffersAreRefusedWithNothingWritten) {
    ASSERT_EQ(image_->SetImageLocation(u"C:\\a.kri", nullptr, nullptr, 0), 0u);
    WCHAR user[QM_IMAGE_USER_CHARS] = {u'#', 0};
    WCHAR password[QM_IMAGE_ACCOUNT_PASSWORD_CHARS] = {u'#', 0};
    EXPECT_EQ(QMErrorNumber(image_->GetImagePath(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(image_->GetImageAccount(nullptr, password)), 581u);
    EXPECT_EQ(QMErrorNumber(image_->GetImageAccount(user, nullptr)), 581u);
    EXPECT_EQ(user[0], u'#');
    EXPECT_EQ(password[0], u'#');
    obj_->GetImageName(nullptr);  // writes nothing, does not fail
    EXPECT_EQ(image_->SetOptionFlag(123), 0u);
}

TEST_F(ImageLocationTest, ImagePasswordsUnder64CharactersAreKeptLongerOnesRefused) {
    EXPECT_EQ(image_->SetImagePassword(nullptr, nullptr), 0u);
    ImageLocationTexts texts = obj_->CopyImageLocation();
    EXPECT_EQ(texts.strImageText, u"");
    EXPECT_EQ(texts.strImagePassword, u"");

    const std::u16string pw63 = Repeat(u'p', 63);
    EXPECT_EQ(image_->SetImagePassword(u"t", pw63.c_str()), 0u);
    EXPECT_EQ(QMErrorNumber(image_->SetImagePassword(u"u", Repeat(u'q', 64).c_str())), 581u);
    texts = obj_->CopyImageLocation();
    EXPECT_EQ(texts.strImageText, u"t");
    EXPECT_EQ(texts.strImagePassword, pw63);
}

// --- The image name.

TEST_F(ImageLocationTest, TheImageNameIsTheFileNameWithoutItsExtension) {
    const std::u16string long200 = u"D:\\" + Repeat(u'n', 196) + u".k";
    struct Row {
        std::u16string path, name;
    };
    const Row rows[] = {
        {u"D:\\backup\\Disk 1.kri", u"Disk 1"},
        {u"D:\\backup\\noext", u"noext"},
        {u"Cloud\\acct:Disk 1.kri", u"Disk 1"},
        {u"cloud\\a:b:Disk 2.kri", u"Disk 2"},     // the last ':' counts, in any letter case
        {u"D:\\acct:Disk 3.kri", u"acct:Disk 3"},  // only a cloud path drops the account
        {u"Cloud\\dir\\x.y.z", u"x.y"},
        {u"plain", u"plain"},         // no backslash, no dot
        {u"D:\\dir.d\\", u""},        // nothing after the last backslash
        {long200, Repeat(u'n', 79)},  // cut to 79 and terminated
        {u"", u""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.path.begin(), r.path.end()));
        ASSERT_EQ(image_->SetImageLocation(r.path.c_str(), nullptr, nullptr, 0), 0u);
        EXPECT_EQ(Name(), r.name);
    }
}

// --- Secrets.

TEST_F(ImageLocationTest, NoPasswordReachesALogLine) {
    AcceptOnly(kFolder, u"kept", u"S3cretKept");
    Keep(kFolder, u"kept", u"S3cretKept");
    ASSERT_EQ(image_->SetImagePassword(u"T3xt", u"S3cretImage"), 0u);
    ASSERT_EQ(image_->SetImageLocation(kImage.c_str(), u"bob", u"S3cretGiven", 0), 0u);
    Keep(kFolder, u"kept", u"S3cretStale");
    image_->SetImageLocation(kImage.c_str(), u"bob", u"S3cretGiven", 0);
    EXPECT_EQ(LogLinesWith("S3cret"), 0u);
}

}  // namespace
