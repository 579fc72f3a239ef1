// The network manager through the loaded library: made by CreateObject(15),
// it lists, maps, moves and removes network drives and reads and applies
// adapter settings through the network-drive library's stand-in, and never
// through the back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "IUINetworkManager.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

// Drive numbers count from 0 for A:, so N: is 13 and M: is 12, as the recorded library calls show
// them.
constexpr int kN = 'N' - 'A';
constexpr int kM = 'M' - 'A';
// Kept as a signed int because sizes are compared with int values and one test needs -kRecord,
// which would wrap to a huge value with sizeof's unsigned type.
constexpr int kRecord = sizeof(_NETWORK_ADAPTER_INFO);

// Reads at most `room` characters, so a field filled to its end without a terminator does not run
// on into the next one.
std::u16string Text(const WCHAR* p, size_t room) {
    return std::u16string(p, WideLengthBounded(p, room));
}

// A null pointer leaves its member as constructed, which is how a test makes a drive without an
// account; an empty text is assigned and so counts as given.
NetDriveFact Drive(int nDrive, const char16_t* path, const char16_t* user, const char16_t* password,
                   UINT64 a, UINT64 b) {
    NetDriveFact d;
    d.nDrive = nDrive;
    if (path) d.remotePath = path;
    if (user) d.user = user;
    if (password) d.password = password;
    d.u64Bytes1 = a;
    d.u64Bytes2 = b;
    return d;
}

_UI_TCPIP_INFO Settings(const char16_t* name, DWORD dwAuto, DWORD dwAddress, DWORD dwMask,
                        DWORD dwGateway, DWORD dwDnsAuto, DWORD dwDns1 = 0, DWORD dwDns2 = 0) {
    _UI_TCPIP_INFO info{};
    // The terminator is not copied; the zeroed record supplies it, so the name must be shorter
    // than the field.
    std::memcpy(info.szAdapterName, name, std::char_traits<char16_t>::length(name) * 2);
    info.dwAddressAuto = dwAuto;
    // Addresses are given with the first octet highest: 0xC0A8010A is 192.168.1.10. The query
    // records hold them in the opposite byte order on this machine, hence the byte swaps in the
    // expectations.
    info.dwAddress = dwAddress;
    info.dwMask = dwMask;
    info.dwGateway = dwGateway;
    info.dwDnsAuto = dwDnsAuto;
    info.dwDns1 = dwDns1;
    info.dwDns2 = dwDns2;
    return info;
}

class NetworkManagerRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        lib_ = Installed().NetworkDrives();
        ASSERT_NE(sim_, nullptr);
        ASSERT_NE(lib_, nullptr);
        sim_->Reset();
        lib_->Reset();
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(15, &out), 0u);
        net_ = static_cast<IUINetworkManager*>(out);
        ASSERT_NE(net_, nullptr);
        // Whatever Init and CreateObject caused is dropped here, so that the journal TearDown
        // checks and the library calls a test reads come from the object's own operations.
        sim_->ClearJournal();
        lib_->ClearNetworkCalls();
        Installed().Log()->Clear();
    }
    void TearDown() override {
        // No operation of the object goes to the back end.
        if (sim_) {
            // Checked before anything is released, so calls that the shutdown itself makes do not
            // count.
            EXPECT_TRUE(sim_->Journal().empty());
        }
        if (net_) net_->Release();
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        // The library may report itself unloadable only once both the object and the root are
        // released, so a leaked reference shows up here.
        EXPECT_TRUE(Installed().canUnloadNow());
        lib_->Reset();
        sim_->Reset();
    }
    // Keeps the map and unmap calls in the order they were made and drops inquiries and the rest,
    // so a test can compare the whole sequence. Finding the word at position 0 makes it a prefix
    // test, which keeps "unmap" from matching "map".
    std::vector<std::string> MapCalls() {
        std::vector<std::string> out;
        for (const std::string& c : lib_->NetworkCalls())
            if (c.rfind("map", 0) == 0 || c.rfind("unmap", 0) == 0) out.push_back(c);
        return out;
    }
    // Tells whether settings reached the library since the calls were last cleared; a loop over
    // cases has to clear them on each pass.
    bool SetCalled() {
        for (const std::string& c : lib_->NetworkCalls())
            if (c.rfind("set", 0) == 0) return true;
        return false;
    }
    // A query into a buffer of `n` records filled with 0xAB.
    DWORD Query(std::vector<_NETWORK_ADAPTER_INFO>& out, int& nSize, size_t n = 20) {
        out.assign(n, _NETWORK_ADAPTER_INFO{});
        // The fill makes untouched memory visible: a field the query did not write reads
        // 0xABABABAB.
        std::memset(out.data(), 0xAB, n * sizeof(_NETWORK_ADAPTER_INFO));
        // The size is in bytes, not records, and is both the room offered and the size returned.
        nSize = static_cast<int>(n * sizeof(_NETWORK_ADAPTER_INFO));
        return net_->QueryNetworkAdaptersInfo(out.data(), &nSize);
    }

    // sim_ and lib_ belong to the installed library and are only reset, while TearDown releases
    // net_ and then root_ if SetUp got as far as making them.
    ISimControl* sim_ = nullptr;
    IDURuzAdovuControl* lib_ = nullptr;
    IConductor* root_ = nullptr;
    IUINetworkManager* net_ = nullptr;
};

