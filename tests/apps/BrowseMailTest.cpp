// The mail browsing level on the simulated back end: finding a client of a
// kind in the back end's list, opening and closing a store, the root item,
// walking a folder page by page through the queue, and the answers to
// missing arguments, a missing command pack and bad replies.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apps/MailFeature.h"

namespace {

using namespace apps_test;
using base_test::Sim;
using base_test::U32At;

// Drives the mail browsing object against a simulated back end whose clients and folders come from
// a text script like the one below. Calls go in through mail_, the object's own state is read back
// through obj_, and what reached the back end is read from the simulator's journal by slot number:
// 241 lists clients, 235 opens, 236 closes and 238 fetches a page. The journal is shared by the
// steps of a test, so it is cleared before a step whose calls are counted. FailNext replaces the
// next answer of one slot, which is how failing and malformed replies are made.
constexpr char kClients[] = R"(
mailclient name="Windows Mail" value=3
mailclient name="OUTLOOK EXPRESS 6.0" value=0x66
mailfolder id=1 name="Local Folders"
mailfolder id=2 parent=1 name="Inbox" items=1200 size=100
mailfolder id=3 parent=1 name="Drafts" items=3 size=10
mailclient name="microsoft outlook 2010" value=0x77
)";

// A client list reply of the back end's own making.
std::vector<uint8_t> ClientList(DWORD dwCount,
                                const std::vector<std::pair<std::u16string, DWORD>>& recs) {
    // The list is a 4-byte count followed by fixed-size records, each with its name at 0 and its
    // value at 1044. The count is written as given and need not match recs, which lets a test
    // claim more records than it supplies. A name that fills the record gets no terminator, and
    // recs must fit the list because nothing here checks it.
    std::vector<uint8_t> list(QM_MAIL_CLIENT_LIST_SIZE, 0);
    std::memcpy(list.data(), &dwCount, 4);
    for (size_t i = 0; i < recs.size(); ++i) {
        uint8_t* p = list.data() + 4 + i * sizeof(MailClientRecord);
        std::memcpy(p, recs[i].first.data(),
                    std::min(recs[i].first.size(), QM_MAIL_CLIENT_NAME_CHARS) * 2);
        std::memcpy(p + 1044, &recs[i].second, 4);
    }
    return list;
}

// Builds the name the simulator gives its n-th item, counted from 1, so 12 gives "Message 12".
// Digits are ASCII, so widening them one by one is enough.
std::u16string MessageName(size_t n) {
    const std::string digits = std::to_string(n);
    return u"Message " + std::u16string(digits.begin(), digits.end());
}

class BrowseMailTest : public MailFeatureTest {
protected:
    void SetUp() override {
        MailFeatureTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be asked for
        // here before the script is loaded.
        if (HasFatalFailure()) return;
        Load(kClients);
    }
    void Open(DWORD dwKind = QM_MAIL_CLIENT_EXPRESS) {
        // Clearing the journal after the opening keeps call 235 out of the counts that follow. A
        // failed assertion here returns from Open alone, not from the test that called it.
        ASSERT_EQ(mail_->OpenMailClient(dwKind), 0u);
        Sim()->ClearJournal();
    }
};

