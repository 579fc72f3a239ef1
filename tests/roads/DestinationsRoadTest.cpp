// The e-mail, NAS list and cloud objects as the GUI makes them through the
// loaded library: the mail records as they reach the back end, the result
// reported through the GUI callback on the caller's thread, and the two
// destination lists (one table of cases over both) with their counts,
// replies larger than the room and the GUIDs of new entries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ICloud.h"
#include "INASList.h"
#include "IUIEmail.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::ObjectRoad;

using testing_support::TextAt;
constexpr auto U32 = testing_support::U32At;
constexpr auto U64 = testing_support::U64At;

// Scripts one refusal for the next call of the slot. It is used up by that call, so a test that
// wants two refusals has to ask twice.
void Refuse(ISimControl* sim, DWORD dwSlot, DWORD dwCode) {
    SimScript s;
    s.dwCode = dwCode;
    sim->Script(dwSlot, s);
}

// What the GUI callback was given, and on which thread.
struct Received {
    void* lpContext;
    DWORD dwMsgId;
    // Copied while the callback runs, so the later checks do not depend on how long the sender
    // keeps its buffer.
    std::vector<uint8_t> bytes;
    // Kept apart from bytes, so that a null pointer sent with a non-zero size would still show.
    DWORD dwSize;
    std::thread::id thread;
};
// The callback is a plain function with no object behind it, so its records live in globals.
// EmailRoad::SetUp empties them, otherwise one test would see the messages of another.
std::vector<Received> g_received;
// Returned by Record. A test sets it to a value no back end answer uses, to see whether the
// callback's return becomes the slot's result.
DWORD g_dwAnswer = 0;
DWORD Record(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    const auto* p = static_cast<const uint8_t*>(pData);
    g_received.push_back({lpContext, dwMsgId,
                          p ? std::vector<uint8_t>(p, p + dwSize) : std::vector<uint8_t>{},
                          dwSize, std::this_thread::get_id()});
    return g_dwAnswer;
}

class EmailRoad : public ObjectRoad<IUIEmail> {
protected:
    void SetUp() override {
        ObjectRoad<IUIEmail>::SetUp();
        g_received.clear();
        g_dwAnswer = 0;
    }
    // Fills the whole struct with 0x5A first, padding included, so that any byte changed on the
    // way is noticed. The 34 bytes copied are 16 characters and the terminator, two bytes each.
    static _UI_EMAIL_SETTING Settings(DWORD dwMode) {
        _UI_EMAIL_SETTING s;
        std::memset(&s, 0x5A, sizeof s);
        std::memcpy(s.szFirstText, u"smtp.lab.example", 34);
        s.dwMode = dwMode;
        return s;
    }
};