TEST_F(NetworkManagerRoad, ListsTheNetworkDrivesOnly) {
    EXPECT_EQ(net_->GetType(), 15u);
    // M: has no user pointer; C:, D: and Z: of the machine are inquired and
    // answer no network drive.
    lib_->SetDrives({Drive(kM, u"\\\\nas\\public", nullptr, nullptr, 1048575, 2048),
                     Drive(kN, u"\\\\nas\\backup", u"backup", u"nas-secret", 4096, 1023)});
    DWORD dwCount = 0;
    // A null buffer asks for the number of drives: the answer is "too small" together with the
    // count needed.
    EXPECT_EQ(QMErrorNumber(net_->GetNetworkDrives(nullptr, &dwCount)), QMERR_BUFFER_SMALL);
    EXPECT_EQ(dwCount, 2u);
    std::vector<_UI_NET_DRIVE_INFO> drives(3);
    std::memset(drives.data(), 0xAB, drives.size() * sizeof(drives[0]));
    // Room for one of two drives: the count needed comes back and not even the first record is
    // filled.
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(net_->GetNetworkDrives(drives.data(), &dwCount)), QMERR_BUFFER_SMALL);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(drives[0].cDriveLetter, 0xAB);

    dwCount = 3;
    ASSERT_EQ(net_->GetNetworkDrives(drives.data(), &dwCount), 0u);
    ASSERT_EQ(dwCount, 2u);
    EXPECT_EQ(drives[0].cDriveLetter, 'M');
    EXPECT_EQ(Text(drives[0].szRemotePath, 272), u"\\\\nas\\public");
    EXPECT_EQ(drives[0].szUserName[0], 0xABABu) << "no user pointer: the caller's bytes stay";
    EXPECT_EQ(drives[0].szPassword[0], 0xABABu);
    // Bytes are divided by 1024 and the rest is dropped: 1048575 gives 1023, 2048 gives 2, 4096
    // gives 4 and 1023 gives 0.
    EXPECT_EQ(drives[0].dwKiB1, 1023u);
    EXPECT_EQ(drives[0].dwKiB2, 2u);
    EXPECT_EQ(drives[1].cDriveLetter, 'N');
    EXPECT_EQ(Text(drives[1].szUserName, 32), u"backup");
    EXPECT_EQ(Text(drives[1].szPassword, 260), u"nas-secret");
    EXPECT_EQ(drives[1].dwKiB1, 4u);
    EXPECT_EQ(drives[1].dwKiB2, 0u);
    // The caller offered three records, but the one past the two drives keeps its bytes.
    EXPECT_EQ(drives[2].cDriveLetter, 0xAB);
    const auto calls = lib_->NetworkCalls();
    // Numbers 2, 3 and 25 are C:, D: and Z:, which are in use and must be asked about before they
    // can be left out.
    for (const char* c : {"inquire 2", "inquire 3", "inquire 25"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), c), calls.end()) << c;
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "inquire 0"), calls.end()) << "A: is free";

    // The log has the letters, never the account.
    for (const CodeLogLine& line : Installed().Log()->Lines()) {
        EXPECT_EQ(line.text.find("nas-secret"), std::string::npos) << line.text;
        // "backup" is the user of N: and also part of its remote path, so the path may not appear
        // in the log either.
        EXPECT_EQ(line.text.find("backup"), std::string::npos) << line.text;
    }
}

