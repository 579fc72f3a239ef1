/*
 * Answers the Windows-style questions about drives, versions, processors, folders and the
 * computer's name from one process-wide store of settable facts, not from the running machine.
 * Setters change the store and queries read it, both through TheStore() and its mutex. A query
 * usually copies the facts it needs while the lock is held, then does conversion, arithmetic and
 * writing to the caller's buffers on that copy. Drive lists pass through NormaliseDrives on their
 * way in, so the queries may rely on upper-case letters without duplicates. Failing queries that
 * report a reason do so through SetLastError.
 */
#include "MachineFacts.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "Module.h"
#include "Paths.h"
#include "Registry.h"
#include "WideString.h"

namespace {

// The ull suffix makes the multiplications in MakeDrive 64-bit; 476 GiB would not fit in 32 bits.
constexpr UINT64 kGiB = 1024ull * 1024 * 1024;

// Sector and cluster figures keep the defaults of DriveFact, 512 and 8, which gives clusters of
// 4096 bytes.
DriveFact MakeDrive(WCHAR letter, UINT64 totalGiB, UINT64 freeGiB) {
    DriveFact d;
    d.cLetter = letter;
    d.uDriveType = DRIVE_FIXED;
    d.u64TotalBytes = totalGiB * kGiB;
    d.u64FreeBytes = freeGiB * kGiB;
    return d;
}

// Changes ASCII letters only and ignores the locale, so other characters come back as they were
// and IsDriveLetter can then reject them.
WCHAR UpperLetter(WCHAR c) {
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 0x20) : c;
}
bool IsDriveLetter(WCHAR c) {
    return c >= u'A' && c <= u'Z';
}

// Keeps one drive per letter, in the order given, the last fact winning.
std::vector<DriveFact> NormaliseDrives(const std::vector<DriveFact>& in) {
    std::vector<DriveFact> out;
    for (DriveFact d : in) {
        d.cLetter = UpperLetter(d.cLetter);
        if (!IsDriveLetter(d.cLetter)) continue;
        bool replaced = false;
        for (DriveFact& o : out) {
            if (o.cLetter == d.cLetter) {
                // Overwriting in place keeps the position of the first fact for the letter: c, D,
                // C gives C with the last one's figures, then D.
                o = d;
                replaced = true;
            }
        }
        if (!replaced) out.push_back(d);
    }
    return out;
}

// Owns the facts and the mutex that guards them. It starts with the default facts, so queries have
// answers before any setter has run.
class Store {
public:
    Store() : m_facts(DefaultMachineFacts()) {}

    // Returns a copy, so the caller may read it without the lock, but changes to it reach the
    // store only through Set.
    MachineFacts Get() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_facts;
    }
    void Set(const MachineFacts& f) {
        MachineFacts copy = f;
        // The copying and normalising come before the lock is taken, so other threads wait only
        // for the move.
        copy.drives = NormaliseDrives(f.drives);
        std::lock_guard<std::mutex> g(m_lock);
        m_facts = std::move(copy);
    }
    // Runs fn on the live facts with the lock held, which makes a read and a following write one
    // step. The mutex is not recursive, so fn must not call back into a function that uses the
    // store. The plain auto return type yields a value, not a reference; a pointer into the facts
    // must not leave fn either.
    template <class Fn>
    auto With(Fn fn) {
        std::lock_guard<std::mutex> g(m_lock);
        return fn(m_facts);
    }

private:
    std::mutex m_lock;
    MachineFacts m_facts;  // guarded by m_lock
};

Store& TheStore() {
    // A local static is built on first use, under the language's thread-safe initialisation, so
    // code running during static start-up elsewhere can use the store too.
    static Store s;
    return s;
}

