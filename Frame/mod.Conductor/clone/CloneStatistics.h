// The usage statistics of a system clone: two events (the destination disk;
// the running system and the source disks) handed to the sibling wrapper
// module "CloudStatWrap.dll", taken only from this library's folder. The
// library never talks to the statistics service itself, and sends only when
// the installation turns it on ("SendUsageStatistics=1" in the "Public"
// section of "..\res\UIConfig.ini" beside the host); while it is off the
// wrapper is neither loaded nor called. No failure of this path reaches the
// caller or the log.
//
// Thread promises: the wrapper is process-wide; its loading (once, on the
// first report) and every call into it run under its own lock, so reports
// from several objects or threads are serialised.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DiskRecords.h"
#include "frame/Thread.h"

class CUIDiskClone;

// The wrapper's exports, in the module's order; only CloudStatSendInfo is
// ever called.
enum CloudStatExport : unsigned {
    CLOUDSTAT_OPEN_SESSION,
    CLOUDSTAT_CLOSE_SESSION,
    CLOUDSTAT_ADD_PARAM_A,
    CLOUDSTAT_ADD_PARAM_W,
    CLOUDSTAT_SEND_INFO,
    CLOUDSTAT_ENABLE_USER_INFO_COLLECT,
    CLOUDSTAT_INSTALL_CONFIG_FILE_PATH,
    CLOUDSTAT_INSTALL_INIT_UID,
    CLOUDSTAT_UNINSTALL_START,
    CLOUDSTAT_UNINSTALL_END,
    CLOUDSTAT_IS_ENABLE_USER_INFO_COLLECT,
    CLOUDSTAT_END_CACHE,
    CLOUDSTAT_GET_USER_UID,
    CLOUDSTAT_STOP_PROCESS,
    CLOUDSTAT_GET_KEY_VALUE,
    CLOUDSTAT_SET_KEY_VALUE,
    CLOUDSTAT_EXPORT_COUNT
};
extern const char* const kCloudStatExportNames[CLOUDSTAT_EXPORT_COUNT];
inline constexpr const char* kCloudStatModule = "CloudStatWrap.dll";

typedef DWORD (*PFN_CloudStatSendInfo)(BYTE cFlag, BYTE cSecond, const char* pszKey,
                                       const char* pszValue, const char* pszCategory,
                                       const char* pszAction, const char* pszActivity,
                                       const char* pszLabel, const char* pszAttribute,
                                       const char* pszText, const char* pszAppKey);

struct CloudStatEntryPoints {
    HMODULE hModule = nullptr;
    FARPROC pfn[CLOUDSTAT_EXPORT_COUNT] = {};
};

// This library's folder in Windows form with its trailing backslash, into a
// buffer of 260 characters; false when unknown or too long.
bool GetModuleFolder(WCHAR* pszFolder);
// Loads the module at `pszPath` and resolves the 16 exports into `table`
// (it keeps whatever resolved). False for a null path, a table that holds a
// module already, a module that does not load, or a missing export.
bool ResolveStatisticsEntryPoints(const WCHAR* pszPath, CloudStatEntryPoints& table);
// The wrapper beside this library, when folder and name fit 260 characters.
bool LoadStatisticsWrapper(CloudStatEntryPoints& table);

class CStatisticsWrapper {
public:
    CStatisticsWrapper() = default;
    CStatisticsWrapper(const CStatisticsWrapper&) = delete;
    CStatisticsWrapper& operator=(const CStatisticsWrapper&) = delete;

    // The wrapper that every report uses, made when the library is loaded
    // and never destroyed.
    static CStatisticsWrapper& Instance();

    // Loads the module beside this library the first time only; a module
    // that fails is not tried again.
    void EnsureLoaded();
    // As EnsureLoaded, from another path (for tests).
    bool LoadFrom(const WCHAR* pszPath);
    // 0 when any text is null or CloudStatSendInfo is missing; else its
    // answer, with the flag, a 0, the texts and the application key.
    DWORD SendInfoThroughWrapper(BYTE cFlag, const char* pszKey, const char* pszValue,
                                 const char* pszCategory, const char* pszAction,
                                 const char* pszActivity, const char* pszLabel,
                                 const char* pszAttribute, const char* pszText);

private:
    CCritSec m_lock;
    bool m_bTried QM_GUARDED_BY(m_lock) = false;
    CloudStatEntryPoints m_table QM_GUARDED_BY(m_lock);
};

// The send-type value: "1" for 1, "0" for anything else.
const char* SelectSendTypeValue(DWORD dwType);
// One event: flag 0, key "lumoraSendType", value "0", the five labels, the text.
DWORD SendStatisticsEvent(CStatisticsWrapper& wrapper, const char* pszCategory,
                          const char* pszAction, const char* pszActivity, const char* pszLabel,
                          const char* pszAttribute, const char* pszText);
// "[model, 465.76GB, GPT]": the model text (read within its field, escaped
// for a JSON string), the size in GiB with two decimals whatever the locale
// (bytes per sector 0 counts as 512) and the partition style.
std::string FormatDiskSummary(const _DISK_INFO& disk);
// Appends `text` escaped for a JSON string: ", \ and control characters.
void AppendJsonEscaped(std::string& out, std::string_view text);
// The destination event's text: T1, the summary, T2, then "Uninitialized"
// for a disk not initialised, "NoPartition" for an empty disk or a count
// that is 0 or not had, else the count less one.
std::string ComposeTargetStatistics(const _DISK_INFO& disk, bool bEmpty, bool bCounted,
                                    DWORD dwCount);
// The source event's text: the OS description, then one "DiskN" entry per
// disk of the list that `read` can read, each disk once, in list order.
std::string ComposeSourceStatistics(std::string_view os, const std::vector<DWORD>& disks,
                                    const std::function<bool(DWORD, _DISK_INFO&)>& read);
// Whether the installation turns the statistics on (off by default).
bool IsUsageStatisticsEnabled();
// The host executable's file name is "DOZezuverED.exe" (any letter case).
bool IsHostConsoleFileName(std::string_view path);
// IsHostConsoleFileName of the running host, computed once per process.
bool IsHostConsoleUI();

// The report after a system clone's send, whatever its result; the mode is
// not used. Nothing when the statistics are off, or without an agent, a
// body or a block.
void ReportSystemCloneStatistics(CUIDiskClone& clone, DWORD dwMode);
// The same through a given wrapper, the setting not asked (for tests).
void ReportSystemCloneStatistics(CUIDiskClone& clone, DWORD dwMode, CStatisticsWrapper& wrapper);
