// The usage statistics of a system clone (CloneStatistics.h).
#include "clone/CloneStatistics.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "Platform.h"
#include "bootmedia/UsageEvent.h"
#include "clone/DiskClone.h"
#include "frame/IniFile.h"
#include "frame/OSDescription.h"
#include "frame/PathUtil.h"

#ifndef CONDUCTOR_STAT_APP_KEY
// A build without a key sends nothing: every send needs one.
#define CONDUCTOR_STAT_APP_KEY nullptr
#endif

// The order matters: ResolveStatisticsEntryPoints stores the address of name i in slot i of the
// table, and the slots are later picked by CLOUDSTAT_ index and cast to that function's type. A
// name moved without its index would make a send call another function with the wrong arguments.
const char* const kCloudStatExportNames[CLOUDSTAT_EXPORT_COUNT] = {
    "CloudStatOpenSession",
    "CloudStatCloseSession",
    "CloudStatAddParamToSessionA",
    "CloudStatAddParamToSessionW",
    "CloudStatSendInfo",
    "CloudStatEnableUserInfoCollect",
    "CloudStatInstallConfigFilePath",
    "CloudStatInstallInitUid",
    "CloudStatUninstallStart",
    "CloudStatUninstallEnd",
    "CloudStatIsEnableUserInfoCollect",
    "CloudStatEndCache",
    "CloudStatGetUserUid",
    "CloudStatStopProcess",
    "CloudStatGetKeyValue",
    "CloudStatSetKeyValue",
};

namespace {

const char* const kApplicationKey = CONDUCTOR_STAT_APP_KEY;

// The texts the two events are made of.
constexpr const char* kTargetHead = "{\"Diskinfo\":\"";           // T1
// Ends with an opened quote, so whatever follows has to close both the string and the object: the
// two fixed words bring their own ending, while a number needs kTargetTail after it.
constexpr const char* kTargetCount = "\",\"PartitionCount\":\"";  // T2
constexpr const char* kTargetUninitialised = "Uninitialized\"}";  // T3
constexpr const char* kTargetNoPartition = "NoPartition\"}";      // T4
constexpr const char* kTargetTail = "\"}";                        // T5
constexpr const char* kSourceHead = "{\"OS\":\"";                 // S1
constexpr const char* kSourceDisks = "\", \"Diskinfo\":{";        // S2
constexpr const char* kSourceDiskName = "\"Disk";                 // S3
constexpr const char* kSourceDiskValue = "\":\"";                 // S4
constexpr const char* kSourceDiskEnd = "\"";                      // S5
constexpr const char* kSourceSeparator = ", ";                    // S6
constexpr const char* kSourceTail = "}}";                         // S7

// Created once and not deleted here, so the wrapper and its lock stay usable for callers that
// still run while the process shuts down.
CStatisticsWrapper* const g_pStatisticsWrapper = new CStatisticsWrapper;

// Reads the block in place from the request's bytes without a range check; i must be below
// BlocksHeld(body).
const PartitionPairBlock& BlockOf(const std::vector<BYTE>& body, DWORD i) {
    return *reinterpret_cast<const PartitionPairBlock*>(
        body.data() + offsetof(_QM_DISK_CLONE, blocks) + size_t{i} * sizeof(PartitionPairBlock));
}

// The blocks a body both counts and holds.
DWORD BlocksHeld(const std::vector<BYTE>& body) {
    // A body shorter than the fixed structure counts as having no blocks, which also keeps the
    // subtraction below from wrapping.
    if (body.size() < sizeof(_QM_DISK_CLONE)) return 0;
    DWORD n = 0;
    std::memcpy(&n, body.data() + offsetof(_QM_DISK_CLONE, dwBlockCount), sizeof n);
    const size_t room =
        (body.size() - offsetof(_QM_DISK_CLONE, blocks)) / sizeof(PartitionPairBlock);
    // The smaller of the two wins: a body that counts 5 blocks but has bytes for 3 gives 3, so
    // BlockOf stays inside the buffer.
    return n <= room ? n : static_cast<DWORD>(room);
}

}  // namespace

