/*
 * Turns the platform's version facts into one line of text. GetOSDescription gathers them in
 * order: the version record, the true version numbers laid over it, then the processor
 * architecture. Describe maps these to names and keeps nothing between calls. A version that
 * matches no branch keeps the default product name, and its numbers are still printed; when no
 * record can be read, the numbers are all zero.
 */
#include "frame/OSDescription.h"

#include <cstring>

#include "Platform.h"

namespace {

struct Names {
    const char* product = "Unknown operating system";
    const char* edition = "";
    const char* architecture = "";
};

// The mask can hold several bits and the first match wins, so the order matters: DATACENTER
// together with ENTERPRISE gives "Datacenter Edition".
const char* Server2003Edition(WORD suite) {
    if (suite & VER_SUITE_COMPUTE_SERVER) return "Compute Cluster Edition";
    if (suite & VER_SUITE_DATACENTER) return "Datacenter Edition";
    if (suite & VER_SUITE_ENTERPRISE) return "Enterprise Edition";
    if (suite & VER_SUITE_BLADE) return "Web Edition";
    return "Standard Edition";
}

Names Describe(const OSVERSIONINFOEXA& v, WORD architecture) {
    Names n;
    const DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion, build = v.dwBuildNumber;
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    const WORD suite = v.wSuiteMask;
    auto pick = [&](const char* ws, const char* server) { n.product = workstation ? ws : server; };

    if (major == 10 && minor == 0) {
        // All these releases report 10.0, so only the build tells them apart: a workstation at
        // 22000 is Windows 11, a server at 17763 is Server 2019.
        if (workstation)
            n.product = build >= 22000 ? "Microsoft Windows 11" : "Microsoft Windows 10";
        else if (build < 17763)
            n.product = "Microsoft Windows Server 2016";
        else if (build < 20348)
            n.product = "Microsoft Windows Server 2019";
        else
            n.product = "Microsoft Windows Server 2022";
    } else if (major == 6 && minor == 3) {
        pick("Microsoft Windows 8.1", "Microsoft Windows Server 2012 R2");
    } else if (major == 6 && minor == 2) {
        pick("Microsoft Windows 8", "Microsoft Windows Server 2012");
    } else if (major == 6 && minor == 1) {
        pick("Microsoft Windows 7", "Microsoft Windows Server 2008 R2");
    } else if (major == 6 && minor == 0) {
        pick("Microsoft Windows Vista", "Microsoft Windows Server 2008");
    } else if (major == 5 && minor == 2) {
        if (GetSystemMetrics(SM_SERVERR2) != 0)
            n.product = "Microsoft Windows Server 2003 R2";
        else if (suite == VER_SUITE_STORAGE_SERVER)
            n.product = "Microsoft Windows Storage Server 2003";
        else
            pick("Microsoft Windows XP", "Microsoft Windows Server 2003");
        n.edition = workstation ? "Professional" : Server2003Edition(suite);
    } else if (major == 5 && minor == 1) {
        n.product = "Microsoft Windows XP";
        n.edition = (suite & VER_SUITE_PERSONAL) ? "Home Edition" : "Professional";
    } else if (major == 5 && minor == 0) {
        n.product = "Microsoft Windows 2000";
        if (workstation)
            n.edition = "Professional";
        else if (suite & VER_SUITE_DATACENTER)
            n.edition = "Datacenter Server";
        else if (suite & VER_SUITE_ENTERPRISE)
            n.edition = "Advanced Server";
        else
            n.edition = "Server";
    } else if (major == 4) {
        n.product = "Microsoft Windows NT";
        if (workstation)
            n.edition = "WorkStation 4.0";
        else
            n.edition =
                (suite & VER_SUITE_ENTERPRISE) ? "Server 4.0, Enterprise Edition" : "Server 4.0";
    }

    // Read together with the edition: a 5.2 workstation on AMD64 becomes "Microsoft Windows XP",
    // "Professional", "x64 Edition". Other architectures leave the text empty.
    if (major == 5 && minor == 2) {
        if (architecture == PROCESSOR_ARCHITECTURE_IA64)
            n.architecture = "for Itanium-based Systems";
        if (architecture == PROCESSOR_ARCHITECTURE_AMD64) n.architecture = "x64 Edition";
    } else if (major == 6 || major == 10) {
        if (architecture == PROCESSOR_ARCHITECTURE_INTEL) n.architecture = "32-bit";
        if (architecture == PROCESSOR_ARCHITECTURE_AMD64) n.architecture = "64-bit";
    }
    return n;
}

}  // namespace

std::string GetOSDescription() {
    Names names;
    OSVERSIONINFOEXA v{};
    v.dwOSVersionInfoSize = sizeof v;
    bool have = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v)) != FALSE;
    // A system that refuses the extended record may accept the shorter one. The fields beyond it
    // stay zero from the memset.
    if (!have) {
        std::memset(&v, 0, sizeof v);
        v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        have = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v)) != FALSE;
    }
    if (have) {
        // The version record may carry the compatibility version; the true
        // numbers win where the system has them.
        DWORD major = 0, minor = 0, build = 0;
        if (RtlGetNtVersionNumbers(&major, &minor, &build)) {
            v.dwMajorVersion = major;
            v.dwMinorVersion = minor;
            // The high bits of this number carry build flags, not the build: 0xF0004A61 becomes
            // 0x4A61, which is 19041. Unmasked, the build comparisons in Describe would fail.
            v.dwBuildNumber = build & 0xFFFF;
        }
        SYSTEM_INFO si{};
        // The native call comes first because GetSystemInfo describes the emulated processor to a
        // 32-bit process on 64-bit Windows.
        if (!GetNativeSystemInfo(&si)) GetSystemInfo(&si);
        names = Describe(v, si.wProcessorArchitecture);
    } else {
        std::memset(&v, 0, sizeof v);
    }
    // The length is bounded by the array, so a text that fills it without a terminator is not read
    // past its end.
    std::string servicePack(v.szCSDVersion, strnlen(v.szCSDVersion, sizeof v.szCSDVersion));
    char text[MAX_PATH];
    // Empty parts still leave their separating spaces, so a missing edition shows as two spaces in
    // a row.
    FormatNarrow(text, sizeof text, "%s %s %s %s (%d.%d.%d.%d.%d)", names.product, names.edition,
                 names.architecture, servicePack.c_str(), static_cast<int>(v.dwMajorVersion),
                 static_cast<int>(v.dwMinorVersion), static_cast<int>(v.dwBuildNumber),
                 static_cast<int>(v.wProductType), static_cast<int>(v.wSuiteMask));
    return text;
}
