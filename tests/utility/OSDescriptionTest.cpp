/*
 * Checks the one-line description of the operating system against made-up machine facts. The usual
 * path is a Version turned into MachineFacts by FactsFor, put in force by a ScopedMachineFacts and
 * read back through GetOSDescription. The table covers the choice of product name; the later tests
 * change single facts to show which source wins and what is left when a record cannot be had.
 * Expected texts in the table are exact, down to the blanks around empty parts, so a change in
 * spacing fails too.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform.h"
#include "frame/OSDescription.h"

namespace {

// The table rows fill this by position, so the order of the fields matters. The last two have
// defaults and can be left out of a row.
struct Version {
    DWORD major, minor, build;
    BYTE type;  // 1 workstation, 3 server
    WORD suite;
    WORD arch;
    const char16_t* servicePack = u"";
    int serverR2 = 0;
};

// Facts where the version record and the true numbers agree.
MachineFacts FactsFor(const Version& v) {
    MachineFacts f = DefaultMachineFacts();
    OSVersionFacts& os = f.os;
    // Clears the whole record, so nothing of the default machine is left in the fields not set
    // below.
    os.info = OSVERSIONINFOEXW{};
    os.info.dwMajorVersion = v.major;
    os.info.dwMinorVersion = v.minor;
    os.info.dwBuildNumber = v.build;
    os.info.dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::u16string sp = v.servicePack;
    // Copies no terminator; the zeros from the reset above end the text. The service pack must
    // therefore be shorter than the field, which this copy does not check.
    std::copy(sp.begin(), sp.end(), os.info.szCSDVersion);
    os.info.wSuiteMask = v.suite;
    os.info.wProductType = v.type;
    os.dwNtMajor = v.major;
    os.dwNtMinor = v.minor;
    // The top four bits are set on purpose. The description must drop them: 0xF0000000 | 19045 has
    // to be printed as 19045.
    os.dwNtBuild = 0xF0000000u | v.build;
    // Machine and process agree here; the architecture test sets them apart.
    os.wNativeArchitecture = os.wProcessArchitecture = v.arch;
    // The R2 mark of Server 2003 comes from the system metrics and not from the version record, so
    // it needs a field of its own.
    f.systemMetrics[SM_SERVERR2] = v.serverR2;
    return f;
}

constexpr WORD X86 = PROCESSOR_ARCHITECTURE_INTEL;
constexpr WORD X64 = PROCESSOR_ARCHITECTURE_AMD64;
constexpr WORD IA64 = PROCESSOR_ARCHITECTURE_IA64;

// The brackets in expected hold major, minor, build, product type and suite mask, all in decimal:
// a suite of 0x2002 is printed as 8194.
struct Row {
    Version v;
    const char* expected;
};

// Limits are tested from both sides: build 21999 is still Windows 10 and 22000 is Windows 11,
// while server build 20347 is 2019 and 20348 is 2022. Product type 2 counts as a server like 3.
// The ARM64 row gets no bitness word, and a version outside the table keeps its numbers under the
// unknown name.
TEST(OSDescription, EveryRowOfTheProductTable) {
    // Where several suite bits are set, their order of precedence shows. On 5.2, 0x2000 alone
    // gives Storage Server, but 0x2002 gives Enterprise Edition; on 5.0, 0x82 gives Datacenter
    // Server although the bit 0x2 alone would give Advanced Server.
    const Row rows[] = {
        {{10, 0, 19045, 1, 256, X64}, "Microsoft Windows 10  64-bit  (10.0.19045.1.256)"},
        {{10, 0, 21999, 1, 256, X86}, "Microsoft Windows 10  32-bit  (10.0.21999.1.256)"},
        {{10, 0, 22000, 1, 256, X64}, "Microsoft Windows 11  64-bit  (10.0.22000.1.256)"},
        {{10, 0, 22631, 1, 256, PROCESSOR_ARCHITECTURE_ARM64},
         "Microsoft Windows 11    (10.0.22631.1.256)"},
        {{10, 0, 14393, 3, 272, X64}, "Microsoft Windows Server 2016  64-bit  (10.0.14393.3.272)"},
        {{10, 0, 17763, 3, 272, X64}, "Microsoft Windows Server 2019  64-bit  (10.0.17763.3.272)"},
        {{10, 0, 20347, 2, 272, X64}, "Microsoft Windows Server 2019  64-bit  (10.0.20347.2.272)"},
        {{10, 0, 20348, 3, 272, X64}, "Microsoft Windows Server 2022  64-bit  (10.0.20348.3.272)"},
        {{6, 3, 9600, 1, 256, X64}, "Microsoft Windows 8.1  64-bit  (6.3.9600.1.256)"},
        {{6, 3, 9600, 3, 272, X64}, "Microsoft Windows Server 2012 R2  64-bit  (6.3.9600.3.272)"},
        {{6, 2, 9200, 1, 256, X86}, "Microsoft Windows 8  32-bit  (6.2.9200.1.256)"},
        {{6, 2, 9200, 3, 272, X64}, "Microsoft Windows Server 2012  64-bit  (6.2.9200.3.272)"},
        {{6, 1, 7601, 1, 256, X64, u"Service Pack 1"},
         "Microsoft Windows 7  64-bit Service Pack 1 (6.1.7601.1.256)"},
        {{6, 1, 7601, 3, 272, X64, u"Service Pack 1"},
         "Microsoft Windows Server 2008 R2  64-bit Service Pack 1 (6.1.7601.3.272)"},
        {{6, 0, 6002, 1, 768, X86, u"Service Pack 2"},
         "Microsoft Windows Vista  32-bit Service Pack 2 (6.0.6002.1.768)"},
        {{6, 0, 6002, 3, 272, X64, u"Service Pack 2"},
         "Microsoft Windows Server 2008  64-bit Service Pack 2 (6.0.6002.3.272)"},
        {{5, 2, 3790, 3, 0x2, X64, u"Service Pack 2", 1},
         "Microsoft Windows Server 2003 R2 Enterprise Edition x64 Edition Service Pack 2 "
         "(5.2.3790.3.2)"},
        {{5, 2, 3790, 3, 0x2000, X86},
         "Microsoft Windows Storage Server 2003 Standard Edition  "
         " (5.2.3790.3.8192)"},
        {{5, 2, 3790, 3, 0x2002, X86},
         "Microsoft Windows Server 2003 Enterprise Edition   "
         "(5.2.3790.3.8194)"},
        {{5, 2, 3790, 1, 256, X64},
         "Microsoft Windows XP Professional x64 Edition  (5.2.3790.1.256)"},
        {{5, 2, 3790, 3, 0x4000, X64},
         "Microsoft Windows Server 2003 Compute Cluster Edition x64 Edition  (5.2.3790.3.16384)"},
        {{5, 2, 3790, 3, 0x80, IA64},
         "Microsoft Windows Server 2003 Datacenter Edition for Itanium-based Systems  "
         "(5.2.3790.3.128)"},
        {{5, 2, 3790, 3, 0x400, X86},
         "Microsoft Windows Server 2003 Web Edition   (5.2.3790.3.1024)"},
        {{5, 2, 3790, 3, 0, X86},
         "Microsoft Windows Server 2003 Standard Edition   (5.2.3790.3.0)"},
        {{5, 1, 2600, 1, 0x200, X86, u"Service Pack 3"},
         "Microsoft Windows XP Home Edition  Service Pack 3 (5.1.2600.1.512)"},
        {{5, 1, 2600, 1, 0, X86}, "Microsoft Windows XP Professional   (5.1.2600.1.0)"},
        {{5, 0, 2195, 1, 0, X86}, "Microsoft Windows 2000 Professional   (5.0.2195.1.0)"},
        {{5, 0, 2195, 3, 0x82, X86}, "Microsoft Windows 2000 Datacenter Server   (5.0.2195.3.130)"},
        {{5, 0, 2195, 3, 0x2, X86}, "Microsoft Windows 2000 Advanced Server   (5.0.2195.3.2)"},
        {{5, 0, 2195, 3, 0, X86}, "Microsoft Windows 2000 Server   (5.0.2195.3.0)"},
        {{4, 0, 1381, 1, 0, X86, u"Service Pack 6"},
         "Microsoft Windows NT WorkStation 4.0  Service Pack 6 (4.0.1381.1.0)"},
        {{4, 0, 1381, 3, 0x2, X86},
         "Microsoft Windows NT Server 4.0, Enterprise Edition   "
         "(4.0.1381.3.2)"},
        {{4, 0, 1381, 3, 0, X86}, "Microsoft Windows NT Server 4.0   (4.0.1381.3.0)"},
        {{3, 51, 1057, 1, 0, X86}, "Unknown operating system    (3.51.1057.1.0)"},
        {{10, 1, 30000, 1, 256, X64}, "Unknown operating system  64-bit  (10.1.30000.1.256)"},
    };
    for (const Row& r : rows) {
        // Made anew in each pass, so that the facts of one row are in force only for its own
        // check.
        ScopedMachineFacts facts(FactsFor(r.v));
        EXPECT_EQ(GetOSDescription(), r.expected);
    }
}

TEST(OSDescription, TrueVersionNumbersWinOverTheCompatibilityRecord) {
    // The record says 6.2 build 9200, which is what newer Windows reports to a program that does
    // not declare support for it. The true numbers set below say 10.0.
    MachineFacts f = FactsFor({6, 2, 9200, 1, 256, X64});
    f.os.dwNtMajor = 10;
    f.os.dwNtMinor = 0;
    f.os.dwNtBuild = 0xF0000000u | 19045;
    {
        ScopedMachineFacts facts(f);
        EXPECT_EQ(GetOSDescription(), "Microsoft Windows 10  64-bit  (10.0.19045.1.256)");
    }
    // The true numbers stay at 10.0 in the facts but are marked as not available, so both the name
    // and the printed numbers must fall back to the record.
    f.os.bNtVersionNumbers = false;
    ScopedMachineFacts facts(f);
    EXPECT_EQ(GetOSDescription(), "Microsoft Windows 8  64-bit  (6.2.9200.1.256)");
}

TEST(OSDescription, ArchitectureOfTheMachineNotOfThe32BitProcess) {
    MachineFacts f = FactsFor({10, 0, 19045, 1, 256, X64});
    // The case of a 32-bit process on a 64-bit machine, where the two architectures differ.
    f.os.wProcessArchitecture = X86;
    {
        ScopedMachineFacts facts(f);
        EXPECT_EQ(GetOSDescription(), "Microsoft Windows 10  64-bit  (10.0.19045.1.256)");
    }
    f.os.bNativeSystemInfo = false;  // then what the process sees
    ScopedMachineFacts facts(f);
    EXPECT_EQ(GetOSDescription(), "Microsoft Windows 10  32-bit  (10.0.19045.1.256)");
}

TEST(OSDescription, BasicRecordOnlyOrNoRecordAtAll) {
    MachineFacts f = FactsFor({10, 0, 19045, 1, 256, X64});
    f.os.bExtendedRecord = false;
    {
        // No product type in the basic record: taken as a server.
        ScopedMachineFacts facts(f);
        // Product type and suite are printed as 0. As type 0 is not a workstation, build 19045 is
        // looked up among the servers, where it lies below 20348 and so gives 2019.
        EXPECT_EQ(GetOSDescription(), "Microsoft Windows Server 2019  64-bit  (10.0.19045.0.0)");
    }
    // The extended record is still off, so now neither form can be had. The numbers become zeros
    // and the bitness word goes too, although f still carries 10.0 and the x64 architecture.
    f.os.bBasicRecord = false;
    ScopedMachineFacts facts(f);
    EXPECT_EQ(GetOSDescription(), "Unknown operating system    (0.0.0.0.0)");
}

TEST(OSDescription, ServicePackTextIsBoundedAndUtf8) {
    MachineFacts f = FactsFor({6, 1, 7601, 1, 256, X64});
    // Each of these characters takes two bytes in UTF-8. The 128 units of the field would become
    // 256 bytes and, with 28 bytes before and 17 after, exceed the limit of 259.
    for (auto& c : f.os.info.szCSDVersion) c = u'\u00e9';  // no terminator in the field
    ScopedMachineFacts facts(f);
    std::string d = GetOSDescription();
    EXPECT_LE(d.size(), 259u);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(d.rfind("Microsoft Windows 7  64-bit \xc3\xa9", 0), 0u);
    // The numbers in brackets take 17 bytes and must survive whole: it is the service pack text
    // that gets shortened, not the end of the line.
    EXPECT_EQ(d.substr(d.size() - 17), " (6.1.7601.1.256)");
}

TEST(OSDescription, EmbeddedDefaultIsAWindows10Workstation) {
    // FactsFor builds on the same defaults, so their own description is pinned here.
    ScopedMachineFacts facts(DefaultMachineFacts());
    EXPECT_EQ(GetOSDescription(), "Microsoft Windows 10  64-bit  (10.0.19045.1.256)");
}

}  // namespace
