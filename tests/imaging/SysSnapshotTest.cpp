// The system snapshot object over the simulated back end: the request each
// mode makes Execute send, the checks of the create info, the count-then-
// entries list, the list sent back, the sum of slot 142's values and the
// forwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/CommonSlotsFixture.h"
#include "imaging/SysSnapshot.h"

namespace {

using namespace common_test;

// Exercises the snapshot object against a simulated back end by comparing the raw request bytes
// and arguments in its journal with the expected layout. A mode is chosen first and Execute then
// sends the request of that mode, so the order of the two calls matters. Lists travel as 660-byte
// entries, and the helpers here build entries, canned replies and header checks for that. Failures
// are queued for the next call of a slot, and the tests then check that the caller's data was left
// alone. Values are read with memcpy, as they may lie at unaligned offsets.
UINT64 U64At(const std::vector<uint8_t>& bytes, size_t at) {
    UINT64 v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// The size a journaled CommandHeader names.
UINT64 HeaderSize(const SimCall& call) {
    // Checks the length and the stamp on the way, so each caller that asks for the size also
    // verifies the rest of the header.
    EXPECT_GE(call.bytes.size(), 12u);
    EXPECT_EQ(U32At(call.bytes, 0), kStamp);
    return U64At(call.bytes, 4);
}

// Takes the array by reference so that N is its real capacity. A text of N or more characters
// fills the field with no terminator, which the tests use to build malformed entries.
template <size_t N>
void Fill(WCHAR (&field)[N], const std::u16string& text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), N) * sizeof(WCHAR));
}

// Builds an entry whose two middle values are fixed and distinct, so a byte comparison of a sent
// list would also notice those fields being lost or swapped.
SnapshotEntry Entry(DWORD dwId, UINT64 u64Size, const std::u16string& name,
                    const std::u16string& comment) {
    SnapshotEntry e{};
    e.dwValue0 = dwId;
    e.dwValue4 = 0x44;
    e.dwValue8 = 0x88;
    e.u64Value12 = u64Size;
    Fill(e.szName, name);
    Fill(e.szComment, comment);
    return e;
}

// Turns a count or an entry into the raw reply bytes that FailNext queues.
std::vector<uint8_t> BytesOf(const void* p, size_t cb) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + cb);
}

// Holds one attached object per test, with the callback set before InitFeature.
class SysSnapshotTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_ = new CUISysSnapshot;
        obj_->SetCallBack(&base_test::Inbox::Callback);
        InitFeature(obj_);
    }
    void TearDown() override {
        if (obj_) {
            // Threads of the object may still be using it, so they must have ended before the
            // reference is given up.
            obj_->WaitForAllThreadExit();
            obj_->Release();
        }
        BackEndTest::TearDown();
    }
    // The one call of the slot Execute made: its request bytes.
    std::vector<uint8_t> SentBy(DWORD dwSlot) {
        const std::vector<SimCall> calls = Sim()->CallsOf(dwSlot);
        EXPECT_EQ(calls.size(), 1u) << dwSlot;
        // EXPECT doesn't stop the function, so this guards the access to the first call. The empty
        // result then fails the size check that the callers make.
        if (calls.size() != 1) return {};
        EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, 0, 0})) << dwSlot;
        return calls[0].bytes;
    }
    // The next count of slot 145.
    void AnswerCount(DWORD n) { FailNext(145, 0, BytesOf(&n, sizeof n)); }

    CUISysSnapshot* obj_ = nullptr;
};

