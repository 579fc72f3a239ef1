// The Exchange request records and the builders the application backups
// share: fresh records, the option and start fields at their offsets in
// both records, the task summary, the request with the kept filter blob
// behind it, the size request and the task-information sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExchangeBackupRecords.h"
#include "TaskInfo.h"
#include "apps/AppBackupRecord.h"
#include "apps/ExchangeFeature.h"
#include "apps/FilterBlobCopy.h"

namespace {

using namespace apps_test;

// The tests tell the two apart by address, choosing expected values with t ==
// &kExchangeBackupTraits, so the entries have to be these very objects and not copies of them.
const AppRecordTraits* const kBoth[] = {&kExchangeBackupTraits, &kExchangeBackupExTraits};

// The buffer starts as 0xEE, not zero, so a byte that SetAppRecordDefaults leaves unwritten shows
// up in the comparison with a zeroed expectation.
std::vector<uint8_t> Fresh(const AppRecordTraits& t) {
    std::vector<uint8_t> r(t.cbRecord, 0xEE);
    SetAppRecordDefaults(r.data(), t);
    return r;
}
// Copies the whole field and then cuts it at its terminator. memcpy is needed because fields such
// as 9725 and 9853 lie at odd offsets. Nothing checks the range: 260 characters at 11901 end at
// 12421, exactly the end of the shorter record.
std::u16string TextAt(const std::vector<uint8_t>& r, size_t at, size_t cch) {
    std::u16string s(cch, u'\0');
    std::memcpy(s.data(), r.data() + at, cch * 2);
    s.resize(WideLengthBounded(s.data(), cch));
    return s;
}
// The offset counts bytes from p, which lets the same helper fill records, contexts and the option
// structure. The terminator is written too, and the caller must make sure the text fits.
void PutText(void* p, size_t at, const std::u16string& s) {
    std::memcpy(static_cast<uint8_t*>(p) + at, s.c_str(), (s.size() + 1) * 2);
}

TEST(ExchangeRecordsTest, AFreshRecordHoldsOnlyItsDefaults) {
    for (const AppRecordTraits* t : kBoth) {
        std::vector<uint8_t> r = Fresh(*t);
        ASSERT_EQ(r.size(), t == &kExchangeBackupTraits ? 12421u : 12949u);
        std::vector<uint8_t> expected(r.size(), 0);
        auto put = [&](size_t at, DWORD v) { std::memcpy(expected.data() + at, &v, 4); };
        put(348, 8);
        // The default type is the first of the four that the record classes as non-zero or
        // special: 10 from 10 to 13 here, 14 from 14 to 17 in the longer record.
        put(356, t == &kExchangeBackupTraits ? 10 : 14);
        for (size_t at = 944; at < 964; at += 4) put(at, 255);
        put(5128, 25);
        expected[9118] = 1;
        for (size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r[i], expected[i]) << i;
    }
}

// The class byte at 9117 is worked out from the type at 356 when the start fields are filled. The
// same type can give different answers: 13 gives 2 in the first record and 0 in the second, while
// 17 gives the reverse.
TEST(ExchangeRecordsTest, TypeClassesDifferBetweenTheTwoRecords) {
    const BYTE database[] = {1, 0, 1, 2, 0, 0, 0, 0};  // types 10 to 17
    const BYTE mailbox[] = {0, 0, 0, 0, 1, 0, 1, 2};
    for (DWORD type = 10; type <= 17; ++type) {
        for (const AppRecordTraits* t : kBoth) {
            std::vector<uint8_t> r = Fresh(*t);
            std::memcpy(r.data() + 356, &type, 4);
            FillAppRecordStart(r.data(), *t, AppRecordStart{});
            EXPECT_EQ(r[9117], (t == &kExchangeBackupTraits ? database : mailbox)[type - 10])
                << type;
        }
    }
}

// The level at 9118 is read and replaced in place: 1, 5 and 9 become 3, 6 and 8, and the other
// levels tried become 0. Filling one record twice would turn 1 into 3 and then 0, which is why
// each level gets a fresh record.
TEST(ExchangeRecordsTest, StartFieldsGoToTheMovedTail) {
    std::vector<uint8_t> context(QM_COMMON_CONTEXT_SIZE, 0);
    const WORD pair[2] = {0x1234, 0x5678};
    std::memcpy(context.data() + 3548, pair, 4);
    PutText(context.data(), 1392, u"context text");
    const struct { BYTE level, sent; } levels[] = {{1, 3}, {5, 6}, {9, 8}, {0, 0}, {2, 0}, {3, 0}};
    for (const AppRecordTraits* t : kBoth) {
        for (const auto& l : levels) {
            std::vector<uint8_t> r = Fresh(*t);
            r[9118] = l.level;
            AppRecordStart s;
            s.taskId.Data1 = 0xABCDEF01;
            s.comment = u"Nightly";
            s.pCommonContext = context.data();
            s.dwLocationKind = 8;
            s.dwOptionFlag3 = 1;
            FillAppRecordStart(r.data(), *t, s);
            EXPECT_EQ(r[9118], l.sent) << int(l.level);
            EXPECT_EQ(U32At(r, 0), 0xABCDEF01u);
            EXPECT_NE(U32At(r, 340), 0u);  // the stamp's year and month
            EXPECT_EQ(r[9116], 0x60);      // kind 8
            // This byte is left out of the masked check after the texts: in the little-endian word
            // at 9120, 0xFFFF00FF drops byte 9121 and still requires 9120, 9122 and 9123 to be
            // zero.
            EXPECT_EQ(r[9121], 1);
            EXPECT_EQ(U32At(r, 9709), 1u);  // bit 0 alone
            // The two words are carried over as four bytes in their order in memory, so 0x1234
            // ends up in the low half.
            EXPECT_EQ(U32At(r, 9713), 0x56781234u);
            EXPECT_EQ(TextAt(r, 9853, 1024), u"Nightly");
            EXPECT_EQ(TextAt(r, 11901, 260), u"context text");
            // Nothing reached the common block's own tail offsets.
            EXPECT_EQ(U32At(r, 9120) & 0xFFFF00FFu, 0u);
        }
        std::vector<uint8_t> r = Fresh(*t);
        AppRecordStart s;
        s.dwLocationKind = 2;
        FillAppRecordStart(r.data(), *t, s);
        EXPECT_EQ(U32At(r, 9709), 0u);
    }
}

TEST(ExchangeRecordsTest, TheImagePathHasOneBackslash) {
    for (const char16_t* folder : {u"D:\\Mail", u"D:\\Mail\\"}) {
        std::vector<uint8_t> r = Fresh(kExchangeBackupTraits);
        ASSERT_TRUE(SetAppImagePath(r.data(), folder, u"Daily"));
        EXPECT_EQ(TextAt(r, 5720, 272), u"D:\\Mail\\Daily.kri");
    }
    // A name that climbs out of the folder and a folder longer than the 272-character field are
    // both refused, and a refusal must leave no partly written path.
    std::vector<uint8_t> r = Fresh(kExchangeBackupTraits);
    const std::vector<uint8_t> before = r;
    EXPECT_FALSE(SetAppImagePath(r.data(), u"D:\\Mail", u"..\\Up"));
    EXPECT_FALSE(SetAppImagePath(r.data(), std::u16string(300, u'd').c_str(), u"Daily"));
    EXPECT_EQ(r, before);
}

TEST(ExchangeRecordsTest, TheSummaryCarriesTheBareRecordSize) {
    for (const AppRecordTraits* t : kBoth) {
        std::vector<uint8_t> req = Fresh(*t);
        const DWORD flags = 1u | (1u << 3);
        std::memcpy(req.data() + 336, &flags, 4);
        PutText(req.data(), 16, u"Daily");
        PutText(req.data(), 5720, u"D:\\Mail\\Daily.kri");
        PutText(req.data(), 9725, u"secret");
        PutText(req.data(), 9853, u"the comment");
        req[9116] = 0x20;
        req[9117] = 1;
        std::vector<uint8_t> rec(sizeof(_QM_TASK_INFO_), 0x5A);
        // Bits 0 and 31 are clear beforehand, so the check can see them being set: 0x5A5A5A5A must
        // become 0xDA5A5A5B, with the other bits kept.
        const DWORD before = 0x7FFFFFFEu & 0x5A5A5A5Au;
        std::memcpy(rec.data() + 336, &before, 4);
        FillAppTaskSummary(req.data(), *t, rec.data());
        EXPECT_EQ(U32At(rec, 992), t->cbRecord);
        EXPECT_EQ(U32At(rec, 336), before | 1u | (1u << 31));
        EXPECT_EQ(TextAt(rec, 16, 80), u"Daily");
        EXPECT_EQ(TextAt(rec, 1004, 272), u"D:\\Mail\\Daily.kri");
        EXPECT_EQ(rec[2132], 0x20);
        EXPECT_EQ(rec[2133], 1);
        EXPECT_EQ(rec[2134], 0);
        EXPECT_EQ(TextAt(rec, 2135, 64), u"secret");
        EXPECT_EQ(TextAt(rec, 2263, 1024), u"the comment");
        // The comment field ends at 2263 + 2048 = 4311, so this probes just behind it, and 990
        // probes just ahead of the size at 992.
        EXPECT_EQ(rec[4314], 0x5A);  // the rest as given
        EXPECT_EQ(rec[990], 0x5A);
    }
}

TEST(ExchangeRecordsTest, TheKeptBlobFollowsTheRecordAsLongAsItsEndOffset) {
    const DWORD end = 56 + 2 * 1572;
    std::vector<uint8_t> blob = MakeBlob(56, end, 2, end + 40);
    std::memcpy(blob.data(), "FLTR", 4);
    for (const AppRecordTraits* t : kBoth) {
        std::vector<uint8_t> rec = Fresh(*t);
        std::unique_ptr<BYTE[]> req;
        DWORD cb = 0;
        // No blob size is passed; the length comes from the end offset in the blob's header. Here
        // that is 56 + 2 * 1572 = 3200, giving 12421 + 3200 = 15621 bytes for the first record,
        // and the 40 spare bytes are not sent.
        ASSERT_EQ(BuildAppRequest(rec.data(), *t, blob.data(), &req, &cb), 0u);
        ASSERT_EQ(cb, t->cbRecord + end);
        EXPECT_EQ(std::memcmp(req.get(), rec.data(), rec.size()), 0);
        EXPECT_EQ(std::memcmp(req.get() + t->cbRecord, blob.data(), end), 0);
        if (t == &kExchangeBackupExTraits) {
            // The longer record's extra 528 bytes stay zero, and the blob starts behind them at
            // 12949.
            for (size_t i = 12421; i < 12949; ++i) ASSERT_EQ(req[i], 0) << i;
        }
        ASSERT_EQ(BuildAppRequest(rec.data(), *t, nullptr, &req, &cb), 0u);
        EXPECT_EQ(cb, t->cbRecord);
    }
}

// The fixed part is 64 bytes of account, 520 of password and a DWORD at 584, 588 in all. The blob
// follows directly, so one item of 1572 bytes gives 588 + 1628 = 2216.
TEST(ExchangeRecordsTest, TheSizeRequestIsTheAccountAndTheBlob) {
    std::unique_ptr<BYTE[]> req;
    DWORD cb = 0;
    ASSERT_EQ(BuildExchangeSizeRequest(u"admin", u"pw", nullptr, &req, &cb), 0u);
    EXPECT_EQ(cb, 588u);
    std::vector<uint8_t> bytes(req.get(), req.get() + cb);
    EXPECT_EQ(TextAt(bytes, 0, 32), u"admin");
    EXPECT_EQ(TextAt(bytes, 64, 260), u"pw");
    EXPECT_EQ(U32At(bytes, 584), 0u);
    std::vector<uint8_t> blob = BlobOfItems(1);
    ASSERT_EQ(
        BuildExchangeSizeRequest(std::u16string(40, u'u').c_str(), nullptr, blob.data(), &req, &cb),
        0u);
    EXPECT_EQ(cb, 588u + blob.size());
    bytes.assign(req.get(), req.get() + cb);
    EXPECT_EQ(TextAt(bytes, 0, 32), std::u16string(31, u'u'));  // cut to its field
    EXPECT_EQ(std::memcmp(req.get() + 588, blob.data(), blob.size()), 0);
}

// The base size already holds the first slot, so 0 and 1 items need the same room and 3 items need
// 3352 + 2 * 520 = 4392. The result is wider than 32 bits, so a huge count shows its true size
// instead of wrapping.
TEST(ExchangeRecordsTest, TaskInformationGrowsOneSlotPerFurtherItem) {
    EXPECT_EQ(ExchangeTaskInfoSize(0), 3352u);
    EXPECT_EQ(ExchangeTaskInfoSize(1), 3352u);
    EXPECT_EQ(ExchangeTaskInfoSize(3), 4392u);
    EXPECT_EQ(ExchangeTaskInfoSize(0xFFFFFFFFu), 3352u + 520ull * 0xFFFFFFFEu);
    EXPECT_FALSE(FilterCountFits(0xFFFFFFFFu));
}

class ExchangeOptionTest : public ExchangeFeatureTest {};

TEST_F(ExchangeOptionTest, OptionFieldsAndTheSecondLocationFromTheDefaults) {
    _UI_BACKUP_OPTION defaults{};
    ASSERT_EQ(obj_->GetDefaultBackupOption(defaults, kStamp, 0, nullptr), 0u);
    // The query for the defaults above must not be counted in the loop, which expects exactly one
    // command 129 per record.
    Sim()->ClearJournal();

    auto option = std::make_unique<_UI_BACKUP_OPTION>();
    option->dwValueA = 0x44;
    option->dwValueB = 0x105;  // level 5 in its low byte
    option->dwValueC = 0x0C;
    option->cReserved17[0] = 1u << 2;
    option->dwCommandFlags = 1;
    option->dwMaxFileSize = 4096;
    option->dwValueD = 0x7524;
    PutText(option.get(), 18, u"imagepw");
    PutText(option.get(), 1800, u"first");
    PutText(option.get(), 3364, u"second");
    // Slots in the record are 520 bytes apart from 964, so this text lands in slot 5 at 964 + 5 *
    // 520 = 3564. The option's own offsets do not follow that spacing: 3364 goes to slot 1.
    PutText(option.get(), 4404, u"sixth");
    PutText(option.get(), 676, u"\\\\nas\\own");
    option->dwGroupMode = 1;
    for (const AppRecordTraits* t : kBoth) {
        std::vector<uint8_t> r = Fresh(*t);
        // With 0 the second location is taken from the back end's defaults through command 129,
        // and the path set at 676 is ignored. With 1 that path is used and no query is sent.
        option->dwGroupOwn = 0;
        ASSERT_EQ(ApplyAppRecordOptionOf(*obj_, r.data(), *t, *option), 0u);
        EXPECT_EQ(Sim()->CountOf(129), 1u);
        Sim()->ClearJournal();
        EXPECT_EQ(U32At(r, 336), (1u << 2) | (1u << 4));
        EXPECT_EQ(TextAt(r, 964, 260), u"first");
        EXPECT_EQ(TextAt(r, 1484, 260), u"second");
        EXPECT_EQ(TextAt(r, 3564, 260), u"sixth");
        EXPECT_EQ(U32At(r, 5716), 0x44u);
        EXPECT_EQ(r[9118], 5);
        EXPECT_EQ(r[9119], 0x0C);
        EXPECT_EQ(U32At(r, 9717), 4096u);
        EXPECT_EQ(U32At(r, 9721), 0x7524u);
        EXPECT_EQ(TextAt(r, 9725, 64), u"imagepw");
        const std::u16string defaultPath =
            std::u16string(defaults.szGroupPath, WideLengthBounded(defaults.szGroupPath, 260));
        EXPECT_EQ(TextAt(r, 7976, 260), defaultPath);
        EXPECT_EQ(U32At(r, 9104), defaults.dwGroupValue);

        option->dwGroupOwn = 1;
        ASSERT_EQ(ApplyAppRecordOptionOf(*obj_, r.data(), *t, *option), 0u);
        EXPECT_EQ(Sim()->CountOf(129), 0u);
        EXPECT_EQ(TextAt(r, 7976, 260), u"\\\\nas\\own");
        EXPECT_EQ(U32At(r, 9112), 1u << 2);  // mode 1
    }
    // A failing default query leaves the record as it was.
    std::vector<uint8_t> r = Fresh(kExchangeBackupTraits);
    const std::vector<uint8_t> before = r;
    option->dwGroupOwn = 0;
    // The failure is met only because dwGroupOwn is 0 again; with 1 no query would go out. The
    // code must come back unchanged, and the record must not be half filled.
    FailNext(129, 0x1F);
    EXPECT_EQ(ApplyAppRecordOptionOf(*obj_, r.data(), kExchangeBackupTraits, *option), 0x1Fu);
    EXPECT_EQ(r, before);
}

}  // namespace
