// IUIAndroidDevManager: the phone device manager of object-type id 43. It
// answers the phones the back end sees (their ANDROID_DEVICE_INFO records
// of AndroidDeviceInfo.h), asks the back end to look for phones again and to
// install its agent on one. Every slot answers at once on the caller's
// thread and keeps no state; 773 before Init.
#pragma once

#include "AndroidDeviceInfo.h"
#include "IUICommon.h"

class QM_API IUIAndroidDevManager : public IUICommon {
public:
    static constexpr DWORD kTypeId = 43;

    // slot 29: the number of phones (command-pack slot 271); 0 when the back
    // end wrote none.
    virtual DWORD GetDeviceCount(DWORD& dwCount) = 0;
    // slot 30: the records of the phones (slot 273), at most the capacity
    // given in dwCount; dwCount then holds the number copied. A null array or
    // a capacity of 0: error 9.
    virtual DWORD GetAllDeviceInfo(ANDROID_DEVICE_INFO* pRecords, DWORD& dwCount) = 0;
    // slot 31: the record of the phone of an index (slot 272).
    virtual DWORD GetDeviceInfo(DWORD dwIndex, ANDROID_DEVICE_INFO* pRecord) = 0;
    // slot 32: the phone driver installer on system version 6.0, then the
    // back end looks for phones again (slot 274).
    virtual DWORD Refresh() = 0;
    // slot 33: installs the back end's agent on the phone (slot 278); the
    // record takes the back end's answer on success only.
    virtual DWORD PushInstall(ANDROID_DEVICE_INFO* pRecord) = 0;
};
