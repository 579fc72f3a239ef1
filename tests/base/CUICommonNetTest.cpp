// The common mixin's network paths and accounts against the simulated back
// end: keeping and reading accounts, connecting a path folder by folder,
// retrying with the kept account, the task record's two locations, and no
// password in the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/CommonSlotsFixture.h"

namespace {

using namespace common_test;

// Adds only a reader of the simulated back end's journal. The tests call obj_ and then judge it
// twice: by the code it returns and by the slot calls the journal recorded. The journal grows
// until ClearJournal, so a test that counts calls for one step has to clear it first.
class NetSlotsTest : public CommonSlotsTest {
protected:
    // The folders slot 26 was asked to connect, in order.
    static std::vector<std::u16string> ConnectAttempts() {
        std::vector<std::u16string> paths;
        // The path follows a 4-byte field and takes 272 characters, so it ends at byte 548, where
        // the user name begins.
        for (const SimCall& c : Sim()->CallsOf(26)) paths.push_back(TextAt(c.bytes, 4, 272));
        return paths;
    }
};

const std::u16string kShare = u"\\\\srv\\share";
const std::u16string kImage = u"\\\\srv\\share\\dir\\img.pbd";

// A path of exactly n characters below the share.
std::u16string PathOf(size_t n) {
    // kShare has 11 characters and the joining backslash is one more, so PathOf(259) appends 247
    // letters. n must be at least 12: anything smaller wraps the unsigned subtraction into a huge
    // count.
    return kShare + u"\\" + Repeat(u'x', n - kShare.size() - 1);
}

// The copies carry no terminator and check no length. The zeroed record ends the texts, so the
// user must stay under 32 characters and the password under 260.
_UI_NET_ACCOUNT Account(const std::u16string& user, const std::u16string& password) {
    _UI_NET_ACCOUNT a{};
    std::memcpy(a.szUserName, user.data(), user.size() * 2);
    std::memcpy(a.szPassword, password.data(), password.size() * 2);
    return a;
}

// --- Keeping and reading accounts.

TEST_F(NetSlotsTest, SetPathAccountRefusesEveryTextThatDoesNotFitItsField) {
    struct Row {
        std::u16string path, user, password;
        DWORD dwError;
        bool bSent;
    };
    // Each limit is tested on both sides: 259 characters pass for a path, 31 for a user and 259
    // for a password, leaving room for the terminator. A long path answers 13, a long user or
    // password 685. Paths under "Cloud\", in either case, succeed without a call, while "Cloudy\x"
    // is sent because the backslash belongs to the prefix.
    const Row rows[] = {
        {PathOf(259), u"bob", u"pw", 0, true},
        {PathOf(260), u"bob", u"pw", 13, false},
        {PathOf(261), u"bob", u"pw", 13, false},
        {kShare, Repeat(u'u', 31), u"pw", 0, true},
        {kShare, Repeat(u'u', 32), u"pw", 685, false},
        {kShare, Repeat(u'u', 33), u"pw", 685, false},
        {kShare, u"bob", Repeat(u'p', 259), 0, true},
        {kShare, u"bob", Repeat(u'p', 260), 685, false},
        {u"Cloud\\bucket\\folder", u"bob", u"pw", 0, false},
        {u"cLOUD\\x", u"bob", u"pw", 0, false},
        {u"Cloudy\\x", u"bob", u"pw", 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "path " << r.path.size() << " user " << r.user.size()
                                        << " password " << r.password.size());
        Sim()->ClearJournal();
        EXPECT_EQ(
            QMErrorNumber(obj_->SetPathAccount(r.path.c_str(), r.user.c_str(), r.password.c_str())),
            r.dwError);
        const auto calls = Sim()->CallsOf(102);
        // Has to be an ASSERT, since the checks below index calls[0].
        ASSERT_EQ(calls.size(), r.bSent ? 1u : 0u);
        if (!r.bSent) continue;
        EXPECT_EQ(calls[0].args[0], kStamp);
        // 1128 bytes are 272 path, 32 user and 260 password characters at two bytes each, which
        // puts the user at 544 and the password at 608.
        ASSERT_EQ(calls[0].bytes.size(), 1128u);
        EXPECT_EQ(TextAt(calls[0].bytes, 0, 272), r.path);
        EXPECT_EQ(TextAt(calls[0].bytes, 544, 32), r.user);
        EXPECT_EQ(TextAt(calls[0].bytes, 608, 260), r.password);
    }

    EXPECT_EQ(QMErrorNumber(obj_->SetPathAccount(nullptr, u"bob", u"pw")), 581u);
    EXPECT_EQ(obj_->SetPathAccount(kShare.c_str(), nullptr, nullptr), 0u);  // no account
    // An object straight from Make() answers 773 to the arguments obj_ accepts.
    CCommonFeature* fresh = Make();
    EXPECT_EQ(QMErrorNumber(fresh->SetPathAccount(kShare.c_str(), u"bob", u"pw")), 773u);
    fresh->Release();
}

TEST_F(NetSlotsTest, GetPathAccountAnswersTheAccountKeptForThePathOrAFolderAboveIt) {
    ASSERT_EQ(obj_->SetPathAccount(kShare.c_str(), u"bob", u"pw-bob"), 0u);
    Sim()->ClearJournal();
    _UI_NET_ACCOUNT acc;
    // Filled with non-zero bytes, so that both the texts and their terminators must come from the
    // call.
    std::memset(&acc, 0x41, sizeof acc);
    EXPECT_EQ(obj_->GetPathAccount(kImage.c_str(), &acc), 0u);
    EXPECT_EQ(Text(acc.szUserName), u"bob");
    EXPECT_EQ(Text(acc.szPassword), u"pw-bob");
    auto calls = Sim()->CallsOf(77);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    // The account record's size in bytes: (32 + 260) characters times two. The path follows at
    // byte 8.
    EXPECT_EQ(U32At(calls[0].bytes, 4), 584u);
    EXPECT_EQ(TextAt(calls[0].bytes, 8, 272), kImage);

    // Nothing kept: the back end's code, the record zeroed; a null path asks
    // for the empty path.
    std::memset(&acc, 0x41, sizeof acc);
    EXPECT_EQ(QMErrorNumber(obj_->GetPathAccount(u"\\\\other\\x", &acc)), 2u);
    EXPECT_EQ(Text(acc.szUserName), u"");
    EXPECT_EQ(QMErrorNumber(obj_->GetPathAccount(nullptr, &acc)), 2u);
    EXPECT_EQ(TextAt(Sim()->CallsOf(77).back().bytes, 8, 272), u"");

    // Cleared so that the zero count at the end covers the three refusals below: a path too long,
    // a null record and a fresh object. None of them may reach slot 77.
    Sim()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(obj_->GetPathAccount(PathOf(260).c_str(), &acc)), 13u);
    EXPECT_EQ(QMErrorNumber(obj_->GetPathAccount(kShare.c_str(), nullptr)), 581u);
    CCommonFeature* fresh = Make();
    EXPECT_EQ(QMErrorNumber(fresh->GetPathAccount(kShare.c_str(), &acc)), 581u);
    fresh->Release();
    EXPECT_EQ(Sim()->CountOf(77), 0u);
}

