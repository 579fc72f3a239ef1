// The Exchange database and mailbox schedule editors over the simulated back
// end, without a manager: the stored record and its filter blob loaded into
// the mixins (also damaged ones), the record BuildTask makes of them, the
// hooks, the codes without a command pack, and the size calculation on the
// replaceable clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExchangeBackupRecords.h"
#include "apps/ExchangeFeature.h"
#include "apps/ModifyExchBackupSchedule.h"
#include "apps/ModifyExchMailBackupSchedule.h"

namespace {

using apps_test::kStamp;
using apps_test::MakeBlob;
using base_test::GatedClock;
using base_test::Inbox;
using base_test::Sim;
using base_test::U32At;
using Bytes = std::vector<uint8_t>;
using XB = _QM_EXCHANGE_BACKUP;
// The share part of the stored path, and the image folder the editors are expected to give back.
// SetUp registers it as a network folder, since the account is kept for a network destination
// only.
const std::u16string kShare = u"\\\\nas\\share";

// Copies the four bytes with memcpy, so `at` needs no alignment. There is no bounds check: `at +
// 4` must lie within the vector.
void PutU32(Bytes& b, size_t at, DWORD v) {
    std::memcpy(b.data() + at, &v, 4);
}
// Writes the terminator too, so "Daily" takes 12 bytes. The rest of the field keeps what it held,
// and the caller must make sure the text fits.
void PutText(Bytes& b, size_t at, const std::u16string& s) {
    std::memcpy(b.data() + at, s.c_str(), (s.size() + 1) * 2);
}
// Stops at the first zero character, after `cch` characters or at the end of the buffer, whichever
// comes first. An unterminated field therefore gives exactly `cch` characters instead of running
// into the next field.
std::u16string TextAt(const Bytes& b, size_t at, size_t cch) {
    std::u16string s;
    for (size_t i = 0; i < cch && at + 2 * i + 2 <= b.size(); ++i) {
        char16_t c;
        std::memcpy(&c, b.data() + at + 2 * i, 2);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

// The expectations for one editor. MailboxEditor has the same member names, so each test body
// compiles for both, and kCounted selects the branch where the two treat the filter differently.
struct DatabaseEditor {
    using Class = CModifyExchBackupSchedule;
    // kFirst is the type that backup choice 0 maps to. The next three choices follow it, so this
    // editor covers 10 to 13 and the mailbox editor 14 to 17.
    static constexpr DWORD kRecord = QM_EXCHANGE_BACKUP_SIZE, kType = 26, kFirst = 10;
    static constexpr DWORD kSizeSlot = 174, kSaveSlot = 173;
    // These are whole codes, not just the low 12 bits. The two editors agree in the low half and
    // differ in the high half, as in 0x03D172A6 here against 0x030172A6 for the mailbox editor.
    static constexpr DWORD kSubmitNoPack = 0x03D172A6, kSizeNoPack = 0x04F17305;
    static constexpr DWORD kCancelNoPack = 0x07A17305;
    static constexpr bool kCounted = false;
};
struct MailboxEditor {
    using Class = CModifyExchMailBackupSchedule;
    static constexpr DWORD kRecord = QM_EXCHANGE_BACKUP_EX_SIZE, kType = 34, kFirst = 14;
    static constexpr DWORD kSizeSlot = 230, kSaveSlot = 229;
    static constexpr DWORD kSubmitNoPack = 0x030172A6, kSizeNoPack = 0x04217305;
    static constexpr DWORD kCancelNoPack = 0x06D17305;
    static constexpr bool kCounted = true;
};

// Holds one initialised editor per test. The helpers edit a raw stored record, load it, and
// compare what BuildTask writes with the bytes that went in.
template <class E>
class ExchangeScheduleEditorTest : public base_test::BackEndTest {
protected:
    using Editor = typename E::Class;
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before the simulated machine is used.
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        // The account of a destination is kept for a network one only.
        // (the folders above the one given are connected).
        Sim()->Machine().netFolders[kShare] = SimNetFolder{};
        Sim()->Machine().netFolders[u"\\\\nas"] = SimNetFolder{};
        ed_ = New();
        InitFeature(ed_);
    }
    // The editor goes first, because its threads may still call the back end that the base class
    // then takes down. A test may already have dropped the editor; Drop accepts the null pointer.
    void TearDown() override {
        Drop(ed_);
        BackEndTest::TearDown();
    }
    // Gives an editor with a callback but without Init. The caller owns it and ends it with Drop.
    static Editor* New() {
        auto* p = new Editor(nullptr);
        p->SetCallBack(&Inbox::Callback);
        return p;
    }
    // Joins the editor's threads before the release, so none of them runs on in a released object.
    // The pointer is taken by reference and cleared, which makes a second Drop do nothing.
    static void Drop(Editor*& p) {
        if (!p) return;
        p->WaitForAllThreadExit();
        p->Release();
        p = nullptr;
    }

    // A stored task: "Daily" to \\nas\share\Mail\Daily\Daily.kri, backup type 10 or
    // 14, class byte 1, the blob of `nItems` items behind it.
    static Bytes Stored(DWORD nItems = 2) {
        Bytes data(E::kRecord, 0);
        // Sixteen different nonzero bytes, 0x10 to 0x1F, so that a lost or shifted head of the
        // record shows when the built one is compared.
        for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0x10 + i);
        PutText(data, offsetof(XB, szTaskName), u"Daily");
        PutU32(data, offsetof(XB, schedule.dwKind), E::kFirst);
        PutText(data, offsetof(XB, imageLocation.szPath),
                u"\\\\nas\\share\\Mail\\Daily\\Daily.kri");
        PutText(data, offsetof(XB, imageLocation.szUserName), u"backup");
        PutText(data, offsetof(XB, imageLocation.szPassword), u"Dest#Pass");
        PutText(data, offsetof(XB, szComment), u"every night");
        data[offsetof(XB, cLocationKindCode)] = 0x10;
        data[offsetof(XB, cTypeClass)] = 1;
        // Offsets in the blob count from its own start: a 56-byte header, then the items.
        const DWORD end = 56 + nItems * QM_FILTER_ITEM_SIZE;
        // The stored count is 7 whatever `nItems` is. The mismatch shows whether an editor trusts
        // the stored count or works it out from the offsets.
        const Bytes blob = MakeBlob(56, end, 7, end);
        data.insert(data.end(), blob.begin(), blob.end());
        return data;
    }
    DWORD Load(const Bytes& data) { return ed_->LoadTask(data.data(), DWORD(data.size())); }
    // The record BuildTask makes of the held state.
    Bytes Built() {
        // BuildTask is given no size, so the buffer must have room for the record and the filter
        // behind it. It starts zeroed, so bytes that BuildTask leaves alone also read as zero.
        Bytes out(E::kRecord + ed_->GetFilterLength(), 0);
        ed_->BuildTask(out.data());
        return out;
    }
    // Reads the whole block back and changes only the type, so the loaded flags stay as they were.
    // A failed ASSERT here leaves this helper, not the calling test.
    void SetBackupType(DWORD dwType) {
        ScheduleBlock block{};
        ASSERT_EQ(ed_->GetScheduleBlock(&block), 0u);
        block.dwKind = dwType;
        ASSERT_EQ(ed_->SetScheduleBlock(&block), 0u);
    }

    // Owned by the fixture, and null once a test has dropped it.
    Editor* ed_ = nullptr;
};

using Editors = ::testing::Types<DatabaseEditor, MailboxEditor>;
TYPED_TEST_SUITE(ExchangeScheduleEditorTest, Editors);

TYPED_TEST(ExchangeScheduleEditorTest, TheHooksAndTheCodesWithoutACommandPack) {
    auto* ed = this->ed_;
    EXPECT_EQ(ed->GetType(), TypeParam::kType);
    // Choices 0 to 3 give 10 to 13 for the database editor and 14 to 17 for the mailbox editor.
    // Choice 4 lies outside the run and gives 38 in both.
    for (DWORD v = 0; v < 4; ++v) EXPECT_EQ(ed->MapBackupType(v), TypeParam::kFirst + v);
    EXPECT_EQ(ed->MapBackupType(4), 38u);
    EXPECT_EQ(ed->LoadTask(nullptr, 0), 0x02717245u);
    // Null data on an initialised editor gives the same code as real data on the bare editor
    // below.
    EXPECT_EQ(ed->SubmitTaskData(nullptr, 0), TypeParam::kSubmitNoPack);
    EXPECT_EQ(ed->UpdateDestination(), 0x0D017245u);  // nothing loaded
    EXPECT_EQ(ed->SaveTask(0), 0x073172A6u);          // no manager

    // This editor never gets Init, so every call that needs the command pack has to fail with its
    // own code.
    auto* bare = new typename TypeParam::Class(nullptr);
    EXPECT_EQ(bare->Cancel(7), 0x0F117245u);
    EXPECT_EQ(bare->SubmitTaskData("x", 1), TypeParam::kSubmitNoPack);
    EXPECT_EQ(bare->StartCalcBackupSize(), TypeParam::kSizeNoPack);
    EXPECT_EQ(bare->CancelExchSizeProgress(kStamp, 0, nullptr), TypeParam::kCancelNoPack);
    EXPECT_EQ(bare->SetTaskName(u"x") & 0xFFF, QMERR_BAD_ARGUMENT);
    bare->Release();

    // Forgets the calls made so far, so that the one call counted below can only come from Cancel.
    Sim()->ClearJournal();
    EXPECT_EQ(ed->Cancel(7), 0u);
    const auto stops = Sim()->CallsOf(97);
    ASSERT_EQ(stops.size(), 1u);
    // Slot 97 gets the caller's value and then 20. Stopping a size calculation uses the same slot
    // with 29 as the second argument.
    EXPECT_EQ(stops[0].args.at(0), 7u);
    EXPECT_EQ(stops[0].args.at(1), 20u);
}

TYPED_TEST(ExchangeScheduleEditorTest, ALoadedTaskFillsTheMixins) {
    auto* ed = this->ed_;
    Bytes data = this->Stored(2);
    // Any buffer of fewer than 201 characters on the way would cut this password. It is read back
    // through the account getter and again from the built record.
    const std::u16string longPassword(200, u'p');
    PutText(data, offsetof(XB, imageLocation.szPassword), longPassword);
    PutText(data, offsetof(XB, szImagePassword), u"Image#Pass");
    ASSERT_EQ(this->Load(data), 0u);

    WCHAR name[QM_TASK_NAME_CHARS] = {};
    DWORD dwMode = 0;
    ASSERT_EQ(ed->GetTaskName(name, &dwMode), 0u);
    EXPECT_EQ(std::u16string(name), u"Daily");
    EXPECT_EQ(dwMode, 1u);
    std::u16string comment;
    ASSERT_EQ(ed->GetCommentString(comment), 0u);
    EXPECT_EQ(comment, u"every night");
    WCHAR folder[QM_IMAGE_PATH_CHARS] = {};
    ASSERT_EQ(ed->GetImagePath(folder), 0u);
    // The stored path loses its file name and the folders "Mail\Daily". The record built later has
    // "Daily.kri" directly under the share.
    EXPECT_EQ(std::u16string(folder), kShare);  // the task folder's parent
    EXPECT_EQ(ed->GetLocationFlag(), 1u);
    WCHAR user[64] = {}, password[QM_NET_PASSWORD_CHARS] = {};
    ASSERT_EQ(ed->GetImageAccount(user, password), 0u);
    EXPECT_EQ(std::u16string(password), longPassword);

    // The filter holds the stored blob: with its items (database) or with
    // its stored count and no items (mailbox).
    EXPECT_EQ(ed->GetFilterLength(), 56u + 2 * QM_FILTER_ITEM_SIZE);
    // The mailbox editor keeps the stored 7 and offers the items only through GetCountedItems. The
    // database editor counts from the offsets: the end less 56, divided by the item size, gives 2.
    if (TypeParam::kCounted) {
        EXPECT_EQ(ed->GetFilterCount(), 7u);
        EXPECT_EQ(ed->GetFilterItems(), nullptr);
        EXPECT_NE(ed->GetCountedItems(), nullptr);
    } else {
        EXPECT_EQ(ed->GetFilterCount(), 2u);
        EXPECT_NE(ed->GetFilterItems(), nullptr);
    }

    // The record built right away: the password unchanged, the blob behind.
    const Bytes built = this->Built();
    EXPECT_EQ(TextAt(built, offsetof(XB, imageLocation.szPassword), 260), longPassword);
    EXPECT_EQ(TextAt(built, offsetof(XB, szImagePassword), 64), u"Image#Pass");
    EXPECT_EQ(TextAt(built, offsetof(XB, imageLocation.szPath), 260), kShare + u"\\Daily.kri");
    EXPECT_EQ(std::memcmp(built.data(), data.data(), 16), 0);
    // The same blob behind, its count as the filter keeps it.
    const size_t r = TypeParam::kRecord;
    // The blob is compared around its count word, because only that may change: magic at 0, start
    // and end offsets at 4 and 8, count at 12, the rest from 16.
    EXPECT_EQ(U32At(built, r), QM_FILTER_MAGIC);
    EXPECT_EQ(std::memcmp(built.data() + r + 4, data.data() + r + 4, 8), 0);
    EXPECT_EQ(U32At(built, r + 12), TypeParam::kCounted ? 7u : 2u);
    EXPECT_EQ(std::memcmp(built.data() + r + 16, data.data() + r + 16, built.size() - r - 16), 0);
}

// A set flag word gives kind 8 whatever the kind byte says, as with 0x20 and 1. With the word at 0
// the byte decides: 0x20 gives 3 and 0x60 gives 8.
TYPED_TEST(ExchangeScheduleEditorTest, TheLocationKindFollowsTheFlagWordThenTheKindByte) {
    struct Case {
        BYTE cKindCode;
        DWORD dwFlagWord;
        DWORD dwKind;
    };
    for (const Case c : {Case{0x20, 1, 8}, Case{0x20, 0, 3}, Case{0x60, 0, 8}}) {
        Bytes data = this->Stored();
        data[offsetof(XB, cLocationKindCode)] = c.cKindCode;
        PutU32(data, offsetof(XB, dwExchangeFlags), c.dwFlagWord);
        ASSERT_EQ(this->Load(data), 0u);
        EXPECT_EQ(this->ed_->GetLocationFlag(), c.dwKind) << int(c.cKindCode);
        const Bytes built = this->Built();
        // The built flag word follows the resulting kind, not the stored word: the record with
        // 0x60 and 0 comes back with 1.
        EXPECT_EQ(U32At(built, offsetof(XB, dwExchangeFlags)), c.dwKind == 8 ? 1u : 0u);
    }
}

TYPED_TEST(ExchangeScheduleEditorTest, TheBackupTypeGivesTheClassByteAndFlagBit2) {
    struct Case {
        DWORD dwType;
        BYTE cClass;  // 0xFF: the loaded class (3 here)
        bool bBit2;
    };
    // Each editor's own first type keeps the loaded class, while the other editor's first type
    // gives class 1. The last row tests that with 10 for the mailbox editor and 14 for the
    // database editor.
    const DWORD first = TypeParam::kFirst;
    const Case cases[] = {
        {first, 0xFF, false}, {11, 0, true},     {12, 1, false},
        {13, 2, false},       {16, 1, false},    {15, 0, true},
        {17, 2, false},       {30, 0xFF, false}, {TypeParam::kCounted ? 10u : 14u, 1, false}};
    for (const Case& c : cases) {
        Bytes data = this->Stored();
        // No row sets class 3, so a 3 in the built record can only be the loaded one.
        data[offsetof(XB, cTypeClass)] = 3;
        // The bit is stored as set, so the rows that expect 0 prove that it is cleared and not
        // merely left alone.
        PutU32(data, offsetof(XB, schedule.dwFlags), 1u << 2);
        ASSERT_EQ(this->Load(data), 0u);
        // Must follow the load, which brings in the stored type kFirst.
        this->SetBackupType(c.dwType);
        const Bytes built = this->Built();
        EXPECT_EQ(built[offsetof(XB, cTypeClass)], c.cClass == 0xFF ? 3 : c.cClass) << c.dwType;
        EXPECT_EQ((U32At(built, offsetof(XB, schedule.dwFlags)) >> 2) & 1, c.bBit2 ? 1u : 0u)
            << c.dwType;
        EXPECT_EQ(U32At(built, offsetof(XB, schedule.dwKind)), c.dwType);
    }
}

TYPED_TEST(ExchangeScheduleEditorTest, TheBuiltRecordKeepsItsExchangeAreaZero) {
    Bytes data = this->Stored();
    // What the back end stored in the Exchange area and past the fields
    // does not come back.
    std::memset(data.data() + 9120, 0x77, 9709 - 9120);
    if (TypeParam::kCounted) std::memset(data.data() + 12421, 0x66, 12949 - 12421);
    // Set after the fill, which covers this byte too. It is the one byte of the area that has to
    // survive.
    data[9121] = 1;  // the option flag
    ASSERT_EQ(this->Load(data), 0u);
    const Bytes built = this->Built();
    EXPECT_EQ(built[9120], 0);
    EXPECT_EQ(built[9121], 1);
    for (size_t i = 9122; i < 9709; ++i) ASSERT_EQ(built[i], 0) << i;
    for (size_t i = 12421; i < TypeParam::kRecord; ++i) ASSERT_EQ(built[i], 0) << i;
}

TYPED_TEST(ExchangeScheduleEditorTest, DamagedStoredDataIsRefusedOrLeavesNoFilter) {
    auto* ed = this->ed_;
    Bytes data = this->Stored();
    // Shorter than the record: no task.
    EXPECT_EQ(ed->LoadTask(data.data(), TypeParam::kRecord - 1) & 0xFFF, QMERR_INVALID);
    EXPECT_EQ(ed->LoadedRecord(), nullptr);

    struct Case {
        const char* what;
        DWORD dwEnd;   // the blob's end offset
        size_t cbCut;  // bytes of the blob handed over
    };
    const DWORD whole = 56 + 2 * QM_FILTER_ITEM_SIZE;
    // In each case the record itself is whole, so the load succeeds and only the filter is left
    // out. The end offset must reach past the 56-byte header and stay within the bytes handed
    // over.
    for (const Case c :
         {Case{"end past the data", whole + 1, whole}, Case{"end below the header", 40, whole},
          Case{"header cut", whole, 30}, Case{"no blob", whole, 0}}) {
        // A new editor for each case, so that a filter kept from an earlier load cannot hide or
        // fake a result.
        auto* fresh = this->New();
        ASSERT_EQ(fresh->Init(this->pack_, nullptr), 0u);
        Bytes stored = data;
        // Patched before the cut: with no blob left, this offset would lie past the end of the
        // vector.
        PutU32(stored, TypeParam::kRecord + 8, c.dwEnd);
        stored.resize(TypeParam::kRecord + c.cbCut);
        EXPECT_EQ(fresh->LoadTask(stored.data(), DWORD(stored.size())), 0u) << c.what;
        EXPECT_EQ(fresh->GetFilterBlob(), nullptr) << c.what;
        EXPECT_EQ(fresh->GetFilterLength(), 0u) << c.what;
        this->Drop(fresh);
    }
    // An end below the start is kept with no items counted.
    Bytes stored = data;
    // Start 200 and end 100: the length is the end offset, 100. An unsigned end minus start would
    // wrap to 4294967196, so the count must be caught before the division.
    PutU32(stored, TypeParam::kRecord + 4, 200);
    PutU32(stored, TypeParam::kRecord + 8, 100);
    ASSERT_EQ(this->Load(stored), 0u);
    EXPECT_EQ(ed->GetFilterLength(), 100u);
    if (!TypeParam::kCounted) {
        EXPECT_EQ(ed->GetFilterCount(), 0u);
    }

    // Texts without terminators are read within their fields.
    stored = data;
    // Each value holds two letters 'A', so 64 of them put 128 characters without a terminator into
    // each place.
    for (size_t at :
         {offsetof(XB, szTaskName), offsetof(XB, szComment), offsetof(XB, imageLocation.szPath),
          offsetof(XB, imageLocation.szPassword), offsetof(XB, szImagePassword)})
        for (size_t i = 0; i < 64; ++i) PutU32(stored, at + 4 * i, 0x00410041);
    // Fills 1024 characters of the comment, replacing the letters just written there. One place
    // goes to the terminator, which leaves 1023.
    std::memset(stored.data() + offsetof(XB, szComment), 0x41, 2048);
    ASSERT_EQ(this->Load(stored), 0u);
    std::u16string comment;
    ASSERT_EQ(ed->GetCommentString(comment), 0u);
    EXPECT_EQ(comment.size(), 1023u);
    WCHAR name[QM_TASK_NAME_CHARS] = {};
    ASSERT_EQ(ed->GetTaskName(name, nullptr), 0u);
    EXPECT_LT(std::u16string(name).size(), size_t(QM_TASK_NAME_CHARS));
}

template <class E>
class ExchangeEditorSizeTest : public ExchangeScheduleEditorTest<E> {
protected:
    // Opens the gate before the base class joins the editor's threads. A size thread still asleep
    // on the gated clock would otherwise keep the join waiting.
    void TearDown() override {
        gated_.Open();
        ExchangeScheduleEditorTest<E>::TearDown();
    }
    // The calls of a calculation in journal order: its start, the state queries on slot 96 and the
    // stops on slot 97.
    std::vector<DWORD> SizeSlots() {
        std::vector<DWORD> slots;
        for (const SimCall& c : Sim()->Journal())
            if (c.dwSlot == E::kSizeSlot || c.dwSlot == 96 || c.dwSlot == 97)
                slots.push_back(c.dwSlot);
        return slots;
    }