// The caller's buffer must hold MAX_PATH characters. It is written only on success.
bool GetModuleFolder(WCHAR* pszFolder) {
    if (!pszFolder) return false;
    char szFolder[MAX_PATH];
    if (!GetModuleFolderA(szFolder)) return false;
    const std::u16string wide = Utf8ToWide(szFolder);
    // A length of MAX_PATH would leave no room for the terminator, which the copy below includes
    // through its + 1.
    if (wide.size() >= MAX_PATH) return false;
    std::memcpy(pszFolder, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return true;
}

// True only when the module loads and each export is found. When one is missing the answer is
// false, but the module and the exports that were found stay in the table, so a sender has to test
// the slot it uses.
bool ResolveStatisticsEntryPoints(const WCHAR* pszPath, CloudStatEntryPoints& table) {
    // A table that already has a module is refused, so a second load can't replace pointers in use
    // or lose the first handle.
    if (!pszPath || table.hModule) return false;
    std::string linux;
    if (!WindowsToLinuxPath(WideToUtf8(pszPath), linux)) return false;
    table.hModule = LoadLibraryA(linux.c_str());
    if (!table.hModule) return false;
    bool bAll = true;
    for (unsigned i = 0; i < CLOUDSTAT_EXPORT_COUNT; ++i) {
        table.pfn[i] = GetProcAddress(table.hModule, kCloudStatExportNames[i]);
        bAll = bAll && table.pfn[i];
    }
    return bAll;
}

bool LoadStatisticsWrapper(CloudStatEntryPoints& table) {
    WCHAR szFolder[MAX_PATH];
    if (!GetModuleFolder(szFolder)) return false;
    std::u16string path = szFolder;
    // Joined without adding a separator, so the folder or the module name has to bring it.
    path += Utf8ToWide(kCloudStatModule);
    if (path.size() >= MAX_PATH) return false;
    return ResolveStatisticsEntryPoints(path.c_str(), table);
}

CStatisticsWrapper& CStatisticsWrapper::Instance() {
    return *g_pStatisticsWrapper;
}

void CStatisticsWrapper::EnsureLoaded() {
    CAutoCriticalSection hold(m_lock);
    // The flag is set before the load and whatever its result, so a failed load is not tried again
    // on each report. The failure shows later as an empty slot in SendInfoThroughWrapper.
    if (m_bTried) return;
    m_bTried = true;
    LoadStatisticsWrapper(m_table);
}

bool CStatisticsWrapper::LoadFrom(const WCHAR* pszPath) {
    CAutoCriticalSection hold(m_lock);
    // Counts as the one attempt: a later EnsureLoaded leaves this module in place, and doesn't
    // fall back to the default one if this load failed.
    m_bTried = true;
    return ResolveStatisticsEntryPoints(pszPath, m_table);
}

DWORD CStatisticsWrapper::SendInfoThroughWrapper(BYTE cFlag, const char* pszKey,
                                                 const char* pszValue, const char* pszCategory,
                                                 const char* pszAction, const char* pszActivity,
                                                 const char* pszLabel, const char* pszAttribute,
                                                 const char* pszText) {
    // Each text is required, the application key included; a missing one gives 0 before the lock
    // is taken.
    if (!pszKey || !pszValue || !pszCategory || !pszAction || !pszActivity || !pszLabel ||
        !pszAttribute || !pszText || !kApplicationKey)
        return 0;
    // Held through the call itself, so sends run one after another and the table can't change
    // under the pointer. 0 is also the answer when the entry was not resolved.
    CAutoCriticalSection hold(m_lock);
    auto pfn = reinterpret_cast<PFN_CloudStatSendInfo>(m_table.pfn[CLOUDSTAT_SEND_INFO]);
    if (!pfn) return 0;
    return pfn(cFlag, 0, pszKey, pszValue, pszCategory, pszAction, pszActivity, pszLabel,
               pszAttribute, pszText, kApplicationKey);
}

const char* SelectSendTypeValue(DWORD dwType) {
    return dwType == 1 ? "1" : "0";
}

DWORD SendStatisticsEvent(CStatisticsWrapper& wrapper, const char* pszCategory,
                          const char* pszAction, const char* pszActivity, const char* pszLabel,
                          const char* pszAttribute, const char* pszText) {
    return wrapper.SendInfoThroughWrapper(0, "lumoraSendType", SelectSendTypeValue(0), pszCategory,
                                          pszAction, pszActivity, pszLabel, pszAttribute, pszText);
}

void AppendJsonEscaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
}