TEST_F(NetSlotsTest, AnUnterminatedAccountFromTheBackEndIsHandedOnTerminated) {
    // 32 and 260 characters leave no room for a terminator, so the answer gives up the last
    // character of each: 31 and 259 come back.
    Keep(kShare, Repeat(u'u', 32), Repeat(u'p', 260));  // fills both fields to the end
    _UI_NET_ACCOUNT acc{};
    EXPECT_EQ(obj_->GetPathAccount(kShare.c_str(), &acc), 0u);
    EXPECT_EQ(Text(acc.szUserName), Repeat(u'u', 31));
    EXPECT_EQ(Text(acc.szPassword), Repeat(u'p', 259));
}

// --- Connecting a path folder by folder.

TEST_F(NetSlotsTest, ConnectNetworkPathWalksTheParentFoldersDownToTheServer) {
    // No folder known: every level down to "\\srv" is tried, nothing shorter.
    EXPECT_EQ(QMErrorNumber(obj_->ConnectNetworkPath(kImage.c_str(), u"bob", u"pw", 1)), 67u);
    // The image's own path is not tried. The walk starts at its parent and cuts one component at a
    // time.
    EXPECT_EQ(ConnectAttempts(),
              (std::vector<std::u16string>{u"\\\\srv\\share\\dir", kShare, u"\\\\srv"}));
    // Copied out of the list, so the checks below do not depend on how long the CallsOf result
    // lives.
    const SimCall first = Sim()->CallsOf(26)[0];
    EXPECT_EQ(first.args, (std::vector<UINT64>{kStamp, 0, 1}));
    // The same three fields as an account being kept, 1128 bytes, behind a leading 4-byte field.
    // That moves the user to 548 and the password to 612.
    ASSERT_EQ(first.bytes.size(), 1132u);
    EXPECT_EQ(U32At(first.bytes, 0), 0u);
    EXPECT_EQ(TextAt(first.bytes, 548, 32), u"bob");
    EXPECT_EQ(TextAt(first.bytes, 612, 260), u"pw");

    // The first folder that connects ends the walk (paths compare without case).
    Sim()->ClearJournal();
    // Spelled in another case than kShare. The walk tries "\\srv\share\dir", then connects the
    // share and never gets to "\\srv", hence two attempts.
    Sim()->Machine().netFolders[u"\\\\SRV\\Share"] = SimNetFolder{};
    EXPECT_EQ(obj_->ConnectNetworkPath(kImage.c_str(), u"bob", u"pw", 0), 0u);
    EXPECT_EQ(ConnectAttempts().size(), 2u);

    struct Row {
        const char16_t* pszPath;
        std::vector<std::u16string> tried;
    };
    // The walk is not limited to server paths: a drive path goes down to "C:". The two leading
    // backslashes are never cut at, so "\\srv" has no parent, while the trailing backslash in
    // "\\srv\" yields one attempt at "\\srv".
    const Row rows[] = {
        {u"C:\\dir\\file.pbd", {u"C:\\dir", u"C:"}},
        {u"\\\\srv", {}},
        {u"\\\\srv\\", {u"\\\\srv"}},
        {u"nofolder", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(WideToUtf8(r.pszPath));
        Sim()->ClearJournal();
        obj_->ConnectNetworkPath(r.pszPath, u"bob", u"pw", 0);
        EXPECT_EQ(ConnectAttempts(), r.tried);
    }
}

TEST_F(NetSlotsTest, ConnectNetworkPathStopsAtTheCodesThatEndTheWalk) {
    struct Row {
        DWORD dwBackEnd;  // the second folder's answer
        DWORD dwAnswer;   // the whole code answered, or its error number
        bool bWhole;
    };
    // 617, 618 and 685 all come back as error number 618 and leave no failure line. 622 comes back
    // as the whole code, upper part included, and is logged once.
    const Row rows[] = {
        {QMMakeResult(0x111, 617), 618, false},
        {QMMakeResult(0x111, 618), 618, false},
        {QMMakeResult(0x111, 685), 618, false},
        {QMMakeResult(0x111, 622), QMMakeResult(0x111, 622), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(QMErrorNumber(r.dwBackEnd));
        Sim()->ClearJournal();
        Log()->Clear();
        // The first folder's 67 lets the walk go on and the second folder's code ends it. Two
        // attempts instead of three show that "\\srv" was left out.
        FailNext(26, QMMakeResult(0x111, 67));
        FailNext(26, r.dwBackEnd);
        const DWORD dwCode = obj_->ConnectNetworkPath(kImage.c_str(), u"bob", u"pw", 0);
        EXPECT_EQ(r.bWhole ? dwCode : QMErrorNumber(dwCode), r.dwAnswer);
        EXPECT_EQ(ConnectAttempts().size(), 2u);
        EXPECT_EQ(LogLinesWith("ConnectNetworkPath fail err"), r.bWhole ? 1u : 0u);
    }
}

TEST_F(NetSlotsTest, ConnectNetworkPathRefusesWhatDoesNotFitAndSkipsAnEmptyUser) {
    struct Row {
        std::u16string path, user, password;
        DWORD dwError;
    };
    // Only the 259-character path is sent, and it fails with 67 because no folder is known. An
    // empty user counts as success without an attempt, even with a password given.
    const Row rows[] = {
        {kImage, u"", u"pw", 0},
        {PathOf(259), u"bob", u"pw", 67},
        {PathOf(260), u"bob", u"pw", 13},
        {kImage, Repeat(u'u', 32), u"pw", 685},
        {kImage, u"bob", Repeat(u'p', 260), 685},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "path " << r.path.size() << " user " << r.user.size()
                                        << " password " << r.password.size());
        Sim()->ClearJournal();
        EXPECT_EQ(QMErrorNumber(obj_->ConnectNetworkPath(r.path.c_str(), r.user.c_str(),
                                                         r.password.c_str(), 0)),
                  r.dwError);
        // 67 can only come from a walk that was made, so attempts must exist for that row and for
        // no other.
        EXPECT_EQ(ConnectAttempts().empty(), r.dwError != 67);
    }
    // The whole journal is checked at the end, not just slot 26, so these three calls may not
    // reach the back end through any slot.
    Sim()->ClearJournal();
    EXPECT_EQ(obj_->ConnectNetworkPath(kImage.c_str(), nullptr, nullptr, 0), 0u);
    EXPECT_EQ(QMErrorNumber(obj_->ConnectNetworkPath(nullptr, u"bob", u"pw", 0)), 581u);
    CCommonFeature* fresh = Make();
    EXPECT_EQ(QMErrorNumber(fresh->ConnectNetworkPath(kImage.c_str(), u"bob", u"pw", 0)), 773u);
    fresh->Release();
    EXPECT_EQ(Sim()->Journal().size(), 0u);
}

// --- Retrying with the kept account.

TEST_F(NetSlotsTest, ConnectWithSavedAccountHandsBackTheKeptAccountAfterASuccessfulRetry) {
    // Only bob can connect the share, so alice's walk must fail and success proves that the kept
    // account was used.
    AcceptOnly(kShare, u"bob", u"pw-kept");
    Keep(kShare, u"bob", u"pw-kept");
    _UI_NET_ACCOUNT acc = Account(u"alice", u"pw-old");
    EXPECT_EQ(obj_->ConnectWithSavedAccount(kImage.c_str(), &acc, 1), 0u);
    EXPECT_EQ(Text(acc.szUserName), u"bob");
    EXPECT_EQ(Text(acc.szPassword), u"pw-kept");
    // The first walk (refused on the share), the kept account, the retry.
    const auto journal = Sim()->Journal();
    std::vector<DWORD> slots;
    for (const SimCall& c : journal) slots.push_back(c.dwSlot);
    // Alice tries dir, the share and the server, three calls to slot 26. Slot 77 then reads the
    // kept account, and bob's walk tries dir and connects at the share, two more calls.
    EXPECT_EQ(slots, (std::vector<DWORD>{26, 26, 26, 77, 26, 26}));
    EXPECT_EQ(TextAt(journal.back().bytes, 548, 32), u"bob");
    // The caller's flag has to reach the retry as well as the first walk.
    EXPECT_EQ(journal.back().args[2], 1u);
}

TEST_F(NetSlotsTest, ConnectWithSavedAccountKeepsTheFirstFailureWhenTheRetryCannotHelp) {
    struct Row {
        const char* what;
        bool bKeep;
        std::u16string keptUser, keptPassword;
    };
    // The third row keeps an account whose user is empty, which is not the same as keeping none;
    // bKeep tells the two apart.
    const Row rows[] = {
        {"nothing kept", false, u"", u""},
        {"kept account refused too", true, u"carol", u"pw-c"},
        {"kept account without user", true, u"", u""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Kept accounts outlive a row, so without this an earlier row's account could answer for a
        // later one.
        Sim()->Machine().pathAccounts.clear();
        AcceptOnly(kShare, u"bob", u"pw-kept");
        if (r.bKeep) Keep(kShare, r.keptUser, r.keptPassword);
        _UI_NET_ACCOUNT acc = Account(u"alice", u"pw-old");
        // The answer is the first walk's 67, not the 2 that reading a missing account gives. The
        // caller's record must also stay as it was, because it is replaced only after a retry that
        // worked.
        EXPECT_EQ(QMErrorNumber(obj_->ConnectWithSavedAccount(kImage.c_str(), &acc, 0)), 67u);
        EXPECT_EQ(Text(acc.szUserName), u"alice");
        EXPECT_EQ(Text(acc.szPassword), u"pw-old");
    }
    Sim()->ClearJournal();
    // With both arguments null the path's refusal wins. A null account alone is a success with
    // nothing to do.
    EXPECT_EQ(QMErrorNumber(obj_->ConnectWithSavedAccount(nullptr, nullptr, 0)), 581u);
    EXPECT_EQ(obj_->ConnectWithSavedAccount(kImage.c_str(), nullptr, 0), 0u);  // no account
    EXPECT_EQ(Sim()->Journal().size(), 0u);
}

TEST_F(NetSlotsTest, DealFileCopyNetPathAccountConnectsBothLocationsOfTheTask) {
    const std::u16string second = u"\\\\nas\\backup\\b.pbd";
    AcceptOnly(kShare, u"alice", u"pw-a");
    AcceptOnly(u"\\\\nas\\backup", u"carol", u"pw-c");
    Keep(u"\\\\nas\\backup", u"carol", u"pw-c");
    // Zero-filled, which terminates the paths copied in below without their terminators.
    std::vector<BYTE> task(QM_TASK_NET_LOCATIONS_END);
    auto put = [&](size_t at, const void* p, size_t cb) { std::memcpy(task.data() + at, p, cb); };
    const _UI_NET_ACCOUNT first = Account(u"alice", u"pw-a");
    // The second location accepts only carol, so dave's account forces the retry with the kept
    // one, and the task record must then hold carol.
    const _UI_NET_ACCOUNT stale = Account(u"dave", u"pw-d");
    put(QM_TASK_IMAGE_PATH_OFFSET, kImage.data(), kImage.size() * 2);
    put(QM_TASK_IMAGE_ACCOUNT_OFFSET, &first, sizeof first);
    put(QM_TASK_SECOND_PATH_OFFSET, second.data(), second.size() * 2);
    put(QM_TASK_SECOND_ACCOUNT_OFFSET, &stale, sizeof stale);

    EXPECT_EQ(obj_->DealFileCopyNetPathAccount(task.data()), 0u);
    _UI_NET_ACCOUNT now;
    // Copied out because the record lies at a byte offset in a plain buffer, where a cast pointer
    // might be misaligned.
    std::memcpy(&now, task.data() + QM_TASK_SECOND_ACCOUNT_OFFSET, sizeof now);
    EXPECT_EQ(Text(now.szUserName), u"carol");
    EXPECT_EQ(Sim()->CallsOf(26).back().args[2], 1u);  // the second location's flag
    EXPECT_EQ(LogLinesWith("DealFileCopyNetPathAccount Err = 0"), 1u);
    // The digit before " Err" marks the second location. The search text above does not match this
    // line, so each count stands for one location.
    EXPECT_EQ(LogLinesWith("DealFileCopyNetPathAccount1 Err = 0"), 1u);

    // A first path field without a terminator is refused as too long; the
    // second location still connects and its code is the answer.
    const std::u16string full = Repeat(u'x', QM_NET_PATH_FIELD_CHARS);
    put(QM_TASK_IMAGE_PATH_OFFSET, full.data(), full.size() * 2);
    // Only the journal is cleared. The log keeps the first run's lines, which is why the counts
    // below cover both runs: two lines for the first location, of which one reports 0.
    Sim()->ClearJournal();
    EXPECT_EQ(obj_->DealFileCopyNetPathAccount(task.data()), 0u);
    EXPECT_EQ(LogLinesWith("DealFileCopyNetPathAccount Err = "), 2u);   // logged whole
    EXPECT_EQ(LogLinesWith("DealFileCopyNetPathAccount Err = 0"), 1u);  // the first run's only
    // Nothing was sent for the refused path. The second location connects at once, since the first
    // run left carol's account in the task.
    EXPECT_EQ(ConnectAttempts().front(), u"\\\\nas\\backup");

    EXPECT_EQ(QMErrorNumber(obj_->DealFileCopyNetPathAccount(nullptr)), 581u);
}

TEST_F(NetSlotsTest, IsNetworkPathWantsTwoBackslashesAndNoDotThird) {
    struct Row {
        const char16_t* pszPath;
        bool bNetwork;
    };
    // A third character is required, so two backslashes alone do not count, and a dot in that
    // place rules out device paths such as "\\.\Tape0".
    const Row rows[] = {
        {u"\\\\srv", true},       {u"\\\\srv\\share\\f", true},
        {u"\\\\.\\Tape0", false}, {u"\\\\.", false},
        {u"C:\\dir", false},      {u"\\\\", false},
        {u"\\srv\\share", false}, {u"", false},
        {nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszPath ? WideToUtf8(r.pszPath) : "null");
        EXPECT_EQ(obj_->IsNetworkPath(r.pszPath), r.bNetwork);
    }
}

// Every password here starts with "Pw-" and no user or path contains it, so one search finds a
// leak from any of the four sources: given directly, given in a record, kept, or held in the task.
TEST_F(NetSlotsTest, NoPasswordReachesTheLog) {
    AcceptOnly(kShare, u"bob", u"Pw-Kept-3");
    Keep(kShare, u"bob", u"Pw-Kept-3");
    ASSERT_EQ(obj_->SetPathAccount(kShare.c_str(), u"bob", u"Pw-Kept-3"), 0u);
    // 622 is the code that makes ConnectNetworkPath write a failure line, so a line is logged
    // while a password is in hand.
    FailNext(26, QMMakeResult(0x111, 622));
    obj_->ConnectNetworkPath(kImage.c_str(), u"bob", u"Pw-Given-2", 0);
    _UI_NET_ACCOUNT acc = Account(u"alice", u"Pw-Given-1");
    ASSERT_EQ(obj_->ConnectWithSavedAccount(kImage.c_str(), &acc, 0), 0u);
    // The second location stays zeroed, with an empty path and account.
    std::vector<BYTE> task(QM_TASK_NET_LOCATIONS_END);
    const _UI_NET_ACCOUNT taskAccount = Account(u"erin", u"Pw-Task-4");
    std::memcpy(task.data() + QM_TASK_IMAGE_PATH_OFFSET, kImage.data(), kImage.size() * 2);
    std::memcpy(task.data() + QM_TASK_IMAGE_ACCOUNT_OFFSET, &taskAccount, sizeof taskAccount);
    obj_->DealFileCopyNetPathAccount(task.data());
    DWORD cb = 0;
    obj_->GetImageMountDrivers(nullptr, &cb, 1);

    const auto lines = Log()->Lines();
    // Without a lower bound an empty log would pass the loop below without checking anything.
    EXPECT_GE(lines.size(), 3u);  // the 622 line, the task's two, the letters'
    for (const CodeLogLine& line : lines) {
        EXPECT_EQ(line.text.find("Pw-"), std::string::npos) << line.text;
        // The raw record is searched as well as the text, since a password could show up in one
        // and not the other.
        EXPECT_EQ(WideToUtf8(line.record).find("Pw-"), std::string::npos);
    }
}

}  // namespace
