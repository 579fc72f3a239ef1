// The SQL Server tree and selection levels through a feature class of the
// tests' own (the common mixin, the browsing level and the selection
// level), driven as the GUI drives them, against the SQL Server instances of
// the simulated back end's machine model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/BaseTestSupport.h"
#include "base/BrowseSQLNode.h"
#include "base/CUICommonImpl.h"
#include "base/SQLFilter.h"
#include "SqlNodeVocabulary.h"
#include "frame/EngineLoader.h"
#include "frame/JsonDocument.h"
#include "frame/ModuleCount.h"
#include "histlog/HistLogControl.h"

namespace {

using base_test::Sim;
using base_test::U32At;
namespace v = sql_node_json;

// Sends JSON requests about SQL Server instances and databases through one feature object and
// checks both the replies and the calls that reach the simulated back end. The requests travel in
// buffers through slot 295, where FailNext can script the next answers and the journal records
// arguments and bytes. A query first offers a 4-byte reply, reads the needed size from it and
// calls once more with a buffer of that size. The selection is separate state in the same object
// and is copied on the way in and out. The module reference count serves as the measure for leaked
// buffers, so tests compare it before and after.
class ISqlFeature : public IUICommon, public IBrowseSQLNodeEx, public ISQLFilterEx {};

// The templates stack into one inheritance chain, the common level innermost and the selection
// level outermost, so a single object answers through all three interfaces.
class CSqlFeature : public CSQLExFilterImpl<CBrowseSQLNodeExImpl<CUICommonImpl<ISqlFeature>>> {
public:
    DWORD GetType() override { return 49; }
};

constexpr DWORD kTooSmall = 0x26B;

std::vector<std::string> History() {
    // Looked up once and kept. The lines can therefore still be read while a test points the
    // library folder elsewhere; without the export the history reads as empty.
    static auto fn = testing_support::StandInExport<PFN_HistLogLines>("histlog", "HistLogLines");
    return fn ? fn() : std::vector<std::string>();
}

// A buffer the test owns, released at scope end.
struct Buf {
    // Tests also pass the address of this member as an output argument. It must be null at that
    // point, since a pointer overwritten there would not be released.
    IJSONBuf* p = nullptr;
    explicit Buf(IJSONBuf* q = nullptr) : p(q) {}
    ~Buf() {
        if (p) p->Release();
    }
    // A copy would release the same buffer a second time.
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
};

// The UTF-16 bytes of a text without its terminator, as a request.
IJSONBuf* Text(const std::u16string& text) {
    // The caller owns the returned buffer and has to release it, either by hand or by handing it
    // to a Buf.
    IJSONBuf* p = CreateJSONBuf(0);
    p->SetData(text.data(), static_cast<int>(text.size() * sizeof(WCHAR)));
    return p;
}

// A request written with the library's JSON document: names are escaped by
// the JSON rule, never pasted into the text.
IJSONBuf* Request(const char16_t* op, const char16_t* instance = nullptr,
                  const char16_t* database = nullptr) {
    JsonDocument doc;
    doc[v::kOp].SetString(op);
    // A null argument leaves the member out of the request altogether; it is not written as an
    // empty string.
    if (instance) doc[v::kInstance].SetString(instance);
    if (database) doc[v::kDatabase].SetString(database);
    // Has to come before the text and its length are read below, as it produces them.
    EXPECT_TRUE(doc.Serialize());
    IJSONBuf* p = CreateJSONBuf(0);
    p->SetData(doc.GetText(), static_cast<int>(doc.GetByteLength()));
    return p;
}

// A reply read within its length, up to its first zero unit.
JsonValue Parsed(IJSONBuf* p) {
    JsonValue value;
    // A missing buffer yields an empty value, so callers may pass a failed query's reply without
    // testing it first.
    if (!p || !p->GetData()) return value;
    // The division drops an odd last byte, which is half a unit.
    const size_t units = static_cast<size_t>(p->GetLength()) / sizeof(WCHAR);
    TryParseJsonText(value, static_cast<const WCHAR*>(p->GetData()), units);
    return value;
}

std::vector<std::u16string> Names(const JsonValue& reply, const char16_t* list) {
    std::vector<std::u16string> names;
    const JsonObject* o = reply.GetObject();
    // A reply of another shape gives an empty list, so a test fails in its comparison and not on a
    // bad access.
    if (!o || !o->count(list) || !o->at(list).GetArray()) return names;
    for (const JsonValue& item : *o->at(list).GetArray()) {
        const JsonObject* io = item.GetObject();
        if (io && io->count(v::kName) && io->at(v::kName).GetString())
            names.push_back(*io->at(v::kName).GetString());
    }
    return names;
}

// The bytes in the machine's own order, as the back end leaves the needed size in the first four
// bytes of a reply.
std::vector<uint8_t> U32Bytes(DWORD dw) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &dw, 4);
    return b;
}

class SqlBrowseTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function; without this test the
        // object would be created on a fixture that is not ready.
        if (HasFatalFailure()) return;
        obj_ = new CSqlFeature;
        // Gives the object what it needs to reach the back end. An object that skips this step
        // answers 773, as a later test shows.
        InitFeature(obj_);
        // Both pointers are views of the one object and hold no references of their own, which is
        // why TearDown releases only obj_.
        browse_ = obj_;
        filter_ = obj_;
    }
    void TearDown() override {
        // Released while the base fixture still stands. The pointer is null if SetUp stopped
        // early.
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }
    // The next call of slot 295 answers too small, needing `dwNeeded` bytes.
    void TooSmallNext(DWORD dwNeeded) { FailNext(295, kTooSmall, U32Bytes(dwNeeded)); }

    CSqlFeature* obj_ = nullptr;
    IBrowseSQLNodeEx* browse_ = nullptr;
    ISQLFilterEx* filter_ = nullptr;
};

TEST_F(SqlBrowseTest, QueryGrowsOnceAndHandsOverTheBackEndsJson) {
    Buf request(Request(v::kOpInstances));
    // Copied before the query, so the journal is compared with what the caller wrote and not with
    // a buffer the call might have altered.
    const std::vector<uint8_t> sent(static_cast<uint8_t*>(request.p->GetData()),
                                    static_cast<uint8_t*>(request.p->GetData()) +
                                        request.p->GetLength());
    const DWORD before = GetModuleRefCount();
    TooSmallNext(3000);
    IJSONBuf* pReply = reinterpret_cast<IJSONBuf*>(0x1);
    ASSERT_EQ(browse_->QuerySqlNodeA(request.p, &pReply), 0u);
    ASSERT_NE(pReply, nullptr);
    // The reply is the one buffer left alive; anything else the two calls used must be gone by
    // now.
    EXPECT_EQ(GetModuleRefCount(), before + 1);
    // The length is the size that was asked for, not that of the JSON in it, which is why the
    // reply is parsed only up to its first zero unit.
    EXPECT_EQ(pReply->GetLength(), 3000);
    EXPECT_EQ(Names(Parsed(pReply), v::kInstances),
              (std::vector<std::u16string>{u"MSSQLSERVER", u"REPORTING"}));

    auto calls = Sim()->CallsOf(295);
    ASSERT_EQ(calls.size(), 2u);
    const size_t cb = sent.size();
    // The first two arguments are the sizes of request and reply. The journal's bytes hold the
    // request first and the reply buffer right behind it, so the reply part starts at cb.
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{cb, 4, QM_VERSION_STAMP, 0}));
    EXPECT_EQ(calls[1].args, (std::vector<UINT64>{cb, 3000, QM_VERSION_STAMP, 0}));
    for (const SimCall& call : calls) {
        ASSERT_GE(call.bytes.size(), cb);
        EXPECT_EQ(std::vector<uint8_t>(call.bytes.begin(), call.bytes.begin() + cb), sent);
    }
    // Each reply buffer went over zeroed.
    EXPECT_EQ(std::vector<uint8_t>(calls[0].bytes.begin() + cb, calls[0].bytes.end()),
              std::vector<uint8_t>(4, 0));
    EXPECT_EQ(std::vector<uint8_t>(calls[1].bytes.begin() + cb, calls[1].bytes.end()),
              std::vector<uint8_t>(3000, 0));
    pReply->Release();
    EXPECT_EQ(GetModuleRefCount(), before);

    // Without a script the model's own answer is too small for 4 bytes once.
    Sim()->ClearJournal();
    IJSONBuf* pSecond = nullptr;
    ASSERT_EQ(browse_->QuerySqlNodeC(request.p, &pSecond), 0u);
    Buf second(pSecond);
    EXPECT_EQ(Sim()->CountOf(295), 2u);
    EXPECT_EQ(Names(Parsed(pSecond), v::kInstances).size(), 2u);
}