    // Declared before scoped_, which takes its address. Members go in reverse order, so the clock
    // outlives its installation.
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
    GatedClock gated_;
    Inbox inbox_;
};
TYPED_TEST_SUITE(ExchangeEditorSizeTest, Editors);

TYPED_TEST(ExchangeEditorSizeTest, WithoutAFilterTheHeadAloneCarriesTheDestinationAccount) {
    auto* ed = this->ed_;
    ASSERT_EQ(ed->SetImageLocation(kShare.c_str(), u"backup", u"Dest#Pass", 1), 0u);
    Sim()->ClearJournal();
    EXPECT_EQ(ed->ArmCalcSizeThread(&this->inbox_, 5, 0), 0u);
    // The request is sent from the size thread, so the journal is read only after the packet has
    // arrived.
    ASSERT_TRUE(this->inbox_.WaitFor(1));
    const auto calls = Sim()->CallsOf(TypeParam::kSizeSlot);
    ASSERT_EQ(calls.size(), 1u);
    // The head is 32 characters of user (64 bytes), 260 of password (520 bytes) and a 4-byte blob
    // length at 584, 588 in all. Without a filter that length is 0 and nothing follows.
    ASSERT_EQ(calls[0].bytes.size(), 588u);
    EXPECT_EQ(TextAt(calls[0].bytes, 0, 32), u"backup");
    EXPECT_EQ(TextAt(calls[0].bytes, 64, 260), u"Dest#Pass");
    EXPECT_EQ(U32At(calls[0].bytes, 584), 0u);
    const auto packets = this->inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, QM_MSG_BACKUP_SIZE);
    // The value given when arming comes back at offset 8 of the packet, which tells the receiver
    // which request it answers.
    EXPECT_EQ(U32At(packets[0].bytes, 8), 5u);
}

