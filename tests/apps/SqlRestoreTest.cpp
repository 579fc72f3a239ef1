// The SQL Server restore object and its image tree level, made directly
// over a command pack of the simulated back end: the reply protocol of the
// tree stored in an image, the request Execute sends (layout, flags word,
// elapsed time on the fake clock), the options text, the summary and the
// own slots' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SqlRestoreRecords.h"
#include "apps/SQLRestore.h"
#include "base/BaseTestSupport.h"
#include "frame/JSONBuf.h"
#include "frame/ModuleCount.h"
#include "histlog/HistLogControl.h"

namespace {

using base_test::Sim;
using testing_support::TextAt;
using testing_support::U32At;
using Bytes = std::vector<uint8_t>;

// With this error the scripted back end also hands back four bytes: the size it wants for the
// reply.
constexpr DWORD kTooSmall = 0x26B;
// The room offered on the first call, 1 MiB or 1,048,576 bytes. A wanted size must be larger than
// this for a second call to be made.
constexpr DWORD kFirstReply = 0x100000;
constexpr char16_t kSelection[] = u"{\"instance\":\"MSSQLSERVER\",\"databases\":[\"Sales\"]}";

std::vector<std::string> History() {
    // The export is looked up on the first call and kept for later ones. If it is not found, the
    // history reads as empty.
    static auto fn = testing_support::StandInExport<PFN_HistLogLines>("histlog", "HistLogLines");
    return fn ? fn() : std::vector<std::string>();
}

Bytes U32Bytes(DWORD dw) {
    Bytes b(4);
    std::memcpy(b.data(), &dw, 4);
    return b;
}

// A buffer of the library's kind holding `cb` bytes of the text (its
// terminator not included unless asked).
IJSONBuf* TextBuf(const std::u16string& text, int cbExtra = 0) {
    // The caller owns the returned buffer and must release it. Two zero bytes follow the text, so
    // cbExtra may be at most 2: 2 adds the whole terminator, and 1 makes the length odd, as 36
    // bytes of text become 37. Empty text leaves the buffer without data.
    IJSONBuf* p = CreateJSONBuf(0);
    std::vector<uint8_t> bytes(text.size() * 2 + 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    const int cb = static_cast<int>(text.size() * 2) + cbExtra;
    if (cb > 0) p->SetData(bytes.data(), cb);
    return p;
}

class SqlRestoreTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested for here. The object then stays null, which TearDown allows for.
        if (HasFatalFailure()) return;
        obj_ = new CUISQLRestoreEx;
        InitFeature(obj_);
    }
    void TearDown() override {
        // Released before the base class takes the back end down.
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }
    void Select(const char16_t* json = kSelection) {
        IJSONBuf* p = TextBuf(json);
        ASSERT_EQ(obj_->SetFilter(p), 0u);
        // The local reference is dropped at once, yet later Execute calls still send the
        // selection, so the object does not depend on the caller keeping the buffer.
        p->Release();
    }
    DWORD Options(const std::u16string& text, int cbExtra = 0) {
        IJSONBuf* p = TextBuf(text, cbExtra);
        const DWORD code = obj_->SetRestoreOptions(p);
        p->Release();
        return code;
    }
    // The request of the last slot 301 call.
    Bytes LastRequest() {
        const auto calls = Sim()->CallsOf(301);
        return calls.empty() ? Bytes() : calls.back().bytes;
    }
    // Execute fails with 2 because the model holds no such image, but the request has been
    // recorded by then. That is enough to read the flags at offset 6884.
    DWORD FlagsWord() {
        Select();
        EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x2u) << "no such image";
        return U32At(LastRequest(), 6884);
    }

    CUISQLRestoreEx* obj_ = nullptr;
};

