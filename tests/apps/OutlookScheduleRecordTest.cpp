// What the Outlook mail schedule editor does to the records it edits and
// sends: the backup type of a mail kind, the client code written into the
// saved data (slot 245, as the simulated back end stores it), the Express
// and mail options of the loaded record, and the size request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "EmailBackupRecords.h"
#include "FilterBlob.h"
#include "MailBrowseRecords.h"
#include "TaskInfo.h"
#include "IModifyOutlookMailBackupSchedule.h"
#include "apps/OutlookScheduleRecord.h"
#include "base/MultiPartBlob.h"
#include "disk/DiskListFixture.h"

namespace {

using namespace disk_test;
using Bytes = std::vector<uint8_t>;
using EB = _QM_EMAIL_BACKUP;

// The refusal is compared as a whole result, not through QMErrorNumber, so a change in any of its
// bits fails these tests.
constexpr DWORD kRefused = 0x04B172A6;

// Reads through memcpy because some fields are not aligned: the size request has DWORDs at offsets
// 1 and 5.
DWORD U32(const BYTE* p, size_t at) {
    DWORD v;
    std::memcpy(&v, p + at, 4);
    return v;
}
void Put32(BYTE* p, size_t at, DWORD v) { std::memcpy(p + at, &v, 4); }

// A record of the client code, with a filter blob of `items` items behind.
Bytes Record(DWORD dwClientCode, DWORD items = 0) {
    // Starts as zeros, so each field not set below reads as 0. The filter blob, when asked for,
    // begins exactly at QM_EMAIL_BACKUP_SIZE.
    Bytes r(QM_EMAIL_BACKUP_SIZE, 0);
    r[0] = 0x63;
    // Eight bytes are the four UTF-16 units of the name without a terminator; the zeroed record
    // supplies that.
    std::memcpy(r.data() + offsetof(EB, szTaskName), u"Mail", 8);
    Put32(r.data(), offsetof(EB, dwMailClient), dwClientCode);
    if (items) {
        Bytes blob(QM_FILTER_HEADER_SIZE + items * QM_FILTER_ITEM_SIZE, 0);
        Put32(blob.data(), 0, QM_FILTER_MAGIC);
        Put32(blob.data(), 4, QM_FILTER_HEADER_SIZE);
        // The third header DWORD is the length of the whole blob, header included. The size
        // request test reads it back at offset 8 to know how many bytes must follow the request
        // head.
        Put32(blob.data(), 8, static_cast<DWORD>(blob.size()));
        Put32(blob.data(), 12, items);
        r.insert(r.end(), blob.begin(), blob.end());
    }
    return r;
}

// Packs the record as the single task part. The bytes are copied out while the packer is still in
// scope, so the returned vector stands on its own.
Bytes Container(const Bytes& part1) {
    CMultiPartBlob blob;
    blob.AddPart(MULTIPART_TAG_TASK, part1.data(), static_cast<DWORD>(part1.size()));
    void* p = nullptr;
    DWORD cb = 0;
    blob.Pack(&p, &cb);
    return Bytes(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + cb);
}

class OutlookScheduleRecordTest : public DiskListTest {};

TEST(OutlookScheduleRecord, TheBackupTypeFollowsTheDeclaredMailKind) {
    // For variants 0 to 3 the type is a base plus the variant: Express starts at 18, so 3 gives
    // 21, and Outlook at 22, so 2 gives 24. Anything else gives 38. The variant 0xFFFFFFFF guards
    // the range check: added to 22 it would wrap to 21, an Express type.
    struct Case {
        DWORD dwMailType, dwVariant, dwType;
    } cases[] = {
        {QM_MAIL_CLIENT_NONE, 0, 38}, {QM_MAIL_CLIENT_NONE, 3, 38}, {QM_MAIL_CLIENT_EXPRESS, 0, 18},
        {QM_MAIL_CLIENT_EXPRESS, 3, 21}, {QM_MAIL_CLIENT_EXPRESS, 4, 38},
        {QM_MAIL_CLIENT_OUTLOOK, 0, 22}, {QM_MAIL_CLIENT_OUTLOOK, 2, 24},
        {QM_MAIL_CLIENT_OUTLOOK, 0xFFFFFFFF, 38}, {2, 1, 38},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapOutlookBackupType(c.dwMailType, c.dwVariant), c.dwType)
            << c.dwMailType << " " << c.dwVariant;
}

TEST(OutlookScheduleRecord, TheOptionSlotsWorkOnTheLoadedRecord) {
    Bytes r = Record(QM_EMAIL_CLIENT_CODE_OUTLOOK);
    // The stored value depends on the record's client code: in an Outlook record, 1 is stored as 2
    // and read back as 1.
    SetOutlookExpressOption(r.data(), 1);
    EXPECT_EQ(U32(r.data(), offsetof(EB, dwExpressOption)), 2u);
    EXPECT_EQ(OutlookExpressOptionOf(r.data()), 1u);
    SetOutlookExpressOption(r.data(), 0);
    EXPECT_EQ(U32(r.data(), offsetof(EB, dwExpressOption)), 0u);
    EXPECT_EQ(OutlookExpressOptionOf(r.data()), 0u);

    // In an Express record a set option is stored as 1, whatever non-zero value is passed; here 5
    // becomes 1.
    Bytes express = Record(QM_EMAIL_CLIENT_CODE_EXPRESS);
    SetOutlookExpressOption(express.data(), 5);
    EXPECT_EQ(U32(express.data(), offsetof(EB, dwExpressOption)), 1u);

    SetOutlookMailOption(r.data(), 7);
    EXPECT_EQ(r[offsetof(EB, cMailOption)], 1);
    SetOutlookMailOption(r.data(), 0);
    EXPECT_EQ(r[offsetof(EB, cMailOption)], 0);

    // Before a load there is no record: an answer of 0, nothing done.
    EXPECT_EQ(OutlookExpressOptionOf(nullptr), 0u);
    // These calls have no result to check: the test passes when they return without touching the
    // null record.
    SetOutlookExpressOption(nullptr, 1);
    SetOutlookMailOption(nullptr, 1);
    CopyOutlookEditorFields(r.data(), nullptr);
}

TEST(OutlookScheduleRecord, ABuiltRecordKeepsTheLoadedMailFields) {
    // The two records start with different client codes and options, so the values found in the
    // built one can only have come from the copy.
    Bytes loaded = Record(QM_EMAIL_CLIENT_CODE_EXPRESS);
    Put32(loaded.data(), offsetof(EB, dwExpressOption), 1);
    loaded[offsetof(EB, cMailOption)] = 1;
    Bytes built = Record(QM_EMAIL_CLIENT_CODE_OUTLOOK);
    CopyOutlookEditorFields(built.data(), loaded.data());
    EXPECT_EQ(U32(built.data(), offsetof(EB, dwMailClient)), QM_EMAIL_CLIENT_CODE_EXPRESS);
    EXPECT_EQ(U32(built.data(), offsetof(EB, dwExpressOption)), 1u);
    EXPECT_EQ(built[offsetof(EB, cMailOption)], 1);
}

TEST(OutlookScheduleRecord, TheSizeRequestSendsNoOptionsAndTheClientOpened) {
    std::unique_ptr<BYTE[]> p;
    DWORD cb = 0;
    ASSERT_EQ(BuildOutlookEditorSizeRequest(QM_MAIL_CLIENT_NONE, nullptr, &p, &cb), 0u);
    ASSERT_EQ(cb, QM_EMAIL_SIZE_REQUEST_HEAD);
    // The head is packed without padding: one byte, then the client code at 1 and a DWORD at 5.
    // Without a blob the request is the head alone.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(U32(p.get(), 1), QM_EMAIL_CLIENT_CODE_NONE);
    EXPECT_EQ(U32(p.get(), 5), 0u);

    // Only the blob of this record is used; its client code of 0 plays no part, since the request
    // takes its code from the declared kind.
    const Bytes withBlob = Record(0, 2);
    const BYTE* pBlob = withBlob.data() + QM_EMAIL_BACKUP_SIZE;
    for (DWORD kind : {QM_MAIL_CLIENT_EXPRESS, QM_MAIL_CLIENT_OUTLOOK}) {
        ASSERT_EQ(BuildOutlookEditorSizeRequest(kind, pBlob, &p, &cb), 0u);
        ASSERT_EQ(cb, QM_EMAIL_SIZE_REQUEST_HEAD + U32(pBlob, 8));
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(U32(p.get(), 1), kind == QM_MAIL_CLIENT_OUTLOOK ? 2u : 1u);
        EXPECT_EQ(U32(p.get(), 5), 0u);
        EXPECT_EQ(std::memcmp(p.get() + QM_EMAIL_SIZE_REQUEST_HEAD, pBlob, U32(pBlob, 8)), 0);
    }
}

TEST_F(OutlookScheduleRecordTest, SubmittedDataCarriesTheDeclaredClientAndReplacesTheTask) {
    // The task as slot 242 stored it.
    SimStoredTask t;
    t.record.assign(QM_TASK_INFO_SIZE, 0);
    t.record[0] = 0x63;
    t.data = Container(Record(QM_EMAIL_CLIENT_CODE_EXPRESS, 1));
    Ctl()->Machine().storedTasks = {t};

    struct Case {
        // Each submitted record carries the Express code. A declared kind of none must leave it
        // alone, and Outlook must overwrite it.
        DWORD dwMailType, dwCode;
    } cases[] = {{QM_MAIL_CLIENT_NONE, QM_EMAIL_CLIENT_CODE_EXPRESS},
                 {QM_MAIL_CLIENT_OUTLOOK, QM_EMAIL_CLIENT_CODE_OUTLOOK},
                 {QM_MAIL_CLIENT_EXPRESS, QM_EMAIL_CLIENT_CODE_EXPRESS}};
    for (const Case& c : cases) {
        // Cleared on each round, so the single slot 245 call found below belongs to this case.
        Ctl()->ClearJournal();
        Bytes part1 = Record(QM_EMAIL_CLIENT_CODE_EXPRESS, 1);
        // Eight bytes take in the terminator, which overwrites the last letter of the old name
        // "Mail".
        std::memcpy(part1.data() + offsetof(EB, szTaskName), u"New", 8);
        Bytes sent = Container(part1);
        EXPECT_EQ(SubmitOutlookTaskData(pack_, sent.data(), static_cast<DWORD>(sent.size()),
                                        c.dwMailType),
                  0u)
            << c.dwMailType;
        const auto calls = Ctl()->CallsOf(245);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, (std::vector<UINT64>{6000000, sent.size(), 0}));
        ASSERT_EQ(calls[0].bytes.size(), sent.size());
        // Read at the record's own offset from the start of the sent bytes, with nothing added for
        // the container around it.
        EXPECT_EQ(U32(calls[0].bytes.data(), offsetof(EB, dwMailClient)), c.dwCode);
    }
    // The stored task began with an empty name, so "New" here shows that its summary record was
    // refreshed from the submitted data and not just the data replaced.
    const SimStoredTask& stored = Ctl()->Machine().storedTasks[0];
    EXPECT_EQ(std::memcmp(stored.record.data() + offsetof(_QM_TASK_INFO_, szTaskName), u"New", 8),
              0);
    EXPECT_EQ(U32(stored.record.data(), offsetof(_QM_TASK_INFO_, dwContainerSize)),
              stored.data.size() + 184);
}

TEST_F(OutlookScheduleRecordTest, DataShortOfTheRecordIsRefusedAndNothingSent) {
    Bytes ten(10, 0xAB);
    EXPECT_EQ(SubmitOutlookTaskData(pack_, ten.data(), 10, QM_MAIL_CLIENT_OUTLOOK), kRefused);
    EXPECT_EQ(ten, Bytes(10, 0xAB));
    Bytes whole = Record(1);
    EXPECT_EQ(SubmitOutlookTaskData(pack_, nullptr, 0, QM_MAIL_CLIENT_OUTLOOK), kRefused);
    EXPECT_EQ(SubmitOutlookTaskData(nullptr, whole.data(), static_cast<DWORD>(whole.size()),
                                    QM_MAIL_CLIENT_OUTLOOK),
              kRefused);
    // The record went in with code 1 and Outlook as the declared kind. Still finding 1 shows that
    // the pack is checked before the client code is written into the caller's buffer.
    EXPECT_EQ(U32(whole.data(), offsetof(EB, dwMailClient)), 1u);
    EXPECT_EQ(Ctl()->CountOf(245), 0u);
}

}  // namespace
