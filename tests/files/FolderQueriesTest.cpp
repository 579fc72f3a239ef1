// The folder tree's single questions over the simulated back end: drives,
// path lists, accounts, the event manager's two passes, the three small
// requests and the item collection, with back ends that lie about counts.
#include "files/FolderTreeFixture.h"
#include "frame/JSONBuf.h"

namespace {

using namespace folder_test;

// A packed field by value (gtest binds its arguments to references).
template <class T>
T Copy(T v) {
    return v;
}

// A null buffer or one without data gives a marker text, so a missing reply shows up as a failed
// comparison instead of a crash. The data is read up to its first zero character and so has to be
// terminated.
std::u16string BufText(IJSONBuf* p) {
    if (!p || !p->GetData()) return u"<none>";
    return std::u16string(static_cast<const char16_t*>(p->GetData()));
}

// The byte count is halved because TextAt takes its limit in 16-bit characters. Reading also stops
// at a zero character, so a terminator in the journal is not part of the text.
std::u16string JournalText(const std::vector<uint8_t>& b) {
    return TextAt(b, 0, b.size() / 2);
}

// The third argument is the used space, not the free one. Expected free sizes are therefore total
// minus used: 100 GiB with 30 GiB used must be reported as 70 GiB free.
SimDrive Drive(char16_t letter, UINT64 total, UINT64 used) {
    return {{letter, u':', u'\\'}, u"Disk", total, used, 3};
}

// Item i carries i both in its name and as its size, so a record copied to the wrong place is seen
// in either field: out[24] must be "f24" with size 24.
std::vector<SimLibItem> NumberedItems(size_t n) {
    std::vector<SimLibItem> out;
    for (size_t i = 0; i < n; ++i) out.push_back({NumberedName(i), u"D:\\Lib", kFileTime, i});
    return out;
}

TEST_F(FolderTreeTest, DrivesTooSmallThenAllWithFreeSize) {
    constexpr UINT64 kGiB = 1ull << 30;
    Folders().drives = std::vector<SimDrive>{Drive(u'C', 100 * kGiB, 30 * kGiB), Drive(u'D', 1, 0),
                                             Drive(u'E', 2, 1), Drive(u'F', 3, 1),
                                             Drive(u'G', 4, 1)};
    _UI_DRIVE_ITEM drives[5]{};
    DWORD n = 2;
    // Room for two against five drives: the call fails but still overwrites n with the number
    // needed. The call with kStamp below relies on that, since it passes the same n as its room.
    EXPECT_EQ(obj_->GetRootItems(&n, drives, 0x77), 0x0B717303u);
    EXPECT_EQ(n, 5u);
    const auto b = Sim()->CallsOf(16)[0].bytes;
    EXPECT_EQ(U32At(b, 0), 0x77u);
    // This is 472 bytes, or 4 + 3 * 156: a count word and one drive record more than the two the
    // caller has room for.
    EXPECT_EQ(U32At(b, 4), 2 * 156u + 160u);
    EXPECT_EQ(U32At(b, kHeader), 2u);  // the room in the count word
    ASSERT_EQ(obj_->GetRootItems(&n, drives, kStamp), 0u);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(drives[0].cLetter, 'C');
    EXPECT_EQ(Str(drives[0].szLabel), u"Disk");
    EXPECT_EQ(Copy(drives[0].u64Total), 100 * kGiB);
    EXPECT_EQ(Copy(drives[0].u64Free), 70 * kGiB);
    EXPECT_EQ(drives[4].cLetter, 'G');
    EXPECT_EQ(Copy(drives[4].dwDriveKind), 3u);
    // No array, no room, no back end.
    EXPECT_EQ(obj_->GetRootItems(&n, nullptr, kStamp), 0x0A617306u);
    // n still holds 5 from the successful call, so it has to be cleared to test the case of no
    // room. Zero room gets the same code as a null array.
    n = 0;
    EXPECT_EQ(obj_->GetRootItems(&n, drives, kStamp), 0x0A617306u);
}

TEST_F(FolderTreeTest, DrivesOfTheDefaultMachineComeFromLetteredPartitions) {
    _UI_DRIVE_ITEM drives[16]{};
    DWORD n = 16;
    ASSERT_EQ(obj_->GetRootItems(&n, drives, kStamp), 0u);
    // Without this check an empty answer would pass, because the loop below would have nothing to
    // look at. This test sets up no drives, so it checks only relations that hold for whatever the
    // model contains.
    ASSERT_GT(n, 0u);
    for (DWORD i = 0; i < n; ++i) {
        EXPECT_GE(drives[i].cLetter, 'A');
        EXPECT_LE(Copy(drives[i].u64Free), Copy(drives[i].u64Total));
    }
}

TEST_F(FolderTreeTest, ListsCopyNoMoreThanTheRoomWhateverTheCountWord) {
    Folders().rootPaths = {u"C:\\", u"D:\\Backups"};
    WCHAR out[3][MAX_PATH]{};
    DWORD n = 3;
    ASSERT_EQ(obj_->GetRootPathList(out, &n, kStamp), 0u);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(Str(out[1]), u"D:\\Backups");
    // The sum is 4 + 4 * 520 = 2084: a count word and four paths of 260 wide characters, one more
    // than the room of three.
    EXPECT_EQ(U32At(Sim()->CallsOf(23)[0].bytes, 4), 3 * 520u + 524u);
    n = 1;  // too small: the need comes back
    EXPECT_NE(obj_->GetRootPathList(out, &n, kStamp), 0u);
    EXPECT_EQ(n, 2u);

    // A back end that says success with a count word of a million, and
    // names without terminators.
    std::vector<uint8_t> reply(4 + 2 * 520, 'x');
    const DWORD lie = 1000000;
    std::memcpy(reply.data(), &lie, 4);
    FailNext(23, 0, reply);
    // The reply really holds two records and claims a million, but the caller offers one. The
    // smallest of these bounds has to win, or rows beyond the caller's room would be overwritten.
    n = 1;
    ASSERT_EQ(obj_->GetRootPathList(out, &n, kStamp), 0u);
    EXPECT_EQ(n, 1u);
    // All 260 characters of the record are non-zero, so the last one gives way to the terminator
    // and 259 remain.
    EXPECT_EQ(Str(out[0]).size(), MAX_PATH - 1u);

    Folders().nameLists[u"\\\\server"] = {u"share1", u"share2"};
    n = 3;
    ASSERT_EQ(obj_->GetNameList(u"\\\\server", out, &n, kStamp), 0u);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(Str(out[0]), u"share1");
    const auto b = Sim()->CallsOf(24)[0].bytes;
    // A name record takes 128 bytes, which is 64 wide characters. Unlike the path list, the size
    // has no spare record: 4 + 3 * 128 = 388.
    EXPECT_EQ(U32At(b, 4), 3 * 128u + 4u);
    EXPECT_EQ(TextAt(b, kHeader, 260), u"\\\\server");
    std::vector<uint8_t> names(4 + 128, 'y');
    std::memcpy(names.data(), &lie, 4);
    FailNext(24, 0, names);
    n = 1;
    ASSERT_EQ(obj_->GetNameList(u"\\\\server", out, &n, kStamp), 0u);
    EXPECT_EQ(n, 1u);
    // No character is lost here, unlike in the path list: the caller's row has 260 characters, so
    // the terminator fits behind the 64 copied ones.
    EXPECT_EQ(Str(out[0]).size(), 64u);  // one whole unterminated entry, ended

    EXPECT_EQ(obj_->GetRootPathList(nullptr, &n, kStamp), 0x31B17306u);
    EXPECT_EQ(obj_->GetNameList(u"x", nullptr, &n, kStamp), 0x33A17306u);
    EXPECT_EQ(obj_->GetNameList(nullptr, out, &n, kStamp), 0x33B17306u);
}

TEST_F(FolderTreeTest, AccountsSentAndResolved) {
    // SendOpenFolderAccount takes no path of its own. It sends the path of the folder opened last,
    // so a folder has to be open before the call.
    ASSERT_EQ(obj_->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, nullptr), 0u);
    // The model knows no such network folder: its answer is scripted.
    FailNext(25, 0);
    EXPECT_EQ(obj_->SendOpenFolderAccount(u"alice", u"secret", 0x99), 0u);
    auto calls = Sim()->CallsOf(25);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 0x99u);
    // The record is packed without gaps: the stamp at 0, 272 characters of path at 4, 32 of user
    // name at 548 and 260 of password at 612. 612 + 520 gives the 1132 bytes.
    ASSERT_EQ(calls[0].bytes.size(), 1132u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), 0x99u);
    EXPECT_EQ(TextAt(calls[0].bytes, 4, 272), u"C:\\Data\\*");
    EXPECT_EQ(TextAt(calls[0].bytes, 548, 32), u"alice");
    EXPECT_EQ(TextAt(calls[0].bytes, 612, 260), u"secret");
    FailNext(25, 0);
    EXPECT_EQ(obj_->SendPathAccount(u"\\\\s\\x", u"bob", u"pw", kStamp), 0u);
    // The path given by the caller goes out here, although C:\Data\* is still the open folder.
    EXPECT_EQ(TextAt(Sim()->CallsOf(25)[1].bytes, 4, 272), u"\\\\s\\x");
    EXPECT_EQ(obj_->SendOpenFolderAccount(nullptr, u"p", kStamp), 0x3C517306u);
    EXPECT_EQ(obj_->SendPathAccount(u"x", u"u", nullptr, kStamp), 0x44217306u);

    // The user name is read within its 32 characters, unterminated or not,
    // and written with the same bound: 31 characters and the terminator.
    _UI_NET_ACCOUNT account{};
    for (auto& c : account.szUserName) c = u'u';
    // Six bytes are the two letters and their terminator.
    std::memcpy(account.szPassword, u"pw", 6);
    std::vector<uint8_t> reply(sizeof account);
    std::memcpy(reply.data(), &account, sizeof account);
    FailNext(77, 0, reply);
    WCHAR user[300], password[300];
    // Both the user buffer's written part and its untouched rest are checked later, so it starts
    // out full of a character that the reply does not contain.
    std::fill(std::begin(user), std::end(user), u'#');
    ASSERT_EQ(obj_->ResolvePathAccount(u"\\\\s\\x", user, password, kStamp), 0u);
    EXPECT_EQ(Str(user), std::u16string(31, u'u'));
    // Index 31 holds the terminator and index 32 must keep its filler: the copy may not write
    // beyond 32 characters even though this buffer has 300, because a caller may pass one of
    // exactly 32.
    EXPECT_EQ(user[32], u'#');
    EXPECT_EQ(Str(password), u"pw");
    // The back end journals the first 8 bytes of the header.
    const auto b = Sim()->CallsOf(77)[0].bytes;
    EXPECT_EQ(U32At(b, 4), 584u);
    EXPECT_EQ(TextAt(b, 8, 272), u"\\\\s\\x");
    // A failure copies nothing.
    user[0] = u'#';
    // The failure is scripted together with a complete account record. That proves the result code
    // is checked before the reply is used; an empty reply would not show it.
    FailNext(77, 0x00517035, reply);
    EXPECT_EQ(obj_->ResolvePathAccount(u"\\\\s\\x", user, password, kStamp), 0x00517035u);
    EXPECT_EQ(user[0], u'#');
    EXPECT_EQ(obj_->ResolvePathAccount(u"x", nullptr, password, kStamp), 0x42817009u);
}