TEST_F(SqlRestoreTest, ImageTreeRepliesGrowOnceAndFailuresReleaseTheBuffer) {
    struct Case {
        const char* what;
        std::vector<std::pair<DWORD, Bytes>> answers;  // scripted, in order
        DWORD dwNumber;                                // of the result
        size_t nCalls;
        int cbReply;  // of the buffer handed over; 0: none
    };
    const DWORD k3MiB = 3145728;
    // One retry is allowed, and only for a size above the first room and within the limit. 3 MiB
    // is accepted; 12, 0 and exactly 1 MiB are not larger, and 64 MiB plus one byte is too much,
    // so these give 0x272 after one call. A second "too small" is returned as it is, without a
    // third call.
    const std::vector<Case> cases = {
        {"3 MiB", {{kTooSmall, U32Bytes(k3MiB)}, {0, {'{', 0, '}', 0}}}, 0, 2, int(k3MiB)},
        {"1 MiB asked", {{kTooSmall, U32Bytes(kFirstReply)}}, 0x272, 1, 0},
        {"less asked", {{kTooSmall, U32Bytes(12)}}, 0x272, 1, 0},
        {"0 asked", {{kTooSmall, U32Bytes(0)}}, 0x272, 1, 0},
        {"all ones asked", {{kTooSmall, U32Bytes(0xFFFFFFFFu)}}, 0x272, 1, 0},
        {"over 64 MiB", {{kTooSmall, U32Bytes((64u << 20) + 1)}}, 0x272, 1, 0},
        {"too small twice",
         {{kTooSmall, U32Bytes(2 * kFirstReply)}, {kTooSmall, U32Bytes(3 * kFirstReply)}},
         kTooSmall, 2, 0},
        {"other error", {{0x57, {}}}, 0x57, 1, 0},
    };
    for (const bool bChildren : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (bChildren ? " children" : " roots"));
            // Both slots must follow the same reply protocol, so each case runs once through the
            // roots and once through the children.
            const DWORD dwSlot = bChildren ? 296 : 297;
            Sim()->ClearJournal();
            for (const auto& a : c.answers) FailNext(dwSlot, a.first, a.second);
            // Taken before the request buffer is made, and compared after that buffer is released.
            // On a failure the counts must match, which shows that the reply buffer was released
            // too.
            const DWORD before = GetModuleRefCount();
            // A non-null start value, so that a null found after a failure must have been written
            // by the call.
            IJSONBuf* pReply = reinterpret_cast<IJSONBuf*>(0x1);
            IJSONBuf* pRequest = TextBuf(u"{\"op\":\"databases\"}");
            const DWORD code = bChildren ? obj_->GetImageChildNodes(pRequest, &pReply, 77)
                                         : obj_->GetImageRootNodes(&pReply, 77);
            pRequest->Release();
            EXPECT_EQ(QMErrorNumber(code), c.dwNumber);
            // A reply that cannot grow is written under the image tree's file.
            if (c.dwNumber == 0x272)
                EXPECT_EQ(History().back(),
                          "BrowseSQLImage.h " + std::to_string(code >> 20) + " RET=26B\n");
            const auto calls = Sim()->CallsOf(dwSlot);
            ASSERT_EQ(calls.size(), c.nCalls);
            // {[request bytes,] room, value, retry flag, 0}
            const size_t at = bChildren ? 1 : 0;
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(calls[i].args[at + 1], 77u);
                // The retry flag equals the call's index: 0 on the first try, 1 on the second.
                EXPECT_EQ(calls[i].args[at + 2], i);
                EXPECT_EQ(calls[i].args[at + 3], 0u);
            }
            EXPECT_EQ(calls[0].args[at], kFirstReply);
            if (c.cbReply == 0) {
                EXPECT_EQ(pReply, nullptr);
                EXPECT_EQ(GetModuleRefCount(), before);
                continue;
            }
            ASSERT_NE(pReply, nullptr);
            EXPECT_EQ(calls[1].args[at], k3MiB);
            // The length handed over is the whole grown room, 3,145,728 bytes, and not the four
            // bytes answered. A reader has to find the end of the text itself.
            ASSERT_EQ(pReply->GetLength(), c.cbReply);
            // The grown buffer was zeroed: only the answer's bytes are set.
            const auto* p = static_cast<const uint8_t*>(pReply->GetData());
            EXPECT_EQ(std::memcmp(p, "{\0}\0", 4), 0);
            size_t nonZero = 0;
            for (int i = 4; i < c.cbReply; ++i) nonZero += p[i] != 0;
            EXPECT_EQ(nonZero, 0u);
            pReply->Release();
        }
    }
}

