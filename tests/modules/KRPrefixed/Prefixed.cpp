// A module found only under its "KR"-prefixed file name; hands out a
// creator of loggers with id 0x6000 so a test can make an object from it.
#include "CodeLog/CodeLogControl.h"
#include "ILog.h"
#include "StandIn.h"

namespace {
class CNullLog : public ILog {
public:
    DWORD Release() override { return 0; }
    DWORD AddRef() override { return 0; }
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }
    DWORD Reserved4() override { return 0; }
    DWORD Reserved5() override { return 0; }
    DWORD Write(DWORD, DWORD, const WCHAR*, ...) override { return 0; }
};
CNullLog g_log;
ILog* Make() { return &g_log; }
CStandInCreator<ILog, ILog* (*)()> g_creator(0x6000, &Make);
}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD, DWORD dwObjectId, void** ppOut) {
    if (!ppOut) return 9;
    *ppOut = static_cast<IQmCreator*>(&g_creator);
    return 0;
}
