// Restoring single files out of a disk image and searching the image for
// them, through a feature class of the tests' own stacked as the disk
// restore object stacks them (the file-restore level over the search level
// with N = 1, the file selection level, the image levels and the common
// mixin), against the simulated back end and the file-match engine's
// stand-in: the option bits, the destination, the source path, the summary,
// the request of slot 282, and the search request of slots 281 and 70 with
// the filter it carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileRestoreRecords.h"
#include "MatchStr/MatchStrControl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIFindOperatorImpl.h"
#include "base/CUIImage.h"
#include "base/CommonSlotsFixture.h"
#include "imaging/CUIDiskFileRestoreImpl.h"

namespace {

using namespace common_test;
using base_test::Packet;

// Joins the interfaces a searching object offers, as the base at the bottom of the level stack; it
// declares nothing itself.
class IFileSearchFeature : public IUICommon,
                           public IUIImage,
                           public IUIFileOperation,
                           public IUIFindOperator {};
class IFileRestoreFeature : public IFileSearchFeature, public IUIFileRestoreBase {};

// The stack from the inside out: the common mixin, the image level, the file selection and the
// search on top. N chooses the slot the search is sent to: 281 for 1 and 70 for 0.
template <class I, int N>
using FindLevel = CUIFindOperatorImpl<CUIFileOperationImpl<CUIImage<CUICommonImpl<I>>>, N>;

// Execute runs the file restore, as the restore object does in file-restore mode.
class CFileRestoreFeature
    : public CUIDiskFileRestoreImpl<FindLevel<IFileRestoreFeature, 1>, _QM_DISK_FILE_RESTORE> {
public:
    // This number is the operation named in progress queries: slot 96 gets 3 for the restore,
    // while the search asks with 18.
    DWORD GetType() override { return 3; }
    DWORD Execute(DWORD, DWORD, void*) override { return StartFileRestore(); }
    // Copies the last request the object built, so a test can compare it after the object has
    // built another. It is empty while nothing was built.
    std::vector<uint8_t> Request() const {
        return std::vector<uint8_t>(LastRequest(), LastRequest() + LastRequestSize());
    }
};
// The file restore object's search (N = 0).
class CFileSearchFeature : public FindLevel<IFileSearchFeature, 0> {
public:
    DWORD GetType() override { return 4; }
};

IMatchStrControl* Engine() {
    static auto fn =
        testing_support::StandInExport<PFN_MatchStrControl>("MatchStr", "MatchStrControl");
    return fn ? fn() : nullptr;
}

const std::u16string kImage = u"\\\\server\\share\\img\\Disk 1.kri";
const std::u16string kFolder = u"\\\\server\\share\\img";
const GUID kImageId = {0x6B7C2A10, 0x3F1E, 0x4D2A, {0x9C, 0x11, 0x52, 0x0E, 0x7A, 0x33, 0x81, 4}};
constexpr DWORD kMsg = 0x5150;
// The room for a filter of one item: a head of 56 bytes and an item of 2988, together 3044.
constexpr size_t kFilterOne = QM_FILTER_HEAD_SIZE + sizeof(_QM_FILTER_ITEM);

DWORD Code(DWORD code) {
    return QMErrorNumber(code);
}

// Reads a value at any byte offset, aligned or not, by copying it. Past the end of the bytes it
// gives 0, so a request that is too short fails a comparison instead of being read beyond its end.
template <class T>
T At(const std::vector<uint8_t>& bytes, size_t at) {
    T value{};
    if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// A selection blob of `held` bytes that names `claimed` as its length.
std::vector<uint8_t> Blob(DWORD claimed, size_t held) {
    // The bytes count up from 0xA0 and wrap to 0 at index 96, so a shifted copy shows. The claimed
    // length stands at bytes 8 to 11; a blob of fewer than 12 bytes has no room for it and carries
    // none.
    std::vector<uint8_t> blob(held);
    for (size_t i = 0; i < held; ++i) blob[i] = static_cast<uint8_t>(0xA0 + i);
    if (held >= 12) std::memcpy(blob.data() + 8, &claimed, 4);
    return blob;
}

class DiskFileRestoreTest : public base_test::BackEndTest {
protected:
    // Leaves each test with an object ready to restore or search: the image is on a share, its
    // location, password, id and version are set, and journal and log are empty, so the tests
    // count only their own calls.
    void SetUp() override {
        ASSERT_NE(Log(), nullptr);
        ASSERT_NE(Engine(), nullptr);
        BackEndTest::SetUp();
        // A fatal failure in the base's SetUp only leaves that function, so it has to be asked for
        // here before the machine is used.
        if (HasFatalFailure()) return;
        Engine()->Reset();
        // The demo image, kept at a network path that wants its own password.
        SimImage image = Sim()->Machine().images.begin()->second;
        image.password = u"img-pw";
        version_ = image.versions.front().version;
        Sim()->Machine().images[kImage] = image;
        // The share's account and the image's own password differ, so a request that mixed the two
        // would show.
        AcceptOnly(kFolder, u"bob", u"net-secret");
        obj_ = new CFileRestoreFeature;
        obj_->SetCallBack(&base_test::Inbox::Callback);
        InitFeature(obj_);
        ASSERT_EQ(obj_->SetImageLocation(kImage.c_str(), u"bob", u"net-secret", 5), 0u);
        ASSERT_EQ(obj_->SetImagePassword(nullptr, u"img-pw"), 0u);
        obj_->SetImageGuid(&kImageId);
        ASSERT_EQ(obj_->SelectVersion(version_, kStamp, 0, nullptr), 0u);
        Sim()->ClearJournal();
        Log()->Clear();
    }
    void TearDown() override {
        // SetUp may have stopped before the object was made, so the pointer can still be null
        // here. The object is given up by Release and not by delete.
        if (obj_) obj_->Release();
        if (Engine()) Engine()->Reset();
        BackEndTest::TearDown();
    }

    // Callers often pass a temporary blob that is gone before Execute runs, so the object has to
    // keep a copy of its own.
    void SetBlob(const std::vector<uint8_t>& blob) {
        ASSERT_EQ(obj_->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    }
    // Runs the restore with a 64-byte blob; the request the back end got.
    std::vector<uint8_t> Restore() {
        // Sets a fresh blob on each call and returns the bytes of the latest call of slot 282, so
        // a test can run it again after changing one setting.
        SetBlob(Blob(64, 64));
        EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0u);
        const auto calls = Sim()->CallsOf(282);
        return calls.empty() ? std::vector<uint8_t>() : calls.back().bytes;
    }
    std::vector<uint8_t> Summary(DWORD* pSize = nullptr) {
        // Asks twice, as a caller would: a null buffer with size 0 is refused but yields the size
        // needed, then the buffer is filled. The 0xEE filling exposes any byte the second call
        // leaves unwritten.
        DWORD cb = 0;
        EXPECT_EQ(Code(obj_->FillFileRestoreRequest(nullptr, &cb)), QMERR_BUFFER_SMALL);
        std::vector<uint8_t> out(cb, 0xEE);
        EXPECT_EQ(obj_->FillFileRestoreRequest(out.data(), &cb), 0u);
        if (pSize) *pSize = cb;
        return out;
    }
    bool LogHas(const std::string& text) {
        for (const CodeLogLine& line : Log()->Lines())
            if (line.text.find(text) != std::string::npos) return true;
        return false;
    }

    CFileRestoreFeature* obj_ = nullptr;
    _QM_VERSION version_{};
};

// --- The option bits, the destination and the source path.

TEST_F(DiskFileRestoreTest, OptionBitsAreSetAndReadEachOnItsOwnAndReachTheRequest) {
    // Each row pairs a setter and a getter with the bit they stand for in the request's option
    // word: flags 2, 4 and 5 are the masks 4, 16 and 32.
    struct Bit {
        DWORD (IUIFileRestoreBase::*set)(DWORD);
        DWORD (IUIFileRestoreBase::*get)(DWORD*);
        DWORD dwMask;
    };
    const Bit bits[] = {
        {&IUIFileRestoreBase::SetRestoreFlag2, &IUIFileRestoreBase::GetRestoreFlag2, 4},
        {&IUIFileRestoreBase::SetRestoreFlag4, &IUIFileRestoreBase::GetRestoreFlag4, 16},
        {&IUIFileRestoreBase::SetRestoreFlag5, &IUIFileRestoreBase::GetRestoreFlag5, 32},
    };
    IUIFileRestoreBase* p = obj_;
    for (const Bit& b : bits) {
        // 7 is not an answer a one-bit option can give, so the 0 checked next must have been
        // written by the getter.
        DWORD v = 7;
        EXPECT_EQ((p->*b.get)(&v), 0u);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ((p->*b.set)(3), 0u);  // only bit 0 counts
        EXPECT_EQ((p->*b.get)(&v), 0u);
        EXPECT_EQ(v, 1u);
        EXPECT_EQ(Code((p->*b.get)(nullptr)), QMERR_INVALID);
    }
    const std::vector<uint8_t> request = Restore();
    // The sum is 124: the three options just set, bit 3 and bit 6. The select flag has not been
    // touched, so it is not 0 on a new object.
    EXPECT_EQ(At<DWORD>(request, 6884), 4u | 8u | 16u | 32u | 64u);

    // 2 has bit 0 clear and so turns each option off, although it is not 0 itself.
    for (const Bit& b : bits) EXPECT_EQ((p->*b.set)(2), 0u);
    DWORD v = 1;
    EXPECT_EQ(obj_->GetRestoreFlag4(&v), 0u);
    EXPECT_EQ(v, 0u);
    // Bit 3 always, bit 6 only while the select flag is not 0.
    ASSERT_EQ(obj_->SetSelectFlag(0), 0u);
    EXPECT_EQ(At<DWORD>(Restore(), 6884), 8u);
}

// A refused destination keeps none of its texts, yet its kind is stored. Each case therefore has a
// kind of its own, and the request at the end must still show the three texts of the first, valid
// call.
TEST_F(DiskFileRestoreTest, DestinationTextsAtTheirFieldsLimitAreRefusedWhileTheKindStillChanges) {
    // Three characters of drive and 256 more make 259, the longest path accepted; the first two
    // cases below have 260 and 261.
    const std::u16string path259 = u"E:\\" + Repeat(u'p', 256);
    ASSERT_EQ(obj_->SetRestoreDestination(path259.c_str(), u"amy", u"dest-pw", 5), 0u);
    struct Case {
        std::u16string path, user, password;
        DWORD dwKind;
    };
    const Case refused[] = {
        {path259 + u"x", u"amy", u"dest-pw", 7},
        {path259 + u"xy", u"amy", u"dest-pw", 8},
        {u"", u"amy", u"dest-pw", 9},
        {u"F:\\other", Repeat(u'u', 32), u"pw", 3},
        {u"F:\\other", u"u", Repeat(u'w', 260), 6},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(Code(obj_->SetRestoreDestination(c.path.c_str(), c.user.c_str(),
                                                   c.password.c_str(), c.dwKind)),
                  QMERR_INVALID);
        // The flag is shared with the image location: the kind given here also decides the kind
        // code at 6880 of the request, as SetImageLocation's kind does.
        EXPECT_EQ(obj_->GetLocationFlag(), c.dwKind);
    }
    EXPECT_EQ(Code(obj_->SetRestoreDestination(nullptr, nullptr, nullptr, 2)), QMERR_INVALID);
    EXPECT_EQ(obj_->GetLocationFlag(), 2u);

    std::vector<uint8_t> request = Restore();
    EXPECT_EQ(TextAt(request, 7540, 272), path259);
    EXPECT_EQ(TextAt(request, 8084, 32), u"amy");
    EXPECT_EQ(TextAt(request, 8148, 260), u"dest-pw");
    EXPECT_EQ(request[6880], 0x00);  // the kind of the last call, 2

    // A 31-character user is kept; a null user or password keeps the stored one.
    const std::u16string user31 = Repeat(u'u', 31);
    // 31 characters and a terminator fill the user field of 32; the refused case above had 32
    // characters.
    ASSERT_EQ(obj_->SetRestoreDestination(u"G:\\to", user31.c_str(), nullptr, 1), 0u);
    request = Restore();
    EXPECT_EQ(TextAt(request, 7540, 272), u"G:\\to");
    EXPECT_EQ(TextAt(request, 8084, 32), user31);
    EXPECT_EQ(TextAt(request, 8148, 260), u"dest-pw");
    ASSERT_EQ(obj_->SetRestoreDestination(u"G:\\to", nullptr, u"new-pw", 1), 0u);
    request = Restore();
    EXPECT_EQ(TextAt(request, 8084, 32), user31);
    EXPECT_EQ(TextAt(request, 8148, 260), u"new-pw");
}

TEST_F(DiskFileRestoreTest, SourcePathNeedsRoomForItsTerminator) {
    // The path has 29 characters, so 30 are needed; the loop tries no buffer at all and one
    // character too few. Both answers must name 30 and write nothing into the buffer.
    const DWORD cchNeeded = static_cast<DWORD>(kImage.size() + 1);
    for (DWORD dwRoom : {DWORD{0}, cchNeeded - 1}) {
        std::vector<WCHAR> out(cchNeeded + 1, u'#');
        DWORD cch = dwRoom;
        EXPECT_EQ(Code(obj_->GetRestoreSourcePath(dwRoom ? out.data() : nullptr, &cch)),
                  QMERR_BUFFER_SMALL);
        EXPECT_EQ(cch, cchNeeded);
        EXPECT_EQ(out[0], u'#');
    }
    std::vector<WCHAR> out(cchNeeded);
    DWORD cch = cchNeeded;
    EXPECT_EQ(obj_->GetRestoreSourcePath(out.data(), &cch), 0u);
    EXPECT_EQ(std::u16string(out.data()), kImage);
    EXPECT_EQ(Code(obj_->GetRestoreSourcePath(out.data(), nullptr)), QMERR_INVALID);
}

// --- The summary.

TEST_F(DiskFileRestoreTest, SummaryHoldsTheImageFileTheVersionDateTheDestinationAndTheGroups) {
    ASSERT_EQ(obj_->SetRestoreDestination(u"E:\\Restored", nullptr, nullptr, 2), 0u);
    ASSERT_EQ(obj_->SetRestoreFlag4(1), 0u);
    DWORD cb = 0;
    std::vector<uint8_t> out = Summary(&cb);
    // With no group selected the size is still 800: 696 bytes of head and one empty entry of 52 x
    // 2 = 104.
    EXPECT_EQ(cb, 800u);
    EXPECT_EQ(TextAt(out, 0, 80), u"Disk 1.kri");
    // The summary takes 8 bytes of the version record, from its offset 24, for the version's date.
    EXPECT_EQ(std::memcmp(out.data() + 160, reinterpret_cast<const BYTE*>(&version_) + 24, 8), 0);
    EXPECT_EQ(TextAt(out, 168, 260), u"E:\\Restored");
    EXPECT_EQ(At<DWORD>(out, 688), 1u);
    EXPECT_EQ(At<DWORD>(out, 692), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 696, out.end()), std::vector<uint8_t>(104, 0));

    // Three groups: 1008 bytes; option bit 2 empties the destination.
    WCHAR names[3][52] = {{u'D', u'o', u'c', u's'}, {u'M', u'u', u's', u'i', u'c'}, {}};
    for (size_t i = 0; i < 52; ++i) names[2][i] = u'g';  // fills its entry: cut to 51
    ASSERT_EQ(obj_->SetSelectedGroups(&names[0][0], 3), 0u);
    ASSERT_EQ(obj_->SetRestoreFlag2(1), 0u);
    // Three entries need 696 + 3 x 104 = 1008, so 1007 is one byte short. The first byte of the
    // buffer keeps its 0xEE, so a refused call has not begun to write.
    DWORD small = 1007;
    std::vector<uint8_t> tooSmall(1007, 0xEE);
    EXPECT_EQ(Code(obj_->FillFileRestoreRequest(tooSmall.data(), &small)), QMERR_BUFFER_SMALL);
    EXPECT_EQ(small, 1008u);
    EXPECT_EQ(tooSmall[0], 0xEE);
    out = Summary(&cb);
    EXPECT_EQ(cb, 1008u);
    EXPECT_EQ(TextAt(out, 168, 260), u"");
    EXPECT_EQ(At<DWORD>(out, 692), 3u);
    EXPECT_EQ(TextAt(out, 696, 52), u"Docs");
    EXPECT_EQ(TextAt(out, 800, 52), u"Music");
    EXPECT_EQ(TextAt(out, 904, 52), Repeat(u'g', 51));
    EXPECT_EQ(Code(obj_->FillFileRestoreRequest(out.data(), nullptr)), QMERR_INVALID);
}

// --- The request of slot 282.

TEST_F(DiskFileRestoreTest, RequestCarriesTheRecordTheImageSourceAndTheBlob) {
    // Destination, image and share each have texts of their own, so each field of the request
    // shows where its value came from. The fixed part is 8722 bytes and the blob follows directly,
    // 8786 with the 64 used here.
    ASSERT_EQ(obj_->SetRestoreDestination(u"E:\\Restored", u"amy", u"dest-pw", 5), 0u);
    const std::vector<uint8_t> blob = Blob(64, 64);
    SetBlob(blob);
    ASSERT_EQ(obj_->Execute(0, 0, nullptr), 0u);
    const auto calls = Sim()->CallsOf(282);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, 8722 + 64, 0}));
    const std::vector<uint8_t>& r = calls[0].bytes;
    ASSERT_EQ(r.size(), 8722u + 64);
    EXPECT_EQ(std::memcmp(r.data(), &kImageId, 16), 0);
    // The name is the image's file name without ".kri"; the full path stands separately at 5720.
    EXPECT_EQ(TextAt(r, 16, 80), u"Disk 1");
    EXPECT_EQ(TextAt(r, 5720, 272), kImage);
    EXPECT_EQ(TextAt(r, 6264, 32), u"bob");
    EXPECT_EQ(TextAt(r, 6328, 260), u"net-secret");
    EXPECT_EQ(std::memcmp(r.data() + 6848, &version_, 32), 0);
    EXPECT_EQ(r[6880], 0x30);  // kind 5
    const std::vector<uint8_t>& context = Sim()->Machine().commonContext;
    EXPECT_EQ(At<WORD>(r, 6888), At<WORD>(context, 3548));
    EXPECT_EQ(At<WORD>(r, 6890), At<WORD>(context, 3550));
    EXPECT_EQ(TextAt(r, 6892, 64), u"img-pw");
    // 518 bytes are 259 characters; the two zero bytes added make the 520 that lie between 7020
    // and the destination at 7540.
    std::vector<uint8_t> contextPath(context.begin() + 1392, context.begin() + 1392 + 518);
    contextPath.resize(520, 0);  // cut to 259 characters and terminated
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 7020, r.begin() + 7540), contextPath);
    EXPECT_EQ(TextAt(r, 7540, 272), u"E:\\Restored");
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 8722, r.end()), blob);
    // The destination's password ends at 8148 + 260 x 2 = 8668; the 54 bytes from there to the
    // blob have to be zero.
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 8668, r.begin() + 8722), std::vector<uint8_t>(54));
    EXPECT_EQ(Sim()->Machine().fileRestore.restoreRequest, r);
    EXPECT_EQ(obj_->Request(), r);
    // The restore runs as the disk restore object's operation.
    _QM_PROGRESS_INFO info{};
    EXPECT_EQ(obj_->GetProgressInfo(GUID{}, info, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(Sim()->CallsOf(96).back().args.front(), 3u);
    // No password reaches the log.
    EXPECT_TRUE(LogHas("StartFixedDiskRestore"));
    EXPECT_FALSE(LogHas("secret") || LogHas("img-pw") || LogHas("dest-pw"));
}

// The name in the request comes from the image path alone: folders, and in the cloud paths the
// account up to the colon, are dropped, and one ".kri" at the end. "y.z.kri" keeps its inner dot,
// and a path without the ending keeps its whole last part.
TEST_F(DiskFileRestoreTest, ImageNameAndKindCodeFollowTheImageLocation) {
    struct Case {
        std::u16string path;
        DWORD dwKind;
        std::u16string name;
        BYTE cCode;
    };
    const Case cases[] = {
        {u"D:\\Backups\\Demo.kri", 1, u"Demo", 0x10},
        {u"Cloud\\acct:Disk 1.kri", 2, u"Disk 1", 0x00},
        {u"cloud\\x:y.z.kri", 3, u"y.z", 0x20},
        {u"D:\\plain", 9, u"plain", 0x70},
        {u"D:\\odd.kri", 0x1FF, u"odd", 0xFF},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(obj_->SetImageLocation(c.path.c_str(), nullptr, nullptr, c.dwKind), 0u);
        const std::vector<uint8_t> r = Restore();
        EXPECT_EQ(TextAt(r, 16, 80), c.name) << WideToUtf8(c.path);
        EXPECT_EQ(r[6880], c.cCode) << c.dwKind;
        EXPECT_EQ(TextAt(r, 5720, 272), c.path);
    }
}

TEST_F(DiskFileRestoreTest, ABlobMissingShorterThanItClaimsOrClaimingLessThanItsHeadIsRefused) {
    // Having no blob at all has an error of its own; a blob with a bad length gets QMERR_INVALID.
    EXPECT_EQ(Code(obj_->Execute(0, 0, nullptr)), QMERR_NO_RESTORE_SELECTION);
    struct Case {
        DWORD claimed;
        size_t held;
    };
    // The cases in turn: one byte fewer than claimed, too short to hold the length field, a claim
    // below the 12 bytes of the head, and a claim that would wrap if added to 8722 in 32 bits: it
    // would give 8721.
    for (const Case& c : {Case{64, 63}, Case{0, 11}, Case{11, 64}, Case{0xFFFFFFFF, 4096}}) {
        SetBlob(Blob(c.claimed, c.held));
        EXPECT_EQ(Code(obj_->Execute(0, 0, nullptr)), QMERR_INVALID) << c.held;
    }
    EXPECT_EQ(Sim()->CountOf(282), 0u);
    // A blob that holds more than it names: only what it names is sent.
    SetBlob(Blob(12, 100));
    // The 88 bytes beyond the claimed 12 stay behind, so the request is 8734 bytes.
    EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0u);
    EXPECT_EQ(Sim()->CallsOf(282).back().bytes.size(), 8722u + 12);
}