TEST_F(BrowseMailTest, FindMailClientComparesTheKindsTextInAnyCase) {
    // Kind 0 matches the upper-case Express name and kind 1 the lower-case Outlook name. Kinds 2
    // and 4 match nothing, answer 0 and must leave the caller's 0xABCD in place.
    const struct {
        DWORD dwKind;
        DWORD dwAnswer, dwValue;
    } cases[] = {{0, 1, 0x66}, {1, 1, 0x77}, {2, 0, 0xABCD}, {4, 0, 0xABCD}};
    for (const auto& c : cases) {
        Sim()->ClearJournal();
        DWORD dwValue = 0xABCD;
        EXPECT_EQ(mail_->FindMailClient(c.dwKind, &dwValue), c.dwAnswer) << c.dwKind;
        EXPECT_EQ(dwValue, c.dwValue) << c.dwKind;
        const std::vector<SimCall> calls = Sim()->CallsOf(241);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(U32At(calls[0].bytes, 0), 6000000u);
        EXPECT_EQ(U32At(calls[0].bytes, 4), QM_MAIL_CLIENT_LIST_SIZE);
        EXPECT_EQ(U32At(calls[0].bytes, 12), QM_MAIL_CLIENT_CAPACITY);  // the count sent
    }
    // An absent client and a failed query both answer 0 and leave the value alone. The back end's
    // 0x31 is not passed on, so a caller cannot tell the two apart.
    DWORD dwKept = 5;
    EXPECT_EQ(mail_->FindMailClient(0, nullptr), 1u);  // a null value: the answer only
    Load("mailclient name=\"Windows Mail\" value=3\n");
    EXPECT_EQ(mail_->FindMailClient(0, &dwKept), 0u);
    EXPECT_EQ(dwKept, 5u);
    FailNext(241, 0x31);
    EXPECT_EQ(mail_->FindMailClient(0, &dwKept), 0u);
    EXPECT_EQ(dwKept, 5u);

    CMailTestFeature* fresh = new CMailTestFeature;  // no command pack yet
    EXPECT_EQ(fresh->FindMailClient(0, &dwKept), 0u);
    EXPECT_EQ(dwKept, 5u);
    fresh->Release();
}

TEST_F(BrowseMailTest, ClientListsOutOfBoundsAreReadWithinTheList) {
    // A count far past the capacity, a name filling its record without a
    // terminator, and a short name that is only the start of the kind's text.
    const std::u16string full(QM_MAIL_CLIENT_NAME_CHARS, u'x');
    // The 15 matching characters are followed by y up to the end of the record, so a match shows
    // that only the start of the name is compared and that no terminator is needed.
    std::u16string express = u"outlook EXPRESS";
    express.resize(QM_MAIL_CLIENT_NAME_CHARS, u'y');
    DWORD dwValue = 1;
    FailNext(241, 0, ClientList(0xFFFFFFFF, {{full, 9}, {u"Outlook expres", 8}}));
    EXPECT_EQ(mail_->FindMailClient(0, &dwValue), 0u);
    EXPECT_EQ(dwValue, 1u);
    // The eleventh record, at index 10, is the one that matches. A count of 500 is cut to what the
    // list can hold and still reaches it, while a count of 10 stops at index 9.
    std::vector<std::pair<std::u16string, DWORD>> eleven(10, {full, 9});
    eleven.push_back({express, 42});
    FailNext(241, 0, ClientList(500, eleven));
    EXPECT_EQ(mail_->FindMailClient(0, &dwValue), 1u);
    EXPECT_EQ(dwValue, 42u);
    // The last record only counts when the back end counted it.
    FailNext(241, 0, ClientList(10, eleven));
    dwValue = 1;
    EXPECT_EQ(mail_->FindMailClient(0, &dwValue), 0u);
    EXPECT_EQ(dwValue, 1u);
}