// Mode 0 is sent as 2 and each non-zero mode tried here as 3. The change is made on a copy: the
// caller's struct has to compare equal to its state before the call.
TEST_F(EmailRoad, SettingsReachTheBackEndWithTheModeFixed) {
    EXPECT_EQ(obj_->GetType(), 23u);
    const struct {
        DWORD dwMode;
        DWORD dwSent;
    } cases[] = {{1, 3}, {0, 2}, {7, 3}, {0xFFFFFFFFu, 3}};
    for (const auto& c : cases) {
        sim_->ClearJournal();
        _UI_EMAIL_SETTING s = Settings(c.dwMode);
        const _UI_EMAIL_SETTING before = s;
        EXPECT_EQ(obj_->SendMailSettings(&s, 77, 0, nullptr), 0u) << c.dwMode;
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << c.dwMode;
        const std::vector<SimCall> calls = sim_->CallsOf(157);
        ASSERT_EQ(calls.size(), 1u) << c.dwMode;
        EXPECT_EQ(calls[0].args, (std::vector<UINT64>{77, 0}));
        // Asserted before the mode is read at offset 1108, which needs the full record to be
        // there.
        ASSERT_EQ(calls[0].bytes.size(), 2080u);
        EXPECT_EQ(U32(calls[0].bytes, 1108), c.dwSent) << c.dwMode;
        // Every other byte passes as the GUI wrote it.
        _UI_EMAIL_SETTING expected = before;
        expected.dwMode = c.dwSent;
        EXPECT_EQ(std::memcmp(calls[0].bytes.data(), &expected, sizeof expected), 0);
    }
    ASSERT_TRUE(sim_->Machine().destinations.lastMailSettings.has_value());
    EXPECT_EQ(sim_->Machine().destinations.lastMailSettings->size(), 2080u);

    sim_->ClearJournal();
    _UI_EMAIL_SETTING empty = Settings(1);
    // Only the first character is cleared and the old text stays behind it, so the refusal rests
    // on that character alone. Neither this nor a null pointer reaches the back end.
    empty.szFirstText[0] = 0;
    EXPECT_EQ(QMErrorNumber(obj_->SendMailSettings(&empty, 77, 0, nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->SendMailSettings(nullptr, 77, 0, nullptr)), 0x245u);
    EXPECT_EQ(sim_->CountOf(157), 0u);
}

// The request is laid out as 260, 128 and 1000 two-byte characters and then a DWORD, so the texts
// start at 0, 520 and 776, the number sits at 2776 and the whole is 2780 bytes. Longer texts are
// cut to leave room for a terminator.
TEST_F(EmailRoad, RequestTextsAreCutAndTheNumberKept) {
    const std::u16string long2(200, u'b');
    ASSERT_EQ(obj_->SendMailRequest(u"ops@lab.example", long2.c_str(), nullptr, 0xA1B2C3D4u, 77, 0,
                                    nullptr),
              0u);
    std::vector<SimCall> calls = sim_->CallsOf(158);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{77, 0}));
    const std::vector<uint8_t>& r = calls[0].bytes;
    ASSERT_EQ(r.size(), 2780u);
    EXPECT_EQ(TextAt(r, 0, 260), u"ops@lab.example");
    EXPECT_EQ(TextAt(r, 520, 128), std::u16string(127, u'b'));
    // The terminator is at 520 + 254 = 774. Reading four bytes there also takes in the start of
    // the third text, hence the mask down to the low two.
    EXPECT_EQ(U32(r, 520 + 127 * 2) & 0xFFFF, 0u);
    // A null third text is allowed and goes out as 2000 zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 776, r.begin() + 2776), std::vector<uint8_t>(2000, 0));
    EXPECT_EQ(U32(r, 2776), 0xA1B2C3D4u);
    ASSERT_EQ(sim_->Machine().destinations.outbox.size(), 1u);

    // The first and third texts are cut to 259 and 999 characters.
    sim_->ClearJournal();
    const std::u16string long1(400, u'a'), long3(1500, u'c');
    ASSERT_EQ(obj_->SendMailRequest(long1.c_str(), u"x", long3.c_str(), 1, 77, 0, nullptr), 0u);
    calls = sim_->CallsOf(158);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(TextAt(calls[0].bytes, 0, 260), std::u16string(259, u'a'));
    EXPECT_EQ(TextAt(calls[0].bytes, 776, 1000), std::u16string(999, u'c'));
    EXPECT_EQ(U32(calls[0].bytes, 2776), 1u);

    sim_->ClearJournal();
    // The third text is valid in each pair, so the refusal can only come from a null or empty
    // first or second text.
    for (const auto& texts : {std::pair<const WCHAR*, const WCHAR*>{nullptr, u"x"},
                              {u"x", nullptr}, {u"", u"x"}, {u"x", u""}})
        EXPECT_EQ(QMErrorNumber(obj_->SendMailRequest(texts.first, texts.second, u"z", 1, 77, 0,
                                                      nullptr)),
                  0x245u);
    EXPECT_EQ(sim_->CountOf(158), 0u);
}

