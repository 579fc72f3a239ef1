// Helpers shared by the test suites: the folder the binaries live in, access
// to the stand-ins' control exports, and temporary folders.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform.h"

namespace testing_support {

// The folder of the test program, which also holds the library and stand-ins.
inline std::string BinFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

// An export of a stand-in module, loaded (or found loaded) from the bin folder.
template <class F>
F StandInExport(const char* module, const char* name) {
    std::string path = BinFolder() + "/" + module + ".so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

// A temporary folder removed at the end of its scope.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "conductor-XXXXXX").string();
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace testing_support