// The second request is shorter than the first, 8738 bytes against 8786, so remains of the old one
// would show in its size. It stays readable even though the back end refused it, and that refusal
// comes back unchanged.
TEST_F(DiskFileRestoreTest, ASecondBuildReplacesTheFirstAndTheBackEndsAnswerIsReturned) {
    SetBlob(Blob(64, 64));
    ASSERT_EQ(obj_->Execute(0, 0, nullptr), 0u);
    SetBlob(Blob(16, 16));
    FailNext(282, 0x1234);
    EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0x1234u);
    EXPECT_EQ(obj_->Request().size(), 8722u + 16);
    EXPECT_EQ(obj_->Request(), Sim()->CallsOf(282).back().bytes);
}

TEST_F(DiskFileRestoreTest, WithoutACommandPackNothingIsBuilt) {
    // This object never goes through InitFeature, so it has no command pack. TearDown releases
    // only obj_, so the test releases this one itself.
    auto* p = new CFileRestoreFeature;
    ASSERT_EQ(p->SetSelectionBlob(Blob(64, 64).data(), 64), 0u);
    EXPECT_EQ(Code(p->Execute(0, 0, nullptr)), QMERR_NO_COMMAND_PACK);
    EXPECT_TRUE(p->Request().empty());
    // Whole codes are compared here: the three slots give the same number in their low digits but
    // differ above it, so each answer also tells which call refused.
    EXPECT_EQ(p->SetSearchWildcard(u"abc"), 0x02217305u);
    EXPECT_EQ(p->StopSearch(kStamp), 0x09417305u);
    DWORD page[4] = {16};
    EXPECT_EQ(p->GetSearchResults(page, 0), 0x07F17305u);
    EXPECT_TRUE(Engine()->Calls().empty());
    EXPECT_EQ(Engine()->ObjectsMade(), 0u);
    p->Release();
}

