/*
 * Turns a narrow command line into a started process. The line is split into a program and
 * arguments, a bare name is placed in the system folder, and the Windows path is translated to a
 * Linux path for checks on the file. Only then does the launcher get the program and the
 * arguments, widened and kept as separate strings.
 */
#include "CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include "MachineFacts.h"
#include "Paths.h"
#include "Process.h"
#include "WideString.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Changes ASCII letters alone; the bytes of multi-byte UTF-8 characters pass through.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

// `path` lies under `folder` (letters compared without case, either slash):
// the rest after the separator into `rest`.
bool UnderFolder(std::string_view path, std::string_view folder, std::string_view& rest) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.remove_suffix(1);
    // At least one character must follow the separator, so the folder itself does not count and
    // rest is never empty.
    if (folder.empty() || path.size() <= folder.size() + 1) return false;
    for (size_t i = 0; i < folder.size(); ++i) {
        const char a = path[i] == '/' ? '\\' : path[i];
        const char b = folder[i] == '/' ? '\\' : folder[i];
        if (LowerAscii(a) != LowerAscii(b)) return false;
    }
    // Without this test, C:\Sys32x\a.exe would count as lying under C:\Sys32.
    if (path[folder.size()] != '\\' && path[folder.size()] != '/') return false;
    rest = path.substr(folder.size() + 1);
    return true;
}

// One argument after the program, by the quoting rules: 2n backslashes and a
// quote give n backslashes and open or close a quoted part, 2n + 1 give n and
// a literal quote, other backslashes stand; two quotes inside a quoted part
// give one. Blanks outside a quoted part end the argument.
size_t NextArgument(std::string_view line, size_t at, std::string& out) {
    bool bQuoted = false;
    while (at < line.size()) {
        const char c = line[at];
        if (c == '\\') {
            size_t n = 0;
            while (at < line.size() && line[at] == '\\') ++n, ++at;
            // Three backslashes and a quote give one backslash and a literal quote, consumed here.
            // After an even run the quote is left for the next turn, which opens or closes the
            // quoted part.
            if (at < line.size() && line[at] == '"') {
                out.append(n / 2, '\\');
                if (n % 2) {
                    out += '"';
                    ++at;
                }
            } else {
                out.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            // "a""b" yields a"b: the pair adds one quote and the quoted part stays open.
            if (bQuoted && at + 1 < line.size() && line[at + 1] == '"') {
                out += '"';
                at += 2;
                continue;
            }
            bQuoted = !bQuoted;
            ++at;
            continue;
        }
        if (!bQuoted && IsBlank(c)) break;
        out += c;
        ++at;
    }
    // The index of the blank that ended the argument, or the line's length; a quoted part left
    // open runs to the end.
    return at;
}

}  // namespace

bool SplitCommandLine(std::string_view line, std::string& program,
                      std::vector<std::string>& arguments) {
    program.clear();
    arguments.clear();
    size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    // The program: a quoted name runs to the next quote, blanks and
    // backslashes included; otherwise to the first blank.
    if (at < line.size() && line[at] == '"') {
        const size_t end = line.find('"', at + 1);
        const size_t stop = end == std::string_view::npos ? line.size() : end;
        program.assign(line.substr(at + 1, stop - at - 1));
        // An argument may follow the closing quote directly: "a b"c gives the program a b and the
        // argument c.
        at = end == std::string_view::npos ? line.size() : end + 1;
    } else {
        const size_t start = at;
        while (at < line.size() && !IsBlank(line[at])) ++at;
        program.assign(line.substr(start, at - start));
    }
    if (program.empty()) return false;
    // Each turn starts on a non-blank, so NextArgument moves forward and the loop ends. A "" still
    // adds an empty argument.
    for (;;) {
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at >= line.size()) break;
        std::string argument;
        at = NextArgument(line, at, argument);
        arguments.push_back(std::move(argument));
    }
    return true;
}

bool ProgramToLinuxPath(std::string_view windowsPath, std::string& linuxPath) {
    char szFolder[MAX_PATH];
    const UINT cch = GetSystemDirectoryA(szFolder, MAX_PATH);
    std::string_view rest;
    if (cch > 0 && cch < MAX_PATH && UnderFolder(windowsPath, std::string_view(szFolder, cch), rest)) {
        const std::string backing = GetSystemFolderBacking();
        // A system folder path without a backing folder fails here rather than falling through to
        // the general translation.
        if (backing.empty()) return false;
        std::string path = backing;
        if (path.back() != '/') path += '/';
        for (char c : rest) {
            const char ch = c == '\\' ? '/' : c;
            // Folds doubled separators: with backing /srv/sys, oobe\\setup.exe becomes
            // /srv/sys/oobe/setup.exe.
            if (ch == '/' && path.back() == '/') continue;
            path += ch;
        }
        linuxPath = std::move(path);
        return true;
    }
    return WindowsToLinuxPath(windowsPath, linuxPath);
}

bool ResolveBareProgram(std::string& program) {
    if (program.find_first_of("\\/:") != std::string::npos) return true;
    char szFolder[MAX_PATH];
    const UINT cch = GetSystemDirectoryA(szFolder, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH) return false;
    std::string path(szFolder, cch);
    path += '\\';
    path += program;
    // Any dot counts as an extension: tool becomes tool.exe, while tool.v2 keeps its name.
    if (program.find('.') == std::string::npos) path += ".exe";
    program = std::move(path);
    return true;
}

UINT WinExec(const char* lpCmdLine, UINT) {
    std::string program;
    std::vector<std::string> arguments;
    if (!lpCmdLine || !SplitCommandLine(lpCmdLine, program, arguments)) return ERROR_FILE_NOT_FOUND;
    if (!ResolveBareProgram(program)) return ERROR_FILE_NOT_FOUND;
    std::string linuxPath;
    if (!ProgramToLinuxPath(program, linuxPath)) return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    if (stat(linuxPath.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
    if (!S_ISREG(st.st_mode) || access(linuxPath.c_str(), X_OK) != 0) return ERROR_BAD_FORMAT;
    const std::u16string wideProgram = Utf8ToWide(program);
    std::vector<std::u16string> wideArguments;
    for (const std::string& a : arguments) wideArguments.push_back(Utf8ToWide(a));
    ProcessLaunch launch;
    // The launcher gets the Windows path; linuxPath serves the checks above. Both pointers refer
    // to locals, which live until LaunchProcess has returned.
    launch.pszApplication = wideProgram.c_str();
    launch.pArguments = &wideArguments;
    if (LaunchProcess(launch)) return 33;
    return GetLastError() == ERROR_BAD_EXE_FORMAT ? ERROR_BAD_FORMAT : ERROR_FILE_NOT_FOUND;
}
