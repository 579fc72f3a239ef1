// The store of machine facts that Linux does not have: the logical drives
// with their letters, types and sizes, the version of the operating system
// the library was written for, the processor architecture, system metrics,
// the system folder and a table of hosts (read by HostLookup.h). The queries below answer from the store under the names
// the library calls; tests fill it, and it starts with an embedded default (a
// 64-bit workstation) that the console host uses as it stands.
// Safe for concurrent use: every query and every setter takes the store's lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Devices.h"
#include "OSVersionInfo.h"
#include "QMTypes.h"

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;

constexpr int SM_SERVERR2 = 89;

constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;

// The forms of this computer's name that GetComputerNameExW knows.
enum COMPUTER_NAME_FORMAT : int {
    ComputerNameNetBIOS = 0,
    ComputerNameDnsHostname = 1,
    ComputerNamePhysicalDnsHostname = 5,
};

// What GetSystemInfo / GetNativeSystemInfo report.
struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    UINT64 dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

// One logical drive. Sizes are in bytes; the cluster figures of
// GetDiskFreeSpaceW are derived from them (a sector or cluster figure of 0 is
// taken as 512 bytes per sector and 8 sectors per cluster).
struct DriveFact {
    WCHAR cLetter = u'C';  // 'A' to 'Z' (a lower-case letter is stored upper-case)
    UINT uDriveType = DRIVE_FIXED;
    UINT64 u64TotalBytes = 0;
    UINT64 u64FreeBytes = 0;
    DWORD dwBytesPerSector = 512;
    DWORD dwSectorsPerCluster = 8;
    DriveDeviceFact device;  // the device behind the letter (Devices.h)
};

// The operating system's version as its different interfaces report it.
struct OSVersionFacts {
    // What GetVersionEx reports (its size field is ignored here). It may be
    // the compatibility version that the system gives unmanifested programs.
    OSVERSIONINFOEXW info{};
    bool bExtendedRecord = true;  // GetVersionEx accepts the extended record
    bool bBasicRecord = true;     // GetVersionEx accepts the basic record
    // RtlGetNtVersionNumbers: present or not, and what it reports (the build
    // carries the system's flag bits in its high nibble).
    bool bNtVersionNumbers = true;
    DWORD dwNtMajor = 0;
    DWORD dwNtMinor = 0;
    DWORD dwNtBuild = 0;
    // GetNativeSystemInfo: present or not; the architecture of the machine,
    // and the one GetSystemInfo reports to this (possibly emulated) process.
    bool bNativeSystemInfo = true;
    WORD wNativeArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    WORD wProcessArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    DWORD dwNumberOfProcessors = 8;
};

// One host the name lookups know without asking the system's resolver.
// Names compare without letter case (A-Z); addresses are dotted IPv4 text of
// four decimal parts (others are never answered).
struct HostFact {
    std::string name;                    // the official name an entry answers
    std::vector<std::string> aliases;    // further names that find it
    std::vector<std::string> addresses;  // in order; may be empty
};

struct MachineFacts {
    std::vector<DriveFact> drives;  // at most one per letter
    OSVersionFacts os;
    std::map<int, int> systemMetrics;  // GetSystemMetrics; missing indexes answer 0
    std::u16string systemDirectory;    // GetSystemDirectoryW
    // The Linux folder that holds the system folder's programs; empty: the
    // folder "system32" beside the host executable.
    std::string systemFolderBacking;
    std::u16string windowsDirectory;   // GetWindowsDirectoryW; empty: the call fails
    // GetComputerNameExW: this computer's DNS host name, and the system
    // error code the call fails with instead (0: it succeeds).
    std::u16string dnsHostName;
    DWORD dwComputerNameError = 0;
    // Consulted first by gethostbyname and gethostbyaddr; what it does not
    // hold goes to the system's resolver only while bSystemResolver is set.
    std::vector<HostFact> hosts;
    bool bSystemResolver = true;
};

// The embedded default: Windows 10 build 19045 workstation on x64, drives C:,
// D: and Z: (Z: is the Linux file system), system folder C:\Windows\system32,
// Windows folder C:\Windows.
QM_API MachineFacts DefaultMachineFacts();

QM_API MachineFacts GetMachineFacts();
// Replaces the whole store. Drives are kept one per letter (the last one
// given wins) and letters outside A-Z are dropped.
QM_API void SetMachineFacts(const MachineFacts& facts);
// Back to the embedded default.
QM_API void ResetMachineFacts();
// Adds a drive or replaces the one with its letter; false for a letter
// outside A-Z.
QM_API bool SetDriveFact(const DriveFact& drive);
QM_API bool RemoveDriveFact(WCHAR cLetter);
QM_API void SetOSVersionFacts(const OSVersionFacts& os);
QM_API void SetSystemMetricFact(int nIndex, int nValue);
QM_API void SetSystemDirectoryFact(std::u16string_view path);
// The Linux folder behind the system folder (empty: the default).
QM_API void SetSystemFolderBackingFact(std::string_view linuxFolder);
// An empty path makes GetWindowsDirectoryW fail.
QM_API void SetWindowsDirectoryFact(std::u16string_view path);
// The DNS host name and the error GetComputerNameExW fails with (0: none).
QM_API void SetComputerNameFact(std::u16string_view dnsHostName, DWORD dwError);
// Replaces the table of hosts and whether the system's resolver is asked.
QM_API void SetHostFacts(const std::vector<HostFact>& hosts, bool bSystemResolver);