TEST_F(SqlBrowseTest, FailedQueriesLeaveNoReplyAndNoBuffer) {
    struct Case {
        const char* what;
        std::vector<std::pair<DWORD, DWORD>> answers;  // code, need in the first u32
        DWORD dwError;
        size_t calls;
    };
    // A needed size is accepted only if it is more than the 4 bytes already offered and at most 64
    // MiB; otherwise the query ends with 626 after one call. There is a single retry, so a second
    // "too small" is returned as it came.
    const Case cases[] = {
        {"need of 4", {{kTooSmall, 4}}, 626, 1},
        {"need of 0", {{kTooSmall, 0}}, 626, 1},
        {"need of 2 GiB", {{kTooSmall, 0x80000000u}}, 626, 1},
        {"need of 4 GiB - 1", {{kTooSmall, 0xFFFFFFFFu}}, 626, 1},
        {"need past 64 MiB", {{kTooSmall, (64u << 20) + 1}}, 626, 1},
        {"too small twice", {{kTooSmall, 3000}, {kTooSmall, 6000}}, kTooSmall, 2},
        {"another error", {{0x00A12057, 0}}, 0x57, 1},
    };
    Buf request(Request(v::kOpInstances));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim()->ClearJournal();
        // The answers are used up one per call, so the case with two of them scripts both the
        // first try and the retry.
        for (const auto& [code, need] : c.answers) FailNext(295, code, U32Bytes(need));
        const DWORD before = GetModuleRefCount();
        // An address that is not null shows whether the query really clears the reply on failure.
        IJSONBuf* pReply = reinterpret_cast<IJSONBuf*>(0x1);
        EXPECT_EQ(QMErrorNumber(browse_->QuerySqlNodeB(request.p, &pReply)), c.dwError);
        EXPECT_EQ(pReply, nullptr);
        EXPECT_EQ(Sim()->CountOf(295), c.calls);
        // An unchanged count means the reply buffers made for the failed tries were released.
        EXPECT_EQ(GetModuleRefCount(), before);
    }
    // A need of exactly 64 MiB is met.
    Sim()->ClearJournal();
    // This is 67,108,864 bytes, the largest size that still passes; one byte more is refused in
    // the table above.
    TooSmallNext(64u << 20);
    IJSONBuf* pReply = nullptr;
    EXPECT_EQ(browse_->QuerySqlNodeA(request.p, &pReply), 0u);
    Buf big(pReply);
    ASSERT_NE(pReply, nullptr);
    EXPECT_EQ(pReply->GetLength(), 64 << 20);
}

TEST_F(SqlBrowseTest, BadArgumentsAreRefusedBeforeAnyCallAndWrittenToTheHistory) {
    Buf request(Request(v::kOpInstances));
    // The reply address is tested before anything is written through it.
    size_t lines = History().size();
    DWORD code = browse_->QuerySqlNodeA(request.p, nullptr);
    EXPECT_EQ(QMErrorNumber(code), 9u);
    auto h = History();
    ASSERT_EQ(h.size(), lines + 1);
    // The upper 12 bits of the returned code appear again in the history line, so the expected
    // text is built from the code. RET is 0 because the back end was not called.
    EXPECT_EQ(h.back(), "BrowseSQLNode.h " + std::to_string(code >> 20) + " RET=0\n");

    IJSONBuf* pReply = reinterpret_cast<IJSONBuf*>(0x1);
    code = browse_->QuerySqlNodeB(nullptr, &pReply);
    EXPECT_EQ(QMErrorNumber(code), 9u);
    // The reply is cleared before the request is tested, so a refused request does not leave the
    // caller with a stale pointer.
    EXPECT_EQ(pReply, nullptr);
    EXPECT_EQ(History().back(), "BrowseSQLNode.h " + std::to_string(code >> 20) + " RET=0\n");
    EXPECT_EQ(QMErrorNumber(browse_->PostSqlNodeRequest(nullptr)), 9u);
    EXPECT_EQ(Sim()->CountOf(295), 0u);

    // A failed resize names the back end's result, in the live tree's file.
    FailNext(295, kTooSmall, U32Bytes(2));
    code = browse_->QuerySqlNodeA(request.p, &pReply);
    EXPECT_EQ(History().back(), "BrowseSQLNode.h " + std::to_string(code >> 20) + " RET=26B\n");
    // A failure of the back end's own writes none.
    lines = History().size();
    // The back end's own error is passed through unchanged and without a history line.
    FailNext(295, 0x57);
    EXPECT_EQ(browse_->QuerySqlNodeA(request.p, &pReply), 0x57u);
    EXPECT_EQ(History().size(), lines);

    // Without the history module the results are the same.
    testing_support::TempDir empty;
    // With an empty folder as the library folder the history module cannot be loaded. The override
    // has to be taken back before the folder goes out of scope.
    SetLibraryFolderOverride(empty.path());
    lines = History().size();
    EXPECT_EQ(QMErrorNumber(browse_->QuerySqlNodeC(nullptr, &pReply)), 9u);
    EXPECT_EQ(QMErrorNumber(filter_->GetFilter(nullptr)), 581u);
    SetLibraryFolderOverride("");
    EXPECT_EQ(History().size(), lines);
}

