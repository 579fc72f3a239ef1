/*
 * Finds an export of the statistics module beside this library and calls it with a boot-medium
 * result. Each report repeats the lookup, from folder to module to export, and a null at any step
 * ends it silently.
 */
#include "bootmedia/UsageEvent.h"

#include <cstring>

#include "Platform.h"
#include "QMResult.h"
#include "frame/EngineLoader.h"

bool GetModuleFolderA(char* pszFolder) {
    if (!pszFolder) return false;
    const std::string folder = GetLibraryFolder();
    if (folder.empty()) return false;
    const std::string windows = LinuxToWindowsPath(folder);
    // Leaves room for the backslash and terminator: with MAX_PATH 260, at most 258 characters
    // pass.
    if (windows.empty() || windows.size() + 1 >= MAX_PATH) return false;
    std::memcpy(pszFolder, windows.data(), windows.size());
    pszFolder[windows.size()] = '\\';
    pszFolder[windows.size() + 1] = 0;
    return true;
}

HMODULE LoadLibraryBesideModule(const char* pszFileName) {
    if (!pszFileName) return nullptr;
    char szFolder[MAX_PATH];
    if (!GetModuleFolderA(szFolder)) return nullptr;
    if (std::strlen(szFolder) + std::strlen(pszFileName) >= MAX_PATH) return nullptr;
    return LoadModuleFromLibraryFolder(pszFileName);
}

void* GetUsageMonitorProc(const char* pszExport) {
    HMODULE h = LoadLibraryBesideModule("usagemon64.dll");
    // The second name is tried only when the first module does not load, not when it lacks the
    // export.
    if (!h) h = LoadLibraryBesideModule("usagemon.dll");
    return h ? reinterpret_cast<void*>(GetProcAddress(h, pszExport)) : nullptr;
}

void ReportUsageEvent(const WCHAR* pField, void* pZero, INT64 i64Value, BYTE cFlag,
                      const WCHAR* pEvent) {
    // Must match the export's real signature, since the cast removes compiler checking.
    typedef DWORD (*PFN_SET_INFO)(const WCHAR*, void*, INT64, BYTE, const WCHAR*);
    auto pfn = reinterpret_cast<PFN_SET_INFO>(GetUsageMonitorProc("_SetInfoData"));
    if (pfn) pfn(pField, pZero, i64Value, cFlag, pEvent);
}

void ReportBootMediaOutcome(DWORD dwResult) {
    ReportUsageEvent(kUsageEventField, nullptr, QMErrorNumber(dwResult) == 0 ? 1 : 0, 1,
                     kUsageEventName);
}
