// Processes the library starts and does not wait for (CreateProcessW), the
// caller's startup information (GetStartupInfoW) and the folder of the
// host executable as a wide Z: path (GetModuleFileNameW, PathRemoveFileSpecW).
// A process starts over posix_spawn with an argument vector, never through
// a shell; its application path is translated from its Z: form, it starts
// in the given current folder, inherits no descriptor beyond the standard
// three (whatever bInheritHandles says) and is reaped when it ends, so that
// no zombie stays. A test installs a launcher of its own in place of the
// real one. Safe for concurrent use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QMTypes.h"

#pragma pack(push, 1)
struct STARTUPINFOW {
    DWORD cb;
    BYTE cReserved[100];
};
#pragma pack(pop)

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// What a launch is asked to do, as a launcher sees it.
struct ProcessLaunch {
    const WCHAR* pszApplication = nullptr;  // the Windows path asked for
    const WCHAR* pszCurrentFolder = nullptr;
    DWORD dwCreationFlags = 0;
    BOOL bInheritHandles = 0;
    const WCHAR* pszArgument = nullptr;  // one argument after the name, or none
    // Every argument after the name, from a split command line (CommandLine.h);
    // when set, pszArgument is null.
    const std::vector<std::u16string>* pArguments = nullptr;
    // When set, called once, from any thread, with the exit code when the
    // process has ended (a test's launcher calls it with the code it
    // answers); it ends the process handle a caller waits on.
    const std::function<void(DWORD)>* pOnExit = nullptr;
};

// Starts a process; answers its id, or 0 with the reason in GetLastError.
class IProcessLauncher {
public:
    virtual ~IProcessLauncher() = default;
    virtual DWORD Launch(const ProcessLaunch& launch) = 0;
};

// Replaces the launcher (null: the real one again); the caller keeps it
// alive while installed.
QM_API void SetProcessLauncherForTest(IProcessLauncher* pLauncher);
// Starts a launch with the installed launcher (the real one without a test's);
// the process id, or 0 with the reason in GetLastError.
QM_API DWORD LaunchProcess(const ProcessLaunch& launch);

// Starts a program. The program is lpApplicationName when given, else the
// first word of the command line; its arguments are the command line's
// words after the first, split by CommandLine.h's rules (never by a shell).
// A bare program name (no folder) is looked for in the system folder only,
// with ".exe" added when it has no extension. The security attributes are
// ignored; an environment block is refused with ERROR_INVALID_PARAMETER.
// hProcess is a process handle (Sync.h: waitable, GetExitCodeProcess) the
// caller closes; hThread comes back null; the process id is the child's.
QM_API BOOL CreateProcessW(const WCHAR* lpApplicationName, WCHAR* lpCommandLine,
                           void* lpProcessAttributes, void* lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment,
                           const WCHAR* lpCurrentDirectory, STARTUPINFOW* lpStartupInfo,
                           PROCESS_INFORMATION* lpProcessInformation);
// Zeroes the record but its size.
// Starts a program with one argument (null: none) and does not wait: the
// application path and its argument apart, never a command line that a
// shell would parse. Above 31 when it started, else 2 (ERROR_FILE_NOT_FOUND)
// or 0 (a null application). The show command is ignored: nothing here has
// a window.
QM_API UINT WinExec(const WCHAR* lpApplication, const WCHAR* lpArgument, UINT uCmdShow);

QM_API void GetStartupInfoW(STARTUPINFOW* lpStartupInfo);

// The host executable's path in Z: form, as GetModuleFileNameA does it, wide.
QM_API DWORD GetModuleFileNameW(HMODULE hModule, WCHAR* lpFilename, DWORD nSize);
// Cuts the last component of a path (and its backslash); false when there
// was none to cut.
QM_API BOOL PathRemoveFileSpecW(WCHAR* pszPath);
