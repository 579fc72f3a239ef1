/*
 * Starts child processes and reports their end, and answers questions about the host's own path.
 * CreateProcessW and WinExec each fill a ProcessLaunch, which LaunchProcess hands to the installed
 * launcher or, without one, to the posix_spawn launcher. That one leaves a detached thread waiting
 * for the child, which passes the exit code to the callback CreateProcessW got together with its
 * process handle. Failures come back as a zero process id with the reason in the last error.
 */
#include "Process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "MachineFacts.h"
#include "Module.h"
#include "Paths.h"
#include "Sync.h"
#include "WideString.h"

extern char** environ;

namespace {

// Takes the error number posix_spawn returns, which it does not leave in errno. Numbers without a
// case of their own become ERROR_INVALID_PARAMETER.
DWORD ErrorOfErrno(int e) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

// Holds no state, so the one instance below can serve several threads at once.
class CSpawnLauncher : public IProcessLauncher {
public:
    DWORD Launch(const ProcessLaunch& launch) override {
        std::string app, folder;
        if (!ProgramToLinuxPath(WideToUtf8(launch.pszApplication), app)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        if (launch.pszCurrentFolder &&
            !WindowsToLinuxPath(WideToUtf8(launch.pszCurrentFolder), folder)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // No descriptor of this process goes with it but the standard three.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // A translated folder is at least "/", so an empty one means that none was asked for and
        // the child starts in this process's current directory.
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<std::string> arguments;
        if (launch.pArguments)
            for (const std::u16string& a : *launch.pArguments) arguments.push_back(WideToUtf8(a));
        else if (launch.pszArgument)
            arguments.push_back(WideToUtf8(launch.pszArgument));
        // argv points into app and arguments. Its pointers are taken only once arguments is
        // complete, because a growing vector moves its strings, and both must live until
        // posix_spawn returns.
        std::vector<char*> argv{app.data()};
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, app.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            SetLastError(ErrorOfErrno(rc));
            return 0;
        }
        // Reaped here when it ends, so no zombie stays; a caller waiting on
        // its handle learns the exit code.
        std::function<void(DWORD)> onExit;
        // Copied, because pOnExit may point at a local of the caller, as in CreateProcessW, that
        // is gone before the child ends.
        if (launch.pOnExit) onExit = *launch.pOnExit;
        std::thread([pid, onExit = std::move(onExit)] {
            int status = 0;
            // A signal can interrupt the wait while the child still runs, so EINTR waits again.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // An exit with 3 reports 3; a child killed by signal 9 reports 128 + 9 = 137, as
            // shells do.
            if (onExit)
                onExit(WIFEXITED(status) ? DWORD(WEXITSTATUS(status))
                                         : DWORD(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0)));
        }).detach();
        return static_cast<DWORD>(pid);
    }
};

CSpawnLauncher g_spawnLauncher;
std::atomic<IProcessLauncher*> g_pLauncher{nullptr};

}  // namespace

// The release store pairs with the acquire load in LaunchProcess, so a thread that sees the
// pointer also sees the launcher fully built.
void SetProcessLauncherForTest(IProcessLauncher* pLauncher) {
    g_pLauncher.store(pLauncher, std::memory_order_release);
}

DWORD LaunchProcess(const ProcessLaunch& launch) {
    // Loaded once, so the null test and the call use the same launcher even if another thread
    // swaps it in between.
    IProcessLauncher* pLauncher = g_pLauncher.load(std::memory_order_acquire);
    return (pLauncher ? pLauncher : &g_spawnLauncher)->Launch(launch);
}