// The drive a path names: "X:" followed by its end or a separator.
bool DriveOfPath(const WCHAR* p, WCHAR& letter) {
    if (!p) return false;
    WCHAR c = UpperLetter(p[0]);
    // The checks run from left to right and stop at the first mismatch, so a short string is not
    // read past its terminator: an empty path fails on its first character.
    if (!IsDriveLetter(c) || p[1] != u':') return false;
    if (p[2] != 0 && p[2] != u'\\' && p[2] != u'/') return false;
    letter = c;
    return true;
}

// The pointer leads into the store's vector and is valid only while the lock is held; callers copy
// the fact or read from it inside With.
const DriveFact* FindDrive(const MachineFacts& f, WCHAR letter) {
    for (const DriveFact& d : f.drives)
        if (d.cLetter == letter) return &d;
    return nullptr;
}

// Finds the drive of a path for the size queries, setting the last error.
bool LookUpDrive(const MachineFacts& f, const WCHAR* path, DriveFact& out) {
    WCHAR letter;
    if (!DriveOfPath(path, letter)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    const DriveFact* d = FindDrive(f, letter);
    if (!d) {
        SetLastError(ERROR_INVALID_DRIVE);
        return false;
    }
    // Copies the fact out so that the size queries can go on after With has released the lock.
    out = *d;
    return true;
}

// Rounds down to whole clusters and caps the count at what a DWORD holds. With 4096-byte clusters,
// 182 GiB gives 47710208, while 16 TiB gives 2^32, one too many, and is reported as 0xFFFFFFFF.
// clusterBytes must not be 0.
DWORD ClusterCount(UINT64 bytes, UINT64 clusterBytes) {
    UINT64 n = bytes / clusterBytes;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(n);
}

// Copies UTF-8 into a fixed narrow field, cutting only between characters.
void CopyUtf8Field(char* dst, size_t cap, const std::string& s) {
    // One byte is kept for the terminator. If the first byte left out is a continuation byte
    // (10xxxxxx), the cut moves back to the start of that character: with cap 4, "ab" and a
    // two-byte character have 4 bytes, n starts at 3 and drops to 2, leaving "ab".
    size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, s.data(), n);
    // Clears the whole rest of the field, which ends the text and leaves no old bytes behind it.
    std::memset(dst + n, 0, cap - n);
}

void FillSystemInfo(SYSTEM_INFO* p, const OSVersionFacts& os, WORD arch) {
    std::memset(p, 0, sizeof *p);
    p->wProcessorArchitecture = arch;
    p->dwPageSize = 4096;
    p->lpMinimumApplicationAddress = reinterpret_cast<void*>(0x10000);
    // A 32-bit process gets an upper bound just below 2 GiB; other architecture values get the
    // 64-bit range.
    p->lpMaximumApplicationAddress = reinterpret_cast<void*>(
        arch == PROCESSOR_ARCHITECTURE_INTEL ? 0x7FFEFFFFull : 0x7FFFFFFEFFFFull);
    // The mask has 64 bits, so only it is limited to 64 processors; dwNumberOfProcessors below
    // reports the full count. Shifting a 64-bit value by 64 is undefined, hence the separate case
    // for a full mask. Eight processors give 0xFF, none give 0.
    DWORD n = os.dwNumberOfProcessors > 64 ? 64 : os.dwNumberOfProcessors;
    p->dwActiveProcessorMask = n >= 64 ? ~0ull : ((1ull << n) - 1);
    p->dwNumberOfProcessors = os.dwNumberOfProcessors;
    p->dwProcessorType = arch == PROCESSOR_ARCHITECTURE_INTEL ? 586 : 8664;
    p->dwAllocationGranularity = 65536;
    p->wProcessorLevel = 6;
}

}  // namespace

