// The secure backup partition object over the simulated back end: the
// count-then-records protocol of its image list, the display paths, what a
// back end naming more records than the room gets, and the forwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/CommonSlotsFixture.h"
#include "imaging/SecurePartition.h"

namespace {

using namespace common_test;

// Drives the secure partition object against a simulated back end and reads the journal of calls
// to see what was sent. A list query goes out as slot 217 for the count or slot 218 for the
// records, and the reply is checked against the caller's room before anything reaches the caller's
// array. Canned replies and failures are queued with FailNext ahead of the call they answer. The
// display path rewrite is also tested alone, and the last test uses an object that was not
// attached to a back end.
std::u16string PathOf(const _SECURE_IMAGE_RECORD& r) {
    return std::u16string(r.szImagePath, WideLengthBounded(r.szImagePath, QM_SECURE_PATH_CHARS));
}

// A reply of slot 218: {count, records with these paths}.
std::vector<uint8_t> ListReply(DWORD dwCount, const std::vector<std::u16string>& paths) {
    // The count is stored as given and not derived from the paths, so a reply can claim 7 records
    // while carrying one.
    std::vector<uint8_t> reply(4 + paths.size() * sizeof(_SECURE_IMAGE_RECORD));
    std::memcpy(reply.data(), &dwCount, 4);
    for (size_t i = 0; i < paths.size(); ++i) {
        _SECURE_IMAGE_RECORD r{};
        // The fill differs per record and, for the first records, from the 0x5A the tests put in
        // their arrays, so a record copied by mistake would show.
        std::memset(r.cDescription, 0x40 + int(i), sizeof r.cDescription);
        // A path as long as the field leaves no terminator, because the zeroed record is then
        // overwritten to its last character.
        std::memcpy(r.szImagePath, paths[i].data(),
                    std::min(paths[i].size(), QM_SECURE_PATH_CHARS) * sizeof(WCHAR));
        std::memcpy(reply.data() + 4 + i * sizeof r, &r, sizeof r);
    }
    return reply;
}

// Owns one object per test, attached to the simulated back end by InitFeature.
class SecurePartitionTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here. obj_ then stays null, which TearDown allows for.
        if (HasFatalFailure()) return;
        obj_ = new CUISecurePartition;
        InitFeature(obj_);
    }
    void TearDown() override {
        // The object is released before the base fixture takes down what it was attached to.
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }
    CUISecurePartition* obj_ = nullptr;
};

