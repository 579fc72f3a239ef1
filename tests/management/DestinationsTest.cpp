// The e-mail, NAS list and cloud objects made without Init (no command
// pack): which check answers first, and that nothing reaches the back end.
// The request builder of the e-mail object on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/CommonSlotsFixture.h"
#include "management/Cloud.h"
#include "management/Email.h"
#include "management/NASList.h"

namespace {

using namespace common_test;

class DestinationsTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        Sim()->ClearJournal();
    }
};

TEST_F(DestinationsTest, WithoutInitNothingIsSent) {
    CUIEmail* email = new CUIEmail;
    _UI_EMAIL_SETTING empty{};
    // The settings slot asks for the command pack first, the request slot
    // for its texts first.
    EXPECT_EQ(QMErrorNumber(email->SendMailSettings(&empty, 77, 0, nullptr)), 0x305u);
    EXPECT_EQ(QMErrorNumber(email->SendMailSettings(nullptr, 77, 5, nullptr)), 0x305u);
    EXPECT_EQ(QMErrorNumber(email->SendMailRequest(u"", u"b", nullptr, 0, 77, 0, nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(email->SendMailRequest(u"a", u"b", nullptr, 0, 77, 0, nullptr)), 0x305u);
    email->Release();

    CUINASList* nas = new CUINASList;
    CCloud* cloud = new CCloud;
    GUID g{};
    int arg = 0;
    DWORD dwCount = 2;
    _QM_NAS_INFO nasRecords[2];
    _QM_CLOUD_INFO cloudRecords[2];
    const DWORD codes[] = {
        nas->CreateNasEntry(&g),          nas->ForwardSlot210(&arg),
        nas->ForwardSlot211(&arg),        nas->GetNasList(nullptr, &dwCount),
        nas->GetNasList(nasRecords, &dwCount),     cloud->CreateCloudTask(&g),
        cloud->ForwardSlot223(&arg),      cloud->ForwardSlot224(&arg),
        cloud->GetCloudList(nullptr, &dwCount), cloud->GetCloudList(cloudRecords, &dwCount),
    };
    for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(QMErrorNumber(codes[i]), 0x305u) << i;
    EXPECT_EQ(dwCount, 2u);
    const GUID zero{};
    EXPECT_EQ(std::memcmp(&g, &zero, sizeof g), 0);
    EXPECT_EQ(nas->GetType(), 33u);
    EXPECT_EQ(cloud->GetType(), 40u);
    nas->Release();
    cloud->Release();
    EXPECT_TRUE(Sim()->Journal().empty());
}

TEST(EmailRequest, TextsAreCutTerminatedAndTheRestZero) {
    _UI_EMAIL_REQUEST r;
    std::memset(&r, 0xCC, sizeof r);
    const std::u16string t1(260, u'a'), t2(128, u'b'), t3(1000, u'c');
    BuildEmailRequest(t1.c_str(), t2.c_str(), t3.c_str(), 9, r);
    EXPECT_EQ(Text(r.szText1), std::u16string(259, u'a'));
    EXPECT_EQ(Text(r.szText2), std::u16string(127, u'b'));
    EXPECT_EQ(Text(r.szText3), std::u16string(999, u'c'));
    EXPECT_EQ(r.dwNumber, 9u);
    BuildEmailRequest(u"a", u"b", nullptr, 0, r);
    _UI_EMAIL_REQUEST expected{};
    expected.szText1[0] = u'a';
    expected.szText2[0] = u'b';
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);
}

}  // namespace