TEST_F(BrowseMailTest, OpeningTwiceSendsNothingAndAFailedOpenLeavesNoClient) {
    EXPECT_EQ(mail_->OpenMailClient(QM_MAIL_CLIENT_EXPRESS), 0u);
    ASSERT_EQ(Sim()->CountOf(235), 1u);
    EXPECT_EQ(U32At(Sim()->CallsOf(235)[0].bytes, 0), 6000000u);
    EXPECT_EQ(Sim()->CallsOf(235)[0].args.at(0), QM_MAIL_CLIENT_EXPRESS);
    EXPECT_EQ(obj_->GetBrowseMailType(), QM_MAIL_CLIENT_EXPRESS);
    // A second open while a store is open answers 0 without a call, yet the reported kind changes.
    // The kind therefore follows the last request and not the store the back end has open.
    EXPECT_EQ(mail_->OpenMailClient(QM_MAIL_CLIENT_OUTLOOK), 0u);
    EXPECT_EQ(Sim()->CountOf(235), 1u);
    EXPECT_EQ(obj_->GetBrowseMailType(), QM_MAIL_CLIENT_OUTLOOK);

    mail_->CloseMailClient();
    ASSERT_EQ(Sim()->CountOf(236), 1u);
    EXPECT_EQ(Sim()->CallsOf(236)[0].args.at(0), 6000000u);
    EXPECT_EQ(obj_->ClientOpened(), 0u);
    EXPECT_EQ(obj_->GetBrowseMailType(), QM_MAIL_CLIENT_OUTLOOK);  // the last kind stays

    // This script has no Express client, so the open is refused and the kind falls back to none
    // instead of keeping the earlier one.
    Load("mailclient name=\"Windows Mail\"\n");
    const DWORD code = mail_->OpenMailClient(QM_MAIL_CLIENT_EXPRESS);
    EXPECT_EQ(code, 2u);  // the back end's refusal, as it came
    EXPECT_EQ(obj_->GetBrowseMailType(), QM_MAIL_CLIENT_NONE);
    MailItemEntry e = FilledEntry();
    EXPECT_EQ(mail_->ListMailFolder(2, &e), 0x09A17005u);
    EXPECT_EQ(mail_->GetMailRootItem(&e), 0x07A17005u);
    // Folder 0 gets the argument code even with no client open, which shows that the arguments are
    // checked before the client.
    EXPECT_EQ(mail_->ListMailFolder(0, &e), 0x09617245u);
    EXPECT_EQ(Sim()->CountOf(238), 0u);
    // FilledEntry leaves 0xEE bytes in the entry, so this value means the refused calls wrote
    // nothing to it.
    EXPECT_EQ(KindOf(e), 0xEEEEEEEEu);
}

TEST_F(BrowseMailTest, NullEntriesAndAMissingCommandPackGetTheirCodes) {
    Open();
    EXPECT_EQ(mail_->GetMailRootItem(nullptr), 0x07517245u);
    EXPECT_EQ(mail_->ListMailFolder(2, nullptr), 0x09617245u);
    EXPECT_EQ(mail_->GetNextMailFolderItem(2, nullptr), 0x0B517245u);
    EXPECT_EQ(Sim()->CountOf(238), 0u);

    // An object that never got its command pack refuses the open with error 5 and then behaves
    // like one without a client. Closing it sends nothing either, as the empty journal below
    // shows.
    CMailTestFeature* fresh = new CMailTestFeature;
    MailItemEntry e = FilledEntry();
    EXPECT_EQ(QMErrorNumber(fresh->OpenMailClient(QM_MAIL_CLIENT_EXPRESS)), 5u);
    EXPECT_EQ(fresh->GetBrowseMailType(), QM_MAIL_CLIENT_NONE);
    EXPECT_EQ(fresh->GetMailRootItem(&e), 0x07A17005u);
    EXPECT_EQ(fresh->ListMailFolder(2, &e), 0x09A17005u);
    EXPECT_EQ(fresh->GetNextMailFolderItem(2, &e), 0x0C717265u);
    fresh->CloseMailClient();
    fresh->Release();
    EXPECT_EQ(Sim()->Journal().size(), 0u);
    EXPECT_EQ(KindOf(e), 0xEEEEEEEEu);
}

