// The Outlook mail schedule editor class over the simulated back end,
// without a manager: its hooks as the body calls them (the backup type of
// the declared kind, the save slot refusing data short of the record, the
// stored filter kept with its count), the record BuildTask makes of a
// loaded task (the mail fields as loaded, the image options in their
// shifted places) and the option slots before a load.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EmailBackupRecords.h"
#include "MailBrowseRecords.h"
#include "apps/ExchangeFeature.h"
#include "apps/ModifyOutlookMailBackupSchedule.h"

namespace {

using apps_test::MakeBlob;
using base_test::Inbox;
using base_test::Sim;
using base_test::U32At;
using Bytes = std::vector<uint8_t>;
using EB = _QM_EMAIL_BACKUP;

void PutU32(Bytes& b, size_t at, DWORD v) {
    std::memcpy(b.data() + at, &v, 4);
}

class OutlookScheduleEditorTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        ed_ = new CModifyOutlookMailBackupSchedule(nullptr);
        ed_->SetCallBack(&Inbox::Callback);
        InitFeature(ed_);
    }
    void TearDown() override {
        ed_->WaitForAllThreadExit();
        ed_->Release();
        BackEndTest::TearDown();
    }
    // A stored "Microsoft Outlook" task with its options set and a blob of
    // two items behind it.
    static Bytes Stored() {
        Bytes data(QM_EMAIL_BACKUP_SIZE, 0);
        const std::u16string name = u"Daily";
        std::memcpy(data.data() + offsetof(EB, szTaskName), name.c_str(), name.size() * 2);
        PutU32(data, offsetof(EB, schedule.dwKind), QM_EMAIL_TYPE_OUTLOOK);
        PutU32(data, offsetof(EB, dwMailClient), QM_EMAIL_CLIENT_CODE_OUTLOOK);
        PutU32(data, offsetof(EB, dwExpressOption), 2);
        data[offsetof(EB, cMailOption)] = 1;
        data[offsetof(EB, cOptionLevel)] = 6;
        PutU32(data, offsetof(EB, dwOptionValue148), 77);
        const DWORD end = 56 + 2 * QM_FILTER_ITEM_SIZE;
        const Bytes blob = MakeBlob(56, end, 7, end);
        data.insert(data.end(), blob.begin(), blob.end());
        return data;
    }

    CModifyOutlookMailBackupSchedule* ed_ = nullptr;
};

TEST_F(OutlookScheduleEditorTest, TheHooksFollowTheDeclaredKind) {
    EXPECT_EQ(ed_->GetType(), 36u);
    for (DWORD v = 0; v <= 4; ++v) EXPECT_EQ(ed_->MapBackupType(v), 38u) << v;
    const DWORD dwExpress = QM_MAIL_CLIENT_EXPRESS, dwOutlook = QM_MAIL_CLIENT_OUTLOOK;
    ed_->SetMailType(&dwExpress);
    EXPECT_EQ(ed_->MapBackupType(0), 18u);
    ed_->SetMailType(&dwOutlook);
    EXPECT_EQ(ed_->MapBackupType(0), 22u);
    EXPECT_EQ(ed_->MapBackupType(3), 25u);
    EXPECT_EQ(ed_->MapBackupType(4), 38u);
    // Slots 37-39 before a load: 0 and nothing done.
    EXPECT_EQ(ed_->GetExpressOption(), 0u);
    ed_->SetExpressOption(1);
    ed_->SetMailOption(1);
    // A GUI call of the save slot with 10 bytes, or none: nothing written or sent.
    Bytes ten(10, 0xEE);
    EXPECT_EQ(ed_->SubmitTaskData(ten.data(), 10), 0x04B172A6u);
    EXPECT_EQ(ten, Bytes(10, 0xEE));
    EXPECT_EQ(ed_->SubmitTaskData(nullptr, 0), 0x04B172A6u);
    EXPECT_EQ(Sim()->CountOf(245), 0u);
}

TEST_F(OutlookScheduleEditorTest, TheBuiltRecordKeepsTheLoadedMailFieldsAndImageOptions) {
    const Bytes stored = Stored();
    ASSERT_EQ(ed_->LoadTask(stored.data(), DWORD(stored.size())), 0u);
    EXPECT_EQ(ed_->GetMailType(), QM_MAIL_CLIENT_NONE);  // not taken from the record
    EXPECT_EQ(ed_->GetExpressOption(), 1u);
    DWORD cbFilter = 0;
    EXPECT_EQ(QMErrorNumber(ed_->GetFilter(nullptr, &cbFilter)), QMERR_BUFFER_SMALL);
    Bytes built(QM_EMAIL_BACKUP_SIZE + ed_->GetFilterLength(), 0);
    ed_->BuildTask(built.data());
    EXPECT_EQ(U32At(built, offsetof(EB, dwMailClient)), QM_EMAIL_CLIENT_CODE_OUTLOOK);
    EXPECT_EQ(U32At(built, offsetof(EB, dwExpressOption)), 2u);
    EXPECT_EQ(built[offsetof(EB, cMailOption)], 1u);
    EXPECT_EQ(built[offsetof(EB, cOptionLevel)], 6u);
    EXPECT_EQ(U32At(built, offsetof(EB, dwOptionValue148)), 77u);
    EXPECT_EQ(U32At(built, QM_EMAIL_BACKUP_SIZE + 12), 7u);  // the stored count
    // The option slots change the loaded record, which the next build copies.
    ed_->SetExpressOption(0);
    ed_->SetMailOption(0);
    ed_->BuildTask(built.data());
    EXPECT_EQ(U32At(built, offsetof(EB, dwExpressOption)), 0u);
    EXPECT_EQ(built[offsetof(EB, cMailOption)], 0u);
}

}  // namespace