TEST_F(SqlBrowseTest, WithoutACommandPackNothingIsSent) {
    // Created without InitFeature, so it has no command pack and both kinds of request must stop
    // before slot 295.
    CSqlFeature* bare = new CSqlFeature;
    Buf request(Request(v::kOpInstances));
    IJSONBuf* pReply = reinterpret_cast<IJSONBuf*>(0x1);
    EXPECT_EQ(QMErrorNumber(bare->QuerySqlNodeA(request.p, &pReply)), 773u);
    EXPECT_EQ(pReply, nullptr);
    EXPECT_EQ(QMErrorNumber(bare->PostSqlNodeRequest(request.p)), 773u);
    EXPECT_EQ(Sim()->CountOf(295), 0u);
    bare->Release();
}

TEST_F(SqlBrowseTest, PostMakesOneCallAndKeepsNoReply) {
    Buf request(Request(v::kOpRefresh));
    const DWORD before = GetModuleRefCount();
    EXPECT_EQ(browse_->PostSqlNodeRequest(request.p), 0u);
    EXPECT_EQ(Sim()->Machine().dwSqlRefreshes, 1u);
    // A post does not retry: the scripted "too small" comes straight back after one call, which
    // together with the refresh makes two.
    FailNext(295, kTooSmall, U32Bytes(3000));
    EXPECT_EQ(browse_->PostSqlNodeRequest(request.p), kTooSmall);
    EXPECT_EQ(Sim()->CountOf(295), 2u);
    EXPECT_EQ(GetModuleRefCount(), before);
}

TEST_F(SqlBrowseTest, NamesAreDataComparedExactly) {
    // The quote and backslashes need escaping in JSON, and the last character takes two UTF-16
    // units, so a name that is cut, unescaped wrongly or handled by character would not match.
    const std::u16string odd = u"a\"b]; DROP x--\\..\\\U0001D11E";
    Sim()->SetSqlInstances({{u"INST", false, {{u"plain", 1, true}, {odd, 4096, false}}}});
    Buf all(Request(v::kOpDatabases, u"INST"));
    IJSONBuf* pReply = nullptr;
    ASSERT_EQ(browse_->QuerySqlNodeA(all.p, &pReply), 0u);
    Buf reply(pReply);
    EXPECT_EQ(Names(Parsed(pReply), v::kDatabases), (std::vector<std::u16string>{u"plain", odd}));

    Buf one(Request(v::kOpDatabases, u"INST", odd.c_str()));
    // Overwrites pReply without losing the first buffer, which the Buf above already owns.
    ASSERT_EQ(browse_->QuerySqlNodeB(one.p, &pReply), 0u);
    Buf oneReply(pReply);
    const JsonValue parsed = Parsed(pReply);
    EXPECT_EQ(Names(parsed, v::kDatabases), (std::vector<std::u16string>{odd}));
    const JsonValue& db = (*parsed.GetObject()->at(v::kDatabases).GetArray())[0];
    EXPECT_FALSE(db.GetObject()->at(v::kOnline).GetBool());
    // The request went as the GUI wrote it.
    const auto calls = Sim()->CallsOf(295);
    ASSERT_FALSE(calls.empty());
    // The last call is the retry. Only the first cb bytes are compared, as the reply buffer
    // follows them.
    const size_t cb = static_cast<size_t>(one.p->GetLength());
    EXPECT_EQ(std::memcmp(calls.back().bytes.data(), one.p->GetData(), cb), 0);

    // No other name finds it: a name cut, another case, another instance.
    for (const auto& [inst, name] : std::vector<std::pair<std::u16string, std::u16string>>{
             {u"INST", odd.substr(0, odd.size() - 2)}, {u"INST", u"PLAIN"}, {u"inst", u"plain"}}) {
        // Taking two units off the odd name removes exactly its last character, so what remains is
        // a true prefix and must still not match.
        Buf q(Request(v::kOpDatabases, inst.c_str(), name.c_str()));
        EXPECT_EQ(browse_->QuerySqlNodeC(q.p, &pReply), v::kNotFound);
        EXPECT_EQ(pReply, nullptr);
    }
}