MachineFacts DefaultMachineFacts() {
    MachineFacts f;
    f.drives = {MakeDrive(u'C', 476, 182), MakeDrive(u'D', 931, 604), MakeDrive(u'Z', 120, 45)};
    OSVERSIONINFOEXW& v = f.os.info;
    v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    v.dwMajorVersion = 10;
    v.dwMinorVersion = 0;
    v.dwBuildNumber = 19045;
    v.dwPlatformId = VER_PLATFORM_WIN32_NT;
    v.wSuiteMask = VER_SUITE_SINGLEUSERTS;
    v.wProductType = VER_NT_WORKSTATION;
    // The NT numbers are kept apart from the record above, so a test can let GetVersionEx and
    // RtlGetNtVersionNumbers disagree.
    f.os.dwNtMajor = 10;
    f.os.dwNtMinor = 0;
    f.os.dwNtBuild = 0xF0000000u | 19045;
    f.systemDirectory = u"C:\\Windows\\system32";
    f.windowsDirectory = u"C:\\Windows";
    f.dnsHostName = u"ws01.lab.example";
    return f;
}

// Changing one fact through this copy and SetMachineFacts takes two separate locks, and a change
// made by another thread in between is overwritten. The setters for single facts edit in place
// under one lock.
MachineFacts GetMachineFacts() {
    return TheStore().Get();
}
void SetMachineFacts(const MachineFacts& facts) {
    TheStore().Set(facts);
}
void ResetMachineFacts() {
    TheStore().Set(DefaultMachineFacts());
}

bool SetDriveFact(const DriveFact& drive) {
    DriveFact d = drive;
    d.cLetter = UpperLetter(d.cLetter);
    if (!IsDriveLetter(d.cLetter)) return false;
    TheStore().With([&](MachineFacts& f) {
        // Appending makes the new fact the last for its letter, so normalising lets it replace an
        // older one at the old position, or keeps it at the end when the letter is new.
        f.drives.push_back(d);
        f.drives = NormaliseDrives(f.drives);
    });
    return true;
}

bool RemoveDriveFact(WCHAR cLetter) {
    WCHAR letter = UpperLetter(cLetter);
    return TheStore().With([&](MachineFacts& f) {
        for (auto it = f.drives.begin(); it != f.drives.end(); ++it) {
            if (it->cLetter == letter) {
                // Erasing invalidates the iterator, so the loop ends here; with one fact per
                // letter there is nothing more to find.
                f.drives.erase(it);
                return true;
            }
        }
        return false;
    });
}

void SetOSVersionFacts(const OSVersionFacts& os) {
    TheStore().With([&](MachineFacts& f) { f.os = os; });
}

void SetSystemMetricFact(int nIndex, int nValue) {
    // Adds the index or overwrites its value. A stored 0 reads the same as a missing index in
    // GetSystemMetrics.
    TheStore().With([&](MachineFacts& f) { f.systemMetrics[nIndex] = nValue; });
}

void SetSystemDirectoryFact(std::u16string_view path) {
    TheStore().With([&](MachineFacts& f) { f.systemDirectory = std::u16string(path); });
}

void SetSystemFolderBackingFact(std::string_view linuxFolder) {
    TheStore().With([&](MachineFacts& f) { f.systemFolderBacking = std::string(linuxFolder); });
}

void SetWindowsDirectoryFact(std::u16string_view path) {
    TheStore().With([&](MachineFacts& f) { f.windowsDirectory = std::u16string(path); });
}

void SetComputerNameFact(std::u16string_view dnsHostName, DWORD dwError) {
    TheStore().With([&](MachineFacts& f) {
        f.dnsHostName = std::u16string(dnsHostName);
        f.dwComputerNameError = dwError;
    });
}

void SetHostFacts(const std::vector<HostFact>& hosts, bool bSystemResolver) {
    // Table and flag change under one lock, so no reader sees the new table with the old flag.
    TheStore().With([&](MachineFacts& f) {
        f.hosts = hosts;
        f.bSystemResolver = bSystemResolver;
    });
}

DWORD GetLogicalDrives() {
    return TheStore().With([](MachineFacts& f) {
        DWORD mask = 0;
        // Stored letters lie between A and Z, which keeps the shift between 0 and 25. The default
        // drives C, D and Z set bits 2, 3 and 25: 0x0200000C.
        for (const DriveFact& d : f.drives) mask |= 1u << (d.cLetter - u'A');
        return mask;
    });
}