BOOL CreateProcessW(const WCHAR* lpApplicationName, WCHAR* lpCommandLine, void*, void*,
                    BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment,
                    const WCHAR* lpCurrentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* lpProcessInformation) {
    // Cleared before the first check, so a failed call leaves null handles and a zero id, and
    // hThread stays null on success.
    if (lpProcessInformation) std::memset(lpProcessInformation, 0, sizeof *lpProcessInformation);
    std::string program;
    std::vector<std::string> words;
    if (lpCommandLine && !SplitCommandLine(WideToUtf8(lpCommandLine), program, words)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Replaces only the program; the arguments still come from the command line. Application
    // "Z:\a.exe" with the command line "b c" runs a.exe with the one argument "c".
    if (lpApplicationName && lpApplicationName[0]) program = WideToUtf8(lpApplicationName);
    if (program.empty() || lpEnvironment) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!ResolveBareProgram(program)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // Kept in a named variable because the launch record stores only a pointer to its text.
    const std::u16string application = Utf8ToWide(program);
    std::vector<std::u16string> arguments;
    for (const std::string& w : words) arguments.push_back(Utf8ToWide(w));
    std::function<void(DWORD)> end;
    // Made before the launch, since a short child may end before LaunchProcess returns and its
    // exit code needs somewhere to go.
    HANDLE hProcess = CreateProcessObject(&end);
    if (!hProcess) return 0;
    ProcessLaunch launch;
    launch.pszApplication = application.c_str();
    launch.pszCurrentFolder = lpCurrentDirectory;
    launch.dwCreationFlags = dwCreationFlags;
    launch.bInheritHandles = bInheritHandles;
    if (lpCommandLine) launch.pArguments = &arguments;
    launch.pOnExit = &end;
    const DWORD dwPid = LaunchProcess(launch);
    if (!dwPid) {
        // Saved first, because CloseHandle may set a last error of its own and hide why the launch
        // failed.
        const DWORD dwError = GetLastError();
        CloseHandle(hProcess);
        SetLastError(dwError);
        return 0;
    }
    if (lpProcessInformation) {
        lpProcessInformation->hProcess = hProcess;
        lpProcessInformation->dwProcessId = dwPid;
    } else {
        // Nobody else could close the handle in this case. Closing it does not end the child.
        CloseHandle(hProcess);
    }
    SetLastError(0);
    return 1;
}

UINT WinExec(const WCHAR* lpApplication, const WCHAR* lpArgument, UINT) {
    if (!lpApplication || !lpApplication[0]) return 0;
    ProcessLaunch launch;
    launch.pszApplication = lpApplication;
    launch.pszArgument = lpArgument;
    const DWORD dwPid = LaunchProcess(launch);
    // Every failed launch returns 2 here; the launcher's own reason is left to GetLastError. No
    // exit callback is set, so the exit code is dropped.
    return dwPid ? 33 : ERROR_FILE_NOT_FOUND;
}

void GetStartupInfoW(STARTUPINFOW* lpStartupInfo) {
    if (!lpStartupInfo) return;
    std::memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
    lpStartupInfo->cb = sizeof *lpStartupInfo;
}

DWORD GetModuleFileNameW(HMODULE, WCHAR* lpFilename, DWORD nSize) {
    if (!lpFilename || nSize == 0) return 0;
    const std::u16string path = Utf8ToWide(GetHostExecutablePath());
    // Counted in WCHARs, not bytes, with one kept for the terminator: nSize 4 gives "Z:\" and
    // returns 3.
    const size_t n = path.size() < nSize - 1 ? path.size() : nSize - 1;
    std::memcpy(lpFilename, path.data(), n * sizeof(WCHAR));
    lpFilename[n] = 0;
    if (n < path.size()) SetLastError(122);  // ERROR_INSUFFICIENT_BUFFER
    return static_cast<DWORD>(n);
}

BOOL PathRemoveFileSpecW(WCHAR* pszPath) {
    if (!pszPath) return 0;
    WCHAR* pLast = nullptr;
    for (WCHAR* p = pszPath; *p; ++p)
        if (*p == u'\\') pLast = p;
    // A path without a backslash is one component, so "app" becomes empty and counts as cut, while
    // an already empty path returns 0.
    if (!pLast) {
        if (!pszPath[0]) return 0;
        pszPath[0] = 0;
        return 1;
    }
    // "Z:\x" keeps its root "Z:\".
    if (pLast == pszPath + 2 && pszPath[1] == u':') {
        // "Z:\" is a bare root with nothing left to cut, which lets a caller that climbs folder by
        // folder stop.
        if (!pLast[1]) return 0;
        pLast[1] = 0;
        return 1;
    }
    *pLast = 0;
    return 1;
}
