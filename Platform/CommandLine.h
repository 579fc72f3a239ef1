// Programs started from a narrow command line (WinExec), as the original
// system splits one: the program first (a quoted path taken whole, else up
// to the first blank), then the arguments by its quoting rules. What runs is
// that program's file and nothing else: no shell, no search path, no
// shorter or longer reading of a path with blanks. A program in the system
// folder runs from the Linux folder that backs it (MachineFacts.h); any
// other from its Z: path. Starting goes through the process launcher of
// Process.h, so a test's launcher records program and arguments instead.
// Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QMTypes.h"

constexpr UINT ERROR_BAD_FORMAT = 11;
constexpr UINT SW_SHOWNORMAL = 1;

// The program and the arguments of a command line; false when it names no
// program (empty, blank, or an empty quoted name).
QM_API bool SplitCommandLine(std::string_view line, std::string& program,
                             std::vector<std::string>& arguments);

// The Linux path of a program's Windows path: under the system folder, the
// backing folder's file of the same name; a Z: path as Paths.h translates
// it. False for any other path.
QM_API bool ProgramToLinuxPath(std::string_view windowsPath, std::string& linuxPath);

// A program named without a folder ("wpeutil", "Dism.exe") as the system
// folder's file of that name, ".exe" added when the name has no extension;
// the only place such a name is looked for (never the current folder or a
// search path). Any other name is left as it is. False when the system
// folder is unknown.
QM_API bool ResolveBareProgram(std::string& program);

// Starts the line's program (a bare name from the system folder, see
// ResolveBareProgram) with its arguments and does not wait for it;
// the child is reaped when it ends. Above 31 when it started; 2
// (ERROR_FILE_NOT_FOUND) for no program or a path that is missing or not
// translatable, 11 (ERROR_BAD_FORMAT) for a file that is not an executable
// regular file. The show command is ignored: nothing here has a window.
QM_API UINT WinExec(const char* lpCmdLine, UINT uCmdShow);
