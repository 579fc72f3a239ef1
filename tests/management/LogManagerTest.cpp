// The log manager's helpers and its network-manager look-up: categories,
// stamps in a fixed time zone, share roots, the common-context bytes of the
// export request, the sizes that cannot be allocated, and a failed look-up
// of the network manager tried again at the next call.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KRNetManager/KRNetManagerControl.h"
#include "TestSupport.h"
#include "base/BaseTestSupport.h"
#include "frame/EngineLoader.h"
#include "management/LogManager.h"

namespace {

using base_test::Sim;

// Helper tests call static functions with hand-made records, while tests on this fixture go
// through an initialised log manager and the simulated back end. SetUp creates the object only if
// the base fixture came up, and TearDown releases it before the base goes. The network manager
// look-up has state that outlives a test, so its test depends on what ran earlier in the process.
class LogManagerTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_ = new CUILogManager;
        InitFeature(obj_);
    }
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }
    CUILogManager* obj_ = nullptr;
    FakeClock clock_;
    // Declared after clock_, whose address it takes, and therefore destroyed before it.
    ScopedClock scoped_{&clock_};
};

TEST(LogManagerHelpers, CategoriesFollowTheOperationCode) {
    struct Case {
        DWORD op;
        BYTE flag;
        DWORD category;
    } cases[] = {{1, 0, 241},  {106, 0, 241}, {2, 0, 240},  {2, 1, 248},  {92, 1, 248},
                 {56, 0, 244}, {88, 0, 244},  {76, 0, 243}, {89, 0, 243}, {93, 0, 242},
                 {103, 0, 246}, {111, 0, 246}, {30, 0, 247}, {200, 0, 247}, {0, 0, 247},
                 {69, 0, 247}};
    // The flag matters for operation 2, which moves from 240 to 248 when it is set. Codes without
    // a category of their own, such as 0, 69 and 200, fall to 247.
    for (const Case& c : cases) {
        _UI_LOG_RECORD r{};
        r.dwOperation = c.op;
        r.cFlag = c.flag;
        EXPECT_EQ(CUILogManager::GetCategory(r), c.category) << c.op;
    }
}

