// Helpers shared by the test suites: the folder the binaries live in, access
// to the stand-ins' control exports, and temporary folders.
#pragma once

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform.h"

namespace testing_support {

// Values read from journaled bytes at a byte offset (0 past the end).
inline DWORD U32At(const std::vector<uint8_t>& bytes, size_t at) {
    DWORD v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
inline UINT64 U64At(const std::vector<uint8_t>& bytes, size_t at) {
    UINT64 v = 0;
    if (at + 8 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 8);
    return v;
}
// A wide text journaled at a byte offset, read no further than `cchMax`.
inline std::u16string TextAt(const std::vector<uint8_t>& bytes, size_t at, size_t cchMax) {
    std::u16string s;
    for (size_t i = 0; i < cchMax && at + 2 * i + 2 <= bytes.size(); ++i) {
        char16_t c;
        std::memcpy(&c, bytes.data() + at + 2 * i, 2);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

// The folder of the test program, which also holds the library and stand-ins.
inline std::string BinFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

// A source file named by __FILE__: a compiler cache may have compiled it
// with a path relative to the build folder, which holds the bin folder.
inline std::filesystem::path SourceFile(const char* pszFile) {
    const std::filesystem::path p(pszFile);
    if (p.is_absolute()) return p;
    return (std::filesystem::path(BinFolder()).parent_path() / p).lexically_normal();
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

// A forked child process running `body`, with a pipe each way to step the
// two sides. The body runs in the child only and its result is the child's
// exit status (it never returns into the test framework). Waits for the
// child are bounded, so a child that hangs fails the test instead of
// hanging it. Made and used on one thread of the test.
class ForkedChild {
public:
    static constexpr int kWaitMs = 20000;

    template <class Body>
    explicit ForkedChild(Body body) {
        if (pipe(up_) != 0 || pipe(down_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up_[0]);
            close(down_[1]);
            _exit(body(*this));
        }
        close(up_[1]);
        close(down_[0]);
        up_[1] = down_[0] = -1;
    }
    ~ForkedChild() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {up_[0], up_[1], down_[0], down_[1]})
            if (fd >= 0) close(fd);
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool Started() const { return pid_ > 0; }

    // In the child: tells the parent one step is done.
    void SignalParent(char step = 1) { (void)!write(up_[1], &step, 1); }
    // In the child: waits for the parent's word; false when the parent is gone.
    bool WaitForParent() {
        char c;
        return read(down_[0], &c, 1) == 1;
    }

    // In the parent: the child's next step, or 0 when it ended or hung.
    char WaitForChild() {
        pollfd p{up_[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, kWaitMs) != 1 || read(up_[0], &c, 1) != 1) return 0;
        return c;
    }
    void SignalChild() { (void)!write(down_[1], "", 1); }
    void Kill() { kill(pid_, SIGKILL); }
    // The child's exit status, 128 + the signal that ended it, or -1 when it
    // did not end in time.
    int Wait() {
        for (int waited = 0; waited < kWaitMs; ++waited) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                waited_ = true;
                if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (r < 0) return -1;
            poll(nullptr, 0, 1);
        }
        return -1;
    }

private:
    int up_[2] = {-1, -1};
    int down_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool waited_ = false;
};

}  // namespace testing_support