// --- The search.

TEST_F(DiskFileRestoreTest, WildcardSendsOneRequestBuiltFromOneItem) {
    ASSERT_EQ(obj_->SetSearchWildcard(u"abc"), 0u);
    const auto calls = Sim()->CallsOf(281);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Sim()->CountOf(70), 0u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, 7540 + kFilterOne, 0}));
    const std::vector<uint8_t>& r = calls[0].bytes;
    ASSERT_EQ(r.size(), 7540 + kFilterOne);
    EXPECT_EQ(std::memcmp(r.data(), &kImageId, 16), 0);
    // Unlike the restore request, this one leaves the bytes from 16 to the image path at 5720
    // zero, the image name included.
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 16, r.begin() + 5720), std::vector<uint8_t>(5704));
    EXPECT_EQ(TextAt(r, 5720, 272), kImage);
    EXPECT_EQ(TextAt(r, 6264, 32), u"bob");
    EXPECT_EQ(TextAt(r, 6328, 260), u"net-secret");
    EXPECT_EQ(std::memcmp(r.data() + 6848, &version_, 32), 0);
    EXPECT_EQ(r[6880], 0x30);
    const std::vector<uint8_t>& context = Sim()->Machine().commonContext;
    // Only the lowest bit of the context's value is taken over.
    EXPECT_EQ(At<DWORD>(r, 6884), At<DWORD>(context, 4704) & 1);
    EXPECT_EQ(At<WORD>(r, 6888), At<WORD>(context, 3548));
    EXPECT_EQ(TextAt(r, 6892, 64), u"img-pw");
    EXPECT_EQ(At<DWORD>(r, 7540 + 8), kFilterOne);

    // The engine laid out an empty filter, then got the one item.
    const auto engine = Engine()->Calls();
    ASSERT_EQ(engine.size(), 2u);
    EXPECT_FALSE(engine[0].bItem);
    // The buffer already has its full 3044 bytes when the empty filter is laid out, so the item
    // can be added in place behind the 56-byte head.
    EXPECT_EQ(engine[0].cbBuffer, kFilterOne);
    ASSERT_TRUE(engine[1].bItem);
    EXPECT_EQ(At<WORD>(engine[1].item, 2), QM_FILTER_ITEM_FLAGGED);
    EXPECT_EQ(TextAt(engine[1].item, 4, 260), u"");
    EXPECT_EQ(TextAt(engine[1].item, 940, 1024), u"*abc*");
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 7540 + 56, r.end()), engine[1].item);
    EXPECT_EQ(Engine()->ObjectsMade(), 1u);
    // The engine object lives only for the length of the call: one was made and none is left.
    EXPECT_EQ(Engine()->ObjectsAlive(), 0u);
    EXPECT_EQ(Sim()->Machine().fileRestore.searchRequest, r);
    EXPECT_FALSE(LogHas("secret") || LogHas("img-pw"));
    // The search string is set by nothing.
    DWORD cch = 4;
    WCHAR out[4] = {u'#'};
    EXPECT_EQ(obj_->GetSearchPath(out, &cch), 0u);
    EXPECT_EQ(out[0], 0);
}