std::string FormatDiskSummary(const _DISK_INFO& disk) {
    // Bounded by the field's size, because a model that fills the field may have no terminator.
    const std::string_view model(disk.szModel, strnlen(disk.szModel, sizeof disk.szModel));
    // Only the low 16 bits are taken as the sector size, and 0 there falls back to 512.
    const UINT64 u64Bps = (disk.dwBytesPerSector & 0xFFFF) ? (disk.dwBytesPerSector & 0xFFFF) : 512;
    // Hundredths of a GiB, rounded, written without the locale's separator.
    const long double gib = static_cast<long double>(u64Bps) *
                            static_cast<long double>(UINT64{disk.u64TotalSectors}) / 1073741824.0L;
    // Whole hundredths let the digits be written by hand: 1953525168 sectors of 512 bytes are
    // about 931.513 GiB, so 93151, written as 931 then 5 and 1.
    const auto hundredths = static_cast<unsigned long long>(gib * 100.0L + 0.5L);
    std::string tail = ", " + std::to_string(hundredths / 100) + ".";
    tail += static_cast<char>('0' + hundredths % 100 / 10);
    tail += static_cast<char>('0' + hundredths % 10);
    tail += (disk.wFlags & DISK_FLAG_GPT) ? "GB, GPT]" : "GB, MBR]";
    // The summary fits the 259 characters of its buffer: the model is cut,
    // a whole character (escape) at a time, so size and style always show.
    const size_t room = MAX_PATH - 2 - std::min<size_t>(tail.size(), MAX_PATH - 2);
    std::string text = "[";
    for (char c : model) {
        std::string piece;
        AppendJsonEscaped(piece, std::string_view(&c, 1));
        // The - 1 leaves out the opening bracket, which room doesn't count. With the 16-character
        // tail ", 931.51GB, MBR]" room is 242, and 1 + 242 + 16 makes 259.
        if (text.size() - 1 + piece.size() > room) break;
        text += piece;
    }
    return text + tail;
}

std::string ComposeTargetStatistics(const _DISK_INFO& disk, bool bEmpty, bool bCounted,
                                    DWORD dwCount) {
    std::string text = kTargetHead;
    text += FormatDiskSummary(disk);
    text += kTargetCount;
    // Tested first, so an uninitialised disk is reported as such even when it is also empty.
    if (disk.wFlags & DISK_FLAG_NOT_INITIALISED) {
        text += kTargetUninitialised;
    } else if (bEmpty || !bCounted || dwCount == 0) {
        // A count that cannot be had, or none, is no partition rather than
        // a count wrapped below 0.
        text += kTargetNoPartition;
    } else {
        // The number written is one less than the count passed in: 4 gives "3" and 1 gives "0".
        // The branch above keeps 0 from getting here.
        text += std::to_string(dwCount - 1);
        text += kTargetTail;
    }
    return text;
}

// Disks 0, 1, 0 give {"OS":"...", "Diskinfo":{"Disk0":"[...]", "Disk1":"[...]"}}: a repeated
// number is written once, in order of first appearance. Without a readable disk the inner object
// stays empty and the text is still well formed.
std::string ComposeSourceStatistics(std::string_view os, const std::vector<DWORD>& disks,
                                    const std::function<bool(DWORD, _DISK_INFO&)>& read) {
    std::string text = kSourceHead;
    AppendJsonEscaped(text, os);
    text += kSourceDisks;
    std::set<DWORD> seen;
    bool bFirst = true;
    for (DWORD dwDisk : disks) {
        // A number is remembered before it is read, so a disk that fails isn't asked again for its
        // next block.
        if (!seen.insert(dwDisk).second) continue;
        _DISK_INFO disk{};
        if (!read(dwDisk, disk)) continue;
        // Depends on what was written rather than on the loop position, since the first disk may
        // have been skipped and would leave a leading separator.
        if (!bFirst) text += kSourceSeparator;
        bFirst = false;
        text += kSourceDiskName;
        text += std::to_string(dwDisk);
        text += kSourceDiskValue;
        text += FormatDiskSummary(disk);
        text += kSourceDiskEnd;
    }
    text += kSourceTail;
    return text;
}

