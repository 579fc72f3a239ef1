/*
 * Translates between Z: paths and Linux paths, and finds where the running program and its modules
 * lie on disk. The host path is the override kept under g_pathLock when one is set, else what
 * /proc/self/exe names; GetModuleFileNameA cuts its Z: form to the caller's buffer.
 * GetModuleFolderOf asks the loader instead, ignores the override and answers in Linux form.
 */
#include "Paths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_pathLock;
std::string g_hostOverride;
}  // namespace

bool WindowsToLinuxPath(std::string_view w, std::string& out) {
    if (w.size() < 2 || (w[0] != 'Z' && w[0] != 'z') || w[1] != ':') return false;
    std::string s = "/";
    for (size_t i = 2; i < w.size(); ++i) {
        char c = w[i] == '\\' ? '/' : w[i];
        // The leading slash is already in s, so runs of separators collapse: "Z:\opt\\app" gives
        // "/opt/app", and "Z:" alone gives "/".
        if (c == '/' && !s.empty() && s.back() == '/') continue;
        s += c;
    }
    out = s;
    return true;
}

std::string LinuxToWindowsPath(std::string_view l) {
    std::string s = "Z:";
    if (l.empty() || l[0] != '/') s += '\\';
    for (char c : l) s += c == '/' ? '\\' : c;
    if (s.size() == 2) s += '\\';
    return s;
}

std::string GetHostExecutablePath() {
    std::string linux;
    {
        std::lock_guard<std::mutex> g(g_pathLock);
        linux = g_hostOverride;
    }
    if (linux.empty()) {
        char buf[PATH_MAX];
        // readlink writes no terminator, so the count n has to bound the text.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string();
        linux.assign(buf, static_cast<size_t>(n));
    }
    return LinuxToWindowsPath(linux);
}

void SetHostExecutablePath(std::string_view linuxPath) {
    std::lock_guard<std::mutex> g(g_pathLock);
    g_hostOverride = std::string(linuxPath);
}

DWORD GetModuleFileNameA(HMODULE, char* lpFilename, DWORD nSize) {
    // A zero size must leave here, because nSize - 1 below would wrap to the largest DWORD.
    if (!lpFilename || nSize == 0) return 0;
    std::string p = GetHostExecutablePath();
    size_t n = p.size() < nSize - 1 ? p.size() : nSize - 1;
    std::memcpy(lpFilename, p.data(), n);
    lpFilename[n] = 0;
    return static_cast<DWORD>(n);
}

std::string GetModuleFolderOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return std::string();
    std::string f = info.dli_fname;
    if (f.find('/') == std::string::npos) {
        // The main program reports its bare name; ask the kernel instead.
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string();
        f.assign(buf, static_cast<size_t>(n));
    }
    char resolved[PATH_MAX];
    if (realpath(f.c_str(), resolved)) f = resolved;
    size_t slash = f.rfind('/');
    // The folder of "/app" is "/", not an empty text.
    return slash == std::string::npos ? std::string() : (slash == 0 ? "/" : f.substr(0, slash));
}