// The pattern is put between two asterisks in a field of 1024 characters with its terminator. So
// 1021 fits, 1021 + 2 + 1 = 1024, and 1022 is one too many. A null pattern has another code than
// an empty or overlong one.
TEST_F(DiskFileRestoreTest, PatternsAreRefusedBeforeTheEngineIsLoaded) {
    struct Case {
        const WCHAR* pattern;
        size_t cch;
        DWORD dwCode;
    };
    const Case cases[] = {{nullptr, 0, 0x01A17245},
                          {u"", 0, 0x01E17245},
                          {u"x", 1022, 0x01E17245},
                          {u"x", 4000, 0x01E17245}};
    for (const Case& c : cases) {
        const std::u16string pattern = c.cch ? Repeat(u'x', c.cch) : std::u16string();
        // A null pattern and an empty one both have length 0 in the table, so the pointer decides
        // which of them is passed.
        EXPECT_EQ(obj_->SetSearchWildcard(c.pattern ? pattern.c_str() : nullptr), c.dwCode)
            << c.cch;
    }
    EXPECT_EQ(Engine()->ObjectsMade(), 0u);
    EXPECT_EQ(Sim()->CountOf(281), 0u);
    // The longest pattern whose wildcard fits its field.
    const std::u16string longest = Repeat(u'x', 1021);
    ASSERT_EQ(obj_->SetSearchWildcard(longest.c_str()), 0u);
    EXPECT_EQ(TextAt(Engine()->Calls().back().item, 940, 1024), u"*" + longest + u"*");
}