TEST_F(SysSnapshotTest, EachModeSendsItsRequestAndStartsOperationThirteen) {
    EXPECT_EQ(obj_->GetType(), 13u);
    // A fresh object has no mode: nothing is sent.
    EXPECT_EQ(obj_->Mode(), -1);
    // The mode of -1 is refused with 581 before anything reaches the back end, hence the empty
    // journal.
    EXPECT_EQ(QMErrorNumber(obj_->Execute(kStamp, 0, nullptr)), 0x245u);
    EXPECT_TRUE(Sim()->Journal().empty());

    // A value expected in the request: its offset, its width in bytes and its content.
    struct Field {
        size_t at, cb;
        UINT64 value;
    };
    // The choice of mode is a function so that it runs inside the loop, right before Execute. The
    // request sizes share a leading part of 5720 bytes: mode 3 adds one 4-byte value for 5724, and
    // the create adds 64 and 256 wide characters, 640 bytes, for 6360.
    struct Case {
        const char* what;
        std::function<DWORD()> choose;
        DWORD dwSlot;
        size_t cbRequest;
        std::vector<Field> fields;
    } cases[] = {
        {"mode 0",
         [&] { return obj_->SelectSnapshotMode0(0xBEEF); },
         152,
         5762,
         {{5720, 2, 0xBEEF}, {5722, 4, 48}, {5726, 4, 0xFFFFFFFFu}}},
        {"mode 2",
         [&] { return obj_->SelectSnapshotMode2(0x01020304); },
         151,
         5756,
         {{5720, 4, 0x01020304}}},
        {"mode 3",
         [&] { return obj_->SelectSnapshotMode3(0xA0B0C0D0); },
         147,
         5724,
         {{5720, 4, 0xA0B0C0D0}}},
        {"create",
         [&] { return obj_->SetCreateSnapshotInfo(u"Nightly", u"Before the update"); },
         150,
         6360,
         {}},  // the texts: below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SentBy expects exactly one call of the slot, so calls from the previous case must go
        // first.
        Sim()->ClearJournal();
        ASSERT_EQ(c.choose(), 0u);
        ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
        std::vector<uint8_t> sent = SentBy(c.dwSlot);
        ASSERT_EQ(sent.size(), c.cbRequest);
        for (const Field& f : c.fields) {
            UINT64 v = 0;
            // Copies only the field's own width into a zeroed 64-bit value, which gives its number
            // on a little-endian machine.
            std::memcpy(&v, sent.data() + f.at, f.cb);
            EXPECT_EQ(v, f.value) << f.at;
            // Each checked field is cleared, so that afterwards the whole request can be compared
            // with zeros and a stray byte anywhere else shows.
            std::memset(sent.data() + f.at, 0, f.cb);
        }
        if (c.dwSlot == 150) {
            EXPECT_EQ(TextAt(sent, 5720, 64), u"Nightly");
            EXPECT_EQ(TextAt(sent, 5848, 256), u"Before the update");
            // Clears both text fields whole, which leaves the first 5720 bytes of a create to the
            // comparison with zeros.
            std::memset(sent.data() + 5720, 0, sent.size() - 5720);
        }
        EXPECT_EQ(sent, std::vector<uint8_t>(c.cbRequest, 0)) << "every other byte zero";

        // The operation runs as type 13 in the back end, followed and stopped
        // through the common slots.
        _QM_PROGRESS_INFO info{};
        // The simulated operation moves on with each query: the first one after Execute reports
        // not started, the second running. As this holds in every round, each Execute starts a new
        // operation.
        ASSERT_EQ(obj_->GetProgressInfo(GUID{}, info, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(info.dwState, QM_PROGRESS_NOT_STARTED);
        ASSERT_EQ(obj_->GetProgressInfo(GUID{}, info, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(info.dwState, QM_PROGRESS_RUNNING);
        for (const SimCall& call : Sim()->CallsOf(96)) EXPECT_EQ(call.args[0], 13u);
    }
    ASSERT_EQ(obj_->CancelTask(nullptr, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(Sim()->CallsOf(97).size(), 1u);
    // The operation type is the second argument of slot 97, while slot 96 takes it as the first.
    EXPECT_EQ(Sim()->CallsOf(97)[0].args[1], 13u);
    // The create was logged with its name and comment, then with its result.
    ASSERT_NE(Log(), nullptr);
    std::vector<std::string> lines;
    // Other log lines may lie between, so only those naming the create are kept. The last two of
    // them must be the request and its result, in that order.
    for (const CodeLogLine& l : Log()->Lines())
        if (l.text.find("CreateSnapshot") != std::string::npos) lines.push_back(l.text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("name : Nightly, comment : Before the update"),
              std::string::npos)
        << lines[lines.size() - 2];
    EXPECT_NE(lines.back().find("result : 0x0"), std::string::npos) << lines.back();
    // The create added its snapshot to the back end's list.
    ASSERT_EQ(Sim()->Machine().snapshots.list.size(), 3u);
    // The simulated machine starts with two snapshots, and the new one is appended at the end.
    EXPECT_EQ(Sim()->Machine().snapshots.list.back().name, u"Nightly");
}

TEST_F(SysSnapshotTest, TheCreateInfoIsCheckedAndARefusalChangesNothing) {
    ASSERT_EQ(obj_->SetCreateSnapshotInfo(u"First", u"kept"), 0u);
    // Leaves mode 3 chosen with a create's texts already stored, so a refused call that changed
    // the mode or either text would be noticed.
    ASSERT_EQ(obj_->SelectSnapshotMode3(5), 0u);
    // The fields hold 64 and 256 characters including the terminator, so 63 and 255 are the
    // longest texts that fit.
    const std::u16string name63 = Repeat(u'n', 63), comment255 = Repeat(u'c', 255);
    const std::u16string name64 = Repeat(u'n', 64), comment256 = Repeat(u'c', 256);
    const std::u16string name65 = name64 + u"n", comment257 = comment256 + u"c";
    struct Case {
        const WCHAR* name;
        const WCHAR* comment;
    } refused[] = {
        {nullptr, u"x"},
        {u"", u"x"},
        {name64.c_str(), u"x"},  // no room left for the terminator
        {name65.c_str(), u"x"},
        {u"ok", comment256.c_str()},
        {u"ok", comment257.c_str()},
    };
    // The last two cases have a valid name and a comment that is too long. The name must still be
    // "First" afterwards, so both texts have to be checked before either is stored.
    for (const Case& c : refused) {
        EXPECT_EQ(QMErrorNumber(obj_->SetCreateSnapshotInfo(c.name, c.comment)), 0x245u);
        EXPECT_EQ(obj_->Mode(), 3);
        EXPECT_EQ(std::u16string(obj_->SnapshotName()), u"First");
        EXPECT_EQ(std::u16string(obj_->SnapshotComment()), u"kept");
    }
    // The longest that fit; a null comment keeps the one stored.
    ASSERT_EQ(obj_->SetCreateSnapshotInfo(name63.c_str(), comment255.c_str()), 0u);
    // An accepted create info also selects mode 1, so no separate call is needed before Execute.
    EXPECT_EQ(obj_->Mode(), 1);
    ASSERT_EQ(obj_->SetCreateSnapshotInfo(u"Second", nullptr), 0u);
    EXPECT_EQ(std::u16string(obj_->SnapshotComment()), comment255);

    // Another mode sends its own request; the name stays for a later create.
    ASSERT_EQ(obj_->SelectSnapshotMode2(7), 0u);
    ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
    const std::vector<uint8_t> sent = SentBy(151);
    ASSERT_EQ(sent.size(), 5756u);
    EXPECT_EQ(U32At(sent, 5720), 7u);
    // The stored create texts don't lead to a create: the mode chosen last alone decides which
    // slot Execute calls.
    EXPECT_EQ(Sim()->CountOf(150), 0u);
    EXPECT_EQ(std::u16string(obj_->SnapshotName()), u"Second");

    // The back end's answer comes back as it came.
    FailNext(151, 0x00AB0042);
    EXPECT_EQ(obj_->Execute(kStamp, 0, nullptr), 0x00AB0042u);
}

TEST_F(SysSnapshotTest, TheListIsCountedThenCopiedExactly) {
    // No array, or one too small: the count and 588.
    DWORD dwCount = 0;
    // Asking with a null array gives the count together with error 588, not success, so a caller
    // has to expect that code on its first call.
    EXPECT_EQ(QMErrorNumber(obj_->GetSnapshotList(nullptr, &dwCount)), 0x24Cu);
    EXPECT_EQ(dwCount, 2u);
    std::vector<SnapshotEntry> entries(4);
    std::memset(entries.data(), 0x5A, entries.size() * sizeof entries[0]);
    // The previous call wrote 2 here, so the room has to be set again.
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(obj_->GetSnapshotList(entries.data(), &dwCount)), 0x24Cu);
    EXPECT_EQ(dwCount, 2u);
    // Both calls stopped after the count, without asking slot 146 for entries that had no room.
    EXPECT_EQ(Sim()->CountOf(146), 0u);
    std::vector<SimCall> calls = Sim()->CallsOf(145);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(HeaderSize(calls[0]), 4u);

    // Room: exactly the count, the rest of the array untouched.
    dwCount = 4;
    ASSERT_EQ(obj_->GetSnapshotList(entries.data(), &dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(Text(entries[0].szName), u"Before update");
    EXPECT_EQ(Text(entries[0].szComment), u"Taken before the system update");
    EXPECT_EQ(entries[0].dwValue0, 1u);
    EXPECT_EQ(UINT64{entries[0].u64Value12}, 0x2C0000000ull);  // a copy: the field is unaligned
    EXPECT_EQ(Text(entries[1].szName), u"Weekly");
    // The third entry keeps the 0x5A pattern, so the spare room wasn't cleared or written.
    EXPECT_EQ(entries[2].dwValue0, 0x5A5A5A5Au);
    calls = Sim()->CallsOf(146);
    ASSERT_EQ(calls.size(), 1u);
    // The buffer is sized by the back end's count and not by the caller's room: 2 entries make
    // 1320 bytes, where the room of 4 would make 2640.
    EXPECT_EQ(HeaderSize(calls[0]), 2u * 660);
    EXPECT_EQ(calls[0].args[0], 2u);

    // Texts the back end leaves unterminated are cut within their fields.
    const SnapshotEntry loud = Entry(9, 1, Repeat(u'n', 64), Repeat(u'c', 256));
    // Both replies are queued, as one list call takes the count from slot 145 and then the entries
    // from slot 146.
    AnswerCount(1);
    FailNext(146, 0, BytesOf(&loud, sizeof loud));
    dwCount = 4;
    ASSERT_EQ(obj_->GetSnapshotList(entries.data(), &dwCount), 0u);
    // The last character gives way to the terminator, so 64 characters become 63, and the
    // comment's 256 become 255.
    EXPECT_EQ(Text(entries[0].szName), Repeat(u'n', 63));
    EXPECT_EQ(Text(entries[0].szComment), Repeat(u'c', 255));
    EXPECT_EQ(entries[0].dwValue0, 9u);
}

TEST_F(SysSnapshotTest, ListFailuresLeaveTheCallersArray) {
    std::vector<SnapshotEntry> entries(2);
    std::memset(entries.data(), 0x5A, entries.size() * sizeof entries[0]);
    DWORD dwCount = 2;
    // Without a count there is nowhere to read the room from or report to, so the call ends before
    // slot 145.
    EXPECT_EQ(QMErrorNumber(obj_->GetSnapshotList(entries.data(), nullptr)), 0x245u);
    EXPECT_EQ(Sim()->CountOf(145), 0u);
    // A failure of either back-end call comes back as it came.
    FailNext(145, 0x00CD0001);
    EXPECT_EQ(obj_->GetSnapshotList(entries.data(), &dwCount), 0x00CD0001u);
    EXPECT_EQ(dwCount, 2u);
    // The failure also delivers 660 bytes of 0x11. They must not show up in the caller's array,
    // which keeps its 0x5A.
    FailNext(146, 0x00CD0002, std::vector<uint8_t>(660, 0x11));
    EXPECT_EQ(obj_->GetSnapshotList(entries.data(), &dwCount), 0x00CD0002u);
    EXPECT_EQ(entries[0].dwValue0, 0x5A5A5A5Au);
    // A count whose buffer would pass 32 bits cannot be had, even when the
    // GUI claims the room.
    AnswerCount(0xFFFFFFFFu / 660 + 1);
    // The largest possible room gets the call past the check for room, so the size of the buffer
    // is what stops it. 0xFFFFFFFF / 660 + 1 is 6507527 entries, or 4294967820 bytes, and the
    // error is 626.
    dwCount = 0xFFFFFFFFu;
    EXPECT_EQ(QMErrorNumber(obj_->GetSnapshotList(entries.data(), &dwCount)), 0x272u);
    EXPECT_EQ(Sim()->CountOf(146), 1u);  // only the failing one above
}

TEST_F(SysSnapshotTest, TheGuisListGoesToTheBackEndWhole) {
    // No entries is a valid list: the message is then the 4-byte count of zero, and its size is
    // the second argument.
    ASSERT_EQ(obj_->ListSnapshots(nullptr, 0), 0u);
    std::vector<SimCall> calls = Sim()->CallsOf(148);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, 4, 0}));
    EXPECT_EQ(calls[0].bytes, std::vector<uint8_t>(4, 0));

    const SnapshotEntry list[] = {Entry(1, 10, u"a", u"first"), Entry(2, 20, u"b", u"")};
    ASSERT_EQ(obj_->ListSnapshots(list, 2), 0u);
    const auto& kept = Sim()->Machine().snapshots.lastListSent;
    ASSERT_TRUE(kept.has_value());
    // The count and two entries of 660 bytes make 1324 bytes.
    ASSERT_EQ(kept->size(), 4u + 2 * 660);
    EXPECT_EQ(U32At(*kept, 0), 2u);
    EXPECT_EQ(std::memcmp(kept->data() + 4, list, sizeof list), 0);

    // Null entries with a count, a count whose list would pass 32 bits, an
    // entry whose text fills its field: 581, nothing sent.
    SnapshotEntry unterminated = Entry(3, 0, Repeat(u'n', 64), u"");
    SnapshotEntry longComment = Entry(3, 0, u"n", Repeat(u'c', 256));
    Sim()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(obj_->ListSnapshots(nullptr, 1)), 0x245u);
    // The claimed 6507527 entries and the count would need 4294967824 bytes. The array has only
    // two, so the size must be refused before the entries are looked at.
    EXPECT_EQ(QMErrorNumber(obj_->ListSnapshots(list, (0xFFFFFFFFu - 4) / 660 + 1)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->ListSnapshots(&unterminated, 1)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->ListSnapshots(&longComment, 1)), 0x245u);
    EXPECT_EQ(Sim()->CountOf(148), 0u);
    FailNext(148, 0x00CD0003);
    EXPECT_EQ(obj_->ListSnapshots(list, 1), 0x00CD0003u);
}

TEST_F(SysSnapshotTest, TheSumTakesTheFirstThirtyTwoValuesAtMost) {
    // Starts at 1 so that a sum added to the old value, instead of replacing it, would be off by
    // one.
    UINT64 u64Sum = 1;
    ASSERT_EQ(obj_->SumSnapshotValues(&u64Sum), 0u);
    EXPECT_EQ(u64Sum, 0x2C0000000ull + 0x0C8000000ull);
    std::vector<SimCall> calls = Sim()->CallsOf(142);
    ASSERT_EQ(calls.size(), 1u);
    // Room for a count and 32 records of 552 bytes: 4 + 17664.
    EXPECT_EQ(HeaderSize(calls[0]), 17668u);
    EXPECT_EQ(calls[0].args[0], 32u);

    // A reply {count, values}: count 0 sums to 0, count 40 sums the 32 there.
    auto reply = [](DWORD dwCount) {
        std::vector<uint8_t> r(17668, 0);
        std::memcpy(r.data(), &dwCount, 4);
        // Record i carries the value i, so the sum shows how many records were added: the first 3
        // give 0 + 1 + 2 = 3, and all 32 give 496.
        for (UINT64 i = 0; i < 32; ++i) std::memcpy(r.data() + 4 + i * 552, &i, 8);
        return r;
    };
    FailNext(142, 0, reply(0));
    ASSERT_EQ(obj_->SumSnapshotValues(&u64Sum), 0u);
    EXPECT_EQ(u64Sum, 0u);
    FailNext(142, 0, reply(40));
    ASSERT_EQ(obj_->SumSnapshotValues(&u64Sum), 0u);
    // The reply names 40 records but has space for 32, so the count must be capped or the sum
    // would read past the buffer.
    EXPECT_EQ(u64Sum, 31u * 32 / 2);
    FailNext(142, 0, reply(3));
    ASSERT_EQ(obj_->SumSnapshotValues(&u64Sum), 0u);
    EXPECT_EQ(u64Sum, 3u);

    u64Sum = 77;
    // The failing reply carries summable values, yet the caller's 77 has to survive.
    FailNext(142, 0x00CD0004, reply(3));
    EXPECT_EQ(obj_->SumSnapshotValues(&u64Sum), 0x00CD0004u);
    EXPECT_EQ(u64Sum, 77u);
    EXPECT_EQ(QMErrorNumber(obj_->SumSnapshotValues(nullptr)), 0x245u);
}

TEST_F(SysSnapshotTest, TheForwardsPassTheirArgumentOn) {
    BYTE record[16] = {};
    void* p = record;
    // Not the address of an object, so it must not be dereferenced. It is missing from the
    // expected arguments, which shows that only the third pointer is passed on.
    void* other = reinterpret_cast<void*>(uintptr_t{0x1234});
    const UINT64 v = reinterpret_cast<uintptr_t>(p);
    // Lists the exact arguments of each slot, since the position of the pointer and the presence
    // of the stamp differ between them.
    struct Case {
        DWORD dwSlot;
        std::function<DWORD()> call;
        std::vector<UINT64> args;
        long long headerSize;  // -1: no header
    } cases[] = {
        {143, [&] { return obj_->ForwardSlot143(other, other, p); }, {kStamp, 0, v, 0}, -1},
        {149, [&] { return obj_->ForwardSlot149(p); }, {v, 0}, 4},
        {153, [&] { return obj_->ForwardSlot153(p); }, {v, 0, 0}, 4},
        {154, [&] { return obj_->ForwardSlot154(p); }, {v, 0, 0}, 0},
        {155, [&] { return obj_->ForwardSlot155(other, other, p); }, {0, v, 0}, 0},
        {156, [&] { return obj_->ForwardSlot156(other, other, p); }, {0, v, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwSlot);
        Sim()->ClearJournal();
        EXPECT_EQ(c.call(), 0u);
        const std::vector<SimCall> calls = Sim()->CallsOf(c.dwSlot);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, c.args);
        // Slot 143 sends no header, so its request bytes must not be read as one.
        if (c.headerSize >= 0) {
            EXPECT_EQ(HeaderSize(calls[0]), UINT64(c.headerSize));
        }
        // The same call is repeated with a queued failure, whose code has to come back unchanged.
        FailNext(c.dwSlot, 0x00CD0042);
        EXPECT_EQ(c.call(), 0x00CD0042u);
    }
    // 149 and 153 have the back end write through the pointer: null is refused.
    Sim()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(obj_->ForwardSlot149(nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->ForwardSlot153(nullptr)), 0x245u);
    EXPECT_TRUE(Sim()->Journal().empty());
}

TEST(SysSnapshotNoPack, EveryBackEndSlotAnswersNoCommandPack) {
    CUISysSnapshot* obj = new CUISysSnapshot;
    DWORD dwCount = 0;
    UINT64 u64Sum = 0;
    BYTE record[4] = {};
    // The mode is checked before the back end is looked for, so an object lacking both answers 581
    // and not 0x305.
    EXPECT_EQ(QMErrorNumber(obj->Execute(0, 0, nullptr)), 0x245u);  // no mode chosen
    // Choosing a mode only changes the object and works without a back end, so Execute now gets as
    // far as missing it.
    obj->SelectSnapshotMode0(1);
    EXPECT_EQ(QMErrorNumber(obj->Execute(0, 0, nullptr)), 0x305u);
    obj->SetCreateSnapshotInfo(u"a", nullptr);
    EXPECT_EQ(QMErrorNumber(obj->Execute(0, 0, nullptr)), 0x305u);
    // Slots 149 and 153 get a real buffer here because they refuse null with 581, which would hide
    // the answer tested for.
    for (DWORD code :
         {obj->GetSnapshotList(nullptr, &dwCount), obj->ListSnapshots(nullptr, 0),
          obj->SumSnapshotValues(&u64Sum), obj->ForwardSlot143(nullptr, nullptr, nullptr),
          obj->ForwardSlot149(record), obj->ForwardSlot153(record), obj->ForwardSlot154(record),
          obj->ForwardSlot155(nullptr, nullptr, nullptr),
          obj->ForwardSlot156(nullptr, nullptr, nullptr)})
        EXPECT_EQ(QMErrorNumber(code), 0x305u);
    obj->Release();
}

}  // namespace
