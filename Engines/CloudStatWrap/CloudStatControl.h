// Test access to the stand-in of the usage-statistics wrapper
// ("CloudStatWrap.dll"): the events its CloudStatSendInfo received, with
// their 11 arguments, and the code it answers. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "QMTypes.h"

struct CloudStatEvent {
    BYTE cFlag;
    BYTE cSecond;
    std::vector<std::string> texts;  // arguments 3 to 11, in order
};

class ICloudStatControl {
public:
    virtual void Reset() = 0;  // no events, answer 0
    virtual std::vector<CloudStatEvent> Events() = 0;
    virtual void SetAnswer(DWORD dwCode) = 0;  // what CloudStatSendInfo returns
    virtual ~ICloudStatControl() = default;
};

typedef ICloudStatControl* (*PFN_CloudStatControl)();