TEST_F(DiskFileRestoreTest, EngineFailuresAndFalseLengthsSendNothingAndLeaveNothingBehind) {
    // nFailCall picks the engine call that fails, 0 for the empty layout and 1 for the item, or
    // none when it is -1. The failed call's own number, 13 or 8, has to come back from the search.
    struct Case {
        const char* what;
        bool bAbsent;
        long nFailCall;
        DWORD cbFalseLength;
        DWORD dwNumber;
    };
    const Case cases[] = {
        {"module missing", true, -1, 0, QMERR_NO_MATCH_ENGINE},
        {"empty layout refused", false, 0, 0, 13},
        {"item refused", false, 1, 0, 8},
        {"length under 12", false, -1, 8, QMERR_FILTER_INVALID},
        {"length past the room", false, -1, kFilterOne + 1, QMERR_FILTER_INVALID},
    };
    for (const Case& c : cases) {
        // Settings of the engine outlast a call, so each case starts from a reset one; otherwise
        // the missing module of the first case would hide all the others.
        Engine()->Reset();
        Engine()->SetAbsent(c.bAbsent);
        if (c.nFailCall >= 0)
            Engine()->FailCall(static_cast<size_t>(c.nFailCall), c.nFailCall ? 8 : 13);
        Engine()->SetFalseLength(c.cbFalseLength);
        const DWORD code = obj_->SetSearchWildcard(u"abc");
        EXPECT_EQ(Code(code), c.dwNumber) << c.what;
        if (c.bAbsent) {
            EXPECT_EQ(code, 0x0B31710Fu);
        }
        // An object the engine made has to be freed on every one of these ways out, not just on
        // success.
        EXPECT_EQ(Engine()->ObjectsAlive(), 0u) << c.what;
    }
    EXPECT_EQ(Sim()->CountOf(281), 0u);
}