TEST_F(FolderTreeTest, ValueSubmitAndTranslate) {
    Folders().dwFolderValue = 42;
    DWORD v = 0;
    ASSERT_EQ(obj_->QueryFolderValue(&v, 0x55), 0u);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(U32At(Sim()->CallsOf(37)[0].bytes, 0), 0x55u);
    EXPECT_EQ(U32At(Sim()->CallsOf(37)[0].bytes, 4), 4u);

    // Everything before the drive letter is dropped, so the library path is submitted as D:\Work.
    // A path that already starts with its drive goes out unchanged, as the third call shows.
    ASSERT_EQ(obj_->SubmitFolderPath(u"Lib\\Docs\\D:\\Work", kStamp), 0u);
    ASSERT_EQ(obj_->SubmitFolderPath(u"Lib\\Docs", kStamp), 0u);  // no drive: the empty text
    ASSERT_EQ(obj_->SubmitFolderPath(u"C:\\Data", kStamp), 0u);
    EXPECT_EQ(Folders().submittedPaths,
              (std::vector<std::u16string>{u"D:\\Work", u"", u"C:\\Data"}));
    // 272 characters need a 273rd place for the terminator. The path is refused, not shortened,
    // since a shortened path could name another folder.
    EXPECT_EQ(obj_->SubmitFolderPath(std::u16string(272, u'a').c_str(), kStamp), 0x3FC1700Du);
    EXPECT_EQ(obj_->SubmitFolderPath(nullptr, kStamp), 0x3F017009u);

    Folders().translations[u"C:"] = u"\\Device\\HarddiskVolume2";
    WCHAR out[272];
    ASSERT_EQ(obj_->TranslatePath(u"C:", out, kStamp), 0u);
    EXPECT_EQ(Str(out), u"\\Device\\HarddiskVolume2");
    // The request is the size header and an 8-byte text record, which holds three characters and a
    // terminator. "C:" needs 6 bytes and fits; "C:\x" needs 10 and does not.
    EXPECT_EQ(Sim()->CallsOf(29)[0].bytes.size(), kHeader + 8);
    // An unterminated reply ends within the caller's 272 characters.
    std::vector<uint8_t> full(544);
    // Only the low byte of each character is set and the high byte stays zero, so on a
    // little-endian machine the reply is 272 times the letter v without a terminator.
    for (size_t i = 0; i < full.size(); i += 2) full[i] = 'v';
    FailNext(29, 0, full);
    std::fill(std::begin(out), std::end(out), u'#');
    ASSERT_EQ(obj_->TranslatePath(u"C:", out, kStamp), 0u);
    EXPECT_EQ(Str(out), std::u16string(271, u'v'));
    // A text the 8-byte record cannot hold is refused, not cut.
    EXPECT_EQ(obj_->TranslatePath(u"C:\\x", out, kStamp), 0x40417306u);
    // Still the two requests from before: the text that was too long has been refused before
    // anything was sent.
    EXPECT_EQ(Sim()->CountOf(29), 2u);
    EXPECT_EQ(obj_->TranslatePath(u"C:", nullptr, kStamp), 0x40517306u);
}

