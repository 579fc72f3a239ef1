// The Outlook mail schedule editor's own level over the simulated back end
// and the replaceable clock: the declared mail kind and the option slots
// before and after a load, and the size estimate (its request, the stop and
// restart of a running estimate, its failures, the thread ending with the
// editor). The level is tried over the editor's mixin chain, the slots of
// the application editors' body stubbed and a record of the test's own as
// the loaded one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EmailBackupRecords.h"
#include "IModifyOutlookMailBackupSchedule.h"
#include "MailBrowseRecords.h"
#include "apps/CBrowseMailImpl.h"
#include "apps/CExchangeFilter.h"
#include "apps/ExchangeFeature.h"
#include "apps/OutlookEditorLevel.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImageImpl.h"

namespace {

using apps_test::BlobOfItems;
using base_test::GatedClock;
using base_test::Inbox;
using base_test::Sim;
using base_test::U32At;
using Bytes = std::vector<uint8_t>;

using Chain = CUIBackupImpl<CBuildNetworkImpl<
    CExchangeFilter<CBrowseMailImpl<CUIImageImpl<CUICommonImpl<IModifyOutlookMailBackupSchedule>>>>>>;

// The level with the editor's other slots answering nothing.
class StubbedEditor final : public COutlookMailEditorLevel<Chain> {
public:
    ~StubbedEditor() override { StopSizeThread(); }
    DWORD GetType() override { return IModifyOutlookMailBackupSchedule::kTypeId; }
    DWORD LoadTask(const void*, DWORD) override { return 0; }
    DWORD SetTaskName(const WCHAR*) override { return 0; }
    DWORD SaveTask(DWORD) override { return 0; }
    DWORD UpdateDestination() override { return 0; }
    DWORD QueryProgress(const GUID&, _QM_PROGRESS_INFO&, DWORD, DWORD, void*) override { return 0; }
    DWORD Cancel(DWORD) override { return 0; }
    using COutlookMailEditorLevel::MailType;
    BYTE* pLoaded = nullptr;  // what LoadTask would have made

private:
    BYTE* EditedMailRecord() override { return pLoaded; }
};

class OutlookEditorLevelTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_ = new StubbedEditor;
        obj_->SetCallBack(&Inbox::Callback);
        InitFeature(obj_);
    }
    void TearDown() override {
        gated_.Open();
        Drop();
        BackEndTest::TearDown();
    }
    void Drop() {
        if (!obj_) return;
        obj_->WaitForAllThreadExit();
        obj_->Release();
        obj_ = nullptr;
    }
    void Calculation(std::vector<DWORD> states) {
        Sim()->Machine().sizeCalculation.states = std::move(states);
    }
    std::vector<DWORD> SizeSlots() {
        std::vector<DWORD> slots;
        for (const SimCall& c : Sim()->Journal())
            if (c.dwSlot == 243 || c.dwSlot == 96 || c.dwSlot == 97) slots.push_back(c.dwSlot);
        return slots;
    }

    FakeClock clock_;
    ScopedClock scoped_{&clock_};
    GatedClock gated_;
    StubbedEditor* obj_ = nullptr;
    Inbox inbox_;
};

TEST_F(OutlookEditorLevelTest, TheMailKindAndTheOptionSlotsBeforeAndAfterALoad) {
    EXPECT_EQ(obj_->GetMailType(), QM_MAIL_CLIENT_NONE);
    obj_->SetMailType(nullptr);
    EXPECT_EQ(obj_->GetMailType(), QM_MAIL_CLIENT_NONE);
    const DWORD dwOutlook = QM_MAIL_CLIENT_OUTLOOK;
    obj_->SetMailType(&dwOutlook);
    obj_->SetMailType(nullptr);
    EXPECT_EQ(obj_->GetMailType(), QM_MAIL_CLIENT_OUTLOOK);
    EXPECT_EQ(obj_->MailType(), QM_MAIL_CLIENT_OUTLOOK);
    // Before a load: 0, and nothing done.
    EXPECT_EQ(obj_->GetExpressOption(), 0u);
    obj_->SetExpressOption(1);
    obj_->SetMailOption(1);

    Bytes record(QM_EMAIL_BACKUP_SIZE, 0);
    record[offsetof(_QM_EMAIL_BACKUP, dwMailClient)] = QM_EMAIL_CLIENT_CODE_OUTLOOK;
    obj_->pLoaded = record.data();
    obj_->SetExpressOption(1);
    EXPECT_EQ(U32At(record, offsetof(_QM_EMAIL_BACKUP, dwExpressOption)), 2u);
    EXPECT_EQ(obj_->GetExpressOption(), 1u);
    obj_->SetMailOption(7);
    EXPECT_EQ(record[offsetof(_QM_EMAIL_BACKUP, cMailOption)], 1u);
    obj_->pLoaded = nullptr;
    EXPECT_TRUE(Sim()->Journal().empty());
}