TEST_F(DiskFileRestoreTest, GenerateFilterSizesTheListInSixtyFourBits) {
    // The pointer starts as a value that is not null, so the test sees the call set it: to a
    // filter on success and to null on failure.
    BYTE* pFilter = reinterpret_cast<BYTE*>(1);
    DWORD cb = 0;
    // The list begins with its count of items; 0 makes a filter of the head alone, 56 bytes, with
    // that length also written at its offset 8.
    const DWORD none[1] = {0};
    ASSERT_EQ(obj_->GenerateFilter(none, &pFilter, &cb), 0u);
    ASSERT_NE(pFilter, nullptr);
    EXPECT_EQ(cb, 56u);
    DWORD cbLength = 0;
    std::memcpy(&cbLength, pFilter + 8, 4);
    EXPECT_EQ(cbLength, 56u);
    // The filter goes back through the object that made it; a null one is accepted as well, as the
    // last line shows.
    EXPECT_EQ(obj_->FreeFilter(pFilter), 0u);

    // 56 + 2988 x 0xFFFFFFFF does not fit 32 bits: refused before any room is made.
    const DWORD huge[1] = {0xFFFFFFFFu};
    EXPECT_EQ(Code(obj_->GenerateFilter(huge, &pFilter, &cb)), QMERR_INVALID);
    EXPECT_EQ(pFilter, nullptr);
    EXPECT_EQ(obj_->GenerateFilter(nullptr, &pFilter, &cb), 0x0A317245u);

    Engine()->Reset();
    Engine()->SetAbsent(true);
    pFilter = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(obj_->GenerateFilter(none, &pFilter, &cb), 0x0B31710Fu);
    EXPECT_EQ(pFilter, nullptr);
    EXPECT_EQ(obj_->FreeFilter(nullptr), 0u);
}