TEST_F(SqlRestoreTest, ImageTreeSlotsRefuseBadArgumentsBeforeAnyCall) {
    size_t lines = History().size();
    IJSONBuf* pReply = reinterpret_cast<IJSONBuf*>(0x1);
    EXPECT_EQ(QMErrorNumber(obj_->GetImageChildNodes(nullptr, &pReply, 0)), 0x245u);
    EXPECT_EQ(pReply, nullptr);
    IJSONBuf* pRequest = TextBuf(u"{}");
    EXPECT_EQ(QMErrorNumber(obj_->GetImageChildNodes(pRequest, nullptr, 0)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->GetImageRootNodes(nullptr, 0)), 0x245u);
    EXPECT_EQ(Sim()->Journal().size(), 0u);
    // Each of the three refusals above leaves one line of history, though nothing reached the back
    // end.
    EXPECT_EQ(History().size(), lines + 3);

    // Slot 3 sends the value and a 0, nothing else.
    EXPECT_EQ(obj_->SendImageBrowseValue(0xABCD), 0u);
    const auto calls = Sim()->CallsOf(298);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{0xABCD, 0}));
    EXPECT_TRUE(calls[0].bytes.empty());

    // Without a command pack: 0x305 and a line of history for each slot.
    auto* bare = new CUISQLRestoreEx;
    lines = History().size();
    pReply = reinterpret_cast<IJSONBuf*>(0x1);
    EXPECT_EQ(QMErrorNumber(bare->GetImageRootNodes(&pReply, 0)), 0x305u);
    EXPECT_EQ(pReply, nullptr);
    EXPECT_EQ(QMErrorNumber(bare->GetImageChildNodes(pRequest, &pReply, 0)), 0x305u);
    const DWORD code = bare->SendImageBrowseValue(1);
    EXPECT_EQ(QMErrorNumber(code), 0x305u);
    ASSERT_EQ(History().size(), lines + 3);
    // The number in the line is the top 12 bits of the result, code >> 20. RET is 0 here because
    // no back end answer led to the refusal, unlike the RET=26B of a reply that cannot grow.
    EXPECT_EQ(History().back(), "BrowseSQLImage.h " + std::to_string(code >> 20) + " RET=0\n");
    // The own slots that call the back end refuse too.
    EXPECT_EQ(QMErrorNumber(bare->Execute(QM_VERSION_STAMP, 0, nullptr)), 0x305u);
    _QM_VERSION version{};
    EXPECT_EQ(QMErrorNumber(bare->SetRestoreVersion(&version)), 0x305u);
    EXPECT_EQ(QMErrorNumber(bare->SetRestoreImage()), 0x305u);
    EXPECT_EQ(QMErrorNumber(bare->SetRestoreTargetPath(u"D:\\Restore")), 0x305u);
    bare->Release();
    pRequest->Release();
    // Still the one call made through the initialised object; the bare one added none.
    EXPECT_EQ(Sim()->CallsOf(298).size(), 1u);
}

