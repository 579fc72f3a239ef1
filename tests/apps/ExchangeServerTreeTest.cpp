// The live Exchange server tree level through the tests' Exchange feature,
// against the server the simulated back end keeps: counts, pages of the
// back end's node records, the GUI's node records, one node and the
// Exchange folder, with the queries and headers the back end receives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/ExchangeFeature.h"

namespace {

using namespace apps_test;

// Keeps the low 12 bits, the error number that the tests compare, such as 581 or 613. Failures of
// the back end are compared whole, since they must come through unchanged.
DWORD Err(DWORD code) {
    return code & 0xFFF;
}

// The parent values given to all nodes that Mailboxes adds. They must come back as the first two
// words of each query for those nodes.
constexpr DWORD kKey1 = 7, kKey2 = 70;

// A record full of 0xCC. One that still compares equal to it afterwards was not written.
_QM_EXCHANGE_NODE Filled() {
    _QM_EXCHANGE_NODE n;
    std::memset(&n, 0xCC, sizeof n);
    return n;
}
// Bounded by the field's length, so a text without a terminator is not read past its field.
std::u16string NameOf(const WCHAR* p, size_t cch) {
    return std::u16string(p, WideLengthBounded(p, cch));
}

class ExchangeServerTreeTest : public ExchangeFeatureTest {
protected:
    // n mailboxes under (kKey1, kKey2): "Box<i>", values (100 + i, i, 4),
    // size 1000 + i.
    void Mailboxes(DWORD n) {
        // Appends to the simulated tree, so a test that calls this twice must clear the tree
        // first. The letters run from A, and the largest use, 25 nodes, ends at Y.
        auto& tree = Sim()->Machine().liveExchange;
        for (DWORD i = 0; i < n; ++i) {
            SimLiveExchangeNode node;
            node.name = u"Box" + std::u16string(1, char16_t(u'A' + i));
            node.text = u"box" + std::u16string(1, char16_t(u'a' + i)) + u"@example.test";
            node.dwValue1 = 100 + i;
            // The index itself, which lets a test check the order across pages.
            node.dwValue2 = i;
            node.dwValue3 = 4;
            node.u64Size = 1000 + i;
            node.dwParentKey1 = kKey1;
            node.dwParentKey2 = kKey2;
            tree.push_back(node);
        }
    }
    // The query a call of slot 167 sent (after its 12-byte header).
    static std::vector<DWORD> QueryOf(const SimCall& call) {
        // Five words from offset 12: the two parent values, the total, the first index and one
        // more. A count sends zeros after the parent values.
        std::vector<DWORD> q;
        for (size_t at = 12; at < 32; at += 4) q.push_back(U32At(call.bytes, at));
        return q;
    }
    // The header is the stamp at 0 and the reply room at 4. The 64-bit room is not aligned there,
    // hence the memcpy.
    static UINT64 RoomOf(const SimCall& call) {
        UINT64 v = 0;
        std::memcpy(&v, call.bytes.data() + 4, 8);
        return v;
    }
};

TEST_F(ExchangeServerTreeTest, TheLastPageIsCutToWhatRemains) {
    Mailboxes(10);
    std::vector<_QM_EXCHANGE_NODE> out(5, Filled());
    // Of 10 nodes only two remain from index 8, so the page of 5 is cut to 2 and the index moves
    // to 10.
    DWORD first = 8, page = 5;
    EXPECT_EQ(
        Err(browse_->GetExchangeNodesPage(kKey1, kKey2, out.data(), 10, &first, &page, kStamp)),
        613u);
    // The 613 marks the end of the list, not a failure: the page that comes with it is valid and
    // has to be used.
    EXPECT_EQ(page, 2u);
    EXPECT_EQ(first, 10u);
    EXPECT_EQ(NameOf(out[0].szName, 272), u"BoxI");
    EXPECT_EQ(NameOf(out[1].szName, 272), u"BoxJ");
    EXPECT_EQ(out[1].dwValue1, 109u);
    UINT64 size = 0;
    // The 64-bit size lies in dwHidden. The last of ten nodes has index 9, which gives 1009.
    std::memcpy(&size, out[1].dwHidden, 8);
    EXPECT_EQ(size, 1009u);
    // The caller's records past the cut page must stay untouched.
    for (size_t i = 2; i < out.size(); ++i) {
        const _QM_EXCHANGE_NODE f = Filled();
        EXPECT_EQ(std::memcmp(&out[i], &f, sizeof f), 0) << i;
    }
    auto calls = Sim()->CallsOf(167);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(QueryOf(calls[0]), (std::vector<DWORD>{kKey1, kKey2, 10, 8, 10}));
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    // Room is asked for the cut page, not for the five records wanted: a 4-byte count and two
    // records of 1108 bytes, 2220 in all.
    EXPECT_EQ(RoomOf(calls[0]), 4u + 2 * 1108);
}

TEST_F(ExchangeServerTreeTest, PagesWalkTheChildrenUntil613) {
    struct Case {
        DWORD total, page;
        std::vector<DWORD> pages;
    };
    // The 613 comes with the last filled page, so a total that fits exactly, 10 in pages of 10,
    // needs no extra empty call.
    const Case cases[] = {{10, 10, {10}}, {25, 10, {10, 10, 5}}, {25, 30, {25}}};
    for (const Case& c : cases) {
        // Mailboxes only appends, so the nodes of the previous case have to go first.
        Sim()->Machine().liveExchange.clear();
        Mailboxes(c.total);
        std::vector<_QM_EXCHANGE_NODE> out(c.total);
        std::vector<DWORD> pages;
        DWORD first = 0, code = 0;
        // The call advances `first` itself, which also moves the place in `out` for the next page.
        // The limit of ten pages ends the loop if 613 never comes.
        do {
            // Set again for each round, because the call overwrites it with the number of nodes
            // delivered.
            DWORD page = c.page;
            code = browse_->GetExchangeNodesPage(kKey1, kKey2, out.data() + first, c.total, &first,
                                                 &page, kStamp);
            pages.push_back(page);
        } while (code == 0 && pages.size() < 10);
        EXPECT_EQ(Err(code), 613u);
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(first, c.total);
        for (DWORD i = 0; i < c.total; ++i) EXPECT_EQ(out[i].dwValue2, i);
    }
}

TEST_F(ExchangeServerTreeTest, PageArgumentsThatCannotBeServedSendNothing) {
    Mailboxes(3);
    std::vector<_QM_EXCHANGE_NODE> out(3);
    // With a total of 3 the last valid index is 2.
    DWORD first = 3, page = 1;
    EXPECT_EQ(
        Err(browse_->GetExchangeNodesPage(kKey1, kKey2, out.data(), 3, &first, &page, kStamp)),
        581u);  // the first index at the total
    first = 0;
    EXPECT_EQ(
        Err(browse_->GetExchangeNodesPage(kKey1, kKey2, out.data(), 3, nullptr, &page, kStamp)),
        581u);
    EXPECT_EQ(
        Err(browse_->GetExchangeNodesPage(kKey1, kKey2, out.data(), 3, &first, nullptr, kStamp)),
        581u);
    EXPECT_EQ(Err(browse_->GetExchangeNodesPage(kKey1, kKey2, nullptr, 3, &first, &page, kStamp)),
              581u);
    EXPECT_EQ(
        Err(browse_->GetExchangeNodesPage(kKey1, kKey2, out.data(), 0, &first, &page, kStamp)),
        581u);
    // A page of zero nodes is refused like a missing argument, not answered with an empty page.
    page = 0;
    EXPECT_EQ(
        Err(browse_->GetExchangeNodesPage(kKey1, kKey2, out.data(), 3, &first, &page, kStamp)),
        581u);
    // A page whose reply would pass 32 bits.
    page = 0xFFFFFFFFu;
    // 4294967295 records of 1108 bytes are far beyond a 32-bit length. This has a code of its own,
    // 626, unlike the bad arguments above.
    EXPECT_EQ(Err(browse_->GetExchangeNodesPage(kKey1, kKey2, out.data(), 0xFFFFFFFFu, &first,
                                                &page, kStamp)),
              626u);
    // Every refusal above has to come before the back end is called.
    EXPECT_EQ(Sim()->CountOf(167), 0u);
}

TEST_F(ExchangeServerTreeTest, APageTheBackEndFillsShortCarriesZerosNotHeapBytes) {
    Mailboxes(10);
    // One record written where three were asked for.
    std::vector<uint8_t> reply(4 + 1108, 0);
    reply[0] = 1;
    // Five characters and the terminator, 12 bytes.
    std::memcpy(reply.data() + 4, u"Short", 12);
    // With code 0 this does not fail the call but gives it the prepared reply.
    FailNext(167, 0, reply);
    std::vector<_QM_EXCHANGE_NODE> out(3, Filled());
    DWORD first = 0, page = 3;
    ASSERT_EQ(browse_->GetExchangeNodesPage(kKey1, kKey2, out.data(), 10, &first, &page, kStamp),
              0u);
    // The index moves by the three nodes asked for, not by the one in the reply. The other two
    // records arrive as zeros and replace the 0xCC they held.
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(NameOf(out[0].szName, 272), u"Short");
    const _QM_EXCHANGE_NODE zero{};
    EXPECT_EQ(std::memcmp(&out[1], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&out[2], &zero, sizeof zero), 0);

    // A failure passes through: the index stays, the page keeps its cut.
    FailNext(167, 0x1F);
    first = 8;
    page = 5;
    EXPECT_EQ(browse_->GetExchangeNodesPage(kKey1, kKey2, out.data(), 10, &first, &page, kStamp),
              0x1Fu);
    EXPECT_EQ(first, 8u);
    EXPECT_EQ(page, 2u);
}

TEST_F(ExchangeServerTreeTest, TheCountComesWithTheBackEnds588) {
    Mailboxes(4);
    // A value that no answer here gives, so a count left unwritten can be told from a written one.
    DWORD count = 99;
    ASSERT_EQ(browse_->GetExchangeNodeCount(kKey1, kKey2, &count, kStamp), 0u);
    EXPECT_EQ(count, 4u);
    auto calls = Sim()->CallsOf(167);
    ASSERT_EQ(calls.size(), 1u);
    // All zeros after the parent values: a count names no total and no range.
    EXPECT_EQ(QueryOf(calls[0]), (std::vector<DWORD>{kKey1, kKey2, 0, 0, 0}));
    // Room for the 4-byte count and one record of 1108 bytes, although only the count is wanted.
    EXPECT_EQ(RoomOf(calls[0]), 1112u);
    // The default server is the one root.
    ASSERT_EQ(browse_->GetExchangeNodeCount(0, 0, &count, kStamp), 0u);
    EXPECT_EQ(count, 1u);

    // Any other answer is passed on and writes no count.
    count = 99;
    // Even a success carrying a 5 is not taken as a count; the caller's 99 stays.
    FailNext(167, 0, {5, 0, 0, 0});
    EXPECT_EQ(browse_->GetExchangeNodeCount(kKey1, kKey2, &count, kStamp), 0u);
    EXPECT_EQ(count, 99u);
    FailNext(167, 0x1F);
    EXPECT_EQ(browse_->GetExchangeNodeCount(kKey1, kKey2, &count, kStamp), 0x1Fu);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(Err(browse_->GetExchangeNodeCount(kKey1, kKey2, nullptr, kStamp)), 581u);
}

// The nodes arrive in the back end's layout and are rearranged for the GUI, so the fields are
// checked at their byte offsets and not only by name.
TEST_F(ExchangeServerTreeTest, NodesInfoMovesEveryFieldToTheGuisLayout) {
    Mailboxes(3);
    ExchangeNodeQuery query{kKey1, kKey2, 3, 0, 3};
    std::vector<_UI_EXCHANGE_NODE> out(3);
    // On the way in this is the room in `out`, on the way out the number of nodes converted.
    DWORD count = 3;
    ASSERT_EQ(browse_->GetExchangeNodesInfo(&query, out.data(), &count, kStamp), 0u);
    EXPECT_EQ(count, 3u);
    for (DWORD i = 0; i < 3; ++i) {
        std::vector<uint8_t> bytes(sizeof out[i]);
        std::memcpy(bytes.data(), &out[i], sizeof out[i]);
        EXPECT_EQ(NameOf(out[i].szName, 272), u"Box" + std::u16string(1, char16_t(u'A' + i)));
        // The name takes 272 characters, 544 bytes, so the first two values follow at 544 and 548.
        // The text starts at 552 and takes another 544 bytes, which puts the third value at 1096.
        EXPECT_EQ(U32At(bytes, 544), 100u + i);
        EXPECT_EQ(U32At(bytes, 548), i);
        EXPECT_EQ(NameOf(reinterpret_cast<const WCHAR*>(bytes.data() + 552), 272),
                  u"box" + std::u16string(1, char16_t(u'a' + i)) + u"@example.test");
        EXPECT_EQ(U32At(bytes, 1096), 4u);
    }
    auto calls = Sim()->CallsOf(167);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(QueryOf(calls[0]), (std::vector<DWORD>{kKey1, kKey2, 3, 0, 3}));
    EXPECT_EQ(RoomOf(calls[0]), 4u + 3 * 1108);
}

TEST_F(ExchangeServerTreeTest, NodesInfoConvertsNoMoreThanTheRoom) {
    // The back end names 25 nodes and fills records past the room it was
    // told of; texts without a terminator are cut to their fields.
    std::vector<uint8_t> reply(4 + 3 * 1108, 'z');
    const DWORD named = 25;
    std::memcpy(reply.data(), &named, 4);
    FailNext(167, 0, reply);
    ExchangeNodeQuery query{kKey1, kKey2, 25, 0, 25};
    // Three records, but the call is told of two. The third is the guard that shows a write past
    // the room.
    std::vector<_UI_EXCHANGE_NODE> out(3);
    _UI_EXCHANGE_NODE guard;
    std::memset(&guard, 0xCC, sizeof guard);
    out[2] = guard;
    DWORD count = 2;
    ASSERT_EQ(browse_->GetExchangeNodesInfo(&query, out.data(), &count, kStamp), 0u);
    // The smaller number wins: the reply names 25 nodes, the caller has room for 2.
    EXPECT_EQ(count, 2u);
    // Of the 272 characters the last becomes the terminator, which leaves 271.
    EXPECT_EQ(WideLengthBounded(out[1].szName, 272), 271u);
    EXPECT_EQ(WideLengthBounded(out[1].szText, 272), 271u);
    EXPECT_EQ(std::memcmp(&out[2], &guard, sizeof guard), 0);

    // A failing back end: count 0, nothing converted.
    FailNext(167, 0x1F, reply);
    count = 2;
    out[0] = guard;
    EXPECT_EQ(browse_->GetExchangeNodesInfo(&query, out.data(), &count, kStamp), 0x1Fu);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(std::memcmp(&out[0], &guard, sizeof guard), 0);

    // A null count, a room of zero and a null array are refused alike.
    EXPECT_EQ(Err(browse_->GetExchangeNodesInfo(&query, out.data(), nullptr, kStamp)), 581u);
    count = 0;
    EXPECT_EQ(Err(browse_->GetExchangeNodesInfo(&query, out.data(), &count, kStamp)), 581u);
    count = 1;
    EXPECT_EQ(Err(browse_->GetExchangeNodesInfo(&query, nullptr, &count, kStamp)), 581u);
}

TEST_F(ExchangeServerTreeTest, OneNodeComesInTheBackEndsLayout) {
    _QM_EXCHANGE_NODE node = Filled();
    ASSERT_EQ(browse_->GetExchangeNodeInfo(&node, kStamp), 0u);
    EXPECT_EQ(NameOf(node.szName, 272), u"EX01");
    EXPECT_EQ(NameOf(node.szText, 272), u"ex01.example.test");
    EXPECT_EQ(node.dwValue1, 1u);
    auto calls = Sim()->CallsOf(167);
    ASSERT_EQ(calls.size(), 1u);
    // Parent values 0 and 0 with a total of 1 ask for the root, the default server.
    EXPECT_EQ(QueryOf(calls[0]), (std::vector<DWORD>{0, 0, 1, 0, 0}));
    EXPECT_EQ(RoomOf(calls[0]), 1112u);
    // A failure leaves the caller's record.
    FailNext(167, 0x1F);
    node = Filled();
    EXPECT_EQ(browse_->GetExchangeNodeInfo(&node, kStamp), 0x1Fu);
    const _QM_EXCHANGE_NODE f = Filled();
    EXPECT_EQ(std::memcmp(&node, &f, sizeof f), 0);
    EXPECT_EQ(Err(browse_->GetExchangeNodeInfo(nullptr, kStamp)), 581u);
}

TEST_F(ExchangeServerTreeTest, ThePathNeeds260CharactersAndIsCopiedWhateverTheAnswer) {
    std::vector<WCHAR> path(260, u'#');
    // The room is given in characters and must hold a full path of 260; one less is refused before
    // anything is sent.
    EXPECT_EQ(Err(browse_->GetExchangeNodePath(path.data(), 259, kStamp)), 581u);
    EXPECT_EQ(Err(browse_->GetExchangeNodePathAlias(nullptr, 260, kStamp)), 581u);
    EXPECT_EQ(Sim()->CountOf(169), 0u);

    ASSERT_EQ(browse_->GetExchangeNodePath(path.data(), 260, kStamp), 0u);
    EXPECT_EQ(NameOf(path.data(), 260), u"C:\\ExchangeServer\\Bin");
    auto calls = Sim()->CallsOf(169);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    // 260 characters of two bytes each.
    EXPECT_EQ(U32At(calls[0].bytes, 4), 520u);

    FailNext(169, 0x1F);
    // Filled again, so that a zero in the first place can only have been written by the failing
    // call.
    std::fill(path.begin(), path.end(), u'#');
    // The alias is served by the same slot 169. Its failure is returned, yet the empty path is
    // still copied over the caller's text.
    EXPECT_EQ(browse_->GetExchangeNodePathAlias(path.data(), 260, kStamp), 0x1Fu);
    EXPECT_EQ(path[0], 0);
    // An unterminated reply is cut to 259 characters.
    FailNext(169, 0, std::vector<uint8_t>(520, 'p'));
    EXPECT_EQ(browse_->GetExchangeNodePath(path.data(), 260, kStamp), 0u);
    EXPECT_EQ(WideLengthBounded(path.data(), 260), 259u);
}

TEST_F(ExchangeServerTreeTest, TheDefaultServerIsListedUnderItsParentsValues) {
    DWORD count = 0;
    // The server's own values, 1 and 0, are the parent values of its storage groups.
    ASSERT_EQ(browse_->GetExchangeNodeCount(1, 0, &count, kStamp), 0u);
    EXPECT_EQ(count, 2u);  // two storage groups
    std::vector<_QM_EXCHANGE_NODE> groups(2);
    DWORD first = 0, page = 2;
    // Both groups fit into one page, so 613 comes with the first call.
    EXPECT_EQ(Err(browse_->GetExchangeNodesPage(1, 0, groups.data(), 2, &first, &page, kStamp)),
              613u);
    EXPECT_EQ(NameOf(groups[1].szName, 272), u"Second Storage Group");
    // Going a level down takes the node's first two values as the next parent values.
    ASSERT_EQ(browse_->GetExchangeNodeCount(groups[0].dwValue1, groups[0].dwValue2, &count, kStamp),
              0u);
    EXPECT_EQ(count, 2u);  // two databases
}

TEST_F(ExchangeServerTreeTest, AFixtureNamesTheServerAndKeepsTheDisks) {
    const size_t disks = Sim()->Machine().disks.size();
    std::string error;
    // The lines build one chain: a node goes under the latest one of the level above, so both
    // mailboxes belong to the database with key 5,2.
    ASSERT_TRUE(Sim()->LoadMachineText(
        "exchange server name=\"MX\" key=5,0\n"
        "exchange group name=\"G\" key=5,1\n"
        "exchange database name=\"D\" key=5,2 size=4096\n"
        "exchange mailbox name=\"M1\" text=\"m1@example.test\" key=6,1 value=9\n"
        "exchange mailbox name=\"M2\" key=6,2\n",
        false, &error))
        << error;
    EXPECT_EQ(Sim()->Machine().disks.size(), disks);
    DWORD count = 0;
    ASSERT_EQ(browse_->GetExchangeNodeCount(5, 2, &count, kStamp), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(browse_->GetExchangeNodeCount(0, 0, &count, kStamp), 0u);
    EXPECT_EQ(count, 1u);
    // The first line fails although a database was loaded before: the parent has to be named in
    // the same text.
    for (const char* bad : {"exchange mailbox name=\"M\" key=1,2\n",  // no database above
                            "exchange server key=1,2\n",              // no name
                            "exchange server name=\"S\" key=1\n",     // one value
                            "exchange disk name=\"S\" key=1,2\n"}) {
        EXPECT_FALSE(Sim()->LoadMachineText(bad, false, &error)) << bad;
    }
    // The five nodes of the good text and nothing else: they replaced the default tree, and the
    // refused lines changed nothing.
    EXPECT_EQ(Sim()->Machine().liveExchange.size(), 5u);
}

}  // namespace