TEST_F(FolderTreeTest, EventDataWithAndWithoutARequest) {
    Folders().eventData = u"{\"events\":[]}";
    IJSONBuf* reply = nullptr;
    // A null request is allowed. The method then sends a text of its own with the flag set to
    // false, as the journal check below shows.
    ASSERT_EQ(obj_->QueryEventManagerData(nullptr, &reply), 0u);
    EXPECT_EQ(BufText(reply), u"{\"events\":[]}");
    // The reply buffer belongs to the caller, who has to release it after use.
    reply->Release();
    auto calls = Sim()->CallsOf(293);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(JournalText(calls[0].bytes), u"{\"EventMgrNeedReData\":false}");
    EXPECT_EQ(calls[0].args[0], kStamp);

    IJSONBuf* request = CreateJSONBuf(0);
    request->SetString(u"{\"EventMgrNeedReData\":true}");
    FailNext(293, 0x00517009);
    // The pointer starts with a non-null address that is no buffer at all. A failing call has to
    // replace it with null, otherwise a caller who releases any non-null reply would use a wild
    // pointer.
    reply = reinterpret_cast<IJSONBuf*>(&calls);
    EXPECT_EQ(obj_->QueryEventManagerData(request, &reply), 0x00517009u);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(JournalText(Sim()->CallsOf(293)[1].bytes), u"{\"EventMgrNeedReData\":true}");
    request->Release();
}

