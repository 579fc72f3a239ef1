// What the benchmark programs share: an export of a stand-in module that
// lies next to the benchmark program.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <string>

template <class F>
F StandIn(const char* module, const char* name) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/')) + "/" + module + ".so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}
