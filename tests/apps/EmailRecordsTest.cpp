// The Outlook mail backup records through the application record builders
// with the mail traits: a fresh record, the type classes, the option bits
// of the flag word, the mail fields a start fills, the request with the
// kept blob behind it and the size request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EmailBackupRecords.h"
#include "TaskInfo.h"
#include "apps/ExchangeFeature.h"
#include "apps/MailBackupRecord.h"

namespace {

using namespace apps_test;

// Checks the mail backup record byte by byte through the builders it shares with the Exchange
// records, which the traits object steers. A record starts from its defaults, is filled with the
// start fields, the option and the mail fields, and is then joined with a filter blob into one
// request. The offsets are spelled out as numbers because the back end reads the record by
// position. The order matters: the type at 356 must be set before the start fields are filled, as
// the class byte at 9117 is derived from it.
const AppRecordTraits& kMail = kEmailBackupTraits;

// The 0xEE fill makes any byte that SetAppRecordDefaults leaves unwritten show up in the
// comparisons.
std::vector<uint8_t> Fresh() {
    std::vector<uint8_t> r(kMail.cbRecord, 0xEE);
    SetAppRecordDefaults(r.data(), kMail);
    return r;
}
// Copies the bytes because many offsets, such as 9719, are not aligned for a DWORD. The caller
// must keep at + 4 within the record.
void PutU32(std::vector<uint8_t>& r, size_t at, DWORD v) {
    std::memcpy(r.data() + at, &v, 4);
}

TEST(EmailRecordsTest, AFreshRecordHoldsOnlyItsDefaults) {
    std::vector<uint8_t> r = Fresh();
    ASSERT_EQ(r.size(), 12431u);
    std::vector<uint8_t> expected(r.size(), 0);
    PutU32(expected, 348, 8);
    PutU32(expected, 356, 18);
    // Five consecutive DWORDs, from 944 to 960, start at 255.
    for (size_t at = 944; at < 964; at += 4) PutU32(expected, at, 255);
    PutU32(expected, 5128, 25);
    expected[9118] = 1;
    // Comparing whole records catches a stray write anywhere and reports its offset.
    for (size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r[i], expected[i]) << i;
}

TEST(EmailRecordsTest, TheTypeClassAndTheStartFieldsOfTheMovedTail) {
    const BYTE classes[] = {1, 0, 1, 2, 1, 0, 1, 2};  // types 18 to 25
    std::vector<uint8_t> context(QM_COMMON_CONTEXT_SIZE, 0);
    const WORD pair[2] = {0x1234, 0x5678};
    std::memcpy(context.data() + 3548, pair, 4);
    // Types 17 and 26 lie just outside the table and must give class 0. Type 24, for example,
    // reads index 6 and gives 1.
    for (DWORD type = 17; type <= 26; ++type) {
        std::vector<uint8_t> r = Fresh();
        PutU32(r, 356, type);
        AppRecordStart s;
        s.comment = u"Mail";
        s.pCommonContext = context.data();
        s.dwLocationKind = 8;
        FillAppRecordStart(r.data(), kMail, s);
        EXPECT_EQ(r[9117], type >= 18 && type <= 25 ? classes[type - 18] : 0) << type;
        EXPECT_EQ(U32At(r, 9719), QM_EMAIL_FLAG_KIND8);
        // The two words are carried over from 3548 of the context in memory order, so the
        // little-endian DWORD has the second word on top.
        EXPECT_EQ(U32At(r, 9723), 0x56781234u);
        EXPECT_EQ(r[9863], 'M');
        EXPECT_EQ(U32At(r, 9709), 0u);  // where the Exchange tail would be
    }
}

TEST(EmailRecordsTest, TheOptionSetsFlagBitsOneToThreeFromByte16) {
    // The three top bits move to new places: 0x40 becomes 0x2, 0x80 becomes 0x4 and 0x20 becomes
    // 0x8. The last row shows that the lower five bits have no effect.
    const struct {
        BYTE cFlags;
        DWORD dwBits;
    } cases[] = {{0x00, 0x0}, {0x40, 0x2}, {0x80, 0x4}, {0x20, 0x8}, {0xE0, 0xE}, {0x1F, 0x0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> r = Fresh();
        PutU32(r, 9719, QM_EMAIL_FLAG_KIND8 | 0x30);  // bits the option leaves
        auto option = std::make_unique<_UI_BACKUP_OPTION>();
        option->cFlags = c.cFlags;
        option->dwMaxFileSize = 0x148;
        option->dwValueD = 0x7524;
        ApplyAppRecordOption(r.data(), kMail, *option, *option);
        EXPECT_EQ(U32At(r, 9719), QM_EMAIL_FLAG_KIND8 | 0x30 | c.dwBits) << int(c.cFlags);
        EXPECT_EQ(U32At(r, 9727), 0x148u);
        EXPECT_EQ(U32At(r, 9731), 0x7524u);
    }
    // The Exchange records keep their flag word as it was.
    std::vector<uint8_t> x(kExchangeBackupTraits.cbRecord, 0);
    auto option = std::make_unique<_UI_BACKUP_OPTION>();
    option->cFlags = 0xE0;
    ApplyAppRecordOption(x.data(), kExchangeBackupTraits, *option, *option);
    EXPECT_EQ(U32At(x, 9709), 0u);
}

// Each row gives the inputs first and then the expected fields. The Express value reaches 9711
// only for an Express client, and as 1 rather than 5. The mail value becomes a 0 or 1 at 9706, so
// 7 gives 1. Outlook with type 20 and a mail value is sent as type 22, while type 24 without one
// stays as it is.
TEST(EmailRecordsTest, TheMailFieldsFollowTheClientKind) {
    const struct {
        DWORD dwKind, dwType, dwExpress, dwMail;
        DWORD dw9707, dw9711, dwTypeSent;
        BYTE c9706;
    } cases[] = {
        {QM_MAIL_CLIENT_OUTLOOK, 20, 5, 1, 2, 0, 22, 1},
        {QM_MAIL_CLIENT_OUTLOOK, 24, 0, 0, 2, 0, 24, 0},
        {QM_MAIL_CLIENT_EXPRESS, 21, 5, 0, 1, 1, 21, 0},
        {QM_MAIL_CLIENT_EXPRESS, 18, 0, 7, 1, 0, 18, 1},
        {QM_MAIL_CLIENT_NONE, 19, 5, 0, 0, 0, 19, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> r = Fresh();
        PutU32(r, 356, c.dwType);
        FillAppRecordStart(r.data(), kMail, AppRecordStart{});
        // Taken before the mail fields are filled, because that step may change the type and must
        // not touch the class.
        const BYTE cClass = r[9117];
        FillMailRecordStart(r.data(), MailRecordStart{c.dwKind, c.dwExpress, c.dwMail});
        EXPECT_EQ(r[9706], c.c9706) << c.dwKind << "/" << c.dwType;
        EXPECT_EQ(U32At(r, 9707), c.dw9707) << c.dwKind;
        EXPECT_EQ(U32At(r, 9711), c.dw9711) << c.dwKind;
        EXPECT_EQ(U32At(r, 356), c.dwTypeSent) << c.dwKind;
        EXPECT_EQ(r[9117], cClass);  // the class of the type held
        EXPECT_EQ(U32At(r, 9715), 0u);
    }
}

TEST(EmailRecordsTest, TheRequestAndTheSummaryCarryTheMailRecord) {
    std::vector<uint8_t> blob = BlobOfItems(2);
    std::memcpy(blob.data(), "FLTR", 4);
    std::vector<uint8_t> rec = Fresh();
    // Six bytes are the two characters and their terminator.
    std::memcpy(rec.data() + 9735, u"pw", 6);
    std::unique_ptr<BYTE[]> req;
    DWORD cb = 0;
    // The blob is passed without a length, so the builder takes its size from the blob itself.
    ASSERT_EQ(BuildAppRequest(rec.data(), kMail, blob.data(), &req, &cb), 0u);
    ASSERT_EQ(cb, 12431u + blob.size());
    EXPECT_EQ(std::memcmp(req.get(), rec.data(), rec.size()), 0);
    EXPECT_EQ(std::memcmp(req.get() + 12431, blob.data(), blob.size()), 0);

    std::vector<uint8_t> task(sizeof(_QM_TASK_INFO_), 0);
    FillAppTaskSummary(req.get(), kMail, task.data());
    // The summary holds the size of the record alone, without the blob that follows it in the
    // request.
    EXPECT_EQ(U32At(task, 992), 12431u);
    EXPECT_EQ(task[2135], 'p');
}

TEST(EmailRecordsTest, TheSizeRequestIsNineBytesAndTheBlob) {
    // Byte 0 is the mail value as 0 or 1, the DWORD at 1 is the client code and the DWORD at 5 is
    // the Express value. Only an Express client has that value reduced to 0 or 1. For the other
    // kinds 5 is sent unchanged, whereas the record holds 0 in that case.
    const struct {
        DWORD dwKind, dwExpress, dwMail;
        BYTE c0;
        DWORD dwCode, dwSent;
    } cases[] = {
        {QM_MAIL_CLIENT_EXPRESS, 5, 3, 1, 1, 1},
        {QM_MAIL_CLIENT_OUTLOOK, 5, 0, 0, 2, 5},
        {QM_MAIL_CLIENT_NONE, 5, 0, 0, 0, 5},
        {QM_MAIL_CLIENT_EXPRESS, 0, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        std::unique_ptr<BYTE[]> req;
        DWORD cb = 0;
        ASSERT_EQ(BuildMailSizeRequest({c.dwKind, c.dwExpress, c.dwMail}, nullptr, &req, &cb), 0u);
        ASSERT_EQ(cb, 9u);
        const std::vector<uint8_t> bytes(req.get(), req.get() + cb);
        EXPECT_EQ(bytes[0], c.c0);
        EXPECT_EQ(U32At(bytes, 1), c.dwCode) << c.dwKind;
        EXPECT_EQ(U32At(bytes, 5), c.dwSent) << c.dwKind;
    }
    std::vector<uint8_t> blob = BlobOfItems(1);
    std::unique_ptr<BYTE[]> req;
    DWORD cb = 0;
    // Without a blob the request was the 9-byte head alone. With one, the blob starts right at
    // offset 9.
    ASSERT_EQ(BuildMailSizeRequest({}, blob.data(), &req, &cb), 0u);
    ASSERT_EQ(cb, 9u + blob.size());
    EXPECT_EQ(std::memcmp(req.get() + 9, blob.data(), blob.size()), 0);
}

}  // namespace
