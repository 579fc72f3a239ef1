// Test access to the stand-in of the rescue-package module
// ("rescuekit.dll"): scripted answers of its exports, the folders it works
// on, the download's progress steps, and a journal of the calls. Safe to use
// from any thread.
//
// The stand-in keeps packages in "<installation>/RescueKits", one file per
// package name ("pe4x64.zip", ...), in a small format of its own (below); a
// download copies the package from the source folder (or, without one,
// writes a package of its own); an unpacked package lies in
// "<installation>/WinPESource/<kind>/sources", where the WinPE maker's
// stand-in looks for it.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "QMTypes.h"

struct RescueKitCall {
    std::string name;          // the export
    std::vector<double> args;  // plain arguments as numbers
    std::string text;          // the path argument, when any
};

class IRescueKitControl {
public:
    // No scripts, no journal, no source folder, the default progress steps.
    virtual void Reset() = 0;
    // What "rsk_stop_download" answers (0: a download was stopped).
    virtual void SetStopResult(int nResult) = 0;
    virtual size_t StopCalls() = 0;
    // The export answers the code without doing anything (0: works again).
    virtual void SetResult(const std::string& exportName, int nResult) = 0;
    // The Linux folder downloads copy from; empty: packages of its own.
    virtual void SetSourceFolder(const std::string& folder) = 0;
    // The (total, done) figures the download reports, in order, on a thread
    // of its own; with `bBlocks` it then waits for "rsk_stop_download".
    virtual void SetProgressSteps(const std::vector<std::pair<double, double>>& steps,
                                  bool bBlocks) = 0;
    // The answers the progress callback gave.
    virtual std::vector<int> ProgressAnswers() = 0;
    virtual std::vector<RescueKitCall> Calls() = 0;
    virtual ~IRescueKitControl() = default;
};

typedef IRescueKitControl* (*PFN_RescueKitControl)();

// The package format: a header of lines, a blank line, then the content.
//   RSKPACK
//   name=<file name>
//   kind=<WinPE kind: 35, 36 or 37>
//   checksum=<FNV-1a of the content, 8 hex digits>
inline unsigned RescuePackageChecksum(const std::string& content) {
    unsigned h = 2166136261u;
    for (unsigned char c : content) h = (h ^ c) * 16777619u;
    return h;
}
inline std::string MakeRescuePackage(const std::string& name, unsigned kind,
                                     const std::string& content) {
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x", RescuePackageChecksum(content));
    return "RSKPACK\nname=" + name + "\nkind=" + std::to_string(kind) + "\nchecksum=" + sum +
           "\n\n" + content;
}
