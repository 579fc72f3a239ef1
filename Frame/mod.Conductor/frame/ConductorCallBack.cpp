// The back end's questions to the GUI. The bridge that carries a question to
// the GUI and waits for its answer is not built yet: every question is
// refused as when no GUI can be reached.
#include "frame/Conductor.h"

DWORD ConductorCallBackFunc(DWORD /*dwCommand*/, UINT64 /*u64Param1*/, DWORD /*dwParam2*/,
                            void* lpContext, UINT64 /*u64Param3*/, DWORD* /*pInOut*/) {
    if (!lpContext) return QM_ERROR(774);
    return QM_ERROR(QMERR_CLOSING);
}