TYPED_TEST(ExchangeEditorSizeTest, TwoArmingsStopTheFirstAndPostOnceWithTheSecondValue) {
    // Replaces the fixture's clock, so that the first run can be held in its sleep until the gate
    // opens.
    ScopedClock scoped(&this->gated_);
    auto* ed = this->ed_;
    ASSERT_EQ(this->Load(this->Stored(2)), 0u);
    Sim()->ClearJournal();
    // With state 4 alone the calculation never ends, so the first run is still going when the
    // second is armed.
    Sim()->Machine().sizeCalculation.states = {4};
    Inbox other;
    EXPECT_EQ(ed->ArmCalcSizeThread(&other, 7, 1), 0u);
    // Without this wait the second arming could come before the first run had started its
    // calculation, and there would be nothing to stop.
    ASSERT_TRUE(this->gated_.WaitSleeping(1));
    Sim()->Machine().sizeCalculation.states = {3, 4, 5};
    EXPECT_EQ(ed->ArmCalcSizeThread(&this->inbox_, 8, 2), 0u);
    this->gated_.Open();
    ASSERT_TRUE(this->inbox_.WaitFor(1));
    // After the join neither run can post any more, so the packet checks below are final. It also
    // ends the first run's use of the local inbox.
    ed->WaitForAllThreadExit();
    // Seven is the sum of two starts, one stop and four state queries.
    ASSERT_TRUE(base_test::Eventually([&] { return this->SizeSlots().size() >= 7; }));
    EXPECT_GE(Sim()->CountOf(TypeParam::kSizeSlot), 2u);
    ASSERT_GE(Sim()->CountOf(97), 1u);
    for (const SimCall& c : Sim()->CallsOf(97)) EXPECT_EQ(c.args.at(1), 29u);
    for (const SimCall& c : Sim()->CallsOf(96)) EXPECT_EQ(c.args.at(0), 29u);
    const Bytes request = Sim()->CallsOf(TypeParam::kSizeSlot).at(0).bytes;
    // The 588-byte head is followed by the whole blob, a 56-byte header and two items.
    EXPECT_EQ(request.size(), 588u + 56 + 2 * QM_FILTER_ITEM_SIZE);
    EXPECT_TRUE(other.Packets().empty());
    const auto packets = this->inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(U32At(packets[0].bytes, 8), 8u);
}