TEST_F(DiskFileRestoreTest, SearchPathOfANewObjectIsEmpty) {
    DWORD cch = 0;
    // Even an empty path needs room for its terminator, so a size of 0 is refused and 1 is asked
    // for.
    EXPECT_EQ(obj_->GetSearchPath(nullptr, &cch), 0x0711724Cu);
    EXPECT_EQ(cch, 1u);
    WCHAR out[1] = {u'#'};
    cch = 1;
    EXPECT_EQ(obj_->GetSearchPath(out, &cch), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(Code(obj_->GetSearchPath(out, nullptr)), QMERR_INVALID);
}

// Stop and progress must name operation 18, the search, where the object's own type is 3;
// otherwise they would reach a restore instead. Results have a slot of their own, 71.
TEST_F(DiskFileRestoreTest, StopProgressAndResultsNameTheSearchNotTheObject) {
    EXPECT_EQ(obj_->StopSearch(0x77), 0u);
    EXPECT_EQ(Sim()->CallsOf(97).back().args, (std::vector<UINT64>{0x77, 18, 0, 0}));

    ASSERT_EQ(obj_->SetSearchWildcard(u"abc"), 0u);
    _QM_PROGRESS_INFO info{};
    EXPECT_EQ(obj_->GetSearchProgress(GUID{}, info, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(Sim()->CallsOf(96).back().args.front(), 18u);
    EXPECT_EQ(info.dwState, QM_PROGRESS_NOT_STARTED);
    // Queued: the record reaches the GUI with the message id.
    base_test::Inbox inbox;
    obj_->SetCallBack(&base_test::Inbox::Callback);
    EXPECT_EQ(obj_->GetSearchProgress(GUID{}, info, kStamp, kMsg, &inbox), 0u);
    ASSERT_TRUE(inbox.WaitFor(1));
    const Packet p = inbox.Packets().front();
    EXPECT_EQ(p.dwMsgId, kMsg);
    // The packet is a head of 8 bytes, beginning with the result code, followed by the progress
    // record of 600; the state is at offset 52 of that record.
    ASSERT_EQ(p.dwSize, 8u + 600);
    EXPECT_EQ(U32At(p.bytes, 0), 0u);
    EXPECT_EQ(U32At(p.bytes, 8 + 52), DWORD{QM_PROGRESS_RUNNING});
    // The inbox ends with this test while the object is released only in TearDown, so no worker
    // may be left that could still post to it.
    obj_->WaitForAllThreadExit();

    // A page within the size the buffer names.
    Sim()->Machine().fileRestore.resultPage = std::vector<uint8_t>(64, 0x5A);
    // The buffer names its own size in its first DWORD. Of the 64 bytes the back end has, only 20
    // may arrive: elements 0 to 4 are overwritten and element 5 stays 0.
    DWORD page[8] = {20, 0, 0, 0, 0, 0, 0, 0x1111};
    EXPECT_EQ(obj_->GetSearchResults(page, 0x99), 0u);
    const auto calls = Sim()->CallsOf(71);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{20, 0}));
    // Two little-endian values; the second is the argument given by the caller.
    EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{0x80, 0x8D, 0x5B, 0, 0x99, 0, 0, 0}));
    EXPECT_EQ(page[0], 0x5A5A5A5Au);
    EXPECT_EQ(page[4], 0x5A5A5A5Au);
    EXPECT_EQ(page[5], 0u);
    EXPECT_EQ(obj_->GetSearchResults(nullptr, 0), 0x07B17245u);
}

