// The console login object and the FTP object over the simulated back end:
// the login request byte for byte, the account kept between logins, the
// refusals that name another console, the logout's order of calls and its
// notice, the FTP request built from the settings, and that no log line
// holds a password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IConductor.h"
#include "base/CommonSlotsFixture.h"
#include "management/Ftp.h"
#include "management/FtpRequest.h"
#include "management/LoginAndLogout.h"

namespace {

using namespace common_test;

// Each test signs in, logs out or submits FTP settings through initialised feature objects, then
// reads what reached the simulated back end from its journal of slot calls. The fixture creates
// both objects, clears the log once they are ready and releases them before the base fixture is
// torn down. Back-end answers are steered through Machine() and FailNext, and the callback through
// two globals that SetUp resets. Requests are compared at fixed byte offsets, so the record
// layouts are part of what is checked.
constexpr char16_t kUser[] = u"admin";
constexpr char16_t kPassword[] = u"Console#Pass1";

// Copies the characters without a terminator and without a bounds check: the zeroed record
// supplies the terminator, so each text must stay shorter than its field. The zero tail also makes
// a compare of the whole record meaningful.
_UI_NET_ACCOUNT Account(std::u16string_view user, std::u16string_view password) {
    _UI_NET_ACCOUNT a{};
    std::memcpy(a.szUserName, user.data(), user.size() * 2);
    std::memcpy(a.szPassword, password.data(), password.size() * 2);
    return a;
}

// Compares every byte, including what lies behind a text's terminator, so leftovers show that a
// text compare would pass over.
bool SameBytes(const void* a, const void* b, size_t cb) {
    return std::memcmp(a, b, cb) == 0;
}

// What a GUI callback was given: every call, its context included.
struct Received {
    void* lpContext;
    DWORD dwMsgId;
    // A copy of the payload, so it can be examined after the callback has returned.
    std::vector<uint8_t> bytes;
    // Kept apart from bytes.size(), because a null payload leaves bytes empty whatever size was
    // announced.
    DWORD dwSize;
};
// File-wide because the callback is a plain function and has no fixture to write to; SetUp empties
// it so that calls of one test are not counted in the next.
std::vector<Received> g_received;
// What RecordingCallback returns. A test gives it a value unlike the back end's result to see
// which of the two the feature passes on.
DWORD g_dwCallbackAnswer = 0;
DWORD RecordingCallback(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    const auto* p = static_cast<const uint8_t*>(pData);
    g_received.push_back({lpContext, dwMsgId, p ? std::vector<uint8_t>(p, p + dwSize) : std::vector<uint8_t>{}, dwSize});
    return g_dwCallbackAnswer;
}

class ConsoleTest : public base_test::BackEndTest {
protected:
    // The log is checked first because the last step uses it unconditionally. A fatal failure in
    // the base SetUp returns only from that function, so it has to be asked for here before any
    // feature is created. The log is cleared last, which keeps lines written during initialisation
    // out of the counts.
    void SetUp() override {
        ASSERT_NE(Log(), nullptr);
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        g_received.clear();
        g_dwCallbackAnswer = 0;
        login_ = new CUILoginAndLogout;
        InitFeature(login_);
        ftp_ = new CUIFtp;
        InitFeature(ftp_);
        Log()->Clear();
    }
    // The null checks cover a SetUp that stopped before the features existed. The features go
    // first, while the base fixture is still up.
    void TearDown() override {
        if (login_) login_->Release();
        if (ftp_) ftp_->Release();
        BackEndTest::TearDown();
    }
    // The 0xCC fill makes a getter that writes nothing, or only part of the record, differ from
    // both a zeroed account and the expected one.
    _UI_NET_ACCOUNT Kept() {
        _UI_NET_ACCOUNT a;
        std::memset(&a, 0xCC, sizeof a);
        login_->GetLoginAccount(&a);
        return a;
    }
    bool KeptIsZero() {
        const _UI_NET_ACCOUNT a = Kept();
        const _UI_NET_ACCOUNT zero{};
        return SameBytes(&a, &zero, sizeof a);
    }
    // For tests that need only the result: the reply buffer is dropped, so a test that checks the
    // other console's name calls ConsoleUILogin itself.
    DWORD SignIn(const _UI_NET_ACCOUNT& a, DWORD dwCode = 10000) {
        WCHAR reply[QM_CONSOLE_REPLY_CHARS] = {};
        return login_->ConsoleUILogin(&a, reply, dwCode);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it spans the whole
    // life of both features.
    ScopedMachineFacts facts_;
    CUILoginAndLogout* login_ = nullptr;
    CUIFtp* ftp_ = nullptr;
};

TEST_F(ConsoleTest, LoginSendsTheRequestByteForByteAndKeepsTheAccount) {
    EXPECT_EQ(login_->GetType(), 30u);
    EXPECT_TRUE(KeptIsZero());
    const _UI_NET_ACCOUNT account = Account(kUser, kPassword);
    // With all 32 bits set, a code that was clamped or narrowed on the way would not compare equal
    // below.
    ASSERT_EQ(SignIn(account, 0xFFFFFFFFu), 0u);

    const std::vector<SimCall> calls = Sim()->Journal();
    // A login is two calls in this order: slot 14 supplies the connection name and port, then slot
    // 184 carries them with the account.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].dwSlot, 14u);
    ASSERT_EQ(calls[1].dwSlot, 184u);
    const std::vector<uint8_t>& b = calls[1].bytes;
    // Twelve bytes of arguments come first, a 4-byte code and an 8-byte size, and the 1172-byte
    // request follows at offset 12.
    ASSERT_EQ(b.size(), 12u + 1172u);
    EXPECT_EQ(U32At(b, 0), 0xFFFFFFFFu);  // the caller's code, unchanged
    UINT64 u64Size = 0;
    // Copied out rather than read through a cast, since offset 4 is not aligned for an 8-byte
    // value.
    std::memcpy(&u64Size, b.data() + 4, 8);
    EXPECT_EQ(u64Size, 520u);
    const uint8_t* pRequest = b.data() + 12;
    // The account leads the request unchanged: 32 user name and 260 password characters of two
    // bytes each make 584 bytes.
    EXPECT_TRUE(SameBytes(pRequest, &account, 584));
    _QM_CONSOLE_LOGIN request;
    std::memcpy(&request, pRequest, sizeof request);
    EXPECT_STREQ(request.szConnectionName, "console01.lab.example");
    EXPECT_EQ(request.dwPort, 6864u);
    EXPECT_EQ(Text(request.szDnsHostName), u"ws01.lab.example");

    const _UI_NET_ACCOUNT kept = Kept();
    EXPECT_TRUE(SameBytes(&kept, &account, sizeof kept));
    login_->GetLoginAccount(nullptr);  // nothing to write to, nothing written
}

TEST_F(ConsoleTest, RefusedLoginsZeroTheAccountAndNameTheOtherConsole) {
    // A successful login first, so that there is a kept account for the refusal to zero.
    ASSERT_EQ(SignIn(Account(kUser, kPassword)), 0u);
    for (DWORD dwHeld : {0x603u, 0x604u}) {
        Sim()->Machine().console.heldBy = u"console-02.lab.example";
        Sim()->Machine().console.dwHeldCode = dwHeld;
        WCHAR reply[QM_CONSOLE_REPLY_CHARS] = {};
        const _UI_NET_ACCOUNT account = Account(kUser, kPassword);
        // The held code comes back as it is, with no QMErrorNumber around it, unlike the codes the
        // object raises for bad input.
        EXPECT_EQ(login_->ConsoleUILogin(&account, reply, 10000), dwHeld);
        EXPECT_EQ(Text(reply), u"console-02.lab.example");
        EXPECT_TRUE(KeptIsZero());
        // A second refusal, now starting from an already zeroed account, must answer the same.
        ASSERT_EQ(SignIn(Account(kUser, kPassword)), dwHeld);
        Sim()->Machine().console.heldBy.clear();
        // With the holder gone the login succeeds again, which also gives the next round a kept
        // account to lose.
        ASSERT_EQ(SignIn(Account(kUser, kPassword)), 0u);
    }
    // Another password: the back end's refusal, and nothing kept.
    EXPECT_EQ(SignIn(Account(kUser, u"wrong")), 0x2ADu);
    EXPECT_TRUE(KeptIsZero());
}

// Counterpart of the refused login: a failure at slot 14 comes before the login request, so the
// account of the last good login stays instead of being zeroed.
TEST_F(ConsoleTest, AFailingConnectionQuerySendsNothingAndKeepsTheAccount) {
    const _UI_NET_ACCOUNT account = Account(kUser, kPassword);
    ASSERT_EQ(SignIn(account), 0u);
    Sim()->ClearJournal();
    FailNext(14, 0x1234);
    // A different account is offered, so storing it too early would show in the compare below.
    EXPECT_EQ(SignIn(Account(u"other", u"other")), 0x1234u);
    EXPECT_EQ(Sim()->CountOf(184), 0u);
    const _UI_NET_ACCOUNT kept = Kept();
    EXPECT_TRUE(SameBytes(&kept, &account, sizeof kept));
    // FailNext covers a single call, so it is armed again for the logout, which also begins with
    // slot 14.
    FailNext(14, 0x1234);
    EXPECT_EQ(login_->ConsoleUILogout(1), 0x1234u);
    // The counts cannot be negative, so a zero sum proves that neither the notice nor the logout
    // was sent.
    EXPECT_EQ(Sim()->CountOf(185) + Sim()->CountOf(13), 0u);
}

TEST_F(ConsoleTest, BadInputGetsItsCodeAndSendsNothing) {
    const _UI_NET_ACCOUNT account = Account(kUser, kPassword);
    WCHAR reply[QM_CONSOLE_REPLY_CHARS] = {};
    // Codes raised by the objects themselves are compared through QMErrorNumber. Here the objects
    // are initialised and a needed pointer is null, which gives 0x245.
    EXPECT_EQ(QMErrorNumber(login_->ConsoleUILogin(nullptr, reply, 1)), 0x245u);
    EXPECT_EQ(QMErrorNumber(login_->ConsoleUILogin(&account, nullptr, 1)), 0x245u);
    EXPECT_EQ(QMErrorNumber(ftp_->SubmitFtpSetting(nullptr, 1, 0, nullptr)), 0x245u);
    EXPECT_TRUE(Sim()->Journal().empty());

    // Not initialised.
    auto* pLogin = new CUILoginAndLogout;
    auto* pFtp = new CUIFtp;
    const _QM_FTP_SETTINGS settings{};
    // The arguments are valid this time, so the missing initialisation alone accounts for 0x305.
    EXPECT_EQ(QMErrorNumber(pLogin->ConsoleUILogin(&account, reply, 1)), 0x305u);
    EXPECT_EQ(QMErrorNumber(pLogin->ConsoleUILogout(1)), 0x305u);
    EXPECT_EQ(QMErrorNumber(pFtp->SubmitFtpSetting(&settings, 1, 0, nullptr)), 0x305u);
    pLogin->Release();
    pFtp->Release();
    EXPECT_TRUE(Sim()->Journal().empty());
}

TEST_F(ConsoleTest, ConnectionNamesAndHostNamesStayInsideTheirFields) {
    // The back end writes 64 name bytes and no NUL.
    Sim()->Machine().console.connectionName = std::string(64, 'n');
    ASSERT_EQ(SignIn(Account(kUser, kPassword)), 0u);
    std::vector<SimCall> calls = Sim()->CallsOf(184);
    ASSERT_EQ(calls.size(), 1u);
    _QM_CONSOLE_LOGIN request;
    std::memcpy(&request, calls[0].bytes.data() + 12, sizeof request);
    // The 64th byte must be the terminator, so 63 letters remain. Giving the length 64 explicitly
    // makes the NUL part of the compared string.
    EXPECT_EQ(std::string(request.szConnectionName, 64), std::string(63, 'n') + '\0');
    size_t withName = 0;
    // A matching line has 63 letters in a row but not 64, which shows that the log prints the name
    // after it was cut. Exactly one line may do so.
    for (const CodeLogLine& line : Log()->Lines())
        withName += line.text.find(std::string(63, 'n')) != std::string::npos &&
                    line.text.find(std::string(64, 'n')) == std::string::npos;
    EXPECT_EQ(withName, 1u);

    // The host name cannot be read: its code logged, the field empty, the login sent.
    SetComputerNameFact(u"ws01.lab.example", 1722);
    // Both records are emptied so that the single request and the single log line counted below
    // belong to this login.
    Sim()->ClearJournal();
    Log()->Clear();
    ASSERT_EQ(SignIn(Account(kUser, kPassword)), 0u);
    calls = Sim()->CallsOf(184);
    ASSERT_EQ(calls.size(), 1u);
    std::memcpy(&request, calls[0].bytes.data() + 12, sizeof request);
    const WCHAR empty[QM_CONSOLE_HOST_CHARS] = {};
    // The whole field is compared, not just its first character, so no part of a host name may
    // remain behind an early terminator.
    EXPECT_TRUE(SameBytes(request.szDnsHostName, empty, sizeof empty));
    size_t withCode = 0;
    // The log is searched for the failure code in decimal.
    for (const CodeLogLine& line : Log()->Lines()) withCode += line.text.find("1722") != std::string::npos;
    EXPECT_EQ(withCode, 1u);

    // A host name longer than the field is no name.
    SetComputerNameFact(std::u16string(300, u'h'), 0);
    Sim()->ClearJournal();
    ASSERT_EQ(SignIn(Account(kUser, kPassword)), 0u);
    std::memcpy(&request, Sim()->CallsOf(184)[0].bytes.data() + 12, sizeof request);
    // The 300-character name is dropped entirely rather than cut, unlike the connection name
    // above, which keeps its first 63 bytes.
    EXPECT_TRUE(SameBytes(request.szDnsHostName, empty, sizeof empty));
}

TEST_F(ConsoleTest, LogoutSendsTheNoticeThenLogsOutAndKeepsTheAccount) {
    const _UI_NET_ACCOUNT account = Account(kUser, kPassword);
    ASSERT_EQ(SignIn(account), 0u);
    Sim()->ClearJournal();
    // Without a callback: 185 with the code and the record, then 13.
    EXPECT_EQ(login_->ConsoleUILogout(10000), 0u);
    std::vector<SimCall> calls = Sim()->Journal();
    // The order is query, notice, logout. Slot 14 runs again at logout, and its name and port fill
    // the notice record.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].dwSlot, 14u);
    ASSERT_EQ(calls[1].dwSlot, 185u);
    EXPECT_EQ(calls[1].args, (std::vector<UINT64>{10000, 0}));
    // The record is 64 name bytes followed by a 4-byte port, hence the read at offset 64 below.
    ASSERT_EQ(calls[1].bytes.size(), 68u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(calls[1].bytes.data())), "console01.lab.example");
    EXPECT_EQ(U32At(calls[1].bytes, 64), 6864u);
    EXPECT_EQ(calls[2].dwSlot, 13u);
    // The result of slot 13 is the result of the logout.
    FailNext(13, 0x777);
    EXPECT_EQ(login_->ConsoleUILogout(10000), 0x777u);

