// Test access to the stand-in of the rescue-package module
// ("rescuekit.dll"): the answer of "rsk_stop_download" and how often it was
// called. Safe to use from any thread.
#pragma once

#include "QMTypes.h"

class IRescueKitControl {
public:
    virtual void Reset() = 0;
    // What "rsk_stop_download" answers (0: a download was stopped).
    virtual void SetStopResult(int nResult) = 0;
    virtual size_t StopCalls() = 0;
    virtual ~IRescueKitControl() = default;
};

typedef IRescueKitControl* (*PFN_RescueKitControl)();
