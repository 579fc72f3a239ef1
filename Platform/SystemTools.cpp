/*
 * Passes tool command lines to the runner in one atomic pointer, or to the built-in WinExec runner
 * while that pointer is null.
 */
#include "SystemTools.h"

#include <atomic>

#include "CommandLine.h"
#include "WideString.h"

namespace {

constexpr DWORD kFileNotFound = 2;

class CRealRunner final : public ISystemToolRunner {
public:
    bool Run(const std::u16string& line, bool bWait, DWORD* pdwExitCode, DWORD* pdwError) override {
        if (pdwExitCode) *pdwExitCode = 0;
        if (bWait) {
            if (pdwError) *pdwError = kFileNotFound;
            return false;
        }
        const UINT r = WinExec(WideToUtf8(line).c_str(), 0);
        // WinExec signals success by a value above 31; a lower one becomes the error code.
        if (r > 31) return true;
        if (pdwError) *pdwError = r;
        return false;
    }
};

CRealRunner g_real;
std::atomic<ISystemToolRunner*> g_runner{nullptr};

}  // namespace

void SetSystemToolRunner(ISystemToolRunner* pRunner) {
    g_runner.store(pRunner);
}

bool RunSystemTool(const std::u16string& line, bool bWait, DWORD* pdwExitCode, DWORD* pdwError) {
    // Loaded once, so the null test and the call see the same runner.
    ISystemToolRunner* p = g_runner.load();
    return (p ? p : &g_real)->Run(line, bWait, pdwExitCode, pdwError);
}