TEST_F(NetworkManagerRoad, WithoutNetworkDrivesNothingIsWritten) {
    lib_->SetDrives({});
    DWORD dwCount = 7;
    // A null buffer answers "too small" even when nothing is needed, whereas a real buffer with a
    // count of 0 succeeds below. The incoming 7 is replaced by 0.
    EXPECT_EQ(QMErrorNumber(net_->GetNetworkDrives(nullptr, &dwCount)), QMERR_BUFFER_SMALL);
    EXPECT_EQ(dwCount, 0u);
    _UI_NET_DRIVE_INFO drive;
    std::memset(&drive, 0xAB, sizeof drive);
    dwCount = 0;
    EXPECT_EQ(net_->GetNetworkDrives(&drive, &dwCount), 0u);
    EXPECT_EQ(dwCount, 0u);
    EXPECT_EQ(drive.cDriveLetter, 0xAB);
    EXPECT_EQ(QMErrorNumber(net_->GetNetworkDrives(&drive, nullptr)), QMERR_INVALID);
}

TEST_F(NetworkManagerRoad, ASecondInquiryThatFailsKeepsTheEarlierEntries) {
    lib_->SetDrives({Drive(kM, u"\\\\nas\\public", u"guest", u"", 0, 0),
                     Drive(kN, u"\\\\nas\\backup", u"backup", u"nas-secret", 0, 0)});
    // Each drive is inquired once to count and once to fill. N: answers while counting and fails
    // while filling, when M: has already been written.
    lib_->FailInquiry(kN, 2);
    std::vector<_UI_NET_DRIVE_INFO> drives(2);
    std::memset(drives.data(), 0xAB, drives.size() * sizeof(drives[0]));
    DWORD dwCount = 2;
    EXPECT_EQ(QMErrorNumber(net_->GetNetworkDrives(drives.data(), &dwCount)), QMERR_NET_DRIVE_LIST);
    // On this failure the count says 2 though one record is filled, so a caller cannot take it for
    // the number of usable entries.
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(drives[0].cDriveLetter, 'M');
    EXPECT_EQ(drives[1].cDriveLetter, 0xAB);
}

TEST_F(NetworkManagerRoad, LongLibraryTextsAreCutWithinTheirFields) {
    // The prefix has 6 characters, so the path is 406 long and keeps 271 in its field of 272,
    // leaving one for the terminator. In the same way the user keeps 31 of 40 and the password 259
    // of 300.
    const std::u16string path = u"\\\\nas\\" + std::u16string(400, u'p');
    const std::u16string user(40, u'u'), password(300, u'w');
    lib_->SetDrives({Drive(kN, path.c_str(), user.c_str(), password.c_str(), 0, 0)});
    _UI_NET_DRIVE_INFO drive;
    std::memset(&drive, 0xAB, sizeof drive);
    DWORD dwCount = 1;
    ASSERT_EQ(net_->GetNetworkDrives(&drive, &dwCount), 0u);
    EXPECT_EQ(Text(drive.szRemotePath, 272), path.substr(0, 271));
    EXPECT_EQ(Text(drive.szUserName, 32), user.substr(0, 31));
    EXPECT_EQ(Text(drive.szPassword, 260), password.substr(0, 259));
    // The reserved field still has the fill byte, so neither a long text nor the listing itself
    // writes there.
    EXPECT_EQ(drive.reserved1130[0], 0xAB);
}

