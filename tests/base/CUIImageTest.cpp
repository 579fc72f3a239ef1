// The image version level through a feature class of the tests' own (the
// common mixin, the image location level and this level, with
// IUIImageDiskInfo), driven through its interfaces as the GUI drives it,
// against the simulated back end's catalogue of images: the newest version,
// the version list and its cache, the version files, the text, type and
// information flags, the path list, the selection and its queued form, the
// stored layout and the OS version of a stored system, and what bad
// replies and bad arguments get.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/CUIImage.h"
#include "base/CommonSlotsFixture.h"

namespace {

using namespace common_test;
using base_test::Eventually;
using base_test::Packet;

class IImageVersionFeature : public IUICommon, public IUIImage, public IUIImageDiskInfo {};

class CImageVersionFeature : public CUIImage<CUICommonImpl<IImageVersionFeature>> {
public:
    DWORD GetType() override { return 7; }
};

const std::u16string kPath = u"D:\\Images\\Versions.kri";
const GUID kImageId = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 1}};
constexpr DWORD kMsg = 0x4321;

// A version of 2023-05-01 (or another day) at h:m:s.
_QM_VERSION V(DWORD key, BYTE h, BYTE m, BYTE s = 0, BYTE day = 1) {
    _QM_VERSION v{};
    v.dwKey = key;
    v.dwImgFileNo = 100 + key;
    v.wImgFileNum = static_cast<WORD>(key);
    v.wYear = 2023;
    v.cMonth = 5;
    v.cDay = day;
    v.cHour = h;
    v.cMinute = m;
    v.cSecond = s;
    return v;
}

ImageVersionFile FileOf(DWORD key, const std::u16string& path = kPath) {
    ImageVersionFile f{};
    f.dwCarried0 = 0xC0 + key;
    f.dwKey = key;
    f.imageGuid = kImageId;
    f.u64Carried24 = 24 + key;
    f.u64Carried32 = 32 + key;
    std::memcpy(f.szFilePath, path.data(), path.size() * sizeof(WCHAR));
    return f;
}

template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
    std::vector<uint8_t> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}
std::vector<uint8_t> U32Bytes(DWORD v) {
    return BytesOf(v);
}

class ImageVersionTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        ASSERT_NE(Log(), nullptr);
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_ = new CImageVersionFeature;
        obj_->SetCallBack(&base_test::Inbox::Callback);
        InitFeature(obj_);
        image_ = obj_;
        disks_ = obj_;
        ASSERT_EQ(image_->SetImageLocation(kPath.c_str(), nullptr, nullptr, 0), 0u);
        ASSERT_EQ(image_->SetImagePassword(u"text", u"ImgPw"), 0u);
        Catalogue({V(1, 10, 30), V(2, 11, 10), V(3, 9, 0)});
        Sim()->ClearJournal();
        Log()->Clear();
    }
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }

    // Catalogues the image with these versions, each holding the model's
    // disks and one version file.
    void Catalogue(const std::vector<_QM_VERSION>& versions) {
        SimImage image;
        image.imageId = kImageId;
        image.password = u"ImgPw";
        image.text = u"Weekly system image";
        image.dwType = 3;
        image.dwInfoFlags = 0x100;
        for (const _QM_VERSION& v : versions) {
            SimImageVersion stored;
            stored.version = v;
            for (const SimDisk& d : Sim()->Machine().disks)
                stored.disks.push_back(SimStoredDisk{d});
            stored.files.push_back(FileOf(v.dwKey));
            image.versions.push_back(std::move(stored));
        }
        Sim()->Machine().images[kPath] = std::move(image);
    }
    SimImage& Image() { return Sim()->Machine().images[kPath]; }

    DWORD Count(DWORD* pCount, const GUID* pFilter = nullptr) {
        return image_->GetVersionCount(*pCount, pFilter, kStamp, 0, nullptr);
    }
    DWORD List(std::vector<_QM_VERSION>& out, DWORD* pCount, const GUID* pFilter = nullptr) {
        return image_->GetVersionList(out.data(), *pCount, pFilter, 0, 0, nullptr);
    }
    // Count, then list: the version files are loaded too.
    void LoadVersions() {
        DWORD n = 0;
        ASSERT_EQ(Count(&n), 0u);
        std::vector<_QM_VERSION> out(n);
        ASSERT_EQ(List(out, &n), 0u);
    }
    // The key of the version the last layout request named.
    DWORD LoadedKey() {
        const auto calls = Sim()->CallsOf(59);
        return calls.empty() ? 0 : U32At(calls.back().bytes, 8 + 756);
    }
    size_t LogLinesWith(const std::string& what) {
        size_t n = 0;
        for (const CodeLogLine& line : Log()->Lines())
            n += line.text.find(what) != std::string::npos;
        return n;
    }
    std::vector<Packet> WaitPackets(size_t n) {
        EXPECT_TRUE(inbox_.WaitFor(n));
        return inbox_.Packets();
    }

    CImageVersionFeature* obj_ = nullptr;
    IUIImage* image_ = nullptr;
    IUIImageDiskInfo* disks_ = nullptr;
    base_test::Inbox inbox_;
};

