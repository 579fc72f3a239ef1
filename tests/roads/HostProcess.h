// The console host started as a user starts it: its own process, an
// argument vector, its output and errors read back, its input given.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace host_process {

struct HostRun {
    int status = -1;     // exit status, -1 when it did not exit normally
    std::string output;  // stdout, with stderr unless it is read apart
    std::string errors;  // stderr when it is read apart
};

// Settings added to the environment of the hosts started while it lives.
inline std::vector<std::string> g_hostEnv;
struct ScopedHostEnv {
    explicit ScopedHostEnv(std::string setting) { g_hostEnv.push_back(std::move(setting)); }
    ~ScopedHostEnv() { g_hostEnv.pop_back(); }
    ScopedHostEnv(const ScopedHostEnv&) = delete;
    ScopedHostEnv& operator=(const ScopedHostEnv&) = delete;
};

// Starts the host from the bin folder with an argument vector, as a user
// would, its output on `outFd`, its errors on `errFd` and its input on `inFd`
// (or /dev/null for -1); then reads `readFd` (when not -1) to its end and
// waits for the host.
inline HostRun SpawnHost(const std::vector<std::string>& args, int inFd, int outFd, int errFd,
                         int readFd) {
    HostRun run;
    std::string path = testing_support::BinFolder() + "/conductor-host";
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd < 0)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (readFd >= 0) posix_spawn_file_actions_addclose(&actions, readFd);
    posix_spawn_file_actions_addclose(&actions, outFd);
    if (errFd != outFd) posix_spawn_file_actions_addclose(&actions, errFd);
    pid_t pid = -1;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::vector<std::string> extra = g_hostEnv;
    for (auto& e : extra) env.push_back(e.data());
    env.push_back(nullptr);
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        // A terminal's reading side ends with EIO once the host has gone.
        while (readFd >= 0 && (n = read(readFd, buf, sizeof buf)) > 0)
            run.output.append(buf, static_cast<size_t>(n));
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    if (readFd >= 0) close(readFd);
    return run;
}

// The host with its output on a pipe and no input.
inline HostRun RunHost(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return HostRun();
    return SpawnHost(args, -1, fds[1], fds[1], fds[0]);
}

// The host with its output on `outPath` (a pipe read into `output` when
// empty) and its errors read apart into `errors`.
inline HostRun RunHostApart(const std::vector<std::string>& args, const char* outPath = nullptr) {
    testing_support::TempDir dir;
    const std::string errPath = dir.path() + "/stderr";
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fds[2] = {-1, -1};
    if (outPath)
        fds[1] = open(outPath, O_WRONLY);
    else if (pipe(fds) != 0)
        fds[1] = -1;
    if (errFd < 0 || fds[1] < 0) return HostRun();
    HostRun run = SpawnHost(args, -1, fds[1], errFd, fds[0]);
    close(errFd);
    std::ifstream in(errPath, std::ios::binary);
    run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// The host with its input on a pipe that holds `typed`, its errors apart.
inline HostRun RunHostWithInput(const std::vector<std::string>& args, const std::string& typed) {
    int in[2], out[2];
    if (pipe(in) != 0) return HostRun();
    if (pipe(out) != 0) return HostRun();
    if (write(in[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        return HostRun();
    close(in[1]);
    testing_support::TempDir dir;
    const std::string errPath = dir.path() + "/stderr";
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    HostRun run = SpawnHost(args, in[0], out[1], errFd, out[0]);
    close(in[0]);
    close(errFd);
    std::ifstream err(errPath, std::ios::binary);
    run.errors.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

// What a rescue-media run leaves in the installation folder, removed.
inline void RemoveRescueFiles() {
    const std::string bin = testing_support::BinFolder();
    for (const char* name : {"image.iso", "ImagePE.iso", "imageLinux.iso", "winpe.ini"})
        std::filesystem::remove(bin + "/" + name);
    std::filesystem::remove_all(bin + "/RescueKits");
    std::filesystem::remove_all(bin + "/WinPESource");
}

}  // namespace host_process