UINT GetDriveTypeW(const WCHAR* lpRootPathName) {
    // The starting value stands for a null root; DriveOfPath replaces it when a path is given.
    WCHAR letter = u'Z';
    if (lpRootPathName) {
        if (!DriveOfPath(lpRootPathName, letter)) return DRIVE_NO_ROOT_DIR;
        // A root names the drive only: "C:", "C:\" or "C:/", nothing behind it.
        if (lpRootPathName[2] != 0 && lpRootPathName[3] != 0) return DRIVE_NO_ROOT_DIR;
    }
    return TheStore().With([&](MachineFacts& f) {
        const DriveFact* d = FindDrive(f, letter);
        return d ? d->uDriveType : DRIVE_NO_ROOT_DIR;
    });
}

BOOL GetDiskFreeSpaceW(const WCHAR* lpRootPathName, DWORD* lpSectorsPerCluster,
                       DWORD* lpBytesPerSector, DWORD* lpNumberOfFreeClusters,
                       DWORD* lpTotalNumberOfClusters) {
    DriveFact d;
    if (!TheStore().With([&](MachineFacts& f) { return LookUpDrive(f, lpRootPathName, d); }))
        return FALSE;
    // Replacing zeros here also keeps the divisor in ClusterCount from being 0.
    DWORD bps = d.dwBytesPerSector ? d.dwBytesPerSector : 512;
    DWORD spc = d.dwSectorsPerCluster ? d.dwSectorsPerCluster : 8;
    // Widened before multiplying, since the product of two DWORDs can exceed 32 bits but not 64.
    UINT64 clusterBytes = static_cast<UINT64>(bps) * spc;
    if (lpSectorsPerCluster) *lpSectorsPerCluster = spc;
    if (lpBytesPerSector) *lpBytesPerSector = bps;
    if (lpNumberOfFreeClusters)
        *lpNumberOfFreeClusters = ClusterCount(d.u64FreeBytes, clusterBytes);
    if (lpTotalNumberOfClusters)
        *lpTotalNumberOfClusters = ClusterCount(d.u64TotalBytes, clusterBytes);
    return TRUE;
}

BOOL GetDiskFreeSpaceExW(const WCHAR* lpDirectoryName, UINT64* lpFreeBytesAvailableToCaller,
                         UINT64* lpTotalNumberOfBytes, UINT64* lpTotalNumberOfFreeBytes) {
    DriveFact d;
    if (!TheStore().With([&](MachineFacts& f) { return LookUpDrive(f, lpDirectoryName, d); }))
        return FALSE;
    // The store knows no per-user quota, so the caller's free bytes equal the drive's.
    if (lpFreeBytesAvailableToCaller) *lpFreeBytesAvailableToCaller = d.u64FreeBytes;
    if (lpTotalNumberOfBytes) *lpTotalNumberOfBytes = d.u64TotalBytes;
    if (lpTotalNumberOfFreeBytes) *lpTotalNumberOfFreeBytes = d.u64FreeBytes;
    return TRUE;
}