// --- The newest version.

TEST_F(ImageVersionTest, TheNewestVersionIsTheLatestStampAndOfEqualStampsTheLaterRecord) {
    struct Row {
        std::vector<_QM_VERSION> versions;
        DWORD dwNewest;
    };
    const Row rows[] = {
        {{V(1, 10, 30), V(2, 11, 10)}, 2},
        {{V(2, 11, 10), V(1, 10, 30)}, 2},
        {{V(4, 11, 10), V(5, 11, 10), V(6, 9, 0)}, 5},
        {{V(7, 23, 59, 59), V(8, 0, 0, 0, 2)}, 8},  // the day counts before the hour
        {{V(9, 10, 0, 1), V(10, 10, 0, 0)}, 9},     // and the second after the minute
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dwNewest);
        Catalogue(r.versions);
        Sim()->ClearJournal();
        ASSERT_EQ(image_->OpenNewestVersion(), 0u);
        EXPECT_EQ(LoadedKey(), r.dwNewest);
    }
}

TEST_F(ImageVersionTest, OpeningTheNewestAdoptsTheGuidOfItsVersionFile) {
    // The older versions' files name another image: only the newest's counts.
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    Image().versions[0].files[0].imageGuid = other;
    Image().versions[2].files[0].imageGuid = other;
    GUID guid{};
    image_->GetImageGuid(&guid);
    EXPECT_TRUE(guid == GUID{});
    ASSERT_EQ(image_->OpenNewestVersion(), 0u);
    image_->GetImageGuid(&guid);
    EXPECT_TRUE(guid == kImageId);
    // The first requests went without a filter; the layout request named the GUID.
    const std::vector<uint8_t> count = Sim()->CallsOf(56).at(0).bytes;
    ASSERT_EQ(count.size(), 8u + 752);
    EXPECT_TRUE(
        std::all_of(count.begin() + 8 + 736, count.end(), [](uint8_t b) { return b == 0; }));
    GUID sent{};
    std::memcpy(&sent, Sim()->CallsOf(59).back().bytes.data() + 8 + 740, sizeof sent);
    EXPECT_TRUE(sent == kImageId);
    DWORD n = 0;
    EXPECT_EQ(disks_->GetImageDiskCount(&n), 0u);
    EXPECT_EQ(n, Sim()->Machine().disks.size());
}

TEST_F(ImageVersionTest, OpeningTheNewestOfNoVersionsOrOfCountsNoRequestHoldsFails) {
    Catalogue({});
    EXPECT_EQ(QMErrorNumber(image_->OpenNewestVersion()), 581u);
    EXPECT_EQ(Sim()->CountOf(57), 0u);
    // A count whose records would not fit a request: nothing more is asked.
    FailNext(56, 0, U32Bytes(0xFFFFFFFF));
    EXPECT_EQ(QMErrorNumber(image_->OpenNewestVersion()), 8u);
    EXPECT_EQ(Sim()->CountOf(57), 0u);
    EXPECT_EQ(Sim()->CountOf(59), 0u);
    // A version without a version file.
    Catalogue({V(1, 10, 0)});
    Image().versions[0].files[0].dwKey = 99;
    EXPECT_EQ(QMErrorNumber(image_->OpenNewestVersion()), 813u);
}

// --- Counts, lists and their caches.

TEST_F(ImageVersionTest, AListTooSmallForTheCountGetsTheCountThenTheRecordsThenTheCache) {
    Catalogue({V(1, 1, 0), V(2, 2, 0), V(3, 3, 0), V(4, 4, 0), V(5, 5, 0)});
    DWORD n = 0;
    ASSERT_EQ(Count(&n), 0u);
    ASSERT_EQ(n, 5u);
    std::vector<_QM_VERSION> out(5);
    DWORD small = 3;
    EXPECT_EQ(QMErrorNumber(List(out, &small)), 771u);
    EXPECT_EQ(small, 5u);
    EXPECT_EQ(Sim()->CountOf(57), 0u);

    DWORD five = 5;
    ASSERT_EQ(List(out, &five), 0u);
    EXPECT_EQ(five, 5u);
    for (DWORD i = 0; i < 5; ++i) EXPECT_EQ(out[i].dwKey, i + 1);
    const SimCall request = Sim()->CallsOf(57).at(0);
    EXPECT_EQ(U32At(request.bytes, 0), kStamp);
    EXPECT_EQ(U32At(request.bytes, 4), 5u * 32 + 36);
    EXPECT_EQ(U32At(request.bytes, 8 + 752), 5u);

    Sim()->ClearJournal();
    std::vector<_QM_VERSION> again(5);
    ASSERT_EQ(List(again, &five), 0u);
    EXPECT_EQ(Sim()->CountOf(57), 0u);
    EXPECT_EQ(std::memcmp(again.data(), out.data(), 5 * 32), 0);
    // A count query drops the cache.
    ASSERT_EQ(Count(&n), 0u);
    ASSERT_EQ(List(again, &five), 0u);
    EXPECT_EQ(Sim()->CountOf(57), 1u);
}

