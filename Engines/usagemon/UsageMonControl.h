// Test access to the stand-in of the usage-statistics module ("usagemon.dll"
// and "usagemon64.dll", one source built twice): the events its
// "_SetInfoData" received. Safe to use from any thread.
#pragma once

#include <string>
#include <vector>

#include "QMTypes.h"

struct UsageEvent {
    std::u16string field;
    UINT64 u64Zero;
    INT64 i64Value;
    BYTE cFlag;
    std::u16string event;
};

class IUsageMonControl {
public:
    virtual void Reset() = 0;
    virtual std::vector<UsageEvent> Events() = 0;
    virtual ~IUsageMonControl() = default;
};

typedef IUsageMonControl* (*PFN_UsageMonControl)();
// The export's own signature.
typedef DWORD (*PFN_SET_INFO_DATA)(const WCHAR* pField, void* pZero, INT64 i64Value, BYTE cFlag,
                                   const WCHAR* pEvent);