TEST_F(SqlRestoreTest, ExecuteSendsTheRequestAsLaidOut) {
    // No selection: nothing is sent.
    EXPECT_EQ(QMErrorNumber(obj_->Execute(QM_VERSION_STAMP, 0, nullptr)), 0x24Eu);
    EXPECT_EQ(Sim()->CountOf(301), 0u);

    // Three values of the context must reappear in the request: the two words at 3548 and 3550,
    // joined at 6888, and the text at 1392, copied to 7020.
    std::vector<uint8_t> context(QM_COMMON_CONTEXT_SIZE, 0);
    const WORD a = 0x1234, b = 0xBEEF;
    std::memcpy(context.data() + 3548, &a, 2);
    std::memcpy(context.data() + 3550, &b, 2);
    const std::u16string contextText = u"C:\\Context";
    std::memcpy(context.data() + 1392, contextText.data(), contextText.size() * 2);
    ASSERT_EQ(obj_->Init(pack_, context.data()), 0u);
    const GUID id = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    obj_->SetImageGuid(&id);
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\SQL\\Sales\\sql.kri", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(obj_->SetImagePassword(nullptr, u"image-secret"), 0u);
    _QM_VERSION version{};
    version.dwKey = 7;
    version.wYear = 2025;
    version.cMonth = 6;
    ASSERT_EQ(obj_->SetRestoreVersion(&version), 0u);
    Select();
    // SetRestoreVersion has already sent a call of its own, so the journal is emptied to leave
    // only what Execute sends.
    Sim()->ClearJournal();
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 2u);  // no such image in the model

    const auto calls = Sim()->CallsOf(301);
    ASSERT_EQ(calls.size(), 1u);
    const Bytes& r = calls[0].bytes;
    // The text follows the fixed 8668 bytes without its terminator, hence the two bytes taken off.
    const size_t n = sizeof kSelection - 2;
    ASSERT_EQ(r.size(), 8668 + n);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 8668 + n, 0}));
    EXPECT_EQ(std::memcmp(r.data(), &id, 16), 0);
    // The name is the file name of the image path without folder and extension.
    EXPECT_EQ(TextAt(r, 16, 80), u"sql");
    EXPECT_EQ(TextAt(r, 5720, 260), u"D:\\SQL\\Sales\\sql.kri");
    EXPECT_EQ(std::memcmp(r.data() + 6848, &version, 32), 0);
    EXPECT_EQ(r[6880], 0x10);
    // The first word is the low half: 0x1234 and 0xBEEF give 0xBEEF1234.
    EXPECT_EQ(U32At(r, 6888), a | (DWORD{b} << 16));
    EXPECT_EQ(TextAt(r, 6892, 64), u"image-secret");
    EXPECT_EQ(TextAt(r, 7020, 260), contextText);
    EXPECT_EQ(std::memcmp(r.data() + 8668, kSelection, n), 0);
    // Nothing else is set: the name and path fields, the reserved tail.
    for (size_t i : {size_t{176}, size_t{5719}, size_t{6264}, size_t{6328}, size_t{7540},
                     size_t{8667}})
        EXPECT_EQ(r[i], 0) << i;

    // A network image: its account; the location code of each kind.
    const BYTE kCodes[] = {0x10, 0x00, 0x20, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
    Sim()->Machine().netFolders[u"\\\\nas\\sql"] = SimNetFolder{};
    for (DWORD kind = 1; kind <= 9; ++kind) {
        ASSERT_EQ(obj_->SetImageLocation(u"\\\\nas\\sql\\db.kri", u"backup", u"share-secret", kind),
                  0u);
        ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 2u);
        const Bytes q = LastRequest();
        EXPECT_EQ(q[6880], kCodes[kind - 1]) << kind;
        EXPECT_EQ(TextAt(q, 6264, 32), u"backup");
        EXPECT_EQ(TextAt(q, 6328, 260), u"share-secret");
        EXPECT_EQ(TextAt(q, 16, 80), u"db");
    }
    // No selection any more: refused, and the back end sees nothing.
    IJSONBuf* empty = CreateJSONBuf(0);
    obj_->SetFilter(empty);
    empty->Release();
    const size_t sent = Sim()->CountOf(301);
    EXPECT_EQ(QMErrorNumber(obj_->Execute(QM_VERSION_STAMP, 0, nullptr)), 0x24Eu);
    EXPECT_EQ(Sim()->CountOf(301), sent);
}

TEST_F(SqlRestoreTest, TheFlagsWordCarriesTheContinueBitAndTheObjectsAge) {
    FakeClock clock;
    ScopedClock installed(&clock);
    // Made under the fake clock: its age starts at 0.
    obj_->Release();
    obj_ = new CUISQLRestoreEx;
    InitFeature(obj_);
    clock.Advance(1234);
    // The age in milliseconds sits above the three low bits: 1234 << 3 is 9872, and the continue
    // bit makes it 9874.
    EXPECT_EQ(FlagsWord(), 1234u << 3);
    ASSERT_EQ(Options(u"{\"Err_Continue\":1}"), 0u);
    const DWORD first = FlagsWord();
    EXPECT_EQ(first, (1234u << 3) | 2u);
    clock.Advance(10);
    const DWORD second = FlagsWord();
    EXPECT_GE(second >> 3, first >> 3);
    // One GUID in both requests.
    const auto calls = Sim()->CallsOf(301);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::memcmp(calls[calls.size() - 1].bytes.data(), calls[calls.size() - 2].bytes.data(),
                          16),
              0);
    // The age wraps after 2^29 ms; bits 0 and 2 stay clear.
    clock.Advance((1u << 29) + 5 - 1244);
    ASSERT_EQ(Options(u"{\"Err_Continue\":0}"), 0u);
    EXPECT_EQ(FlagsWord(), 5u << 3);
    // The age is put into the request only; the held options keep just the continue bit, which is
    // clear again.
    EXPECT_EQ(obj_->HeldBlock().source.dwOptions, 0u);
}