TEST(LogManagerHelpers, StampsClampTheYearAndGiveZeroForNone) {
    FakeClock clock;
    ScopedClock scoped(&clock);
    // Stamps are local time, one hour ahead of UTC here. 01:00 on 1 January 1970 is therefore UTC
    // second 0, and 11:00 on 1 March 2024 is 10:00 UTC, or 1709287200.
    clock.SetUtcOffsetMinutes(60);
    const _UI_LOG_STAMP y1970{1970, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(CUILogManager::StampToTime(y1970), 0u);
    const _UI_LOG_STAMP y2024{2024, 3, 1, 11, 0, 0, 4};
    EXPECT_EQ(CUILogManager::StampToTime(y2024), 1709287200u);
    const _UI_LOG_STAMP y2150{2150, 6, 1, 0, 0, 0, 0}, y2099{2099, 6, 1, 0, 0, 0, 0};
    // Only the year is clamped: 2150 becomes 2099 with month and day kept.
    EXPECT_EQ(CUILogManager::StampToTime(y2150), CUILogManager::StampToTime(y2099));
    // Rules out that the two stamps above were equal merely because both gave zero.
    EXPECT_NE(CUILogManager::StampToTime(y2099), 0u);
    const _UI_LOG_STAMP y1800{1800, 6, 1, 0, 0, 0, 0}, none{};
    EXPECT_EQ(CUILogManager::StampToTime(y1800), 0u);
    EXPECT_EQ(CUILogManager::StampToTime(none), 0u);

    _UI_LOG_SELECTOR range{};
    range.dwKind = 2;
    const _UI_LOG_STAMP from{2024, 1, 1, 0, 0, 0, 0}, to{2024, 12, 31, 0, 0, 0, 0};
    // The filter's value bytes hold two 8-byte stamps, the start at offset 0 and the end at offset
    // 8.
    std::memcpy(range.cValues, &from, 8);
    std::memcpy(range.cValues + 8, &to, 8);
    EXPECT_TRUE(CUILogManager::MatchDateFilter(range, y2024));
    EXPECT_FALSE(CUILogManager::MatchDateFilter(range, y2099));
    // With kind 3 the same range no longer excludes 2099, so the dates count only under kind 2.
    range.dwKind = 3;
    EXPECT_TRUE(CUILogManager::MatchDateFilter(range, y2099));
}

TEST(LogManagerHelpers, ShareRootsOfPaths) {
    struct Case {
        const char16_t* path;
        bool serverOnly;
        const char16_t* root;
    } cases[] = {{u"\\\\srv\\share\\logs", false, u"\\\\srv\\share"},
                 {u"\\\\srv\\share\\logs", true, u"\\\\srv"},
                 {u"\\\\srv\\share", false, u"\\\\srv\\share"},
                 {u"\\\\srv\\", false, u"\\\\srv"},
                 {u"\\\\srv", false, u"\\\\srv"},
                 {u"\\\\.\\pipe", false, u""},
                 {u"D:\\Logs", false, u""},
                 {u"\\\\", false, u""}};
    // The root is server plus share, or the server alone if asked for or if no share follows.
    // Drive paths, the device prefix and a bare double backslash give an empty text.
    for (const Case& c : cases)
        EXPECT_EQ(CUILogManager::GetShareRoot(c.path, c.serverOnly), c.root)
            << WideToUtf8(c.path);
    EXPECT_EQ(CUILogManager::GetShareRoot(nullptr, false), u"");
}

TEST_F(LogManagerTest, ExportCarriesTheContextBytesAndRefusesHugeSizes) {
    BYTE* ctx = Sim()->Machine().commonContext.data();
    ctx[3548] = 0x12;
    ctx[3549] = 0x34;
    ctx[3550] = 0x56;
    ctx[3551] = 0x78;
    // SetUp initialised the object before these context bytes were set, so it is initialised
    // again.
    InitFeature(obj_);
    ASSERT_EQ(obj_->SetExportTarget(u"D:\\Logs", 1, nullptr, nullptr), 0u);
    ASSERT_NE(obj_->ExportRequest(), nullptr);
    // The two bytes are read as a little-endian word: 0x12 then 0x34 gives 0x3412.
    EXPECT_EQ(obj_->ExportRequest()->wContext3548, 0x3412);
    EXPECT_EQ(obj_->ExportRequest()->wContext3550, 0x7856);
    // A refused target keeps the request as it was.
    const std::u16string user(32, u'u');
    EXPECT_EQ(QMErrorNumber(obj_->SetExportTarget(u"E:\\", 2, user.c_str(), nullptr)), 0x245u);
    // Still the mode of the first call, although the refused one passed 2.
    EXPECT_EQ(obj_->ExportRequest()->dwMode, 1u);

    // A capacity whose reply cannot be had: 0x272, nothing sent.
    Sim()->ClearJournal();
    _UI_LOG_SELECTOR sel{};
    _UI_LOG_RECORD one{};
    DWORD n = 0xFFFFFFFF;
    // The largest DWORD as capacity fails before anything is sent, and the caller's count stays as
    // it was.
    EXPECT_EQ(QMErrorNumber(obj_->QueryFirstLogs(&one, &n, &sel, 5)), 0x272u);
    EXPECT_EQ(n, 0xFFFFFFFFu);
    EXPECT_EQ(QMErrorNumber(obj_->DeleteLogs(&one, 0xFFFFFFFF, 5)), 0x272u);
    EXPECT_TRUE(Sim()->Journal().empty());
}

TEST_F(LogManagerTest, NetworkManagerLookUpFailsQuietlyAndIsTriedAgain) {
    auto control = testing_support::StandInExport<PFN_KRNetManagerControl>("KRNetManager",
                                                                           "KRNetManagerControl");
    ASSERT_NE(control, nullptr);
    IKRNetManagerControl* net = control();
    net->Reset();
    {
        testing_support::TempDir empty;
        SetLibraryFolderOverride(empty.path());
        // Answers 0 even though the folder holds no library: a failed look-up is not reported to
        // the caller.
        EXPECT_EQ(obj_->WriteShareToken(u"D:\\Logs", 1), 0u);
        // Lifted while the temporary folder still exists, so the override never points at a
        // deleted one.
        SetLibraryFolderOverride("");
    }
    // The export, once found, is kept for the process: a repeated run of this
    // test in one process cannot see the failed look-up again.
    if (!net->TokenWrites().empty()) {
        // Reset before the skip, because GTEST_SKIP returns at once and the recorded write would
        // otherwise remain.
        net->Reset();
        GTEST_SKIP() << "the network manager was resolved by an earlier run in this process";
    }
    EXPECT_EQ(obj_->WriteShareToken(u"D:\\Logs", 1), 0u);
    // Exactly one write: the call with the empty folder left none behind, and the second found the
    // library.
    EXPECT_EQ(net->TokenWrites().size(), 1u);
    EXPECT_EQ(net->TokenQueries().size(), 1u);
    net->Reset();
}

}  // namespace
