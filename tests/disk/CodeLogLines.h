// The lines the library logged, as the CodeLog stand-in keeps them.
#pragma once

#include <string>

#include "CodeLog/CodeLogControl.h"
#include "TestSupport.h"

namespace disk_test {

inline ICodeLogControl* Log() {
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

// True when a line of that level holds the text.
inline bool Logged(DWORD dwLevel, const std::string& text) {
    for (const auto& l : Log()->Lines())
        if (l.dwLevel == dwLevel && l.text.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace disk_test