TEST_F(SqlRestoreTest, OptionsSetTheContinueBitOnlyFromANumber) {
    struct Case {
        std::u16string text;
        int cbExtra;
        DWORD dwNumber;
        bool bSetAfter;  // from a cleared bit
    };
    // The outcomes follow the lowest bit of the number's whole part: 1.9 counts as 1 and sets the
    // option, 3 and -1 are odd and set it, while 2 and 0.5 clear it. Booleans, strings, null and
    // numbers far out of range are refused, as is a text whose top level is not an object.
    const std::vector<Case> cases = {
        {u"{\"Err_Continue\":1}", 0, 0, true},
        {u"{\"Err_Continue\":1.0}", 0, 0, true},
        {u"{\"Err_Continue\":1.9}", 0, 0, true},
        {u"{\"Err_Continue\":-1}", 0, 0, true},
        {u"{\"Err_Continue\":3,\"x\":true}", 2, 0, true},  // the terminator too
        {u"{\"Err_Continue\":1}", 1, 0, true},              // an odd last byte
        {u"{\"Err_Continue\":0}", 0, 0, false},
        {u"{\"Err_Continue\":2}", 0, 0, false},
        {u"{\"Err_Continue\":0.5}", 0, 0, false},
        {u"{\"Err_Continue\":true}", 0, 0x245, false},
        {u"{\"Err_Continue\":\"1\"}", 0, 0x245, false},
        {u"{\"Err_Continue\":null}", 0, 0x245, false},
        {u"{\"Err_Continue\":1e999}", 0, 0x245, false},
        {u"{\"Err_Continue\":-1e300}", 0, 0x245, false},
        {u"{\"Other\":1}", 0, 0x245, false},
        {u"[{\"Err_Continue\":1}]", 0, 0x245, false},
        {u"{\"Err_Continue\":1", 0, 0x245, false},  // does not parse
        {u"", 0, 0x245, false},
    };
    // Each text is tried from a clear and from a set bit, because a refused one must leave the
    // option as it was.
    for (const bool bSetBefore : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + (bSetBefore ? " set" : ""));
            ASSERT_EQ(Options(bSetBefore ? u"{\"Err_Continue\":1}" : u"{\"Err_Continue\":0}"), 0u);
            EXPECT_EQ(QMErrorNumber(Options(c.text, c.cbExtra)), c.dwNumber);
            const bool bSet = (obj_->HeldBlock().source.dwOptions & 2) != 0;
            EXPECT_EQ(bSet, c.dwNumber ? bSetBefore : c.bSetAfter);
            EXPECT_EQ(obj_->HeldBlock().source.dwOptions & ~2u, 0u);
        }
    }
    EXPECT_EQ(QMErrorNumber(obj_->SetRestoreOptions(nullptr)), 0x245u);
}

