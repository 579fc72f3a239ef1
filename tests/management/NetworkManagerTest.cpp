// The network manager without its library: every slot answers its own
// failure code with a level-3 line and reaches no library; what is checked
// before the library still is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CodeLog/CodeLogControl.h"
#include "DURuzAdovu/DURuzAdovuControl.h"
#include "TestSupport.h"
#include "frame/CodeLog.h"
#include "frame/EngineLoader.h"
#include "management/NetworkManager.h"

namespace {

// Runs every slot of the network manager twice against a folder without a usable library, then
// checks the mask rules as a plain function. Results are judged by the return code, by the log
// lines and by the library's own call record, which must stay empty. The log and library controls
// are looked up once and cached. The folder override is process-wide, so the test sets it after
// the logger is loaded and lifts it at the end.
ICodeLogControl* Log() {
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

IDURuzAdovuControl* Library() {
    static auto fn =
        testing_support::StandInExport<PFN_DURuzAdovuControl>("DURuzAdovu", "DURuzAdovuControl");
    return fn ? fn() : nullptr;
}

// Matches on level and part of the text, so the exact wording around an export's name is left
// open.
size_t LevelThreeLines(const std::string& text) {
    size_t n = 0;
    for (const CodeLogLine& l : Log()->Lines())
        if (l.dwLevel == 3 && l.text.find(text) != std::string::npos) ++n;
    return n;
}

TEST(NetworkManager, AMissingLibraryOrExportFailsEachSlotWithItsOwnCode) {
    ASSERT_NE(Log(), nullptr);
    ASSERT_NE(Library(), nullptr);
    Library()->Reset();
    // The logger is loaded before the folder is emptied.
    QM_LOG(1, "[Conductor] NetworkManagerTest\n");
    testing_support::TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    SetLibraryFolderOverride(folder.path());
    auto* net = new CNetworkManager();

    // The first pass finds no file; the second finds a library that lacks the exports. Both must
    // give the same codes and the same number of lines.
    for (int pass = 0; pass < 2; ++pass) {
        Log()->Clear();
        DWORD dwCount = 0;
        EXPECT_EQ(QMErrorNumber(net->GetNetworkDrives(nullptr, &dwCount)), QMERR_NET_DRIVE_LIST);
        EXPECT_EQ(QMErrorNumber(net->MapNetworkDrive(u"\\\\nas\\public", 4, nullptr, nullptr)),
                  QMERR_NET_MAP);
        EXPECT_EQ(QMErrorNumber(net->UnmapNetworkDrive(4)), QMERR_NET_UNMAP);
        _UI_TCPIP_INFO info{};
        // A name and both automatic settings get the record past the checks on its contents, so
        // the call reaches the library look-up.
        info.szAdapterName[0] = u'E';
        info.dwAddressAuto = 1;
        info.dwDnsAuto = 1;
        EXPECT_EQ(QMErrorNumber(net->SetTcpIpData(&info)), QMERR_TCPIP_SET);
        int nSize = 0;
        EXPECT_EQ(QMErrorNumber(net->QueryNetworkAdaptersInfo(nullptr, &nSize)),
                  QMERR_ADAPTER_QUERY);
        // Checked before the library is looked for.
        EXPECT_EQ(QMErrorNumber(net->MapNetworkDrive(nullptr, 4, nullptr, nullptr)), QMERR_INVALID);
        // With a fixed address the mask is checked, and all ones is refused before the library is
        // looked for.
        info.dwAddressAuto = 0;
        info.dwMask = 0xFFFFFFFF;
        EXPECT_EQ(QMErrorNumber(net->SetTcpIpData(&info)), QMERR_IP_MASK);

        // MapNetworkDrive and SetTcpIpData were each called twice in this pass, but the second
        // call was refused earlier, so each export still has one line. Clearing the log per pass
        // keeps the count at 1.
        for (const char* name : {"GetAvailableDrives", "MapNetworkDrive", "UnmapNetworkDrive",
                                 "SetTcpIpData", "QueryNetworkAdaptersInfo"})
            EXPECT_EQ(LevelThreeLines(std::string("export ") + name + " is"), 1u)
                << name << " pass " << pass;
        // Then a library of that name without the exports (written once: a
        // loaded library is not overwritten).
        if (pass == 0)
            std::filesystem::copy_file(testing_support::BinFolder() + "/RODezid.so",
                                       folder.path() + "/DURuzAdovu.so");
    }
    EXPECT_TRUE(Library()->NetworkCalls().empty());
    net->Release();
    SetLibraryFolderOverride("");
}

TEST(NetworkManager, TheMaskRules) {
    struct Case {
        DWORD dwAddress, dwMask;
        bool bValid;
    } cases[] = {
        {0xC0A8010A, 0xFFFFFF00, true},  {0xC0A8010A, 0xFFFFFFFF, false},
        {0xC0A8010A, 0xFF00FF00, false}, {0, 0, false},
        {0xFFFFFF01, 0xFFFFFF00, false}, {0xFFFFFE01, 0xFFFFFF00, true},
        {0x0A000001, 0x80000000, true},  {0x0A000001, 0xFFFFFFFE, true},
        {0xC0A8010A, 0xFFFFFF80, true},  {0xC0A8010A, 0xFFFF7F00, false},
    };
    // A mask must be ones followed by zeros with a host bit left: 0xFF00FF00 has a gap and
    // 0xFFFFFFFF no host bit. The network part may not be all ones either: 0xFFFFFF01 under
    // 0xFFFFFF00 is refused, while 0xFFFFFE01 passes. One network bit or one host bit is enough.
    for (const Case& c : cases)
        EXPECT_EQ(CNetworkManager::IsValidIpMask(c.dwAddress, c.dwMask), c.bValid)
            << std::hex << c.dwAddress << " " << c.dwMask;
}

}  // namespace