TEST_F(SecurePartitionTest, CountThenRecordsWithDisplayPaths) {
    EXPECT_EQ(obj_->GetType(), 54u);
    DWORD dwCount = 99;
    // A null array asks for the count alone: the 99 passed in is ignored and replaced by 2.
    ASSERT_EQ(obj_->GetSecureImageList(nullptr, &dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);
    std::vector<SimCall> calls = Sim()->CallsOf(217);
    ASSERT_EQ(calls.size(), 1u);
    // The journaled request is a 12-byte header: the stamp in the first 4 bytes, then the 64-bit
    // size of the reply buffer, here 4 for a single count.
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    EXPECT_EQ(calls[0].bytes.size(), 12u);
    UINT64 u64Size = 0;
    std::memcpy(&u64Size, calls[0].bytes.data() + 4, 8);
    EXPECT_EQ(u64Size, 4u);

    std::vector<_SECURE_IMAGE_RECORD> records(dwCount);
    ASSERT_EQ(obj_->GetSecureImageList(records.data(), &dwCount), 0u);
    ASSERT_EQ(dwCount, 2u);
    EXPECT_EQ(PathOf(records[0]), u"QMSecure\\SecureVolume1\\Backups\\System.kri");
    EXPECT_EQ(PathOf(records[1]), u"QMSecure\\SecureVolume1\\Backups\\Data.kri");
    EXPECT_EQ(records[1].cDescription[0], 2);
    calls = Sim()->CallsOf(218);
    ASSERT_EQ(calls.size(), 1u);
    std::memcpy(&u64Size, calls[0].bytes.data() + 4, 8);
    // Two records of 1120 bytes and the leading count make 2244 bytes.
    EXPECT_EQ(u64Size, 2u * 1120 + 4);
    EXPECT_EQ(calls[0].args[1], 2u);  // the capacity in the reply's first u32
}

TEST_F(SecurePartitionTest, TheRoomDecidesWhatIsSentAndCopied) {
    // Capacity 0: a 4-byte buffer holding 0.
    DWORD dwCount = 0;
    _SECURE_IMAGE_RECORD one{};
    // The pointer, not the count, picks the slot: with an array given, a capacity of 0 still goes
    // to 218 and not to the count query 217.
    ASSERT_EQ(obj_->GetSecureImageList(&one, &dwCount), 0u);
    EXPECT_EQ(dwCount, 0u);
    std::vector<SimCall> calls = Sim()->CallsOf(218);
    ASSERT_EQ(calls.size(), 1u);
    UINT64 u64Size = 0;
    std::memcpy(&u64Size, calls[0].bytes.data() + 4, 8);
    EXPECT_EQ(u64Size, 4u);
    EXPECT_EQ(calls[0].args[1], 0u);

    // Fewer records than the room: only those, and the count lowered.
    std::vector<_SECURE_IMAGE_RECORD> records(5);
    // The pattern marks all five records, so record 2 still holding 0x5A shows that copying
    // stopped after the two records returned.
    std::memset(records.data(), 0x5A, records.size() * sizeof records[0]);
    dwCount = 5;
    ASSERT_EQ(obj_->GetSecureImageList(records.data(), &dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(records[2].cDescription[0], 0x5A);

    // A back end naming more records than the room: nothing copied, its
    // number written back, 588.
    FailNext(218, 0, ListReply(7, {u"\\\\.\\V\\a.kri"}));
    // The previous call wrote the first two records, so the pattern has to be renewed. The canned
    // reply carries one record, which would fit the room of 1, but its count of 7 makes the whole
    // reply refused.
    std::memset(records.data(), 0x5A, records.size() * sizeof records[0]);
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(obj_->GetSecureImageList(records.data(), &dwCount)), 0x24Cu);
    EXPECT_EQ(dwCount, 7u);
    EXPECT_EQ(records[0].cDescription[0], 0x5A);

    // A failure of the back end comes back as it came, nothing touched.
    FailNext(218, 0x00AB1234);
    dwCount = 1;
    // The full code is compared here, not its reduced number, since the back end's value must pass
    // through unaltered.
    EXPECT_EQ(obj_->GetSecureImageList(records.data(), &dwCount), 0x00AB1234u);
    EXPECT_EQ(dwCount, 1u);
    EXPECT_EQ(records[0].cDescription[0], 0x5A);

    // A null count, and a room whose reply would pass 32 bits.
    EXPECT_EQ(QMErrorNumber(obj_->GetSecureImageList(records.data(), nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->GetSecureImageList(nullptr, nullptr)), 0x245u);
    // 0xFFFFFFFF / 1120 + 1 is 3834793, and that many records take 4294968160 bytes, just past 32
    // bits. The array has only five records, so the refusal must come before the claimed room is
    // used.
    dwCount = 0xFFFFFFFFu / 1120 + 1;
    EXPECT_EQ(QMErrorNumber(obj_->GetSecureImageList(records.data(), &dwCount)), 0x245u);
    EXPECT_EQ(Sim()->CountOf(217), 0u);
    // The four calls are the capacity of 0, the room of 5, the oversized count and the failure.
    // The refused arguments added none.
    EXPECT_EQ(Sim()->CountOf(218), 4u);
}

TEST(SecureDisplayPath, TheFirstDevicePrefixIsRewrittenAndTheFieldCut) {
    // 255 characters with the prefix. The replacement is 5 characters longer, 9 instead of 4, so
    // the result would need 260 and is cut to 259 to keep the terminator inside the 260-character
    // field.
    const std::u16string p255 = u"\\\\.\\" + std::u16string(251, u'x');
    struct Case {
        std::u16string given, shown;
    } cases[] = {
        {u"\\\\.\\Vol\\a.kri", u"QMSecure\\Vol\\a.kri"},
        {u"D:\\x\\\\.\\Vol\\\\.\\b.kri", u"D:\\xQMSecure\\Vol\\\\.\\b.kri"},
        {u"D:\\plain\\c.kri", u"D:\\plain\\c.kri"},
        {p255, (u"QMSecure\\" + std::u16string(251, u'x')).substr(0, 259)},
        {std::u16string(260, u'y'), std::u16string(259, u'y')},  // unterminated
    };
    for (const Case& c : cases) {
        WCHAR field[QM_SECURE_PATH_CHARS];
        // Non-zero filling means that a terminator found later was written by the setup below or
        // by the function, not left over from a cleared buffer.
        std::memset(field, 0x41, sizeof field);
        std::memcpy(field, c.given.data(),
                    std::min(c.given.size(), QM_SECURE_PATH_CHARS) * sizeof(WCHAR));
        // A text of 260 characters gets no terminator, which gives the function a field it must
        // not read past.
        if (c.given.size() < QM_SECURE_PATH_CHARS) field[c.given.size()] = 0;
        ToSecureDisplayPath(field);
        EXPECT_EQ(std::u16string(field, WideLengthBounded(field, QM_SECURE_PATH_CHARS)), c.shown);
        // A length below the capacity proves that a terminator lies within the field, even for the
        // input that had none.
        EXPECT_LT(WideLengthBounded(field, QM_SECURE_PATH_CHARS), QM_SECURE_PATH_CHARS);
    }
    ToSecureDisplayPath(nullptr);
}

TEST_F(SecurePartitionTest, TheForwardsPassThePointerOnUnchanged) {
    using Slot = DWORD (CUISecurePartition::*)(void*);
    // Pairs each method with the back end slot it must reach, so one loop can check them all
    // through member pointers.
    const struct {
        Slot slot;
        DWORD dwPackSlot;
    } forwards[] = {{&CUISecurePartition::SecurePartitionOp29, 214},
                    {&CUISecurePartition::SecurePartitionOp30, 215},
                    {&CUISecurePartition::SecurePartitionOp31, 216},
                    {&CUISecurePartition::SecurePartitionOp35, 221}};
    BYTE record[64] = {};
    for (const auto& f : forwards) {
        // Null is passed on like any other pointer, so these methods leave judging it to the back
        // end.
        for (void* p : {static_cast<void*>(record), static_cast<void*>(nullptr)}) {
            Sim()->ClearJournal();
            EXPECT_EQ((obj_->*f.slot)(p), 0u);
            const std::vector<SimCall> calls = Sim()->CallsOf(f.dwPackSlot);
            ASSERT_EQ(calls.size(), 1u) << f.dwPackSlot;
            EXPECT_EQ(calls[0].args, (std::vector<UINT64>{reinterpret_cast<uintptr_t>(p), 0}));
            EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
            EXPECT_EQ(calls[0].bytes.size(), 12u);
            // Starts at 1 so that the 0 expected below must come from the request bytes.
            UINT64 u64Size = 1;
            std::memcpy(&u64Size, calls[0].bytes.data() + 4, 8);
            EXPECT_EQ(u64Size, 0u);
        }
        FailNext(f.dwPackSlot, 0x00CD0042);
        EXPECT_EQ((obj_->*f.slot)(record), 0x00CD0042u);
    }
    // 33 and 34 open and close a session on the image the record names.
    _IMAGE_OPEN_REQUEST open{};
    const std::u16string demo = u"D:\\Backups\\Demo.kri";
    // The terminator isn't copied; the zeroed request supplies it.
    std::memcpy(open.szImagePath, demo.data(), demo.size() * sizeof(WCHAR));
    EXPECT_EQ(obj_->SecurePartitionOp33(&open), 0u);
    EXPECT_EQ(obj_->SecurePartitionOp34(&open), 0u);
    ASSERT_EQ(Sim()->CallsOf(219).size(), 1u);
    // In the request of slot 220 the caller's record follows the first 8 bytes and must match it
    // byte for byte.
    EXPECT_EQ(std::memcmp(Sim()->CallsOf(220)[0].bytes.data() + 8, &open, sizeof open), 0);
    EXPECT_EQ(obj_->SecurePartitionOp33(nullptr), 87u);  // the back end's answer, as it came
}

// InitFeature isn't called, so there is no back end to reach. Each method must then answer 10
// itself, even for null records that the forwards would otherwise pass on.
TEST(SecurePartitionNoPack, EverySlotAnswersErrorTen) {
    CUISecurePartition* obj = new CUISecurePartition;
    DWORD dwCount = 0;
    for (DWORD code :
         {obj->SecurePartitionOp29(nullptr), obj->SecurePartitionOp30(nullptr),
          obj->SecurePartitionOp31(nullptr), obj->GetSecureImageList(nullptr, &dwCount),
          obj->SecurePartitionOp33(nullptr), obj->SecurePartitionOp34(nullptr),
          obj->SecurePartitionOp35(nullptr)})
        EXPECT_EQ(QMErrorNumber(code), 0x00Au);
    obj->Release();
}

}  // namespace
