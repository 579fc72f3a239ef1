// The rescue environment's own tools (the driver injector, the power tool),
// started by command line. Nothing of the kind exists here: the real runner
// hands a line without a wait to WinExec (CommandLine.h, which refuses a bare
// tool name, so nothing runs or reboots) and cannot wait for one. A test or
// the host installs a runner that records the lines and answers scripted
// exit codes. Safe for concurrent use.
#pragma once

#include <string>

#include "QMTypes.h"

class ISystemToolRunner {
public:
    virtual ~ISystemToolRunner() = default;
    // Starts the command line; with bWait, waits and writes its exit code.
    // False when it could not be started (the reason in *pdwError).
    virtual bool Run(const std::u16string& line, bool bWait, DWORD* pdwExitCode,
                     DWORD* pdwError) = 0;
};

// Replaces the runner (null: the real one); the caller keeps it alive.
QM_API void SetSystemToolRunner(ISystemToolRunner* pRunner);
// Starts a line through the installed runner.
QM_API bool RunSystemTool(const std::u16string& line, bool bWait, DWORD* pdwExitCode,
                          DWORD* pdwError);