TEST_F(NetworkManagerRoad, MapsAndRemovesDrivesAsTheLibraryAnswers) {
    EXPECT_EQ(QMErrorNumber(net_->MapNetworkDrive(nullptr, 4, u"a", u"b")), QMERR_INVALID);
    // A null path is turned away before the library is called.
    EXPECT_TRUE(MapCalls().empty());
    EXPECT_EQ(QMErrorNumber(net_->MapNetworkDrive(u"\\\\nas\\nowhere", 4, nullptr, nullptr)),
              QMERR_NET_MAP);
    EXPECT_EQ(net_->MapNetworkDrive(u"\\\\nas\\public", 4, nullptr, nullptr), 0u);
    // A letter the machine or a mapping uses is not free; numbers outside
    // A to Z reach the library unchanged.
    EXPECT_EQ(QMErrorNumber(net_->MapNetworkDrive(u"\\\\nas\\public", 2, nullptr, nullptr)),
              QMERR_NET_MAP);
    // 40 is beyond Z: (25), yet the range is left to the library, whose refusal becomes the same
    // mapping error.
    EXPECT_EQ(QMErrorNumber(net_->MapNetworkDrive(u"\\\\nas\\public", 40, nullptr, nullptr)),
              QMERR_NET_MAP);
    EXPECT_EQ(net_->UnmapNetworkDrive(4), 0u);
    // The drive went with the first removal, so the library refuses the second.
    EXPECT_EQ(QMErrorNumber(net_->UnmapNetworkDrive(4)), QMERR_NET_UNMAP);
    EXPECT_EQ(QMErrorNumber(net_->UnmapNetworkDrive(0xFFFFFFFFu)), QMERR_NET_UNMAP);
    // The last word of a map entry is the user, with a dash where none was given. 0xFFFFFFFF
    // arrives as -1 because the library takes a signed number.
    EXPECT_EQ(MapCalls(),
              (std::vector<std::string>{"map 4 \\\\nas\\nowhere -", "map 4 \\\\nas\\public -",
                                        "map 2 \\\\nas\\public -", "map 40 \\\\nas\\public -",
                                        "unmap 4", "unmap 4", "unmap -1"}));
}

TEST_F(NetworkManagerRoad, AnEditFallsBackToTheOldMapping) {
    // The new account is refused: the old mapping comes back with its account.
    EXPECT_EQ(QMErrorNumber(net_->EditNetDriver(u"\\\\nas\\backup", kN, 4, u"backup", u"nas-secret",
                                                u"intruder", u"guess")),
              QMERR_NET_MAP);
    EXPECT_EQ(MapCalls(), (std::vector<std::string>{"unmap 13", "map 4 \\\\nas\\backup intruder",
                                                    "map 13 \\\\nas\\backup backup"}));
    auto drives = lib_->Drives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].nDrive, kN);
    EXPECT_EQ(drives[0].password, std::u16string(u"nas-secret"));

    // Without a path the old mapping is not touched.
    lib_->ClearNetworkCalls();
    // The path is checked before the old drive is removed; in the other order a bad argument would
    // cost the user the mapping.
    EXPECT_EQ(QMErrorNumber(net_->EditNetDriver(nullptr, kN, 4, u"a", u"b", u"c", u"d")),
              QMERR_INVALID);
    EXPECT_TRUE(MapCalls().empty());

    // The old drive cannot be removed: no mapping is tried.
    lib_->ClearNetworkCalls();
    // Drive 7 is not mapped, so the edit stops at its first step.
    EXPECT_EQ(QMErrorNumber(net_->EditNetDriver(u"\\\\nas\\backup", 7, 4, u"a", u"b", u"c", u"d")),
              QMERR_NET_UNMAP);
    EXPECT_EQ(MapCalls(), (std::vector<std::string>{"unmap 7"}));

    // Both mappings refused.
    lib_->ClearNetworkCalls();
    // The forced code holds for every mapping call until it is set back to 0, so both the new
    // mapping and the restoring one fail; that has its own error because the old drive is now
    // lost.
    lib_->SetExportCode("MapNetworkDrive", 5);
    EXPECT_EQ(QMErrorNumber(net_->EditNetDriver(u"\\\\nas\\backup", kN, 4, u"backup", u"nas-secret",
                                                u"backup", u"nas-secret")),
              QMERR_NET_EDIT_RESTORE_FAILED);
    EXPECT_EQ(MapCalls().size(), 3u);
    lib_->SetExportCode("MapNetworkDrive", 0);

    // A move that works: the same path, the new letter.
    lib_->SetDrives({Drive(kN, u"\\\\nas\\backup", u"backup", u"nas-secret", 0, 0)});
    ASSERT_EQ(net_->EditNetDriver(u"\\\\nas\\backup", kN, 4, u"backup", u"nas-secret", u"backup",
                                  u"nas-secret"),
              0u);
    drives = lib_->Drives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].nDrive, 4);
}

