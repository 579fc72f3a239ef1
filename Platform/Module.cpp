#include "Module.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {
thread_local DWORD t_lastError = 0;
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
    if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
    return p;
}

BOOL FreeLibrary(HMODULE h) { return h && dlclose(h) == 0 ? TRUE : FALSE; }