// The result goes to the callback only when there is both a message id and a callback; otherwise
// the slot returns it directly. Once it is reported, the slot returns whatever the callback
// answered.
TEST_F(EmailRoad, AMessageIdReportsTheResultOnTheCallersThread) {
    _UI_EMAIL_SETTING s = Settings(1);
    // Message id 0: a refusal is the slot's result.
    Refuse(sim_, 157, 0x26A);
    EXPECT_EQ(obj_->SendMailSettings(&s, 77, 0, nullptr), 0x26Au);
    // A message id without a callback: still the back end's result.
    Refuse(sim_, 157, 0x26A);
    EXPECT_EQ(obj_->SendMailSettings(&s, 77, 5, nullptr), 0x26Au);
    Refuse(sim_, 158, 0x26B);
    EXPECT_EQ(obj_->SendMailRequest(u"a", u"b", nullptr, 0, 77, 5, nullptr), 0x26Bu);
    EXPECT_TRUE(g_received.empty());

    obj_->SetCallBack(&Record);
    // Differs from 0 and from the scripted refusals, so a slot that returns 0x55 can only have
    // passed on the callback's answer.
    g_dwAnswer = 0x55;
    int context = 0;
    EXPECT_EQ(obj_->SendMailSettings(&s, 77, 5, &context), 0x55u);
    // The refusal is now seen only in the message, as its first DWORD, while the slot returns
    // 0x55.
    Refuse(sim_, 158, 0x26B);
    EXPECT_EQ(obj_->SendMailRequest(u"a", u"b", nullptr, 0, 77, 6, &context), 0x55u);
    ASSERT_EQ(g_received.size(), 2u);
    const struct {
        DWORD dwMsgId;
        DWORD dwResult;
    } expected[] = {{5, 0}, {6, 0x26B}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(g_received[i].lpContext, &context);
        EXPECT_EQ(g_received[i].dwMsgId, expected[i].dwMsgId);
        EXPECT_EQ(g_received[i].dwSize, 8u);
        EXPECT_EQ(U32(g_received[i].bytes, 0), expected[i].dwResult);
        EXPECT_EQ(U32(g_received[i].bytes, 4), 0u);
        // The callback runs inside the slot call, so a handler must expect to be entered before
        // the call returns.
        EXPECT_EQ(g_received[i].thread, std::this_thread::get_id());
    }
    // Nothing was queued: waiting returns at once.
    obj_->WaitForAllThreadExit();
}

// One kind of destination list as the tests drive it.
struct ListKind {
    DWORD dwTypeId;
    // Size in bytes of one record in the reply, from which the expected reply sizes are worked
    // out.
    size_t cbRecord;
    DWORD dwCreate, dwForwardA, dwForwardB, dwCount, dwList;
    // Pointer to member that picks this kind's list in the simulator's model, so one test body can
    // fill and count either list.
    std::vector<SimDestinationEntry> SimDestinations::*entries;
};
// A third kind needs more than a row here: AnyList and the suite's name function treat every type
// other than INASList as the cloud list.
const ListKind kKinds[] = {
    {INASList::kTypeId, 1408, 209, 210, 211, 212, 213, &SimDestinations::nas},
    {ICloud::kTypeId, 1652, 222, 223, 224, 225, 226, &SimDestinations::cloud},
};

// The four list slots of either interface, called alike.
class AnyList {
public:
    // Keeps the pointer without owning it. The type id must be the one the object was made from,
    // since the casts below are unchecked and a wrong id would call through the wrong interface.
    explicit AnyList(IUICommon* p, DWORD dwTypeId) : p_(p), nas_(dwTypeId == INASList::kTypeId) {}
    DWORD Create(GUID* g) {
        return nas_ ? Nas()->CreateNasEntry(g) : Cloud()->CreateCloudTask(g);
    }
    DWORD ForwardA(void* a) { return nas_ ? Nas()->ForwardSlot210(a) : Cloud()->ForwardSlot223(a); }
    DWORD ForwardB(void* a) { return nas_ ? Nas()->ForwardSlot211(a) : Cloud()->ForwardSlot224(a); }
    DWORD List(void* r, DWORD* n) {
        return nas_ ? Nas()->GetNasList(static_cast<_QM_NAS_INFO*>(r), n)
                    : Cloud()->GetCloudList(static_cast<_QM_CLOUD_INFO*>(r), n);
    }

private:
    INASList* Nas() { return static_cast<INASList*>(p_); }
    ICloud* Cloud() { return static_cast<ICloud*>(p_); }
    IUICommon* p_;
    bool nas_;
};

class DestinationListRoad : public ObjectRoad<IUICommon>,
                            public ::testing::WithParamInterface<ListKind> {
protected:
    // Gives the base fixture the id of the object to create, which here comes from the test
    // parameter and not from the interface type.
    DWORD ObjectTypeId() const override { return GetParam().dwTypeId; }
    void SetUp() override {
        ObjectRoad<IUICommon>::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so obj_ can still
        // be null here.
        if (obj_) list_ = std::make_unique<AnyList>(obj_, GetParam().dwTypeId);
    }
    // `n` entries in the model, entry i's record filled with byte i + 1.
    void Entries(size_t n) {
        auto& list = sim_->Machine().destinations.*GetParam().entries;
        list.clear();
        // Counting from 1 keeps the fill apart from zeroed memory and lets each copied byte name
        // the record it came from.
        for (size_t i = 0; i < n; ++i)
            list.push_back({GUID{}, std::vector<uint8_t>(GetParam().cbRecord, uint8_t(i + 1))});
    }
    std::unique_ptr<AnyList> list_;
};

