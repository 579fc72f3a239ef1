// IUIPXEControl: the feature object of object-type id 39, through which the
// GUI gives the back end's PXE boot service its commands. Each slot is one
// synchronous call of a command-pack slot on the caller's thread; its result
// comes back unchanged.
#pragma once

#include "IUICommon.h"

class QM_API IUIPXEControl : public IUICommon {
public:
    static constexpr DWORD kTypeId = 39;

    // slots 29 and 30: the value to command-pack slots 252 and 253. Error 773
    // before Init, nothing sent.
    virtual DWORD ForwardSlot252(DWORD dwValue) = 0;
    virtual DWORD ForwardSlot253(DWORD dwValue) = 0;
    // slot 31: the block of dwSize bytes to command-pack slot 254, sent as
    // (size, data, 0). Neither is checked: the back end judges them.
    virtual DWORD ForwardSlot254(const void* pData, DWORD dwSize) = 0;
};