namespace {

// The version facts for a caller's record, whose size field must name the
// basic or the extended form and a form the system accepts; sets the last
// error otherwise.
bool VersionFactsFor(const void* p, DWORD basic, DWORD extended, OSVersionFacts& os, DWORD& size) {
    if (!p) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The size is the first field of the record in each form, so it can be read before the form is
    // known; memcpy does this without assuming the record's type.
    std::memcpy(&size, p, sizeof size);
    os = TheStore().With([](MachineFacts& f) { return f.os; });
    // A size counts only if the facts also allow that form. Each caller passes the sizes of its
    // own narrow or wide records, so a wide size is refused by the narrow call unless the numbers
    // happen to match.
    if ((size == extended && os.bExtendedRecord) || (size == basic && os.bBasicRecord)) return true;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* p) {
    OSVersionFacts os;
    DWORD size = 0;
    if (!VersionFactsFor(p, sizeof(OSVERSIONINFOW), sizeof(OSVERSIONINFOEXW), os, size))
        return FALSE;
    OSVERSIONINFOEXW v = os.info;
    // The size stored in the facts is ignored; the record carries the size the caller asked with.
    v.dwOSVersionInfoSize = size;
    // The fact's text may lack a terminator; the record always has one.
    v.szCSDVersion[127] = 0;
    // The basic record is the leading part of the extended one, so copying size bytes serves both
    // forms and writes nothing past a basic record.
    std::memcpy(p, &v, size);
    return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOA* p) {
    OSVersionFacts os;
    DWORD size = 0;
    if (!VersionFactsFor(p, sizeof(OSVERSIONINFOA), sizeof(OSVERSIONINFOEXA), os, size))
        return FALSE;
    const OSVERSIONINFOEXW& w = os.info;
    OSVERSIONINFOEXA v{};
    v.dwOSVersionInfoSize = size;
    v.dwMajorVersion = w.dwMajorVersion;
    v.dwMinorVersion = w.dwMinorVersion;
    v.dwBuildNumber = w.dwBuildNumber;
    v.dwPlatformId = w.dwPlatformId;
    // The wide text is measured within its 128 characters because it may lack a terminator. Its
    // UTF-8 form can be longer than the narrow field, so CopyUtf8Field cuts and terminates it.
    CopyUtf8Field(
        v.szCSDVersion, sizeof v.szCSDVersion,
        WideToUtf8(std::u16string_view(w.szCSDVersion, WideLengthBounded(w.szCSDVersion, 128))));
    v.wServicePackMajor = w.wServicePackMajor;
    v.wServicePackMinor = w.wServicePackMinor;
    v.wSuiteMask = w.wSuiteMask;
    v.wProductType = w.wProductType;
    std::memcpy(p, &v, size);
    return TRUE;
}

BOOL RtlGetNtVersionNumbers(DWORD* pMajor, DWORD* pMinor, DWORD* pBuild) {
    OSVersionFacts os = TheStore().With([](MachineFacts& f) { return f.os; });
    if (!os.bNtVersionNumbers) return FALSE;
    if (pMajor) *pMajor = os.dwNtMajor;
    if (pMinor) *pMinor = os.dwNtMinor;
    if (pBuild) *pBuild = os.dwNtBuild;
    return TRUE;
}

BOOL GetNativeSystemInfo(SYSTEM_INFO* lpSystemInfo) {
    OSVersionFacts os = TheStore().With([](MachineFacts& f) { return f.os; });
    if (!os.bNativeSystemInfo) return FALSE;
    // A null record still gets TRUE, so a caller can ask merely whether the function exists.
    if (lpSystemInfo) FillSystemInfo(lpSystemInfo, os, os.wNativeArchitecture);
    return TRUE;
}

void GetSystemInfo(SYSTEM_INFO* lpSystemInfo) {
    if (!lpSystemInfo) return;
    OSVersionFacts os = TheStore().With([](MachineFacts& f) { return f.os; });
    // Differs from GetNativeSystemInfo in the architecture: an emulated process sees its own here,
    // with the matching address range and processor type.
    FillSystemInfo(lpSystemInfo, os, os.wProcessArchitecture);
}

int GetSystemMetrics(int nIndex) {
    return TheStore().With([&](MachineFacts& f) {
        // Uses find because operator[] would add an entry for each unknown index asked about.
        auto it = f.systemMetrics.find(nIndex);
        return it == f.systemMetrics.end() ? 0 : it->second;
    });
}

namespace {

// Serves wide and narrow text, with sizes counted in units of C. "C:\Windows\system32" has 19
// characters: a room of 20 is enough and returns 19, a room of 19 writes nothing and returns 20.
// With a buffer given, a result above uSize therefore means it was too small.
template <class C>
UINT CopyFolderFact(const std::basic_string<C>& dir, C* lpBuffer, UINT uSize) {
    UINT len = static_cast<UINT>(dir.size());
    if (!lpBuffer || uSize <= len) return len + 1;
    std::memcpy(lpBuffer, dir.data(), len * sizeof(C));
    lpBuffer[len] = 0;
    return len;
}

}  // namespace

UINT GetSystemDirectoryW(WCHAR* lpBuffer, UINT uSize) {
    return CopyFolderFact(TheStore().With([](MachineFacts& f) { return f.systemDirectory; }),
                          lpBuffer, uSize);
}

UINT GetSystemDirectoryA(char* lpBuffer, UINT uSize) {
    // Converts before measuring, so the length and the room needed count UTF-8 bytes, which can
    // outnumber the wide characters.
    return CopyFolderFact(
        WideToUtf8(TheStore().With([](MachineFacts& f) { return f.systemDirectory; })), lpBuffer,
        uSize);
}

std::string GetSystemFolderBacking() {
    std::string folder = TheStore().With([](MachineFacts& f) { return f.systemFolderBacking; });
    if (!folder.empty()) return folder;
    std::string host;
    if (!WindowsToLinuxPath(GetHostExecutablePath(), host)) return std::string();
    const size_t slash = host.rfind('/');
    if (slash == std::string::npos) return std::string();
    // Keeps the slash and replaces the file name: "/opt/app/host" gives "/opt/app/system32". The
    // result is only a path; whether the folder exists is not checked.
    return host.substr(0, slash + 1) + "system32";
}

UINT GetWindowsDirectoryW(WCHAR* lpBuffer, UINT uSize) {
    std::u16string dir = TheStore().With([](MachineFacts& f) { return f.windowsDirectory; });
    // Checked here because CopyFolderFact would treat an empty text as a valid answer and set no
    // error.
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyFolderFact(dir, lpBuffer, uSize);
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, WCHAR* lpBuffer, DWORD* nSize) {
    // Name and error are read under one lock, so they belong to the same SetComputerNameFact call.
    const auto [name, dwError] = TheStore().With(
        [](MachineFacts& f) { return std::make_pair(f.dnsHostName, f.dwComputerNameError); });
    // The scripted error comes before the checks of form and size, so it is reported even for
    // arguments that would fail themselves.
    if (dwError) {
        SetLastError(dwError);
        return FALSE;
    }
    std::u16string answer;
    switch (NameType) {
        case ComputerNameDnsHostname:
        case ComputerNamePhysicalDnsHostname:
            answer = name;
            break;
        case ComputerNameNetBIOS:
            // NetBIOS names are kept in capitals.
            answer = name.substr(0, name.find(u'.'));
            for (WCHAR& c : answer)
                if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD len = static_cast<DWORD>(answer.size());
    // A null buffer counts as too small whatever *nSize says, which lets a caller ask for the room
    // first. The default name "ws01.lab.example" has 16 characters and needs 17; its NetBIOS form
    // "WS01" needs 5.
    if (!lpBuffer || *nSize <= len) {
        *nSize = len + 1;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(lpBuffer, answer.data(), len * sizeof(WCHAR));
    lpBuffer[len] = 0;
    *nSize = len;
    return TRUE;
}

BOOL GetComputerNameW(WCHAR* lpBuffer, DWORD* nSize) {
    constexpr DWORD kBufferOverflow = 111;
    if (GetComputerNameExW(ComputerNameNetBIOS, lpBuffer, nSize)) return TRUE;
    // Only the code for too little room is translated, as this call reports it differently from
    // GetComputerNameExW; other errors pass through. A scripted ERROR_MORE_DATA is translated as
    // well, since the two cannot be told apart here.
    if (GetLastError() == ERROR_MORE_DATA) SetLastError(kBufferOverflow);
    return FALSE;
}
