/*
 * Exercises the store of machine facts, from which the Windows calls for drives, disk space,
 * versions and system folders take their answers. Tests change the facts through setters and read
 * them back through those calls. Each test first creates a ScopedMachineFacts guard, given the
 * default facts where the expected values depend on them. The last test lets several threads
 * change and read the store together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Platform.h"

namespace {

// The ull suffix keeps products in 64 bits: 64 * 1024 * kGiB is 2^46.
constexpr UINT64 kGiB = 1024ull * 1024 * 1024;

TEST(MachineFacts, EmbeddedDefaultIsA64BitWorkstationWithDrivesCDZ) {
    ScopedMachineFacts facts(DefaultMachineFacts());
    // Bit 0 stands for A:, so C:, D: and Z: are bits 2, 3 and 25.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 25));
    EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"d:"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(nullptr), DRIVE_FIXED);  // the current folder lies on Z:
    EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_NO_ROOT_DIR);
    // The drive exists, but a folder on it is not a root and gets the same answer as a missing
    // drive.
    EXPECT_EQ(GetDriveTypeW(u"C:\\Windows"), DRIVE_NO_ROOT_DIR);

    OSVERSIONINFOEXW v{};
    // The size tells the call which record lies behind the pointer, so it has to be set before the
    // cast.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v)));
    EXPECT_EQ(v.dwMajorVersion, 10u);
    EXPECT_EQ(v.dwMinorVersion, 0u);
    EXPECT_EQ(v.dwBuildNumber, 19045u);
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(v.wProductType, VER_NT_WORKSTATION);
    // Five DWORDs, 128 wide characters and eight closing bytes: 20 + 256 + 8 = 284. The call must
    // leave the size as it was.
    EXPECT_EQ(v.dwOSVersionInfoSize, 284u);

    // Minor starts at 9, so the 0 expected below must have been written by the call.
    DWORD major = 0, minor = 9, build = 0;
    ASSERT_TRUE(RtlGetNtVersionNumbers(&major, &minor, &build));
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(minor, 0u);
    // Just the low 16 bits hold the build number compared here, so the rest is masked off.
    EXPECT_EQ(build & 0xFFFF, 19045u);
    SYSTEM_INFO si{};
    ASSERT_TRUE(GetNativeSystemInfo(&si));
    EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);

    WCHAR dir[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryW(dir, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(dir), u"C:\\Windows\\system32");

    // The system drive has more than 4 GiB in use, in whole clusters.
    DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &spc, &bps, &freeClusters, &totalClusters));
    // The cast comes first so the whole product is computed in 64 bits; more than 4 GiB in bytes
    // would overflow a DWORD.
    UINT64 used = static_cast<UINT64>(totalClusters - freeClusters) * spc * bps;
    EXPECT_GT(used, 4 * kGiB);
    UINT64 avail = 0, total = 0, totalFree = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &avail, &total, &totalFree));
    // Both disk calls must describe the same drive, one in clusters and the other in bytes.
    EXPECT_EQ(total - totalFree, used);
}

TEST(MachineFacts, DrivesAreKeptOnePerLetter) {
    ScopedMachineFacts keep;
    MachineFacts f;
    DriveFact a, b, bad;
    a.cLetter = u'e';
    a.uDriveType = DRIVE_REMOVABLE;
    b.cLetter = u'E';
    b.uDriveType = DRIVE_CDROM;
    bad.cLetter = u'1';
    // The digit is no drive letter and is dropped; e and E are the same drive, so one entry is
    // left, at bit 4.
    f.drives = {a, bad, b};
    SetMachineFacts(f);
    EXPECT_EQ(GetLogicalDrives(), 1u << 4);
    EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_CDROM);  // the last one given wins

    DriveFact c;
    c.cLetter = u'A';
    c.uDriveType = DRIVE_REMOVABLE;
    EXPECT_TRUE(SetDriveFact(c));
    // This character follows Z directly in ASCII, so it catches a range check that is off by one.
    c.cLetter = u'[';
    EXPECT_FALSE(SetDriveFact(c));
    EXPECT_EQ(GetLogicalDrives(), (1u << 0) | (1u << 4));
    EXPECT_TRUE(RemoveDriveFact(u'e'));
    // Removal ignores letter case, so the drive is already gone and the second call has nothing to
    // remove.
    EXPECT_FALSE(RemoveDriveFact(u'E'));
    EXPECT_EQ(GetLogicalDrives(), 1u);
    EXPECT_EQ(GetMachineFacts().drives.size(), 1u);
}

TEST(MachineFacts, DiskSizesOfPathsAndMissingDrives) {
    ScopedMachineFacts keep;
    DriveFact big;
    big.cLetter = u'F';
    big.u64TotalBytes = 64 * 1024 * kGiB;  // 64 TiB in 512-byte clusters
    big.u64FreeBytes = 5 * kGiB;
    big.dwSectorsPerCluster = 1;
    ASSERT_TRUE(SetDriveFact(big));
    DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"f:\\Backups\\", &spc, &bps, &freeClusters, &totalClusters));
    // 2^46 bytes in 2^9-byte clusters make 2^37 clusters, too many for a DWORD, so the count is
    // capped and not wrapped. The free count, 10485760, fits and stays exact.
    EXPECT_EQ(totalClusters, 0xFFFFFFFFu);
    EXPECT_EQ(freeClusters, static_cast<DWORD>(5 * kGiB / 512));
    // Each output is optional, and the drive may be named without its backslash.
    EXPECT_TRUE(GetDiskFreeSpaceW(u"F:", nullptr, nullptr, nullptr, nullptr));

    EXPECT_FALSE(GetDiskFreeSpaceW(u"Q:\\", &spc, &bps, &freeClusters, &totalClusters));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DRIVE);
    // A letter without a colon, text straight after the colon, a network share and an empty path
    // name no drive root or folder.
    for (const char16_t* p : {u"Fx", u"F:x", u"\\\\server\\share", u""}) {
        EXPECT_FALSE(GetDiskFreeSpaceExW(p, nullptr, nullptr, nullptr)) << WideToUtf8(WideView(p));
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }
    EXPECT_FALSE(GetDiskFreeSpaceW(nullptr, &spc, &bps, &freeClusters, &totalClusters));
}

TEST(MachineFacts, VersionRecordSizesAndForms) {
    ScopedMachineFacts keep;
    OSVersionFacts os = GetMachineFacts().os;
    std::u16string sp = u"Service Pack 1";
    // Copies the 14 characters without a terminator, so the text ends at a zero already in the
    // field.
    std::copy(sp.begin(), sp.end(), os.info.szCSDVersion);
    os.info.wServicePackMajor = 1;
    SetOSVersionFacts(os);

    // The basic record is filled and nothing behind it.
    std::vector<BYTE> raw(sizeof(OSVERSIONINFOEXW), 0xEE);
    auto* basic = reinterpret_cast<OSVERSIONINFOW*>(raw.data());
    basic->dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    ASSERT_TRUE(GetVersionExW(basic));
    EXPECT_EQ(std::u16string(basic->szCSDVersion), sp);
    EXPECT_EQ(raw[sizeof(OSVERSIONINFOW)], 0xEE);

    OSVERSIONINFOEXA a{};
    a.dwOSVersionInfoSize = sizeof a;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&a)));
    EXPECT_STREQ(a.szCSDVersion, "Service Pack 1");
    EXPECT_EQ(a.wServicePackMajor, 1);
    EXPECT_EQ(a.wProductType, VER_NT_WORKSTATION);

    OSVERSIONINFOEXW w{};
    // 200 is neither the basic size, 276, nor the extended one, 284.
    w.dwOSVersionInfoSize = 200;
    EXPECT_FALSE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&w)));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(GetVersionExW(nullptr));

    // Each switch makes one call fail as if the system lacked it. The extended record is now
    // refused although its size is right.
    os.bExtendedRecord = false;
    os.bNtVersionNumbers = false;
    os.bNativeSystemInfo = false;
    SetOSVersionFacts(os);
    w.dwOSVersionInfoSize = sizeof w;
    EXPECT_FALSE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&w)));
    DWORD major = 77;
    EXPECT_FALSE(RtlGetNtVersionNumbers(&major, nullptr, nullptr));
    // A failing call must leave its output alone.
    EXPECT_EQ(major, 77u);
    SYSTEM_INFO si{};
    EXPECT_FALSE(GetNativeSystemInfo(&si));
    // The plain call still answers when the native one is switched off.
    GetSystemInfo(&si);
    EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
}

TEST(MachineFacts, SystemFolderNeedsRoomForItsTerminator) {
    ScopedMachineFacts keep;
    SetSystemDirectoryFact(u"D:\\WIN\\system32");  // 15 characters
    WCHAR buf[16];
    std::fill(buf, buf + 16, u'x');
    // On success the result leaves out the terminator (15), on a short buffer it includes it (16),
    // so a result not below the buffer's size means nothing was stored.
    EXPECT_EQ(GetSystemDirectoryW(buf, 15), 16u);  // the size needed; nothing written
    EXPECT_EQ(buf[0], u'x');
    EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), 16u);
    EXPECT_EQ(GetSystemDirectoryW(buf, 16), 15u);
    EXPECT_EQ(std::u16string(buf), u"D:\\WIN\\system32");
    // The Windows folder by the same rules; a store without one fails.
    EXPECT_EQ(GetWindowsDirectoryW(buf, 16), 10u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows");
    EXPECT_EQ(GetWindowsDirectoryW(buf, 10), 11u);
    SetWindowsDirectoryFact(u"");
    EXPECT_EQ(GetWindowsDirectoryW(buf, 16), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    SetSystemMetricFact(SM_SERVERR2, 1);
    EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 1);
}

TEST(MachineFacts, ConcurrentReadersAndWriters) {
    ScopedMachineFacts keep(DefaultMachineFacts());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            DriveFact d;
            // The threads use K, L, M and N, one letter each, so none undoes another's change.
            d.cLetter = static_cast<WCHAR>(u'K' + t);
            for (int i = 0; i < 500; ++i) {
                if (i % 2)
                    RemoveDriveFact(d.cLetter);  // the last step removes
                else
                    SetDriveFact(d);
                // The mask may show other threads' drives at this moment, so C: is the one bit
                // that can be checked.
                DWORD mask = GetLogicalDrives();
                EXPECT_EQ(mask & (1u << 2), 1u << 2);  // C: stays throughout
                DWORD spc;
                GetDiskFreeSpaceW(u"C:\\", &spc, nullptr, nullptr, nullptr);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Every thread ends on i = 499, an odd step that removes its drive, so the default three
    // remain.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 25));
}

}  // namespace