TEST_F(SqlBrowseTest, RequestsThatAreNotTheVocabularyArePassedOnAndRefused) {
    const std::u16string notJson = u"{\"op\":";
    Buf odd(CreateJSONBuf(0));
    // Three bytes with a zero in the middle: an odd length, and a request that would be cut short
    // if it were handled as a terminated string.
    odd.p->SetData("{\0}", 3);
    Buf other(Text(u"{\"op\":\"drop\"}"));
    Buf number(Text(u"{\"op\":\"databases\",\"instance\":7}"));
    Buf broken(Text(notJson));
    for (IJSONBuf* request : {odd.p, other.p, number.p, broken.p}) {
        Sim()->ClearJournal();
        IJSONBuf* pReply = nullptr;
        EXPECT_EQ(browse_->QuerySqlNodeA(request, &pReply), v::kBadRequest);
        EXPECT_EQ(pReply, nullptr);
        const auto calls = Sim()->CallsOf(295);
        ASSERT_EQ(calls.size(), 1u);
        const size_t cb = static_cast<size_t>(request->GetLength());
        // The request plus the 4-byte first reply. No second call follows, because a bad request
        // is not a "too small" answer, and the object itself does not inspect the JSON.
        ASSERT_EQ(calls[0].bytes.size(), cb + 4);
        EXPECT_EQ(std::memcmp(calls[0].bytes.data(), request->GetData(), cb), 0);
    }
}

TEST_F(SqlBrowseTest, FixtureLinesReplaceTheInstances) {
    std::string error;
    // A database line belongs to the instance line before it. Sizes may be hexadecimal or decimal,
    // and a database is online unless the line says otherwise.
    ASSERT_TRUE(Sim()->LoadMachineText(
        "disk 0 mbr sectors=1000000\n"
        "sqlinstance \"SQL EXPRESS\" default\n"
        "sqldb \"Shop\" size=0x1000\n"
        "sqldb \"Old\" size=10 offline\n",
        false, &error))
        << error;
    ASSERT_EQ(Sim()->Machine().sqlInstances.size(), 1u);
    const SimSqlInstance& inst = Sim()->Machine().sqlInstances[0];
    EXPECT_EQ(inst.name, u"SQL EXPRESS");
    EXPECT_TRUE(inst.bDefault);
    ASSERT_EQ(inst.databases.size(), 2u);
    EXPECT_EQ(inst.databases[0].u64Size, 0x1000u);
    EXPECT_FALSE(inst.databases[1].bOnline);
    // A fixture without SQL Server lines keeps them.
    ASSERT_TRUE(Sim()->LoadMachineText("disk 0 mbr sectors=1000000\n", false, &error));
    EXPECT_EQ(Sim()->Machine().sqlInstances.size(), 1u);
    // The last text starts with a well-formed instance line and fails on the next. The old
    // instance must still be there, so a text is taken as a whole or not at all.
    for (const char* bad : {"sqldb \"x\" size=1\n", "sqlinstance\n", "sqlinstance \"a\" named\n",
                            "sqlinstance \"a\"\nsqldb \"x\" size=q\n"}) {
        EXPECT_FALSE(Sim()->LoadMachineText(bad, false, &error)) << bad;
        EXPECT_EQ(Sim()->Machine().sqlInstances[0].name, u"SQL EXPRESS");
    }
}