TEST_F(SqlRestoreTest, SummaryAndOwnSlots) {
    _QM_VERSION version{};
    version.dwKey = 3;
    version.wYear = 2024;
    version.cMonth = 3;
    version.cDay = 2;
    version.cHour = 22;
    version.cSecond = 9;
    version.cCarried2 = 0x5A;
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\SQL\\Sales\\sql.kri", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(obj_->SetRestoreVersion(&version), 0u);
    ASSERT_EQ(obj_->SetRestoreMode(0x44), 0u);

    // Filled with 0xEE and four bytes longer than the record, to show both untouched bytes and a
    // write past the end.
    std::vector<uint8_t> info(700, 0xEE);
    // One byte short of the 696 needed. The call fails but writes the needed size back, and a null
    // buffer gets the same answer however large the size given.
    DWORD size = 695;
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(info.data(), &size)), 0x24Cu);
    EXPECT_EQ(size, 696u);
    size = 9999;
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(nullptr, &size)), 0x24Cu);
    EXPECT_EQ(size, 696u);
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(info.data(), nullptr)), 0x245u);
    EXPECT_EQ(info[0], 0xEE);
    size = 696;
    ASSERT_EQ(obj_->GetTaskInfo(info.data(), &size), 0u);
    EXPECT_EQ(TextAt(info, 0, 80), u"sql.kri");
    // Only the last eight bytes of the 32-byte version record go into the summary, at offset 160.
    EXPECT_EQ(std::memcmp(info.data() + 160, reinterpret_cast<BYTE*>(&version) + 24, 8), 0);
    EXPECT_EQ(U32At(info, 692), 0x44u);
    // Zero and not 0xEE: the gaps in the record are cleared, not left with the caller's bytes.
    EXPECT_EQ(info[168], 0);
    EXPECT_EQ(info[696], 0xEE);  // nothing past the record
    // A path without a folder is taken whole as the name. The summary keeps the extension, which
    // the name in the Execute request loses.
    ASSERT_EQ(obj_->SetImageLocation(u"sql.kri", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(obj_->GetTaskInfo(info.data(), &size), 0u);
    EXPECT_EQ(TextAt(info, 0, 80), u"sql.kri");

    // Starts at 7, so the 1 read below must have been written by the getter.
    DWORD value = 7;
    EXPECT_EQ(obj_->SetRestoreFlag(0), 0u);
    EXPECT_EQ(obj_->GetRestoreFlag(&value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(obj_->GetRestoreMode(&value), 0u);
    EXPECT_EQ(value, 0x44u);
    _QM_VERSION out{};
    EXPECT_EQ(obj_->GetRestoreVersion(&out), 0u);
    EXPECT_EQ(std::memcmp(&out, &version, 32), 0);
    // Null out pointers and records are refused, nothing is sent.
    Sim()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreMode(nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreFlag(nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreVersion(nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->SetRestoreVersion(nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->GetImagePath(nullptr)), 0x245u);
    EXPECT_EQ(Sim()->Journal().size(), 0u);

    // Slot 32 sends the 32-byte record, slot 36 the 664-byte identification.
    ASSERT_EQ(obj_->SetRestoreVersion(&version), 0u);
    auto calls = Sim()->CallsOf(78);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bytes.size(), 32u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 0}));
    const GUID id = {0xA1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    obj_->SetImageGuid(&id);
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\SQL\\Sales\\sql.kri", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(obj_->SetImagePassword(nullptr, u"pw"), 0u);
    EXPECT_EQ(obj_->SetRestoreImage(), 2u);  // the model has no such image
    calls = Sim()->CallsOf(302);
    ASSERT_EQ(calls.size(), 1u);
    const Bytes& block = calls[0].bytes;
    // The parts fill the block exactly: 16 bytes of GUID, 260 characters of path up to 536, then
    // 64 characters of password up to 664.
    ASSERT_EQ(block.size(), 664u);
    EXPECT_EQ(std::memcmp(block.data(), &id, 16), 0);
    EXPECT_EQ(TextAt(block, 16, 260), u"D:\\SQL\\Sales\\sql.kri");
    EXPECT_EQ(TextAt(block, 536, 64), u"pw");
}

TEST_F(SqlRestoreTest, TheTargetPathIsSentWholeOrRefused) {
    // Three characters and 256 more make 259, the longest path that still leaves room for the
    // terminator in the 260-character field of 520 bytes.
    const std::u16string fits = u"D:\\" + std::u16string(256, u't');
    ASSERT_EQ(fits.size(), 259u);
    struct Case {
        const WCHAR* path;
        DWORD dwNumber;
    };
    const std::u16string tooLong = fits + u"x";
    // 300 characters, well past the field, besides the 260 that miss by only the terminator. Both
    // must be refused and not cut short.
    const std::u16string wayTooLong = fits + std::u16string(41, u'x');
    for (const Case& c : std::vector<Case>{{nullptr, 0x245},
                                            {u"", 0x245},
                                            {tooLong.c_str(), 0x245},
                                            {wayTooLong.c_str(), 0x245}}) {
        EXPECT_EQ(QMErrorNumber(obj_->SetRestoreTargetPath(c.path)), c.dwNumber);
        EXPECT_EQ(Sim()->CountOf(74), 0u);
    }
    ASSERT_EQ(obj_->SetRestoreTargetPath(fits.c_str()), 0u);
    const auto calls = Sim()->CallsOf(74);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].bytes.size(), 520u);
    EXPECT_EQ(TextAt(calls[0].bytes, 0, 260), fits);
    // Byte 518 begins the last character of the field, which must stay free for the terminator.
    EXPECT_EQ(calls[0].bytes[518], 0);
    EXPECT_EQ(Sim()->Machine().restore.targetPath, fits);
}

}  // namespace
