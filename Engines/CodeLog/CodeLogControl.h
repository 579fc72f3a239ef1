// Test access to the "CodeLog" stand-in: the lines it has written, each with
// its level and module number, as formatted text (UTF-8).
#pragma once

#include <string>
#include <vector>

#include "QMTypes.h"

struct CodeLogLine {
    DWORD dwLevel;
    DWORD dwModule;
    std::u16string record;  // the record as received ("KR:" + format)
    std::string text;       // the formatted line, UTF-8
};

class ICodeLogControl {
public:
    virtual std::vector<CodeLogLine> Lines() = 0;
    virtual void Clear() = 0;
    virtual ~ICodeLogControl() = default;
};

// Exported by CodeLog.so under this name.
typedef ICodeLogControl* (*PFN_CodeLogControl)();