    // With a callback: the notice even when 13 fails; 185 failing changes nothing.
    login_->SetCallBack(&RecordingCallback);
    g_dwCallbackAnswer = 0x999;  // not examined
    // Both calls are armed to fail with different codes: 0x777 must come back, which shows that
    // the 0x555 of the notice is dropped.
    FailNext(185, 0x555);
    FailNext(13, 0x777);
    EXPECT_EQ(login_->ConsoleUILogout(10000), 0x777u);
    // Now only the notice fails and the logout still answers 0. The earlier failure of slot 13 was
    // used up by the call before.
    FailNext(185, 0x555);
    EXPECT_EQ(login_->ConsoleUILogout(10000), 0u);
    // Only the two logouts made after SetCallBack are recorded, the failed one included.
    ASSERT_EQ(g_received.size(), 2u);
    for (const Received& r : g_received) {
        EXPECT_EQ(r.lpContext, nullptr);
        EXPECT_EQ(r.dwMsgId, 0u);
        EXPECT_EQ(r.dwSize, 40u);
        // The expected payload is 40 bytes with 26 in the first and zero in the other 39, compared
        // in full so that stray bytes count as a difference.
        std::vector<uint8_t> notice(40, 0);
        notice[0] = 26;
        EXPECT_EQ(r.bytes, notice);
    }
    // Neither the successful nor the failed logouts above touch the account; a refused login is
    // what zeroes it.
    const _UI_NET_ACCOUNT kept = Kept();
    EXPECT_TRUE(SameBytes(&kept, &account, sizeof kept));
}

// An FTP settings record of the tests: every text and number set.
_QM_FTP_SETTINGS Settings(DWORD dwAnonymous, DWORD dwMode) {
    // The zeroed record terminates the three texts, which are copied without their NUL.
    _QM_FTP_SETTINGS s{};
    const std::u16string server = u"ftp.lab.example/backups";
    std::memcpy(s.szServer, server.data(), server.size() * 2);
    s.dwNumber = 0xA1B2C3D4;
    const std::u16string user = u"ftpuser";
    std::memcpy(s.szUserName, user.data(), user.size() * 2);
    const std::u16string password = u"Ftp#Secret9";
    std::memcpy(s.szPassword, password.data(), password.size() * 2);
    s.wValue1 = 21;
    // The high bit is set, so a sign extension or a swap with wValue1 would be noticed.
    s.wValue2 = 0xBEEF;
    s.dwAnonymous = dwAnonymous;
    s.dwMode = dwMode;
    return s;
}

// The account is copied only when dwAnonymous is exactly 0, while the flags follow its lowest bit.
// In these cases mode 0 gives 4 and any other mode gives 2, plus 1 when that bit is set. So {2, 0}
// withholds the account yet gives 4, and {3, 7} gives 2 + 1 = 3.
TEST(FtpRequest, TheRequestFollowsTheSettings) {
    struct Case {
        DWORD dwAnonymous, dwMode;
        bool bAccount;
        DWORD dwFlags;
    };
    const Case cases[] = {
        {0, 0, true, 4}, {0, 5, true, 2}, {1, 0, false, 5}, {1, 1, false, 3},
        {2, 0, false, 4}, {3, 7, false, 3}, {0xFFFFFFFFu, 0xFFFFFFFFu, false, 3},
    };
    for (const Case& c : cases) {
        // The trace shows dwAnonymous alone; cases that share it, such as the first two, are told
        // apart by their expected flags.
        SCOPED_TRACE(c.dwAnonymous);
        const _QM_FTP_SETTINGS s = Settings(c.dwAnonymous, c.dwMode);
        _QM_FTP_REQUEST r;
        // The fill makes fields that the builder leaves unset visible.
        std::memset(&r, 0xAB, sizeof r);
        BuildFtpRequest(s, r);
        EXPECT_EQ(Text(r.szServer), u"ftp.lab.example/backups");
        EXPECT_EQ(Text(r.szUserName), c.bAccount ? u"ftpuser" : u"");
        EXPECT_EQ(Text(r.szPassword), c.bAccount ? u"Ftp#Secret9" : u"");
        if (!c.bAccount) {
            // One buffer serves both fields: it has the password's 260 characters, more than the
            // user name needs. Comparing whole fields catches account text left behind a leading
            // NUL.
            const WCHAR zero[QM_NET_PASSWORD_CHARS] = {};
            EXPECT_TRUE(SameBytes(r.szUserName, zero, sizeof r.szUserName));
            EXPECT_TRUE(SameBytes(r.szPassword, zero, sizeof r.szPassword));
        }
        EXPECT_EQ(r.dwNumber, 0xA1B2C3D4u);
        EXPECT_EQ(r.wValue1, 21u);
        EXPECT_EQ(r.wValue2, 0xBEEFu);
        EXPECT_EQ(r.dwFlags, c.dwFlags);
    }
}

TEST(FtpRequest, TextsAreCutAndReadOnlyWithinTheirFields) {
    // Every text field full, none terminated: each is cut, terminated, and
    // nothing of the next field comes with it.
    _QM_FTP_SETTINGS s = Settings(0, 0);
    for (auto& c : s.szServer) c = u's';
    for (auto& c : s.szUserName) c = u'u';
    for (auto& c : s.szPassword) c = u'p';
    _QM_FTP_REQUEST r;
    BuildFtpRequest(s, r);
    // Each length is the field size less one for the terminator: 272, 32 and 260 characters give
    // 271, 31 and 259.
    EXPECT_EQ(Text(r.szServer), std::u16string(271, u's'));
    EXPECT_EQ(Text(r.szUserName), std::u16string(31, u'u'));
    EXPECT_EQ(Text(r.szPassword), std::u16string(259, u'p'));
    EXPECT_EQ(r.szServer[271], 0);
    EXPECT_EQ(r.szUserName[31], 0);
    EXPECT_EQ(r.szPassword[259], 0);
}

TEST_F(ConsoleTest, FtpSendsTheRequestAndReportsTheResult) {
    EXPECT_EQ(ftp_->GetType(), 24u);
    _QM_FTP_SETTINGS s = Settings(0, 0);
    const _QM_FTP_SETTINGS before = s;
    EXPECT_EQ(ftp_->SubmitFtpSetting(&s, 0xFFFFFFFFu, 0, nullptr), 0u);
    EXPECT_TRUE(SameBytes(&before, &s, sizeof s));  // the caller's record is unchanged
    std::vector<SimCall> calls = Sim()->CallsOf(159);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{0xFFFFFFFFu, 0}));
    _QM_FTP_REQUEST expected;
    // The record comes from the same builder, whose rules are tested separately, so this compare
    // is about the transport. It starts uninitialised, so equality over 1140 bytes relies on the
    // builder setting all of them.
    BuildFtpRequest(s, expected);
    ASSERT_EQ(calls[0].bytes.size(), 1140u);
    EXPECT_TRUE(SameBytes(calls[0].bytes.data(), &expected, 1140));

    // Message id 0: the back end's result.
    Sim()->Machine().console.dwFtpResult = 0x26A;
    EXPECT_EQ(ftp_->SubmitFtpSetting(&s, 6000000, 0, nullptr), 0x26Au);
    // A message id without a callback: still the back end's result.
    EXPECT_EQ(ftp_->SubmitFtpSetting(&s, 6000000, 7, nullptr), 0x26Au);
    Sim()->Machine().console.dwFtpResult = 0;
    EXPECT_EQ(ftp_->SubmitFtpSetting(&s, 6000000, 7, nullptr), 0u);
    EXPECT_TRUE(g_received.empty());

    // With a callback: the payload {result, 0}, the callback's answer returned.
    ftp_->SetCallBack(&RecordingCallback);
    g_dwCallbackAnswer = 0x55;
    int context = 0;
    Sim()->Machine().console.dwFtpResult = 0x26A;
    // The callback's 0x55 replaces the back end's 0x26A as the return value. The logout differs
    // here: it ignores what its callback answers.
    EXPECT_EQ(ftp_->SubmitFtpSetting(&s, 6000000, 7, &context), 0x55u);
    ASSERT_EQ(g_received.size(), 1u);
    // Only the address matters; the context is handed through as given.
    EXPECT_EQ(g_received[0].lpContext, &context);
    EXPECT_EQ(g_received[0].dwMsgId, 7u);
    EXPECT_EQ(g_received[0].dwSize, 8u);
    EXPECT_EQ(U32At(g_received[0].bytes, 0), 0x26Au);
    EXPECT_EQ(U32At(g_received[0].bytes, 4), 0u);
}