TEST_F(BrowseMailTest, AFolderOf1200ItemsComesInPagesOf500) {
    Open();
    MailItemEntry e = FilledEntry();
    ASSERT_EQ(mail_->ListMailFolder(2, &e), 0u);
    std::vector<std::u16string> names{NameOf(e)};
    DWORD code;
    // The walk ends on the first nonzero code. Items come from the queue, and a new page is
    // fetched when the queue runs dry.
    while ((code = mail_->GetNextMailFolderItem(2, &e)) == 0) {
        names.push_back(NameOf(e));
        ASSERT_EQ(KindOf(e), 0u);
        ASSERT_TRUE(ReservedUntouched(e));
        ASSERT_EQ(ItemOf(e).dwFolderId, 2u);
    }
    EXPECT_EQ(code, 0x0C717265u);
    ASSERT_EQ(names.size(), 1200u);
    for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names[i], MessageName(i + 1)) << i;
    const std::vector<MailPageRequest> pages = PageRequests();
    ASSERT_EQ(pages.size(), 4u);
    // The third page brings only 200 items, yet a fourth request follows at 1200. The end of a
    // folder is recognised by a page without items, not by a short one.
    const DWORD firsts[] = {0, 500, 1000, 1200};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pages[i].dwFolderId, 2u);
        EXPECT_EQ(pages[i].dwMaxItems, 500u);
        EXPECT_EQ(pages[i].dwFirst, firsts[i]);
    }
    const SimCall first = Sim()->CallsOf(238).front();
    EXPECT_EQ(U32At(first.bytes, 0), 6000000u);
    EXPECT_EQ(U32At(first.bytes, 4), QM_MAIL_PAGE_SIZE);
    EXPECT_EQ(obj_->Cursor(), 1200u);
}

TEST_F(BrowseMailTest, TheQueueOutlivesFoldersAndTheClient) {
    Open();
    MailItemEntry e = FilledEntry();
    // Folder 3 holds three items. The first goes to the caller and two stay queued, so they stand
    // ahead of whatever the next listing appends.
    ASSERT_EQ(mail_->ListMailFolder(3, &e), 0u);
    EXPECT_EQ(NameOf(e), u"Message 1");
    // Folder 2 listed without a clear first: folder 3's items come first.
    ASSERT_EQ(mail_->ListMailFolder(2, &e), 0u);
    EXPECT_EQ(NameOf(e), u"Message 2");
    EXPECT_EQ(ItemOf(e).dwFolderId, 3u);
    // Closing keeps what is queued.
    mail_->CloseMailClient();
    // The folder number passed here does not filter the queue: asking for folder 2 still hands out
    // the last item of folder 3.
    ASSERT_EQ(mail_->GetNextMailFolderItem(2, &e), 0u);
    EXPECT_EQ(NameOf(e), u"Message 3");
    ASSERT_EQ(mail_->GetNextMailFolderItem(2, &e), 0u);
    EXPECT_EQ(ItemOf(e).dwFolderId, 2u);
    EXPECT_EQ(NameOf(e), u"Message 1");
    mail_->ClearMailQueues();
    EXPECT_EQ(obj_->Queued(), 0u);
    EXPECT_EQ(obj_->Cursor(), 0u);
}

TEST_F(BrowseMailTest, AFailedPageIsNotReported) {
    Open();
    MailItemEntry e = FilledEntry();
    // The page's own code 0x1F is replaced by the listing's code, and the entry stays as it was.
    FailNext(238, 0x1F);
    EXPECT_EQ(mail_->ListMailFolder(3, &e), 0x0AB17265u);
    EXPECT_EQ(KindOf(e), 0xEEEEEEEEu);
    // A folder the store lacks: the back end's code stays inside the fill.
    EXPECT_EQ(mail_->ListMailFolder(99, &e), 0x0AB17265u);
    ASSERT_EQ(mail_->ListMailFolder(3, &e), 0u);
    // The page fails but the listing still answers 0, because folder 3 left items in the queue.
    // The cursor had reached 3 and is 0 afterwards, so a listing resets it before it fetches.
    FailNext(238, 0x1F);
    ASSERT_EQ(mail_->ListMailFolder(2, &e), 0u);  // a queued item of folder 3
    EXPECT_EQ(NameOf(e), u"Message 2");
    EXPECT_EQ(obj_->Cursor(), 0u);
    // No store open in the back end: its refusal, not reported either.
    Sim()->Machine().mail.openClient.reset();
    // Emptying the queue forces the next call to ask for a page. The refusal then gives the same
    // code as the end of a folder.
    mail_->ClearMailQueues();
    EXPECT_EQ(mail_->GetNextMailFolderItem(3, &e), 0x0C717265u);
}