TEST_F(NetworkManagerRoad, StaticSettingsAreCheckedBeforeTheLibrary) {
    // A valid mask is one unbroken run of ones from the top, is not zero, does not end in octet
    // 255 and is numerically above the address. For example 0xFF00FF00 has a gap, and 0xFFFFFF00
    // is below the address 0xFFFFFF01.
    struct Case {
        DWORD dwAddress, dwMask;
        bool bValid;
    } cases[] = {
        {0xC0A8010A, 0xFFFFFF00, true},   // 192.168.1.10 / 255.255.255.0
        {0xC0A8010A, 0xFFFFFFFF, false},  // last octet 255
        {0xC0A8010A, 0xFF00FF00, false},  // not one run
        {0xC0A8010A, 0x00000000, false},  // 0
        {0xFFFFFF01, 0xFFFFFF00, false},  // mask not above the address
        {0x0A000001, 0xFF000000, true},
    };
    for (const Case& c : cases) {
        lib_->ClearNetworkCalls();
        _UI_TCPIP_INFO info = Settings(u"Ethernet", 0, c.dwAddress, c.dwMask, 0xC0A80101, 1);
        const DWORD code = net_->SetTcpIpData(&info);
        EXPECT_EQ(QMErrorNumber(code), c.bValid ? 0u : QMERR_IP_MASK) << std::hex << c.dwMask;
        // A refused mask must not reach the library, and an accepted one must.
        EXPECT_EQ(SetCalled(), c.bValid) << std::hex << c.dwMask;
    }
}

TEST_F(NetworkManagerRoad, TheSettingsRecordCarriesFlagsAndValues) {
    _UI_TCPIP_INFO info =
        Settings(u"Ethernet", 0, 0xC0A8010A, 0xFFFFFF00, 0xC0A80101, 0, 0x01020304, 0x05060708);
    ASSERT_EQ(net_->SetTcpIpData(&info), 0u);
    std::vector<BYTE> set = lib_->LastNetworkSet();
    // An 8-byte pointer to the name and six 4-byte values: 8 + 24 = 32.
    ASSERT_EQ(set.size(), 32u);
    // `set` is captured by reference, so after each new assignment the same offsets read the
    // latest record.
    auto at = [&](size_t off) {
        DWORD v;
        std::memcpy(&v, set.data() + off, 4);
        return v;
    };
    const WCHAR* pName;
    std::memcpy(&pName, set.data(), sizeof pName);
    // The record carries a pointer to the caller's own name, not to a copy, so that name has to
    // stay in place during the call.
    EXPECT_EQ(pName, info.szAdapterName);
    // Comparing the three cases gives the bits: 0x02 for a static address, 0x01 for an automatic
    // one, 0x30 for static DNS and 0x08 for automatic DNS. Both static is 0x02 + 0x30 = 0x32.
    EXPECT_EQ(at(8), 0x32u);
    EXPECT_EQ(at(12), 0xC0A8010Au);
    EXPECT_EQ(at(16), 0xFFFFFF00u);
    EXPECT_EQ(at(20), 0xC0A80101u);
    EXPECT_EQ(at(24), 0x01020304u);
    EXPECT_EQ(at(28), 0x05060708u);

    // Only the DNS mode changes. The two DNS addresses are still in `info`, and the record must
    // hold 0 for the first of them all the same.
    info.dwDnsAuto = 1;
    ASSERT_EQ(net_->SetTcpIpData(&info), 0u);
    set = lib_->LastNetworkSet();
    EXPECT_EQ(at(8), 0x0Au);
    EXPECT_EQ(at(24), 0u);

    // Automatic address, static DNS: no address, mask or gateway sent.
    info = Settings(u"Wi-Fi", 1, 0xC0A8010A, 0xFFFFFF00, 0xC0A80101, 0, 0x01020304, 0);
    ASSERT_EQ(net_->SetTcpIpData(&info), 0u);
    set = lib_->LastNetworkSet();
    // Automatic address 0x01 plus static DNS 0x30; the DNS flags stay whole although the second
    // server is 0.
    EXPECT_EQ(at(8), 0x31u);
    EXPECT_EQ(at(12), 0u);
    EXPECT_EQ(at(16), 0u);
    EXPECT_EQ(at(20), 0u);
    EXPECT_EQ(at(24), 0x01020304u);

    // Refused before the library: no record, a name without a terminator;
    // the library failing.
    lib_->ClearNetworkCalls();
    EXPECT_EQ(QMErrorNumber(net_->SetTcpIpData(nullptr)), QMERR_INVALID);
    _UI_TCPIP_INFO unterminated = info;
    // With every character set, a search for the terminator must stop at the field's end, and the
    // name is refused there.
    for (WCHAR& c : unterminated.szAdapterName) c = u'x';
    EXPECT_EQ(QMErrorNumber(net_->SetTcpIpData(&unterminated)), QMERR_INVALID);
    EXPECT_FALSE(SetCalled());
    // With an automatic address the zero mask is not checked, so the error is the library's
    // refusal and not QMERR_IP_MASK.
    info = Settings(u"Bluetooth", 1, 0, 0, 0, 1);
    EXPECT_EQ(QMErrorNumber(net_->SetTcpIpData(&info)), QMERR_TCPIP_SET);
}

