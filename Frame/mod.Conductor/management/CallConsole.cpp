#include "management/CallConsole.h"

#include "Platform.h"

bool CUICallConsole::BuildConsoleCommandLine(std::string& line) {
    char szFolder[MAX_PATH];
    // The size needed comes back when the folder does not fit: the buffer
    // is then unfilled, a failure like 0.
    const UINT cch = GetSystemDirectoryA(szFolder, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH) return false;
    const std::string folder(szFolder, cch);
    if (folder.find('"') != std::string::npos) return false;
    line = "\"" + folder + "\\cmd.exe\"";
    return true;
}

DWORD CUICallConsole::OpenConsole() {
    std::string line;
    if (!BuildConsoleCommandLine(line)) return QM_ERROR(QMERR_CONSOLE_NOT_STARTED);
    if (WinExec(line.c_str(), SW_SHOWNORMAL) <= 31) return QM_ERROR(QMERR_CONSOLE_NOT_STARTED);
    return 0;
}