// Keeps the store as it was at construction and puts it back at the end of
// the scope; for tests.
class ScopedMachineFacts {
public:
    ScopedMachineFacts() : m_saved(GetMachineFacts()) {}
    explicit ScopedMachineFacts(const MachineFacts& facts) : ScopedMachineFacts() {
        SetMachineFacts(facts);
    }
    ~ScopedMachineFacts() { SetMachineFacts(m_saved); }
    ScopedMachineFacts(const ScopedMachineFacts&) = delete;
    ScopedMachineFacts& operator=(const ScopedMachineFacts&) = delete;

private:
    MachineFacts m_saved;
};

// --- Queries, as the library calls them.

// Bit n set for each drive whose letter is 'A' + n.
QM_API DWORD GetLogicalDrives();
// The type of the drive a root names ("C:\", "C:" or "C:/"; null is the
// drive of the current folder, Z:); DRIVE_NO_ROOT_DIR for anything else.
QM_API UINT GetDriveTypeW(const WCHAR* lpRootPathName);
// Sizes of the drive of a path ("C:", then the end or a separator and any
// folder). Each out pointer may be null. FALSE with ERROR_INVALID_DRIVE for
// a drive the store does not hold, ERROR_PATH_NOT_FOUND for a path that
// names no drive. Cluster counts above 0xFFFFFFFF are reported as that.
QM_API BOOL GetDiskFreeSpaceW(const WCHAR* lpRootPathName, DWORD* lpSectorsPerCluster,
                              DWORD* lpBytesPerSector, DWORD* lpNumberOfFreeClusters,
                              DWORD* lpTotalNumberOfClusters);
QM_API BOOL GetDiskFreeSpaceExW(const WCHAR* lpDirectoryName, UINT64* lpFreeBytesAvailableToCaller,
                                UINT64* lpTotalNumberOfBytes, UINT64* lpTotalNumberOfFreeBytes);

// The version record; the size field chooses the basic or the extended form.
// FALSE with ERROR_INSUFFICIENT_BUFFER for another size or a form the store
// says the system refuses. The narrow service-pack text is UTF-8.
QM_API BOOL GetVersionExA(OSVERSIONINFOA* lpVersionInformation);
QM_API BOOL GetVersionExW(OSVERSIONINFOW* lpVersionInformation);
// The true version numbers. Unlike the system's own entry, this tells whether
// the entry exists: FALSE (nothing written) where the system lacks it, so a
// caller does here what it would do when the export cannot be found.
QM_API BOOL RtlGetNtVersionNumbers(DWORD* pMajor, DWORD* pMinor, DWORD* pBuild);
// Likewise FALSE (nothing written) where the system lacks GetNativeSystemInfo.
QM_API BOOL GetNativeSystemInfo(SYSTEM_INFO* lpSystemInfo);
QM_API void GetSystemInfo(SYSTEM_INFO* lpSystemInfo);
QM_API int GetSystemMetrics(int nIndex);

// The system folder. As on the original system: with room for the text and
// its terminator, copies both and returns the length; otherwise writes
// nothing and returns the size needed, terminator included.
QM_API UINT GetSystemDirectoryW(WCHAR* lpBuffer, UINT uSize);
// The same in UTF-8, uSize and the answer counted in bytes.
QM_API UINT GetSystemDirectoryA(char* lpBuffer, UINT uSize);
// The Linux folder behind the system folder (systemFolderBacking, or
// "system32" beside the host executable); empty when neither can be had.
QM_API std::string GetSystemFolderBacking();
// The Windows folder, with the same room rules; 0 with ERROR_PATH_NOT_FOUND
// when the store holds none.
QM_API UINT GetWindowsDirectoryW(WCHAR* lpBuffer, UINT uSize);

// This computer's name in a DNS form (ComputerNameDnsHostname or
// ComputerNamePhysicalDnsHostname; the NetBIOS form is the host name up to
// its first dot, in capitals: "WS01" by default). *nSize is the room in
// characters: with room for the name
// and its terminator, writes both, sets *nSize to the length and answers
// TRUE; otherwise FALSE with ERROR_MORE_DATA and the room needed in *nSize,
// nothing written. The store's scripted error, another form or a null size:
// FALSE with that error (ERROR_INVALID_PARAMETER for the last two).
QM_API BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, WCHAR* lpBuffer, DWORD* nSize);
// This computer's NetBIOS name (the form ComputerNameNetBIOS of the above),
// with the same room rules (ERROR_BUFFER_OVERFLOW when it does not fit).
QM_API BOOL GetComputerNameW(WCHAR* lpBuffer, DWORD* nSize);