TEST_F(OutlookEditorLevelTest, TwoArmingsStopTheFirstAndPostOnceWithTheSecondValue) {
    ScopedClock scoped(&gated_);
    ASSERT_EQ(obj_->OpenMailClient(QM_MAIL_CLIENT_OUTLOOK), 0u);
    Bytes blob = BlobOfItems(2);
    ASSERT_EQ(obj_->SetFilterCounted(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    Sim()->ClearJournal();
    Calculation({4});
    Inbox other;
    EXPECT_EQ(obj_->ArmCalcSizeThread(&other, 7, 1), 0u);
    ASSERT_TRUE(gated_.WaitSleeping(1));
    Calculation({3, 4, 5});
    EXPECT_EQ(obj_->ArmCalcSizeThread(&inbox_, 8, 2), 0u);
    gated_.Open();
    ASSERT_TRUE(inbox_.WaitFor(1));
    obj_->WaitForAllThreadExit();
    ASSERT_TRUE(base_test::Eventually([&] { return SizeSlots().size() >= 10; }));
    // The first estimate is stopped at every poll until it ends.
    EXPECT_EQ(SizeSlots(), (std::vector<DWORD>{243, 96, 96, 97, 96, 97, 243, 96, 96, 96}));
    for (const SimCall& c : Sim()->CallsOf(96)) EXPECT_EQ(c.args.at(0), 38u);
    for (const SimCall& c : Sim()->CallsOf(97)) EXPECT_EQ(c.args.at(1), 38u);
    const Bytes request = Sim()->CallsOf(243).at(0).bytes;
    ASSERT_EQ(request.size(), 9u + blob.size());
    EXPECT_EQ(request[0], 0u);         // the mail option, whatever the task holds
    EXPECT_EQ(U32At(request, 1), 2u);  // Microsoft Outlook opened
    EXPECT_EQ(U32At(request, 5), 0u);  // the Express option
    EXPECT_EQ(std::memcmp(request.data() + 9, blob.data(), blob.size()), 0);
    EXPECT_TRUE(other.Packets().empty());
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, QM_MSG_BACKUP_SIZE);
    ASSERT_EQ(packets[0].dwSize, 12u);
    EXPECT_EQ(U32At(packets[0].bytes, 8), 8u);
    EXPECT_EQ(obj_->SizeSpare(), 2u);
}

TEST_F(OutlookEditorLevelTest, NoClientAndNoFilterSendTheHeadWithCodeZero) {
    Calculation({5});
    EXPECT_EQ(obj_->ArmCalcSizeThread(&inbox_, 3, 0), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    const Bytes request = Sim()->CallsOf(243).at(0).bytes;
    EXPECT_EQ(request, Bytes(9, 0));
}

TEST_F(OutlookEditorLevelTest, AnEstimateThatNeverEndsLeavesNoThreadAfterRelease) {
    Calculation({4});
    EXPECT_EQ(obj_->ArmCalcSizeThread(&inbox_, 3, 0), 0u);
    ASSERT_TRUE(base_test::Eventually([&] { return Sim()->CountOf(96) >= 3; }));
    Drop();  // stops the estimate and joins the thread
    EXPECT_GE(Sim()->CountOf(97), 1u);
    EXPECT_TRUE(inbox_.Packets().empty());
}

TEST_F(OutlookEditorLevelTest, WithoutACommandPackTheWholeCodes) {
    Drop();
    obj_ = new StubbedEditor;
    EXPECT_EQ(obj_->StartCalcBackupSize(), 0x09C17305u);
    EXPECT_EQ(obj_->CancelMailSizeProgress(6000000, 0, nullptr), 0x0D917305u);
    EXPECT_TRUE(Sim()->Journal().empty());
}

}  // namespace
