/*
 * Resolves functions in sibling modules by file name. Engine factories go through a cached holder
 * per module, while plain exports are looked up again on each call; both paths end in
 * LoadModuleFromLibraryFolder, which checks the name and builds the absolute path. History logging
 * uses the same lookup to reach its own module, so a failed load can lead back into the loader.
 * The folder override and the holder map each have their own mutex.
 */
#include "frame/EngineLoader.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "Platform.h"

const EngineModuleEntry g_EngineModules[] = {
    {"CmdPack", 0x30000},   {"CodeLog", 0x6000},          {"QmDataSwap", 0x48000},
    {"BootItem", 0x69000},  {"Transmit", 0x28000},        {"SecondControlPxe", 0xA4000},
    {"Boot", 0x49000},      {"BootDriver", 0x45000},      {"PeMaker", 0x9D000},
    {"EFIBoot", 0x9A000},   {"MatchStr", 0x1C000},        {"CmdManager", 0x21000},
    {"Options", 0x2D000},   {"EMail", 0x3E000},           {"Ftp", 0x3F000},
};
const size_t g_EngineModuleCount = sizeof(g_EngineModules) / sizeof(g_EngineModules[0]);

DWORD GetEngineModuleId(const char* pszName) {
    if (!pszName) return 0;
    for (const auto& e : g_EngineModules)
        if (std::strcmp(e.pszName, pszName) == 0) return e.dwObjectId;
    return 0;
}

namespace {
std::mutex g_folderLock;
std::string g_folderOverride;
}  // namespace

std::string GetLibraryFolder() {
    {
        // Held only while the override is read; the returned string is a copy, so a later override
        // cannot change it under the caller.
        std::lock_guard<std::mutex> g(g_folderLock);
        if (!g_folderOverride.empty()) return g_folderOverride;
    }
    return GetModuleFolderOf(reinterpret_cast<const void*>(&GetLibraryFolder));
}

void SetLibraryFolderOverride(const std::string& folder) {
    std::lock_guard<std::mutex> g(g_folderLock);
    g_folderOverride = folder;
}

HMODULE LoadModuleFromLibraryFolder(const char* pszFileName) {
    // The ".." test matches anywhere, so "a..dll" is refused as well.
    if (!pszFileName || !*pszFileName || std::strchr(pszFileName, '/') ||
        std::strchr(pszFileName, '\\') || std::strstr(pszFileName, "..")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string folder = GetLibraryFolder();
    // Without this check an empty folder would give "/" + name, a path in the root directory.
    if (folder.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string path = folder + "/" + pszFileName;
    return LoadLibraryA(path.c_str());
}

PFN_QMCreateObject LoadEngineModule(const char* pszModuleName, HMODULE* phModule) {
    if (!pszModuleName) return nullptr;
    char szFile[MAX_PATH];
    // "KR" + name + ".dll" must fit the 260-byte buffer; a longer name fails.
    size_t len = std::strlen(pszModuleName);
    // The 7 extra bytes are prefix, suffix and terminator: 253 characters make exactly 260 and
    // pass, 254 fail.
    if (len + 2 + 4 + 1 > sizeof szFile) return nullptr;
    FormatNarrow(szFile, sizeof szFile, "KR%s.dll", pszModuleName);
    HMODULE h = LoadModuleFromLibraryFolder(szFile);
    if (!h) {
        // Second try without the prefix; two characters shorter, so it fits whenever the first
        // name did.
        FormatNarrow(szFile, sizeof szFile, "%s.dll", pszModuleName);
        h = LoadModuleFromLibraryFolder(szFile);
    }
    if (!h) return nullptr;
    auto pfn = reinterpret_cast<PFN_QMCreateObject>(GetProcAddress(h, "QMCreateObject"));
    if (!pfn) {
        FreeLibrary(h);
        return nullptr;
    }
    // A caller that passes null gets no handle, and the module simply stays loaded.
    if (phModule) *phModule = h;
    return pfn;
}

namespace {

// One holder per module, filled on the first call and never emptied.
struct FactoryHolder {
    std::once_flag once;
    PFN_QMCreateObject pfn = nullptr;
};

// The lock covers only the map lookup. Loading happens later under the holder's own once flag, so
// a slow module does not hold up callers of another.
FactoryHolder& HolderFor(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, FactoryHolder> holders;
    std::lock_guard<std::mutex> g(lock);
    return holders[name];  // std::map keeps element addresses stable
}

}  // namespace

DWORD CallModuleFactory(const char* pszModuleName, DWORD dwObjectId, IQmCreator** ppCreator) {
    if (!pszModuleName) return QM_ERROR(QMERR_NOT_FOUND);
    FactoryHolder& holder = HolderFor(pszModuleName);
    // Concurrent first callers wait here for one load. A null result is kept too: a module that
    // failed once is not tried again.
    std::call_once(holder.once, [&] { holder.pfn = LoadEngineModule(pszModuleName, nullptr); });
    if (!holder.pfn) return QM_ERROR(QMERR_NOT_FOUND);
    return holder.pfn(QM_FACTORY_VERSION, dwObjectId, reinterpret_cast<void**>(ppCreator));
}

DWORD LoadCodeLogCreator(IQmCreator** ppCreator) {
    return CallModuleFactory("CodeLog", CODELOG_OBJECT_ID, ppCreator);
}

FARPROC GetProcFromModule(const char* pszModule, const char* pszExport) {
    if (!pszModule || !pszExport) return nullptr;
    HMODULE h = LoadModuleFromLibraryFolder(pszModule);
    if (h) return GetProcAddress(h, pszExport);
    DWORD err = GetLastError();
    // WriteHistoryLog itself comes through here for histlog.dll; reporting that failure would
    // recurse without end.
    if (strcasecmp(pszModule, "histlog.dll") != 0)
        WriteHistoryLog(u"Load %S err=%u", pszModule, err);
    return nullptr;
}

FARPROC GetModuleProc(const char* pszExport, const char* pszModule) {
    if (!pszModule || !pszExport) return nullptr;
    HMODULE h = LoadModuleFromLibraryFolder(pszModule);
    return h ? GetProcAddress(h, pszExport) : nullptr;
}

void* LoadDllAndGetImp(const char* pszModule, const char* pszExport) {
    typedef void* (*PFN_GET_IMP)();
    auto pfn = reinterpret_cast<PFN_GET_IMP>(LoadDllProc(pszModule, pszExport));
    return pfn ? pfn() : nullptr;
}

void WriteHistoryLog(const WCHAR* pszFormat, ...) {
    auto pfn = reinterpret_cast<PFN_HISTLOG_WRITE>(GetProcFromModule("histlog.dll", "log_write"));
    if (!pfn) return;
    va_list ap;
    va_start(ap, pszFormat);
    pfn(pszFormat, ap);
    va_end(ap);
}

DWORD WriteFailureHistory(DWORD dwCode, const char* pszFile, DWORD dwLast) {
    // The line sits in the top 12 bits: 0x12C00005 >> 20 is 0x12C, written as 300.
    WriteHistoryLog(u"%S %u RET=%X\n", pszFile, static_cast<DWORD>(dwCode >> 20), dwLast);
    return dwCode;
}