TEST_F(SqlBrowseTest, SelectionIsAPrivateCopy) {
    Buf out0;
    // Having no selection is an error of its own, 822, and not an empty buffer.
    EXPECT_EQ(QMErrorNumber(filter_->GetFilter(&out0.p)), 822u);  // nothing held yet
    EXPECT_EQ(out0.p, nullptr);
    EXPECT_EQ(QMErrorNumber(filter_->SetFilter(nullptr)), 581u);

    const std::u16string sel = u"{\"databases\":[\"Sales\"]}";
    IJSONBuf* source = Text(sel);
    ASSERT_EQ(filter_->SetFilter(source), 0u);
    // Changed, then released: the held copy stays.
    source->SetData("xx", 2);
    source->Release();
    Buf a, b;
    ASSERT_EQ(filter_->GetFilter(&a.p), 0u);
    ASSERT_EQ(filter_->GetFilter(&b.p), 0u);
    // Two reads give two buffers, so one caller changing or releasing its copy does not affect the
    // other.
    ASSERT_NE(a.p, b.p);
    ASSERT_EQ(a.p->GetLength(), static_cast<int>(sel.size() * 2));
    EXPECT_EQ(std::memcmp(a.p->GetData(), sel.data(), sel.size() * 2), 0);
    EXPECT_EQ(std::memcmp(a.p->GetData(), b.p->GetData(), sel.size() * 2), 0);
    // The three bytes stand for a request already begun: the selection goes behind them. It has 23
    // units, or 46 bytes, so the result is 49 bytes long.
    std::vector<BYTE> request(3, 0xAB);
    ASSERT_EQ(obj_->AppendSelection(request), 0u);
    EXPECT_EQ(request.size(), 3 + sel.size() * 2);
    EXPECT_EQ(std::memcmp(request.data() + 3, sel.data(), sel.size() * 2), 0);

    // A null source keeps the selection; one without bytes drops it.
    EXPECT_EQ(QMErrorNumber(filter_->SetFilter(nullptr)), 581u);
    EXPECT_EQ(obj_->SelectionLength(), static_cast<int>(sel.size() * 2));
    Buf empty(CreateJSONBuf(0));
    // This reports an error and changes the state all the same: the old selection is gone, unlike
    // after the null source above.
    EXPECT_EQ(QMErrorNumber(filter_->SetFilter(empty.p)), 626u);
    EXPECT_EQ(obj_->SelectionLength(), 0);
    Buf out;
    EXPECT_EQ(QMErrorNumber(filter_->GetFilter(&out.p)), 822u);
    EXPECT_EQ(out.p, nullptr);
    // With nothing to append, the caller's bytes must stay exactly as they were.
    std::vector<BYTE> untouched(2, 1);
    EXPECT_EQ(QMErrorNumber(obj_->AppendSelection(untouched)), 822u);
    EXPECT_EQ(untouched.size(), 2u);
}

// Run under ThreadSanitizer: queries on one object at once, and a selection
// replaced while the owner copies it.
TEST_F(SqlBrowseTest, ConcurrentQueriesAndSelectionChangesRunClean) {
    // One request buffer is shared by both query threads, which only read it.
    Buf request(Request(v::kOpDatabases, v::kDefaultInstanceName));
    const std::u16string sel = u"{\"databases\":[\"master\"]}";
    std::vector<std::thread> threads;
    // The threads count into this atomic, and the test judges the sum once they are done.
    std::atomic<int> failures{0};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                IJSONBuf* pReply = nullptr;
                if (browse_->QuerySqlNodeA(request.p, &pReply) != 0 || !pReply) ++failures;
                // Also runs when the query gave no reply: the parse then yields an empty value and
                // the missing names count as a failure.
                if (Names(Parsed(pReply), v::kDatabases).size() != 3) ++failures;
                if (pReply) pReply->Release();
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            IJSONBuf* source = Text(sel);
            filter_->SetFilter(source);
            // Released while another thread may be reading the selection, which works only because
            // the object holds its own copy.
            source->Release();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            std::vector<BYTE> copy;
            // A failed read is not counted, as this thread may run before the first selection is
            // set. A success must give the full 48 bytes; any other size would be a half-replaced
            // selection.
            if (obj_->AppendSelection(copy) == 0 && copy.size() != sel.size() * 2) ++failures;
            Buf out;
            if (filter_->GetFilter(&out.p) == 0 && out.p->GetLength() != int(sel.size() * 2))
                ++failures;
        }
    });
    // The threads use the object and this function's locals by reference, so they must have ended
    // before the count is read and TearDown releases the object.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