TEST_F(NetworkManagerRoad, TheAdapterCacheKeepsTheLastKnownSettings) {
    std::vector<NetAdapterFact> adapters = lib_->Adapters();
    ASSERT_EQ(adapters.size(), 2u);
    adapters[0].dwAddress = 0;  // the first query shows it as it is
    adapters[0].bZeroAddressAfterSet = true;
    lib_->SetAdapters(adapters);

    std::vector<_NETWORK_ADAPTER_INFO> out;
    int nSize = 0;
    ASSERT_EQ(Query(out, nSize), 0u);
    ASSERT_EQ(nSize, 2 * kRecord);
    EXPECT_EQ(Text(out[0].szAdapterName, 392), u"Ethernet");
    EXPECT_EQ(out[0].dwAddress, 0u);
    EXPECT_EQ(out[1].dwAddress, __builtin_bswap32(0x0A000017u));
    EXPECT_EQ(out[2].dwAddressAuto, 0xABABABABu) << "nothing past the list";

    _UI_TCPIP_INFO info = Settings(u"Ethernet", 0, 0xC0A8010A, 0xFFFFFF00, 0xC0A801FE, 1);
    ASSERT_EQ(net_->SetTcpIpData(&info), 0u);
    // The library now reports a zero address, so the values below come from the applied settings
    // kept in the cache.
    ASSERT_EQ(Query(out, nSize), 0u);
    const BYTE* p = reinterpret_cast<const BYTE*>(&out[0]);
    EXPECT_EQ(std::vector<BYTE>(p + 788, p + 792), (std::vector<BYTE>{0xC0, 0xA8, 0x01, 0x0A}));
    EXPECT_EQ(out[0].dwMask, __builtin_bswap32(0xFFFFFF00u));
    EXPECT_EQ(out[0].dwGateway, __builtin_bswap32(0xC0A801FEu));
    EXPECT_EQ(out[0].dwDnsAuto, 1u);

    // One byte short: the size needed, and the cache stays.
    ASSERT_EQ(Query(out, nSize), 0u);
    out.assign(2, _NETWORK_ADAPTER_INFO{});
    nSize = 2 * kRecord - 1;
    EXPECT_EQ(QMErrorNumber(net_->QueryNetworkAdaptersInfo(out.data(), &nSize)),
              QMERR_BUFFER_SMALL);
    EXPECT_EQ(nSize, 2 * kRecord);
    nSize = 0;
    EXPECT_EQ(QMErrorNumber(net_->QueryNetworkAdaptersInfo(nullptr, &nSize)), QMERR_BUFFER_SMALL);
    EXPECT_EQ(nSize, 2 * kRecord);
    // The two refused queries neither emptied nor replaced the cache, so the remembered address
    // still shows.
    ASSERT_EQ(Query(out, nSize), 0u);
    EXPECT_EQ(out[0].dwAddress, __builtin_bswap32(0xC0A8010Au));

    // The adapter leaves the list, so does its cache entry; a new one enters.
    NetAdapterFact usb;
    usb.name = u"USB";
    usb.bAddressAuto = true;
    // Ethernet is missing from this list, and a successful query drops cache entries whose adapter
    // is gone.
    lib_->SetAdapters({adapters[1], usb});
    ASSERT_EQ(Query(out, nSize), 0u);
    ASSERT_EQ(nSize, 2 * kRecord);
    EXPECT_EQ(Text(out[1].szAdapterName, 392), u"USB");
    EXPECT_EQ(out[1].dwAddress, 0u);
    adapters[0].dwAddress = 0;
    lib_->SetAdapters({adapters[0], adapters[1], usb});
    ASSERT_EQ(Query(out, nSize), 0u);
    EXPECT_EQ(out[0].dwAddress, 0u) << "its last settings left with it";
}