TEST_F(ConsoleTest, ALongPasswordArrivesCut) {
    _QM_FTP_SETTINGS s = Settings(0, 0);
    // The settings' field holds 260 characters, none a terminator; what
    // follows it in memory (the two u16 values) is not read as text.
    for (auto& c : s.szPassword) c = u'x';
    ASSERT_EQ(ftp_->SubmitFtpSetting(&s, 1, 0, nullptr), 0u);
    const std::vector<SimCall> calls = Sim()->CallsOf(159);
    ASSERT_EQ(calls.size(), 1u);
    // The server field takes 272 * 2 = 544 bytes and the user name 64, so the password starts at
    // 608. Its 520 bytes end at 1128, where the number read below begins.
    EXPECT_EQ(TextAt(calls[0].bytes, 608, 260), std::u16string(259, u'x'));
    EXPECT_EQ(U32At(calls[0].bytes, 1128), 0xA1B2C3D4u);
}

// Covers a successful login, a refused one, a logout and an FTP submission, each password being
// distinct so that a failure tells which path wrote it.
TEST_F(ConsoleTest, NoLogLineHoldsAPassword) {
    login_->SetCallBack(&RecordingCallback);
    ASSERT_EQ(SignIn(Account(kUser, kPassword)), 0u);
    EXPECT_EQ(SignIn(Account(kUser, u"Wrong#Pass2")), 0x2ADu);
    login_->ConsoleUILogout(1);
    _QM_FTP_SETTINGS s = Settings(0, 0);
    ftp_->SubmitFtpSetting(&s, 1, 7, nullptr);
    // With an empty log the loop would pass without having checked anything.
    ASSERT_FALSE(Log()->Lines().empty());
    for (const CodeLogLine& line : Log()->Lines()) {
        EXPECT_EQ(line.text.find("Console#Pass1"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("Wrong#Pass2"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("Ftp#Secret9"), std::string::npos) << line.text;
    }
}

}  // namespace