bool IsUsageStatisticsEnabled() {
    WCHAR szFolder[MAX_PATH] = {};
    if (!GetModuleDirectory(szFolder, MAX_PATH)) return false;
    const std::u16string ini = std::u16string(szFolder) + u"..\\res\\UIConfig.ini";
    // Only the value 1 turns sending on; with the default of 0, a missing file, section or key
    // means off. The path is joined as it stands, so the folder has to end in a backslash.
    return GetPrivateProfileIntW(u"Public", u"SendUsageStatistics", 0, ini.c_str()) == 1;
}

bool IsHostConsoleFileName(std::string_view path) {
    // The leading backslash makes the whole file name match, not just the end of a longer one; a
    // bare name without a folder doesn't match. Case is ignored.
    static constexpr std::string_view kName = "\\DOZezuverED.exe";
    return path.size() >= kName.size() &&
           strncasecmp(path.data() + path.size() - kName.size(), kName.data(), kName.size()) == 0;
}

bool IsHostConsoleUI() {
    // Worked out on the first call and kept, as the host program can't change while the process
    // runs.
    static const bool bConsole = IsHostConsoleFileName(GetHostExecutablePath());
    return bConsole;
}

void ReportSystemCloneStatistics(CUIDiskClone& clone, DWORD dwMode) {
    // The setting is checked only here, before the wrapper is even fetched; the overload that
    // takes a wrapper sends without asking.
    if (!IsUsageStatisticsEnabled()) return;
    ReportSystemCloneStatistics(clone, dwMode, CStatisticsWrapper::Instance());
}

// Works from the clone's last request: the target disk comes from the first block, the source
// disks from each block. The mode is ignored. Without an agent, a block or the target's disk
// information nothing is sent.
void ReportSystemCloneStatistics(CUIDiskClone& clone, DWORD, CStatisticsWrapper& wrapper) {
    CVirtualDiskAgent* pAgent = clone.GetDiskAgent();
    const std::vector<BYTE>& body = clone.LastCloneRequest();
    const DWORD dwBlocks = BlocksHeld(body);
    if (!pAgent || dwBlocks == 0) return;
    const DWORD dwTarget = BlockOf(body, 0).destinationRecord.cDiskNo;
    _DISK_INFO target{};
    if (!QMSucceeded(pAgent->GetDiskInfo(dwTarget, &target))) return;
    std::string targetText, sourceText;
    // Both texts are finished before the first send, so running out of memory sends neither event
    // rather than one of the pair.
    try {
        const bool bEmpty = pAgent->IsDiskEmpty(dwTarget);
        DWORD dwCount = 0;
        // An empty disk isn't asked for its partitions, and a failed query leaves bCounted false;
        // both end up as no partition in the text.
        const bool bCounted = !bEmpty && QMSucceeded(pAgent->GetPartitionNum(
                                             &dwCount, dwTarget, QM_VERSION_STAMP, 0, nullptr));
        targetText = ComposeTargetStatistics(target, bEmpty, bCounted, dwCount);
        std::vector<DWORD> disks;
        for (DWORD i = 0; i < dwBlocks; ++i) disks.push_back(BlockOf(body, i).sourceRecord.cDiskNo);
        sourceText = ComposeSourceStatistics(
            GetOSDescription(), disks, [pAgent](DWORD dwDisk, _DISK_INFO& disk) {
                return QMSucceeded(pAgent->GetDiskInfo(dwDisk, &disk));
            });
    } catch (const std::bad_alloc&) {
        return;
    }
    // Loaded only now, when there is something to send; a module already chosen through LoadFrom
    // is kept.
    wrapper.EnsureLoaded();
    const char* pszAction = IsHostConsoleUI() ? "SystemClone" : "SystemTransfer";
    // The results are dropped: a failed send doesn't hold back the second event, and the caller
    // learns nothing of it.
    SendStatisticsEvent(wrapper, "Window", pszAction, "Activity", "Info_Target", "Attribute",
                        targetText.c_str());
    SendStatisticsEvent(wrapper, "Window", pszAction, "Activity", "Info_Source", "Attribute",
                        sourceText.c_str());
}