TEST_F(NetworkManagerRoad, AnAdapterListOfAnUnbelievableSizeIsAFailure) {
    std::vector<_NETWORK_ADAPTER_INFO> out;
    int nSize = 0;
    std::vector<NetAdapterFact> adapters = lib_->Adapters();
    adapters[0].bZeroAddressAfterSet = true;
    lib_->SetAdapters(adapters);
    ASSERT_EQ(Query(out, nSize), 0u);
    _UI_TCPIP_INFO info = Settings(u"Ethernet", 0, 0xC0A8010A, 0xFFFFFF00, 0xC0A801FE, 1);
    // Puts known settings into the cache, so the end of the test can tell whether a failed query
    // disturbed them.
    ASSERT_EQ(net_->SetTcpIpData(&info), 0u);
    // A negative size, one record more than the 20 offered, a size that is no whole number of
    // records, and the largest int. Each must be refused before it is used to walk or copy the
    // list.
    for (int nBad : {-kRecord, 21 * kRecord, kRecord + 1, 0x7FFFFFFF}) {
        lib_->SetReturnedSize(nBad);
        EXPECT_EQ(QMErrorNumber(Query(out, nSize)), QMERR_ADAPTER_QUERY) << nBad;
        EXPECT_EQ(out[0].dwAddress, 0xABABABABu) << nBad;
        // The caller's size stays as passed in, so the bad value does not travel on to code that
        // would trust it.
        EXPECT_EQ(nSize, 20 * kRecord) << nBad;
    }
    // An empty optional ends the forced size, so the next failure comes from the library's return
    // code alone.
    lib_->SetReturnedSize(std::nullopt);
    lib_->SetExportCode("QueryNetworkAdaptersInfo", 31);
    EXPECT_EQ(QMErrorNumber(Query(out, nSize)), QMERR_ADAPTER_QUERY);
    lib_->SetExportCode("QueryNetworkAdaptersInfo", 0);
    // The cache was left as it was: the applied settings still show.
    ASSERT_EQ(Query(out, nSize), 0u);
    EXPECT_EQ(out[0].dwGateway, __builtin_bswap32(0xC0A801FEu));
    EXPECT_EQ(QMErrorNumber(net_->QueryNetworkAdaptersInfo(out.data(), nullptr)), QMERR_INVALID);
}

TEST_F(NetworkManagerRoad, CachedNamesAreComparedWithinTheirRecords) {
    // Names that fill their room without a terminator, alike in it.
    std::vector<NetAdapterFact> adapters = lib_->Adapters();
    // Both names are 393 characters and differ only in the last, which no longer fits the
    // 392-character field; in the records they are equal and unterminated.
    adapters[0].name = std::u16string(392, u'a') + u"1";
    adapters[1].name = std::u16string(392, u'a') + u"2";
    // A zero address makes the manager look the adapter up in its cache, which is what brings the
    // name comparison into play.
    adapters[1].dwAddress = 0;
    lib_->SetAdapters(adapters);
    std::vector<_NETWORK_ADAPTER_INFO> out;
    int nSize = 0;
    // The first query fills the cache and the second one reads from it, so both are needed.
    ASSERT_EQ(Query(out, nSize), 0u);
    ASSERT_EQ(Query(out, nSize), 0u);
    // The second record's name equals the first's within the record: it
    // takes the first cached entry, and nothing past a record is read.
    EXPECT_EQ(out[1].dwAddress, __builtin_bswap32(0xC0A8010Au));
}

}  // namespace