// The counts asked against 40 available: -1 takes all, 10 stays, 50 is
// lowered, 0 stays 0, and a key not asked for stays absent.
TEST_F(FolderTreeTest, EventDataSizeAdjustsTheCountsAndGrowsTheReply) {
    Folders().nEventGrAvailable = 40;
    Folders().nEventPcAvailable = 40;
    Folders().eventData = u"{\"data\":1}";
    // Each request is paired with the exact text expected in the second pass. The whole text is
    // compared, so the order of the keys counts: they come out sorted by name, wherever the
    // request had them.
    const struct {
        const char16_t* request;
        const char16_t* sent;
    } cases[] = {
        {u"{\"EventMgrGrDataNumber\":-1}",
         u"{\"EventMgrGrDataNumber\":40,\"EventMgrIsGetDataSize\":false}"},
        {u"{\"EventMgrGrDataNumber\":10}",
         u"{\"EventMgrGrDataNumber\":10,\"EventMgrIsGetDataSize\":false}"},
        {u"{\"EventMgrPCDataNumber\":50}",
         u"{\"EventMgrIsGetDataSize\":false,\"EventMgrPCDataNumber\":40}"},
        {u"{\"EventMgrGrDataNumber\":0}",
         u"{\"EventMgrGrDataNumber\":0,\"EventMgrIsGetDataSize\":false}"},
        {u"{}", u"{\"EventMgrIsGetDataSize\":false}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request, c.request + std::u16string_view(c.request).size()));
        Sim()->ClearJournal();
        IJSONBuf* request = CreateJSONBuf(0);
        request->SetString(c.request);
        IJSONBuf* reply = nullptr;
        ASSERT_EQ(obj_->QueryEventManagerDataSize(request, &reply), 0u);
        request->Release();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(BufText(reply), u"{\"data\":1}");
        // The text has just 10 characters, yet the buffer must have at least 2048: the reply is
        // allocated with room to spare, not to the exact size of the text.
        EXPECT_GE(reply->GetLength(), 2048);
        reply->Release();
        const auto calls = Sim()->CallsOf(294);
        ASSERT_EQ(calls.size(), 2u);
        // The first pass asks for sizes, with the flag set to true. The second fetches the data
        // with the flag turned to false and the counts adjusted by what the first pass learned.
        EXPECT_NE(JournalText(calls[0].bytes).find(u"\"EventMgrIsGetDataSize\":true"),
                  std::u16string::npos);
        EXPECT_EQ(JournalText(calls[1].bytes), c.sent);
    }
}

TEST_F(FolderTreeTest, EventDataSizeOfTheBackEndIsCapped) {
    IJSONBuf* request = CreateJSONBuf(0);
    request->SetString(u"{}");
    // A size reply naming almost 4 GiB: the grown buffer would pass int.
    std::vector<uint8_t> size(12, 0);
    const DWORD huge = 0xFFFFF000u;
    std::memcpy(size.data() + 8, &huge, 4);
    FailNext(294, 0, size);
    IJSONBuf* reply = nullptr;
    EXPECT_EQ(obj_->QueryEventManagerDataSize(request, &reply), 0x3B117272u);
    EXPECT_EQ(reply, nullptr);
    // Only the size pass went out. The limit is applied before a buffer is allocated or the data
    // is asked for.
    EXPECT_EQ(Sim()->CountOf(294), 1u);
    // Unlike QueryEventManagerData, this method needs a request and refuses null.
    EXPECT_EQ(obj_->QueryEventManagerDataSize(nullptr, &reply), 0x38B17009u);
    request->Release();
}

TEST_F(FolderTreeTest, ItemsTooSmallThenDeliveredWithoutAskingAgain) {
    Folders().items[u"C:\\Docs"] = NumberedItems(25);
    std::vector<_UI_LIB_ITEM> out(25);
    DWORD n = 10;
    EXPECT_EQ(obj_->GetFolderItems(u"C:\\Docs", out.data(), &n, kStamp), 0x4DF1726Bu);
    EXPECT_EQ(n, 25u);
    const auto b = Sim()->CallsOf(305)[0].bytes;
    // 1632004 is 4 + 1000 * 1632: the reply is sized for a full page of 1000 items, independent of
    // the caller's room of 10.
    EXPECT_EQ(U32At(b, 4), 1632004u);
    EXPECT_EQ(TextAt(b, kHeader, 272), u"C:\\Docs");
    EXPECT_EQ(U32At(b, kHeader + 1064), 1000u);
    // 25 items are fewer than a page of 1000, so no further page is asked for, and the collection
    // is closed once.
    EXPECT_EQ(Sim()->CountOf(306), 0u);
    EXPECT_EQ(Sim()->CountOf(307), 1u);
    Sim()->ClearJournal();
    // n now holds the 25 reported by the failed call and serves as the room. The items kept from
    // that call are handed out, and the cleared journal stays empty.
    ASSERT_EQ(obj_->GetFolderItems(u"C:\\Docs", out.data(), &n, kStamp), 0u);
    EXPECT_EQ(n, 25u);
    EXPECT_TRUE(Sim()->Journal().empty());
    EXPECT_EQ(Str(out[24].szName), u"f24");
    EXPECT_EQ(Str(out[24].szLocation), u"D:\\Lib");
    EXPECT_EQ(Copy(out[24].u64Size), 24u);
    EXPECT_EQ(Copy(out[24].i64Time), kUnixTime);
}

TEST_F(FolderTreeTest, ItemPagesOf1000AskOnceMore) {
    for (size_t total : {999u, 1000u, 2500u}) {
        SCOPED_TRACE(total);
        Sim()->ClearJournal();
        Folders().items[u"Lib\\"] = NumberedItems(total);
        std::vector<_UI_LIB_ITEM> out(total);
        DWORD n = static_cast<DWORD>(total);
        ASSERT_EQ(obj_->GetLibraryItems(out.data(), &n, kStamp), 0u);
        EXPECT_EQ(n, total);
        EXPECT_EQ(Str(out[total - 1].szName), NumberedName(total - 1));
        // A full page may have more behind it, so each one leads to another request: 999 items
        // need none, 1000 need one that brings nothing new, and 2500 need two, the second bringing
        // the last 500.
        EXPECT_EQ(Sim()->CountOf(306), total / 1000);
    }
}

TEST_F(FolderTreeTest, WaitingItemsBelongToTheirPathAndAFailureKeepsNone) {
    Folders().items[u"C:\\A"] = NumberedItems(5);
    Folders().items[u"C:\\B"] = NumberedItems(3);
    std::vector<_UI_LIB_ITEM> out(5);
    DWORD n = 1;
    // Room for one item makes this call fail and leaves A's five items waiting for a second call.
    EXPECT_EQ(obj_->GetFolderItems(u"C:\\A", out.data(), &n, kStamp), 0x4DF1726Bu);
    n = 5;
    ASSERT_EQ(obj_->GetFolderItems(u"C:\\B", out.data(), &n, kStamp), 0u);
    EXPECT_EQ(n, 3u);  // B's own items, not A's waiting ones

    // A collection failing on its second page leaves nothing to deliver later.
    Folders().items[u"C:\\Big"] = NumberedItems(1500);
    SimScript fail;
    fail.dwCode = 0x00517015;
    // Slot 306 fetches the pages after the first, so the first 1000 items have already arrived
    // when this failure strikes.
    Sim()->Script(306, fail);
    n = 1;
    EXPECT_EQ(obj_->GetFolderItems(u"C:\\Big", out.data(), &n, kStamp), 0x00517015u);
    // One close for each of the three collections, A, B and the failed one.
    EXPECT_EQ(Sim()->CountOf(307), 3u);  // closed anyway
    // The folder shrinks to two items, so any leftover of the failed collection would show as a
    // wrong count.
    Folders().items[u"C:\\Big"] = NumberedItems(2);
    n = 5;
    ASSERT_EQ(obj_->GetFolderItems(u"C:\\Big", out.data(), &n, kStamp), 0u);
    EXPECT_EQ(n, 2u);
}

TEST_F(FolderTreeTest, ALyingItemCountIsHeldTo1000) {
    std::vector<uint8_t> reply(4, 0);
    const DWORD lie = 5000000;
    std::memcpy(reply.data(), &lie, 4);
    SimScript s;
    s.dwCode = QMMakeResult(1, 0x265);
    s.reply = reply;
    Sim()->Script(305, s);
    // The array has exactly the 1000 places the test allows, and the reply holds nothing but its
    // count word. Believing the five million would run past both.
    std::vector<_UI_LIB_ITEM> out(1000);
    DWORD n = 1000;
    ASSERT_EQ(obj_->GetFolderItems(u"C:\\X", out.data(), &n, kStamp), 0u);
    EXPECT_EQ(n, 1000u);
}


TEST_F(FolderTreeTest, WithoutACommandPackEveryQuestionIsRefused) {
    // InitFeature is not called for this object, so it has no command pack to send anything
    // through.
    CWin32FolderTree* bare = new CWin32FolderTree;
    WCHAR list[2][MAX_PATH];
    WCHAR user[32], password[260], out[272];
    _UI_DRIVE_ITEM drives[2];
    _UI_LIB_ITEM items[2];
    DWORD n = 2, value = 0;
    // A non-null start value shows that the refused event queries set the reply to null. It must
    // not be read or released.
    IJSONBuf* reply = reinterpret_cast<IJSONBuf*>(1);
    struct Case {
        const char* what;
        DWORD code;
        DWORD expected;
    };
    // The calls run in the order listed while the array is being filled. Missing command packs are
    // noticed before bad arguments: QueryEventManagerDataSize gets a null request here, yet
    // answers 0x38A17305 and not the 0x38B17009 it gives for null when a pack is present.
    const Case cases[] = {
        {"GetRootPathList", bare->GetRootPathList(list, &n, kStamp), 0x32017305u},
        {"GetNameList", bare->GetNameList(u"C:\\", list, &n, kStamp), 0x34017305u},
        {"QueryEventManagerData", bare->QueryEventManagerData(nullptr, &reply), 0x36117305u},
        {"QueryEventManagerDataSize", bare->QueryEventManagerDataSize(nullptr, &reply), 0x38A17305u},
        {"SendOpenFolderAccount", bare->SendOpenFolderAccount(u"u", u"p", kStamp), 0x3C917305u},
        {"ResolvePathAccount", bare->ResolvePathAccount(u"\\\\s\\x", user, password, kStamp),
         0x42C17009u},
        {"SendPathAccount", bare->SendPathAccount(u"\\\\s\\x", u"u", u"p", kStamp), 0x44617305u},
        {"GetRootItems", bare->GetRootItems(&n, drives, kStamp), 0x0A317306u},
        {"QueryFolderValue", bare->QueryFolderValue(&value, kStamp), 0x0D317306u},
        {"TranslatePath", bare->TranslatePath(u"C:", out, kStamp), 0x40D17305u},
        {"GetFolderItems", bare->GetFolderItems(u"C:\\Data", items, &n, kStamp), 0x4A817305u},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
    EXPECT_EQ(reply, nullptr);
    // Nothing to submit to: refused as the others are.
    EXPECT_EQ(QMErrorNumber(bare->SubmitFolderPath(u"C:\\Data", kStamp)), 0x305u);
    bare->Release();
    // An empty journal proves that the refusals were made without any request reaching the back
    // end.
    EXPECT_TRUE(Sim()->Journal().empty());
}

}  // namespace
