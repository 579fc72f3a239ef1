/*
 * Loads modules and looks up their exports over dlopen and dlsym, leaving the reason for a failure
 * in a per-thread code. A symbol that was found is still checked against a lock-guarded set of
 * file and export pairs, and a listed pair is answered as if the export did not exist.
 */
#include "Module.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {
thread_local DWORD t_lastError = 0;

std::mutex g_missingLock;
std::set<std::pair<std::string, std::string>> g_missing;

bool IsMissing(void* pSymbol, const char* name) {
    std::lock_guard<std::mutex> hold(g_missingLock);
    if (g_missing.empty()) return false;
    Dl_info info{};
    if (!dladdr(pSymbol, &info) || !info.dli_fname) return false;
    // dladdr reports the object that defines the symbol, and only the last part of its path is
    // compared: /opt/x/rescuekit.so matches the entry rescuekit.so.
    const char* slash = std::strrchr(info.dli_fname, '/');
    return g_missing.count({slash ? slash + 1 : info.dli_fname, name}) != 0;
}
}  // namespace

void SetMissingExport(const char* pszModuleFile, const char* pszExport) {
    if (!pszModuleFile || !pszExport) return;
    std::lock_guard<std::mutex> hold(g_missingLock);
    g_missing.insert({pszModuleFile, pszExport});
}

void ClearMissingExports() {
    std::lock_guard<std::mutex> hold(g_missingLock);
    g_missing.clear();
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD e) { t_lastError = e; }

HMODULE LoadLibraryA(const char* name) {
    if (!name || name[0] != '/') {
        SetLastError(name ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string file = name;
    size_t n = file.size();
    // The suffix is matched without letter case, so /a/Kit.DLL becomes /a/Kit.so.
    if (n >= 4 && strcasecmp(file.c_str() + n - 4, ".dll") == 0) file.replace(n - 4, 4, ".so");
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
    return h;
}

FARPROC GetProcAddress(HMODULE h, const char* name) {
    if (!h || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* p = dlsym(h, name);
    if (p && IsMissing(p, name)) p = nullptr;
    // Success leaves the thread's earlier code as it was.
    if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
    return p;
}

BOOL FreeLibrary(HMODULE h) { return h && dlclose(h) == 0 ? TRUE : FALSE; }