TYPED_TEST(ExchangeEditorSizeTest, ACalculationThatNeverEndsIsStoppedWhenTheEditorGoes) {
    Sim()->Machine().sizeCalculation.states = {4};
    EXPECT_EQ(this->ed_->ArmCalcSizeThread(&this->inbox_, 5, 0), 0u);
    // Three state queries show that the loop is really running before the editor is dropped.
    ASSERT_TRUE(base_test::Eventually([&] { return Sim()->CountOf(96) >= 3; }));
    this->Drop(this->ed_);  // stops the loop and joins its thread
    EXPECT_TRUE(this->inbox_.Packets().empty());
    EXPECT_GE(Sim()->CountOf(97), 1u);
}

TYPED_TEST(ExchangeEditorSizeTest, AFailedStartEndsTheRunWithoutAMessage) {
    this->FailNext(TypeParam::kSizeSlot, 0x57);
    // Arming still succeeds, because the start fails later, on the size thread.
    EXPECT_EQ(this->ed_->ArmCalcSizeThread(&this->inbox_, 5, 0), 0u);
    ASSERT_TRUE(base_test::Eventually([&] { return Sim()->CountOf(TypeParam::kSizeSlot) >= 1; }));
    this->Drop(this->ed_);  // joins the size thread
    EXPECT_TRUE(this->inbox_.Packets().empty());
    // After a failed start the state is not asked for even once.
    EXPECT_EQ(Sim()->CountOf(96), 0u);
}

}  // namespace