TEST_F(ImageVersionTest, TheCountSendsNoDefaultFilterTheListTheImageGuidAndAlways6000000) {
    image_->SetImageGuid(&kImageId);
    DWORD n = 0;
    ASSERT_EQ(image_->GetVersionCount(n, nullptr, 1800000, 0, nullptr), 0u);
    std::vector<_QM_VERSION> out(n);
    ASSERT_EQ(image_->GetVersionList(out.data(), n, nullptr, 1234, 0, nullptr), 0u);
    const SimCall count = Sim()->CallsOf(56).at(0), list = Sim()->CallsOf(57).at(0);
    EXPECT_EQ(U32At(count.bytes, 0), 1800000u);
    GUID sent{};
    std::memcpy(&sent, count.bytes.data() + 8 + 736, sizeof sent);
    EXPECT_TRUE(sent == GUID{});
    std::memcpy(&sent, list.bytes.data() + 8 + 736, sizeof sent);
    EXPECT_TRUE(sent == kImageId);
    EXPECT_EQ(U32At(list.bytes, 0), kStamp);
    // Path and password of the image, terminated in their fields.
    EXPECT_EQ(TextAt(count.bytes, 8, 272), kPath);
    EXPECT_EQ(TextAt(count.bytes, 8 + 544, 64), u"ImgPw");
}

TEST_F(ImageVersionTest, TheBackEndsError48Is785EvenWhenTheVersionFilesFollowingSucceed) {
    DWORD n = 0;
    ASSERT_EQ(Count(&n), 0u);
    std::vector<_QM_VERSION> out(n);
    FailNext(57, 48);
    EXPECT_EQ(QMErrorNumber(List(out, &n)), 785u);
    ASSERT_EQ(Sim()->CountOf(61), 1u);
    ImageVersionFile file{};
    EXPECT_EQ(image_->GetVersionFile(V(2, 0, 0), &file), 0u);  // the files were loaded

    // An image the back end cannot read answers 48 on each request.
    Image().dwReadError = 48;
    WCHAR text[QM_IMAGE_TEXT_CHARS];
    DWORD size = sizeof text;
    QM_IMAGE_TYPE type{};
    EXPECT_EQ(QMErrorNumber(Count(&n)), 785u);
    EXPECT_EQ(QMErrorNumber(image_->GetImageText(text, size, kStamp, 0, nullptr)), 785u);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(QMErrorNumber(image_->GetImageType(type, kStamp, 0, nullptr)), 785u);
    EXPECT_FALSE(image_->IsImageFlag100());
}

// Null counts and records through the binary interface, as a caller may
// pass them; built here without the null checks of the sanitizer.
__attribute__((no_sanitize("null"))) void CallWithNulls(IUIImage* p, DWORD dwMsgId,
                                                        std::vector<DWORD>* pCodes) {
    DWORD* volatile pCount = nullptr;
    const _QM_VERSION* volatile pVersion = nullptr;
    QM_IMAGE_TYPE* volatile pType = nullptr;
    _QM_VERSION out[2];
    WCHAR text[QM_IMAGE_TEXT_CHARS];
    ImageVersionFile file;
    _IMAGE_OS_VERSION_REPLY os;
    pCodes->push_back(p->GetVersionCount(*pCount, nullptr, kStamp, dwMsgId, nullptr));
    pCodes->push_back(p->GetVersionList(out, *pCount, nullptr, 0, dwMsgId, nullptr));
    pCodes->push_back(p->SelectVersion(*pVersion, kStamp, dwMsgId, nullptr));
    pCodes->push_back(p->GetImageType(*pType, kStamp, dwMsgId, nullptr));
    pCodes->push_back(p->GetVersionFile(*pVersion, &file));
    pCodes->push_back(p->GetVersionFileInfo(*pVersion, &file));
    pCodes->push_back(p->GetImageOSVersion(*pVersion, 0, 0, &os));
    if (dwMsgId) pCodes->push_back(p->GetImageText(text, *pCount, kStamp, dwMsgId, nullptr));
}