TEST_F(BrowseMailTest, TheRootItemIsTheFirstRecordOfItsPage) {
    Open();
    MailItemEntry e = FilledEntry();
    ASSERT_EQ(mail_->GetMailRootItem(&e), 0u);
    EXPECT_EQ(NameOf(e), u"Local Folders");
    EXPECT_EQ(ItemOf(e).dwKind, SIM_MAIL_ITEM_FOLDER);
    EXPECT_EQ(KindOf(e), 0u);
    EXPECT_TRUE(ReservedUntouched(e));
    // The entry's kind is also an input: this value asks for the top folder instead of the root,
    // and the call sets it back to 0.
    e.dwKind = QM_MAIL_ENTRY_ASK_TOP;
    ASSERT_EQ(mail_->GetMailRootItem(&e), 0u);
    const std::vector<MailPageRequest> pages = PageRequests();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].dwFolderId, QM_MAIL_ROOT_FOLDER);
    EXPECT_EQ(pages[1].dwFolderId, QM_MAIL_TOP_FOLDER);
    EXPECT_EQ(pages[1].dwFirst, 0u);
    // The root item is taken straight from its page and never enters the queue, so it does not
    // disturb a folder walk.
    EXPECT_EQ(obj_->Queued(), 0u);

    // A store without folders: an empty page gives a zero item.
    ASSERT_EQ(mail_->OpenMailClient(QM_MAIL_CLIENT_OUTLOOK), 0u);
    // The open just before sent nothing because Express was still open. Only closing and opening
    // again makes the back end switch to the store without folders.
    mail_->CloseMailClient();
    ASSERT_EQ(mail_->OpenMailClient(QM_MAIL_CLIENT_OUTLOOK), 0u);
    e = FilledEntry();
    ASSERT_EQ(mail_->GetMailRootItem(&e), 0u);
    for (BYTE b : e.item.bytes) ASSERT_EQ(b, 0);
    EXPECT_EQ(KindOf(e), 0u);
    EXPECT_TRUE(ReservedUntouched(e));
    // A failed page is the slot's answer, the entry untouched.
    e = FilledEntry();
    // Unlike a folder listing, the root item passes the page's code through unchanged.
    FailNext(238, 0x1F);
    EXPECT_EQ(mail_->GetMailRootItem(&e), 0x1Fu);
    EXPECT_EQ(KindOf(e), 0xEEEEEEEEu);
}

TEST_F(BrowseMailTest, APageCountingPastItsBufferQueuesNoMoreThan500) {
    Open();
    // The reply is just 8 bytes, with the item count at 4. The count is cut to the 500 items of a
    // page: one goes to the caller and 499 stay queued.
    std::vector<uint8_t> page(8, 0);
    const DWORD dwCount = 0xFFFFFFFF;
    std::memcpy(page.data() + 4, &dwCount, 4);
    FailNext(238, 0, page);
    MailItemEntry e = FilledEntry();
    ASSERT_EQ(mail_->ListMailFolder(3, &e), 0u);
    EXPECT_EQ(obj_->Cursor(), 500u);
    EXPECT_EQ(obj_->Queued(), 499u);
}

TEST_F(BrowseMailTest, TheClientKindIsReadSafelyWhileTheGuiOpens) {
    // The flag is shared by two threads, so it must be atomic for the reader to see the change
    // without a data race.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const DWORD dw = obj_->GetBrowseMailType();
            EXPECT_TRUE(dw == QM_MAIL_CLIENT_EXPRESS || dw == QM_MAIL_CLIENT_OUTLOOK ||
                        dw == QM_MAIL_CLIENT_NONE);
        }
    });
    // The low bit alternates between kinds 0 and 1, so the reader sees the kind change while it
    // polls.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(mail_->OpenMailClient(i & 1), 0u);
        mail_->CloseMailClient();
    }
    // This has to come before the join, since the reader loops until the flag is set.
    stop = true;
    reader.join();
}

}  // namespace
