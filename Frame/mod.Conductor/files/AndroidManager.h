// CUIAndroidManager: the phone device manager of object-type id 43. Each
// slot asks the back end one question and answers at once on the caller's
// thread; the object keeps no phone state and takes no lock. Before Init
// (no command pack) the own slots answer 773.
#pragma once

#include "IUIAndroidDevManager.h"
#include "base/CUICommonImpl.h"

class CUIAndroidManager : public CUICommonImpl<IUIAndroidDevManager> {
public:
    CUIAndroidManager() = default;

    // slot 4: a null command pack is 0x791700C.
    DWORD Init(ICommandPack* pCommandPack, const void* pCommonContext) override;
    DWORD GetType() override { return IUIAndroidDevManager::kTypeId; }  // slot 6

    DWORD GetDeviceCount(DWORD& dwCount) override;                                   // slot 29
    DWORD GetAllDeviceInfo(ANDROID_DEVICE_INFO* pRecords, DWORD& dwCount) override;  // slot 30
    DWORD GetDeviceInfo(DWORD dwIndex, ANDROID_DEVICE_INFO* pRecord) override;       // slot 31
    DWORD Refresh() override;                                                        // slot 32
    DWORD PushInstall(ANDROID_DEVICE_INFO* pRecord) override;                        // slot 33

    CUIAndroidManager(const CUIAndroidManager&) = delete;
    CUIAndroidManager& operator=(const CUIAndroidManager&) = delete;

protected:
    ~CUIAndroidManager() override = default;

private:
    // The phone driver installer beside the host executable, on system 6.0.
    void LaunchDriverInstaller();
};

// The texts of a phone record, each read within its field (the back end
// need not terminate them): name and serial wide, the address narrow.
struct AndroidDeviceTexts {
    std::u16string name;
    std::u16string serial;
    std::string ipAddr;
};
AndroidDeviceTexts ReadAndroidDeviceTexts(const ANDROID_DEVICE_INFO& record);