// The file restore object's level (N = 0) sends the same request to slot 70.
TEST_F(DiskFileRestoreTest, TheFileRestoreObjectsSearchGoesToSlotSeventy) {
    auto* p = new CFileSearchFeature;
    InitFeature(p);
    ASSERT_EQ(p->SetImageLocation(kImage.c_str(), u"bob", u"net-secret", 5), 0u);
    ASSERT_EQ(p->SetImagePassword(nullptr, u"img-pw"), 0u);
    p->SetImageGuid(&kImageId);
    // The two objects have the same image, passwords and id and search for the same pattern, so
    // the requests may differ only by what was not set alike.
    ASSERT_EQ(obj_->SetSearchWildcard(u"abc"), 0u);
    ASSERT_EQ(p->SetSearchWildcard(u"abc"), 0u);
    EXPECT_EQ(Sim()->CountOf(281), 1u);
    ASSERT_EQ(Sim()->CountOf(70), 1u);
    std::vector<uint8_t> a = Sim()->CallsOf(281).front().bytes;
    std::vector<uint8_t> b = Sim()->CallsOf(70).front().bytes;
    // The same request but for the version, which only the first selected.
    std::memset(a.data() + 6848, 0, 32);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Sim()->Machine().fileRestore.dwSearchSlot, 70u);
    p->Release();
}

}  // namespace
