// Every object-type id through the loaded library, as the GUI asks for
// them: the ids whose class has landed make an object that answers its id
// and goes again, every other id up to 63 is refused, and the library can
// be unloaded at the end. A class that lands adds its id to kLandedIds.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <cstring>

#include "IUICommon.h"
#include "IUIFtp.h"
#include "IUILoginAndLogout.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

constexpr DWORD kLandedIds[] = {
    1,   // IUIDiskBackup
    2,   // IUIFileBackup
    3,   // IUIDiskRestore
    4,   // IUIFileRestore
    5,   // IUIClone
    6,   // IUIImageCheck
    8,   // IUIImageMount
    10,  // IFolderTree
    11,  // IScheduleManager
    12,  // IUIDiskManager
    13,  // IUISysSnapshot
    14,  // IUIHardwareManager
    15,  // IUINetworkManager
    16,  // IUILogManager
    21,  // IUIEmergencyDisk
    22,  // IUICallConsole
    23,  // IUIEmail
    24,  // IUIFtp
    25,  // IUISQLBackup
    26,  // IUIExchangeBackup
    27,  // IUIExchangeRestore
    28,  // IUIEnumTapes
    30,  // IUILoginAndLogout
    31,  // IPolicyManager (made by the root object itself)
    32,  // IConvertTaskToSchedule
    33,  // INASList
    34,  // IUIExchangeMailBackup
    35,  // IUIExchangeMailRestore
    36,  // IUIOutlookMailBackup
    37,  // IUIOutlookMailRestore
    39,  // IUIPXEControl
    40,  // ICloud
    43,  // IUIAndroidDevManager
    44,  // IUIAndroidBackup
    45,  // IUIAndroidRestore
    46,  // IUINSBackup
    47,  // IUIEmergencyWinPE
    48,  // IUIImageMerge
    49,  // IUISQLBackupEx
    50,  // IUISQLRestoreEx
    52,  // IUIEmergencyWinPE (CUIPreOsWizard)
    53,  // IUIFileSearch
    54,  // ISecurePartition
};

bool Landed(DWORD id) {
    return std::find(std::begin(kLandedIds), std::end(kLandedIds), id) != std::end(kLandedIds);
}

class CreateObjectRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    }
    void TearDown() override {
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        EXPECT_TRUE(Installed().canUnloadNow());
        sim_->Reset();
    }

    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
};

TEST_F(CreateObjectRoad, LandedIdsMakeTheirObjectAndEveryOtherIdIsRefused) {
    for (DWORD id = 0; id < 64; ++id) {
        void* out = reinterpret_cast<void*>(0x1);
        const DWORD code = root_->CreateObject(id, &out);
        if (!Landed(id)) {
            EXPECT_EQ(QMErrorNumber(code), QMERR_NO_CREATOR) << id;
            EXPECT_EQ(out, nullptr) << id;
            continue;
        }
        ASSERT_EQ(code, 0u) << id;
        ASSERT_NE(out, nullptr) << id;
        // Every feature interface begins with IUICommon.
        auto* object = static_cast<IUICommon*>(out);
        EXPECT_EQ(object->GetType(), id);
        object->WaitForAllThreadExit();
        object->Release();
    }
    for (DWORD id : {kLandedIds[0], DWORD{17}, DWORD{31}, DWORD{64}})
        EXPECT_EQ(QMErrorNumber(root_->CreateObject(id, nullptr)), QMERR_INVALID) << id;
}


// The console login and the FTP object as the GUI makes them: the login
// request reaches the back end whole, the account comes back, and an FTP
// refusal is the slot's result.
TEST_F(CreateObjectRoad, TheConsoleLoginAndTheFtpObjectReachTheBackEnd) {
    void* out = nullptr;
    ASSERT_EQ(root_->CreateObject(IUILoginAndLogout::kTypeId, &out), 0u);
    auto* login = static_cast<IUILoginAndLogout*>(out);
    _UI_NET_ACCOUNT account{};
    std::memcpy(account.szUserName, u"admin", 10);
    std::memcpy(account.szPassword, u"Console#Pass1", 26);
    WCHAR reply[QM_CONSOLE_REPLY_CHARS] = {};
    sim_->ClearJournal();
    EXPECT_EQ(login->ConsoleUILogin(&account, reply, 10000), 0u);
    const std::vector<SimCall> calls = sim_->CallsOf(184);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].bytes.size(), 12u + sizeof(_QM_CONSOLE_LOGIN));
    EXPECT_EQ(std::memcmp(calls[0].bytes.data() + 12, &account, sizeof account), 0);
    _UI_NET_ACCOUNT kept{};
    login->GetLoginAccount(&kept);
    EXPECT_EQ(std::memcmp(&kept, &account, sizeof kept), 0);
    EXPECT_EQ(login->ConsoleUILogout(10000), 0u);
    login->Release();

    ASSERT_EQ(root_->CreateObject(IUIFtp::kTypeId, &out), 0u);
    auto* ftp = static_cast<IUIFtp*>(out);
    sim_->Machine().console.dwFtpResult = 0x26A;
    _QM_FTP_SETTINGS settings{};
    std::memcpy(settings.szServer, u"ftp.lab.example", 30);
    EXPECT_EQ(ftp->SubmitFtpSetting(&settings, 6000000, 0, nullptr), 0x26Au);
    ftp->Release();
}

}  // namespace
