// ILog: the logger object of the engine module "CodeLog" (object id 0x6000).
// Called from many threads at once; the module makes it safe for that.
#pragma once

#include "IQMCommon.h"

class QM_API ILog : public IQMCommon {
public:
    virtual DWORD Reserved4() = 0;  // slot 4
    virtual DWORD Reserved5() = 0;  // slot 5
    // slot 6: one line; pRecord is the "KR:"-prefixed format, the arguments
    // follow it as in a wide printf (Windows conventions: %s wide, %S narrow).
    virtual DWORD Write(DWORD dwLevel, DWORD dwModule, const WCHAR* pRecord, ...) = 0;
};

constexpr DWORD CODELOG_OBJECT_ID = 0x6000;