TEST_P(DestinationListRoad, CountAndListFollowTheRoom) {
    const ListKind& k = GetParam();
    EXPECT_EQ(obj_->GetType(), k.dwTypeId);
    Entries(2);
    // No array: the count, with a header of size 4.
    DWORD dwCount = 99;
    // The count is both input and output: room on the way in, number of entries on the way out.
    // With no array the room is ignored, so the 99 is simply replaced by 2.
    EXPECT_EQ(list_->List(nullptr, &dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);
    std::vector<SimCall> calls = sim_->CallsOf(k.dwCount);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32(calls[0].bytes, 0), 6000000u);
    EXPECT_EQ(U64(calls[0].bytes, 4), 4u);

    // Room for 3: a zeroed reply of 3 records and 4 bytes; 2 come back.
    for (const DWORD dwRoom : {DWORD{3}, DWORD{2}}) {
        sim_->ClearJournal();
        // The 0xEE fill marks bytes the call must not touch, such as the third record when only
        // two entries exist.
        std::vector<uint8_t> buffer(k.cbRecord * dwRoom, 0xEE);
        dwCount = dwRoom;
        EXPECT_EQ(list_->List(buffer.data(), &dwCount), 0u) << dwRoom;
        EXPECT_EQ(dwCount, 2u);
        calls = sim_->CallsOf(k.dwList);
        ASSERT_EQ(calls.size(), 1u);
        // The header asks for the whole room plus the leading count: for the NAS list with room
        // for 3 that is 3 x 1408 + 4 = 4228 bytes.
        EXPECT_EQ(U64(calls[0].bytes, 4), dwRoom * k.cbRecord + 4) << dwRoom;
        EXPECT_EQ(calls[0].args[1], 0u);  // the reply's count went out zeroed
        for (size_t i = 0; i < buffer.size(); ++i) {
            // With 1408-byte records, byte 1407 must be 1, byte 1408 must be 2, and from 2816 on
            // the fill must remain.
            const uint8_t want = i < 2 * k.cbRecord ? uint8_t(i / k.cbRecord + 1) : 0xEE;
            ASSERT_EQ(buffer[i], want) << i;
        }
    }

    // Room for 0 with an array: a 4-byte reply, nothing copied.
    sim_->ClearJournal();
    Entries(0);
    uint8_t untouched = 0xEE;
    dwCount = 0;
    EXPECT_EQ(list_->List(&untouched, &dwCount), 0u);
    EXPECT_EQ(dwCount, 0u);
    EXPECT_EQ(untouched, 0xEE);
    calls = sim_->CallsOf(k.dwList);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U64(calls[0].bytes, 4), 4u);
}

// When the room is too small the call fails with 0x24C but still copies the records that fit and
// stores the full count, so a caller can tell how much room to bring next time. The 16 spare bytes
// catch a write past the room.
TEST_P(DestinationListRoad, MoreEntriesThanTheRoomCopyWhatFits) {
    const ListKind& k = GetParam();
    Entries(5);
    std::vector<uint8_t> buffer(k.cbRecord * 2 + 16, 0xEE);
    DWORD dwCount = 2;
    EXPECT_EQ(QMErrorNumber(list_->List(buffer.data(), &dwCount)), 0x24Cu);
    EXPECT_EQ(dwCount, 5u);
    for (size_t i = 0; i < buffer.size(); ++i) {
        const uint8_t want = i < 2 * k.cbRecord ? uint8_t(i / k.cbRecord + 1) : 0xEE;
        ASSERT_EQ(buffer[i], want) << i;
    }
    // A reply naming any count up to 0xFFFFFFFF: only the room is read.
    for (const DWORD dwClaimed : {DWORD{3}, DWORD{0x80000000u}, DWORD{0xFFFFFFFFu}}) {
        SimScript s;
        s.dwCode = 0;
        // The reply holds a single record whatever count it claims, so a copy led by the claim
        // would run off the end of both reply and array.
        s.reply.resize(4 + k.cbRecord, 0x11);
        std::memcpy(s.reply.data(), &dwClaimed, 4);
        sim_->Script(k.dwList, s);
        std::vector<uint8_t> one(k.cbRecord + 16, 0xEE);
        dwCount = 1;
        EXPECT_EQ(QMErrorNumber(list_->List(one.data(), &dwCount)), 0x24Cu) << dwClaimed;
        EXPECT_EQ(dwCount, dwClaimed);
        EXPECT_EQ(one[k.cbRecord - 1], 0x11);
        EXPECT_EQ(one[k.cbRecord], 0xEE);
    }
}