TEST_F(ImageVersionTest, NullArraysCountsAndZeroCountsAre581) {
    DWORD zero = 0, n = 3;
    std::vector<_QM_VERSION> out(3);
    EXPECT_EQ(QMErrorNumber(image_->GetVersionList(nullptr, n, nullptr, 0, 0, nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(List(out, &zero)), 581u);
    for (DWORD dwMsgId : {0u, kMsg}) {
        std::vector<DWORD> codes;
        CallWithNulls(image_, dwMsgId, &codes);
        for (DWORD code : codes) EXPECT_EQ(QMErrorNumber(code), 581u) << dwMsgId;
    }
    EXPECT_TRUE(Sim()->Journal().empty());
    // Version counts no request can hold, or beyond what room is made for;
    // the most that is.
    for (DWORD dwBig : {0xFFFFFFFFu, 65537u}) {
        FailNext(56, 0, U32Bytes(dwBig));
        ASSERT_EQ(Count(&n), 0u);
        std::vector<_QM_VERSION> all(65537);
        EXPECT_EQ(QMErrorNumber(List(all, &dwBig)), 8u);
        EXPECT_EQ(Sim()->CountOf(57), 0u);
    }
    FailNext(56, 0, U32Bytes(65536));
    ASSERT_EQ(Count(&n), 0u);
    std::vector<_QM_VERSION> most(65536);
    EXPECT_EQ(List(most, &n), 0u);
    EXPECT_EQ(U32At(Sim()->CallsOf(57).at(0).bytes, 4), 65536u * 32 + 36);
    EXPECT_EQ(most[2].dwKey, 3u);
}

// --- Version files.

TEST_F(ImageVersionTest, VersionFilesAnswered619AreAskedOnceMoreWithTheRoomNamed) {
    DWORD n = 0;
    ASSERT_EQ(Count(&n), 0u);
    std::vector<_QM_VERSION> out(n);
    FailNext(61, 619, U32Bytes(14));
    ASSERT_EQ(List(out, &n), 0u);
    const auto calls = Sim()->CallsOf(61);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 3u * 584 + 4);
    EXPECT_EQ(U32At(calls[0].bytes, 8 + 752), 3u);
    EXPECT_EQ(U32At(calls[1].bytes, 4), 14u * 584 + 4);
    EXPECT_EQ(U32At(calls[1].bytes, 8 + 752), 14u);
    ImageVersionFile file{};
    EXPECT_EQ(image_->GetVersionFile(V(3, 0, 0), &file), 0u);

    // Counts of 0 and 4 billion: one more request with no room, or none.
    ASSERT_EQ(Count(&n), 0u);  // drops the list's cache: the list is asked again
    FailNext(61, 619, U32Bytes(0));
    EXPECT_EQ(QMErrorNumber(List(out, &n)), 619u);
    EXPECT_EQ(U32At(Sim()->CallsOf(61).back().bytes, 4), 4u);
    ASSERT_EQ(Count(&n), 0u);
    Sim()->ClearJournal();
    FailNext(61, 619, U32Bytes(4000000000u));
    EXPECT_EQ(QMErrorNumber(List(out, &n)), 8u);
    EXPECT_EQ(Sim()->CountOf(61), 1u);
    EXPECT_EQ(QMErrorNumber(image_->GetVersionFile(V(3, 0, 0), &file)), 812u);
}

TEST_F(ImageVersionTest, VersionFilesAreTakenOnlyAsFarAsTheReplyHoldsThem) {
    // A reply that names 1000 records into room for 3: the 3 held are kept,
    // one of them with a path that fills its field without a terminator.
    std::vector<uint8_t> reply = U32Bytes(1000);
    ImageVersionFile unterminated = FileOf(2);
    std::fill(std::begin(unterminated.szFilePath), std::end(unterminated.szFilePath), u'p');
    for (const ImageVersionFile& f : {FileOf(1), unterminated, FileOf(3)}) {
        const auto b = BytesOf(f);
        reply.insert(reply.end(), b.begin(), b.end());
    }
    FailNext(61, 0, reply);
    LoadVersions();
    ImageVersionFile file{};
    ASSERT_EQ(image_->GetVersionFile(V(2, 0, 0), &file), 0u);
    EXPECT_EQ(std::memcmp(&file, &unterminated, sizeof file), 0);  // the whole record
    ImageVersionFile info{};
    info.dwKey = 0xABCDEF;
    ASSERT_EQ(image_->GetVersionFileInfo(V(2, 0, 0), &info), 0u);
    EXPECT_EQ(info.dwKey, 0xABCDEFu);  // bytes 4 to 7 stay the caller's
    EXPECT_EQ(info.dwCarried0, unterminated.dwCarried0);
    EXPECT_TRUE(info.imageGuid == kImageId);
    EXPECT_EQ(info.u64Carried24, unterminated.u64Carried24);
    EXPECT_EQ(info.u64Carried32, unterminated.u64Carried32);
    EXPECT_EQ(WideLengthBounded(info.szFilePath, 272), 271u);  // terminated in its field
    EXPECT_EQ(QMErrorNumber(image_->GetVersionFile(V(77, 0, 0), &file)), 813u);
    EXPECT_EQ(QMErrorNumber(image_->GetVersionFile(V(2, 0, 0), nullptr)), 581u);
}

TEST_F(ImageVersionTest, WithoutVersionFilesTheLookupsAre812) {
    ImageVersionFile file{};
    EXPECT_EQ(QMErrorNumber(image_->GetVersionFile(V(1, 0, 0), &file)), 812u);
    EXPECT_EQ(QMErrorNumber(image_->GetVersionFileInfo(V(1, 0, 0), &file)), 812u);
    // An image without versions: room for 10 files is asked, none come.
    Image().versions.clear();
    DWORD n = 0, room = 1;
    std::vector<_QM_VERSION> out(1);
    ASSERT_EQ(Count(&n), 0u);
    ASSERT_EQ(List(out, &room), 0u);
    EXPECT_EQ(U32At(Sim()->CallsOf(61).back().bytes, 8 + 752), 10u);
    EXPECT_EQ(QMErrorNumber(image_->GetVersionFile(V(1, 0, 0), &file)), 812u);
    // Without an image path the files are not asked for: 9.
    ASSERT_EQ(image_->SetImageLocation(u"", nullptr, nullptr, 0), 0u);
    FailNext(56, 0, U32Bytes(0));
    FailNext(57, 0, U32Bytes(0));
    ASSERT_EQ(Count(&n), 0u);
    EXPECT_EQ(QMErrorNumber(List(out, &room)), 9u);
    EXPECT_EQ(Sim()->CountOf(61), 1u);
}

// --- Text, type and information flags.

TEST_F(ImageVersionTest, TheTextIsAskedOnceAndKeptWithinItsBuffer) {
    WCHAR text[QM_IMAGE_TEXT_CHARS];
    DWORD size = 0;
    ASSERT_EQ(image_->GetImageText(text, size, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(Text(text), u"Weekly system image");
    ASSERT_EQ(image_->GetImageText(text, size, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(Sim()->CountOf(60), 1u);
    EXPECT_EQ(U32At(Sim()->CallsOf(60)[0].bytes, 4), 1024u);
    EXPECT_EQ(QMErrorNumber(image_->GetImageText(nullptr, size, kStamp, 0, nullptr)), 581u);
}

TEST_F(ImageVersionTest, AFullTextReplyIsKeptAt1023CharactersAndPostedWithinTheSizeAsked) {
    Image().text = std::u16string(1500, u'x');  // cut to the 1024 of the room, no terminator
    std::vector<WCHAR> text(QM_IMAGE_TEXT_CHARS + 8, u'#');
    DWORD size = 5000;  // more than the buffer: the answer holds what was written
    ASSERT_EQ(image_->GetImageText(text.data(), size, kStamp, kMsg, &inbox_), 0u);
    const Packet p = WaitPackets(1).at(0);
    EXPECT_EQ(p.dwMsgId, kMsg);
    EXPECT_EQ(U32At(p.bytes, 0), 0u);
    EXPECT_EQ(U32At(p.bytes, 4), 1024u * 2);
    EXPECT_EQ(p.dwSize, 8u + 1024 * 2);
    EXPECT_EQ(WideLengthBounded(text.data(), QM_IMAGE_TEXT_CHARS), 1023u);
    EXPECT_EQ(text[QM_IMAGE_TEXT_CHARS], u'#');
    // From the cache, a small size: that many bytes.
    size = 6;
    ASSERT_EQ(image_->GetImageText(text.data(), size, kStamp, kMsg, &inbox_), 0u);
    EXPECT_EQ(U32At(WaitPackets(2).at(1).bytes, 4), 6u);
    EXPECT_EQ(Sim()->CountOf(60), 1u);
    // A failure posts no text.
    obj_->Release();
    obj_ = new CImageVersionFeature;
    obj_->SetCallBack(&base_test::Inbox::Callback);
    InitFeature(obj_);
    FailNext(60, 5);
    ASSERT_EQ(obj_->GetImageText(text.data(), size, kStamp, kMsg, &inbox_), 0u);
    const Packet failed = WaitPackets(3).at(2);
    EXPECT_EQ(U32At(failed.bytes, 0), 5u);
    EXPECT_EQ(U32At(failed.bytes, 4), 0u);
}

TEST_F(ImageVersionTest, TypeAndFlagsComeFromTheImageAndFalseWhenTheyCannot) {
    QM_IMAGE_TYPE type{};
    ASSERT_EQ(image_->GetImageType(type, 1800000, 0, nullptr), 0u);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(U32At(Sim()->CallsOf(80)[0].bytes, 0), 1800000u);
    QM_IMAGE_TYPE queued = static_cast<QM_IMAGE_TYPE>(77);
    ASSERT_EQ(image_->GetImageType(queued, kStamp, kMsg, &inbox_), 0u);
    const Packet p = WaitPackets(1).at(0);
    EXPECT_EQ(p.dwSize, 12u);
    EXPECT_EQ(U32At(p.bytes, 8), 3u);
    EXPECT_EQ(queued, 77u);  // the queued form works on a copy

    EXPECT_TRUE(image_->IsImageFlag100());
    EXPECT_FALSE(image_->IsImageFlag400());
    Image().dwInfoFlags = 0x400;
    EXPECT_FALSE(image_->IsImageFlag100());
    EXPECT_TRUE(image_->IsImageFlag400());
    FailNext(58, 0, std::vector<uint8_t>(264, 0xFF));
    EXPECT_TRUE(image_->IsImageFlag100());
    FailNext(58, 2, std::vector<uint8_t>(264, 0xFF));
    EXPECT_FALSE(image_->IsImageFlag400());
    EXPECT_EQ(U32At(Sim()->CallsOf(58)[0].bytes, 4), 264u);
}

// --- The path list.

TEST_F(ImageVersionTest, ThePathListIsCopiedWithinTheRoomAndNames619sCount) {
    Sim()->Machine().imageVolumePaths = {u"\\\\?\\Volume{1}", u"\\\\?\\Volume{2}", u"X:\\"};
    WCHAR paths[5][QM_IMAGE_PATH_FIELD_CHARS] = {};
    DWORD n = 5;
    ASSERT_EQ(image_->QueryPathList(paths, &n, kStamp), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(Text(paths[2]), u"X:\\");
    const SimCall call = Sim()->CallsOf(244).at(0);
    EXPECT_EQ(U32At(call.bytes, 4), 5u * 544 + 548);
    EXPECT_EQ(call.args.at(0), 5u);

    n = 2;
    EXPECT_EQ(QMErrorNumber(image_->QueryPathList(paths, &n, kStamp)), 619u);
    EXPECT_EQ(n, 3u);
    FailNext(244, 619, U32Bytes(6));
    EXPECT_EQ(QMErrorNumber(image_->QueryPathList(paths, &n, kStamp)), 619u);
    EXPECT_EQ(n, 6u);
    FailNext(244, 5);
    EXPECT_EQ(QMErrorNumber(image_->QueryPathList(paths, &n, kStamp)), 5u);
    EXPECT_EQ(n, 0u);

    // A success naming more paths than the room, the second unterminated.
    std::vector<uint8_t> reply = U32Bytes(4000000000u);
    reply.resize(4 + 3 * 544, 0);
    std::fill_n(reinterpret_cast<WCHAR*>(reply.data() + 4 + 544), 272, u'v');
    WCHAR two[2][QM_IMAGE_PATH_FIELD_CHARS];
    WCHAR guard[QM_IMAGE_PATH_FIELD_CHARS];
    std::fill(std::begin(guard), std::end(guard), u'#');
    n = 2;
    FailNext(244, 0, reply);
    ASSERT_EQ(image_->QueryPathList(two, &n, kStamp), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(WideLengthBounded(two[1], 272), 271u);
    EXPECT_EQ(guard[0], u'#');
    EXPECT_EQ(QMErrorNumber(image_->QueryPathList(nullptr, &n, kStamp)), 581u);
    EXPECT_EQ(QMErrorNumber(image_->QueryPathList(two, nullptr, kStamp)), 581u);
}

// --- Selecting a version and its layout.

TEST_F(ImageVersionTest, AQueuedSelectionAnswersAtOnceAndPostsTheBareResult) {
    const _QM_VERSION v = V(2, 11, 10);
    ASSERT_EQ(image_->SelectVersion(v, kStamp, kMsg, &inbox_), 0u);
    Packet p = WaitPackets(1).at(0);
    EXPECT_EQ(p.dwMsgId, kMsg);
    EXPECT_EQ(p.dwSize, 4u);
    EXPECT_EQ(U32At(p.bytes, 0), 0u);
    EXPECT_EQ(LoadedKey(), 2u);
    DWORD n = 0;
    EXPECT_EQ(disks_->GetImageDiskCount(&n), 0u);

    // A version the image does not hold: the back end's 2, and no layout.
    ASSERT_EQ(image_->SelectVersion(V(42, 0, 0), kStamp, kMsg + 1, &inbox_), 0u);
    p = WaitPackets(2).at(1);
    EXPECT_EQ(p.dwMsgId, kMsg + 1);
    EXPECT_EQ(p.dwSize, 4u);
    EXPECT_EQ(QMErrorNumber(U32At(p.bytes, 0)), 2u);
    EXPECT_EQ(QMErrorNumber(disks_->GetImageDiskCount(&n)), 776u);
}

TEST_F(ImageVersionTest, TheStoredLayoutIsAnsweredByPositionAndLetter) {
    _UI_DISK_INFO disk{};
    _UI_PARTITION_INFO part{};
    DWORD n = 0;
    EXPECT_EQ(QMErrorNumber(disks_->GetImageDiskCount(&n)), 776u);
    EXPECT_EQ(QMErrorNumber(disks_->GetImagePartitionCount(&n, 0)), 776u);
    EXPECT_EQ(QMErrorNumber(disks_->GetImageDiskInfo(0, &disk)), 776u);
    EXPECT_EQ(QMErrorNumber(disks_->GetImagePartitionInfo(0, 0, &part)), 776u);
    EXPECT_EQ(QMErrorNumber(obj_->RefreshInfo('C', &part)), 776u);
    EXPECT_EQ(QMErrorNumber(image_->SetPartitionAttrBits(1, 0, 0)), 776u);
    image_->ResetPartitionAttrBits(0, 0);  // nothing without a layout

    ASSERT_EQ(image_->SelectVersion(V(1, 0, 0), kStamp, 0, nullptr), 0u);
    ASSERT_EQ(disks_->GetImageDiskCount(&n), 0u);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(disks_->GetImagePartitionCount(&n, 0), 0u);
    EXPECT_EQ(n, 3u);  // the allocated entries of disk 0
    ASSERT_EQ(disks_->GetImagePartitionInfo(0, 1, &part), 0u);
    EXPECT_EQ(part.cDriveLetter, 'C');
    ASSERT_EQ(obj_->RefreshInfo('D', &part), 0u);
    EXPECT_EQ(part.cPartNo, 2);
    EXPECT_NE(QMErrorNumber(disks_->GetImagePartitionInfo(9, 0, &part)), 0u);
    EXPECT_NE(QMErrorNumber(disks_->GetImageDiskInfo(9, &disk)), 0u);
    EXPECT_EQ(image_->SetPartitionAttrBits(1, 0, 1), 0u);
    image_->ResetPartitionAttrBits(0, 1);
}

TEST_F(ImageVersionTest, TheOSVersionRequestCarriesEveryFieldAtItsPlace) {
    _IMAGE_OS_VERSION_REPLY reply{};
    EXPECT_EQ(QMErrorNumber(image_->GetImageOSVersion(V(1, 0, 0), 0, 1, &reply)), 776u);
    AcceptOnly(u"\\\\srv\\share", u"User1", u"AcctPw9");
    const std::u16string path = u"\\\\srv\\share\\Versions.kri";
    ASSERT_EQ(image_->SetImageLocation(path.c_str(), u"User1", u"AcctPw9", 0), 0u);
    Sim()->Machine().images[path] = Image();
    _IMAGE_OS_VERSION_REPLY stored{};
    stored.dwValue4 = 10;
    stored.dwValue8 = 7;
    stored.wValue288 = 3;
    stored.cTail[17] = 0x5A;
    Sim()->Machine().images[path].versions[1].disks[0].osVersions[1] = stored;
    image_->SetImageGuid(&kImageId);
    const _QM_VERSION v = V(2, 11, 10);
    ASSERT_EQ(image_->SelectVersion(v, kStamp, 0, nullptr), 0u);
    DWORD nDisks = 0;
    ASSERT_EQ(disks_->GetImageDiskCount(&nDisks), 0u);  // the positions' list
    Log()->Clear();

    ASSERT_EQ(image_->GetImageOSVersion(v, 0, 1, &reply), 0u);
    EXPECT_EQ(std::memcmp(&reply, &stored, sizeof reply), 0);
    const SimCall call = Sim()->CallsOf(67).at(0);
    ASSERT_EQ(call.bytes.size(), 8u + 7337);
    EXPECT_EQ(U32At(call.bytes, 0), kStamp);
    EXPECT_EQ(U32At(call.bytes, 4), 308u);
    const uint8_t* q = call.bytes.data() + 8;
    EXPECT_EQ(std::memcmp(q, &kImageId, 16), 0);
    EXPECT_EQ(TextAt(call.bytes, 8 + 5720, 260), path);
    EXPECT_EQ(TextAt(call.bytes, 8 + 6264, 32), u"User1");
    EXPECT_EQ(TextAt(call.bytes, 8 + 6328, 260), u"AcctPw9");
    EXPECT_EQ(std::memcmp(q + 6848, &v, 32), 0);
    EXPECT_EQ(q[6880], 0);
    EXPECT_EQ(TextAt(call.bytes, 8 + 6881, 64), u"ImgPw");
    _PT_INFO partition;
    std::memcpy(&partition, q + 7009, sizeof partition);
    EXPECT_EQ(partition.cDiskNo, 0);
    EXPECT_EQ(partition.cPartNo, 1);
    // Everything else is zero.
    auto zeros = [&](size_t from, size_t to) {
        return std::all_of(q + from, q + to, [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(zeros(16, 5720));
    EXPECT_TRUE(zeros(5720 + 2 * (path.size() + 1), 6264 + 0));
    // The three values are logged; neither password is.
    EXPECT_EQ(LogLinesWith("get image os ver(10 7 3)"), 1u);
    EXPECT_EQ(LogLinesWith("Pw"), 0u);

    // A position out of range asks nothing and writes nothing.
    _IMAGE_OS_VERSION_REPLY untouched{};
    untouched.dwHead = 0xEE;
    EXPECT_NE(QMErrorNumber(image_->GetImageOSVersion(v, 7, 0, &untouched)), 0u);
    EXPECT_NE(QMErrorNumber(image_->GetImageOSVersion(v, 0, 99, &untouched)), 0u);
    EXPECT_EQ(untouched.dwHead, 0xEEu);
    EXPECT_EQ(Sim()->CountOf(67), 1u);
    // A partition with no system stored: the back end's 2, nothing written.
    EXPECT_EQ(QMErrorNumber(image_->GetImageOSVersion(v, 0, 2, &untouched)), 2u);
    EXPECT_EQ(untouched.dwHead, 0xEEu);
}

// --- The queued version queries.

TEST_F(ImageVersionTest, QueuedListsPostWhatWasWrittenAndStillReportTheCount) {
    DWORD n = 0;
    ASSERT_EQ(image_->GetVersionCount(n, nullptr, kStamp, kMsg, &inbox_), 0u);
    Packet p = WaitPackets(1).at(0);
    EXPECT_EQ(p.dwSize, 12u);
    EXPECT_EQ(U32At(p.bytes, 8), 3u);
    EXPECT_EQ(n, 3u);

    // Too small: the count raised, nothing of the array posted.
    std::vector<_QM_VERSION> out(8);
    DWORD small = 2;
    ASSERT_EQ(image_->GetVersionList(out.data(), small, nullptr, 0, kMsg, &inbox_), 0u);
    p = WaitPackets(2).at(1);
    EXPECT_EQ(QMErrorNumber(U32At(p.bytes, 0)), 771u);
    EXPECT_EQ(U32At(p.bytes, 4), 0u);
    EXPECT_EQ(p.dwSize, 8u);
    EXPECT_EQ(small, 3u);

    // Room for 8: the 3 records written.
    DWORD room = 8;
    ASSERT_EQ(image_->GetVersionList(out.data(), room, nullptr, 0, kMsg, &inbox_), 0u);
    p = WaitPackets(3).at(2);
    EXPECT_EQ(U32At(p.bytes, 0), 0u);
    EXPECT_EQ(U32At(p.bytes, 4), 3u * 32);
    EXPECT_EQ(U32At(p.bytes, 8), 1u);  // the first record's key
    EXPECT_EQ(room, 8u);
}

// --- Pending text.

TEST_F(ImageVersionTest, ThePendingTextIsTakenOnceAndNullIs9) {
    EXPECT_EQ(QMErrorNumber(obj_->SetPendingText(nullptr)), 9u);
    EXPECT_EQ(QMErrorNumber(obj_->TakePendingText(nullptr)), 9u);
    ASSERT_EQ(obj_->SetPendingText(u"pending"), 0u);
    WCHAR out[16] = {u'#'};
    ASSERT_EQ(obj_->TakePendingText(out), 0u);
    EXPECT_EQ(Text(out), u"pending");
    ASSERT_EQ(obj_->TakePendingText(out), 0u);
    EXPECT_EQ(Text(out), u"");
}

// --- Threads.

// Queued selections replace the layout while the GUI reads it and lists
// the versions: each reader keeps the layout it took, every answer arrives.
TEST_F(ImageVersionTest, QueuedSelectionsRaceTheGuisQueriesCleanly) {
    LoadVersions();
    ASSERT_EQ(image_->SelectVersion(V(1, 0, 0), kStamp, 0, nullptr), 0u);
    constexpr int kSelections = 20;
    std::atomic<bool> bDone{false};
    std::thread gui([&] {
        std::vector<_QM_VERSION> out(3);
        while (!bDone.load()) {
            DWORD n = 0;
            if (disks_->GetImageDiskCount(&n) == 0) {
                _UI_PARTITION_INFO part{};
                disks_->GetImagePartitionInfo(0, 0, &part);
                _UI_DISK_INFO disk{};
                disks_->GetImageDiskInfo(0, &disk);
            }
            DWORD count = 3;
            image_->GetVersionList(out.data(), count, nullptr, 0, 0, nullptr);
            ImageVersionFile file{};
            image_->GetVersionFile(V(1, 0, 0), &file);
        }
    });
    DWORD counts[kSelections / 5] = {};  // the queued counts write them: they outlive the answers
    for (int i = 0; i < kSelections; ++i) {
        EXPECT_EQ(image_->SelectVersion(V(1 + i % 3, 0, 0), kStamp, kMsg, &inbox_), 0u);
        if (i % 5 == 0) {
            EXPECT_EQ(image_->GetVersionCount(counts[i / 5], nullptr, kStamp, kMsg + 1, &inbox_),
                      0u);
        }
    }
    EXPECT_TRUE(inbox_.WaitFor(kSelections + 4));
    bDone = true;
    gui.join();
    for (const Packet& p : inbox_.Packets()) {
        if (p.dwMsgId == kMsg) {
            EXPECT_EQ(U32At(p.bytes, 0), 0u);
        }
    }
    DWORD n = 0;
    EXPECT_EQ(disks_->GetImageDiskCount(&n), 0u);
}

}  // namespace