TEST_P(DestinationListRoad, FailuresLeaveCountAndArrayAsTheyWere) {
    const ListKind& k = GetParam();
    Entries(2);
    std::vector<uint8_t> buffer(k.cbRecord * 3, 0xEE);
    for (const DWORD dwSlot : {k.dwCount, k.dwList}) {
        Refuse(sim_, dwSlot, 0x26A);
        DWORD dwCount = 3;
        // A null array selects the count slot and a real one the list slot, so each pass meets the
        // refusal scripted for it.
        EXPECT_EQ(list_->List(dwSlot == k.dwCount ? nullptr : buffer.data(), &dwCount), 0x26Au);
        EXPECT_EQ(dwCount, 3u);
    }
    EXPECT_EQ(buffer, std::vector<uint8_t>(k.cbRecord * 3, 0xEE));
    // A null count, and a room whose reply cannot be had: nothing sent.
    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(list_->List(nullptr, nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(list_->List(buffer.data(), nullptr)), 0x245u);
    DWORD dwHuge = 0xFFFFFFFFu;
    // The reply would need 0xFFFFFFFF records, about 6 TB at 1408 bytes each. The call must give
    // 0x272 with the count unchanged and nothing sent.
    EXPECT_EQ(QMErrorNumber(list_->List(buffer.data(), &dwHuge)), 0x272u);
    EXPECT_EQ(dwHuge, 0xFFFFFFFFu);
    EXPECT_TRUE(sim_->Journal().empty());
}

TEST_P(DestinationListRoad, NewEntriesGetFreshGuidsAndForwardsPassTheArgument) {
    const ListKind& k = GetParam();
    Entries(0);
    GUID a{}, b{};
    ASSERT_EQ(list_->Create(&a), 0u);
    ASSERT_EQ(list_->Create(&b), 0u);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
    const std::vector<SimCall> calls = sim_->CallsOf(k.dwCreate);
    ASSERT_EQ(calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // A 12-byte header and then the GUID itself. The header announces a reply size of 0, and
        // the 16 bytes sent must equal those the caller received.
        ASSERT_EQ(calls[i].bytes.size(), 12u + 16u);
        EXPECT_EQ(U32(calls[i].bytes, 0), 6000000u);
        EXPECT_EQ(U64(calls[i].bytes, 4), 0u);
        EXPECT_EQ(std::memcmp(calls[i].bytes.data() + 12, i ? &b : &a, 16), 0);
    }
    EXPECT_EQ((sim_->Machine().destinations.*k.entries).size(), 2u);
    sim_->ClearJournal();
    // A null pointer gives error 1 here, not the 0x245 that the list call gives for a null count.
    EXPECT_EQ(QMErrorNumber(list_->Create(nullptr)), 1u);
    EXPECT_TRUE(sim_->Journal().empty());

    int arg = 0;
    EXPECT_EQ(list_->ForwardA(&arg), 0u);
    Refuse(sim_, k.dwForwardB, 0x26A);
    EXPECT_EQ(list_->ForwardB(&arg), 0x26Au);
    for (const DWORD dwSlot : {k.dwForwardA, k.dwForwardB}) {
        const std::vector<SimCall> f = sim_->CallsOf(dwSlot);
        ASSERT_EQ(f.size(), 1u) << dwSlot;
        // The forward slots pass the pointer value itself as the first argument, and the back
        // end's refusal comes back unchanged.
        EXPECT_EQ(f[0].args[0], reinterpret_cast<uintptr_t>(&arg));
        EXPECT_EQ(U64(f[0].bytes, 4), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DestinationListRoad, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ListKind>& info) {
                             // Test names must be unique within the suite and made of letters,
                             // digits or underscores, so a new kind needs its own name here.
                             return info.param.dwTypeId == INASList::kTypeId ? std::string("Nas")
                                                                             : std::string("Cloud");
                         });

}  // namespace
