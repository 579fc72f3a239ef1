// Small feature objects of the tests' own: the IUICommon slots a root object
// calls on a new object (type id, Init, callback, forgetting queued calls),
// recorded in a probe that a test reads. Single-threaded use per test.
#pragma once

#include <functional>
#include <stdexcept>
#include <vector>

#include "IUICommon.h"
#include "base/CInterfaceImpl.h"

// Two feature interfaces with ids of their own, outside the table's range.
class ITestFeature : public IUICommon {
public:
    static constexpr DWORD kTypeId = 60;
};
class ITestOther : public IUICommon {
public:
    static constexpr DWORD kTypeId = 61;
};

// What the last objects were told; reset by each test.
struct FeatureProbe {
    DWORD dwTypeAnswer = 0;  // what slot 6 answers; 0: the interface's own id
    DWORD dwInitAnswer = 0;
    bool bThrowInConstructor = false;
    int nLive = 0;
    int nInitCalls = 0;
    ICommandPack* pInitPack = nullptr;
    const void* pInitContext = nullptr;
    int nSetCallBackCalls = 0;
    PFN_UI_CALLBACK pfnCallback = nullptr;
    std::vector<std::vector<void*>> removedLists;
    std::function<void(const std::vector<void*>&)> onRemove;  // also told of each list

    static FeatureProbe& Get() {
        static FeatureProbe probe;
        return probe;
    }
    static void Reset() { Get() = FeatureProbe(); }
};

template <class I>
class CTestFeature : public CInterfaceImpl<I> {
public:
    CTestFeature() {
        if (FeatureProbe::Get().bThrowInConstructor) throw std::runtime_error("constructor");
        ++FeatureProbe::Get().nLive;
    }

    DWORD Init(ICommandPack* pCommandPack, const void* pCommonContext) override {
        FeatureProbe& p = FeatureProbe::Get();
        ++p.nInitCalls;
        p.pInitPack = pCommandPack;
        p.pInitContext = pCommonContext;
        return p.dwInitAnswer;
    }
    DWORD SetMode(DWORD) override { return 0; }
    DWORD GetType() override {
        DWORD id = FeatureProbe::Get().dwTypeAnswer;
        return id ? id : I::kTypeId;
    }
    DWORD Execute(DWORD, DWORD, void*) override { return 0; }
    DWORD FillTaskInfo(void*) override { return 0; }
    DWORD CancelTask(const GUID*, DWORD, DWORD, void*) override { return 0; }
    void SetCallBack(PFN_UI_CALLBACK pfnCallback) override {
        ++FeatureProbe::Get().nSetCallBackCalls;
        FeatureProbe::Get().pfnCallback = pfnCallback;
    }
    DWORD SetOptionFlag(DWORD) override { return 0; }
    DWORD NotifyCallback(void*, DWORD, const void*, DWORD) override { return 0; }
    DWORD GetMountInfo(_UI_MOUNT_INFO*, DWORD*, DWORD, DWORD, void*) override { return 0; }
    DWORD GetMountCount(DWORD*, DWORD, DWORD, void*) override { return 0; }
    DWORD GetProgressInfo(const GUID&, _QM_PROGRESS_INFO&, DWORD, DWORD, void*) override {
        return 0;
    }
    DWORD RefreshInfo(BYTE, void*) override { return 0; }
    DWORD CancelAllTasks() override { return 0; }
    void WaitForAllThreadExit() override {}
    void RemoveExecutorList(const std::vector<void*>& calls) override {
        FeatureProbe::Get().removedLists.push_back(calls);
        if (FeatureProbe::Get().onRemove) FeatureProbe::Get().onRemove(calls);
    }
    DWORD SetPathAccount(const WCHAR*, const WCHAR*, const WCHAR*) override { return 0; }
    DWORD GetPathAccount(const WCHAR*, _UI_NET_ACCOUNT*) override { return 0; }
    DWORD GetImageMountDrivers(WCHAR*, DWORD*, DWORD) override { return 0; }
    void SetFlag23() override {}
    DWORD ForwardSlot162(void*) override { return 0; }
    DWORD ForwardSlot168(DWORD) override { return 0; }
    DWORD QueryDeviceState(DWORD*, DWORD) override { return 0; }
    DWORD ForwardSlot163(void*) override { return 0; }
    DWORD GetSystemInfo(_UI_SYSTEM_INFO*) override { return 0; }

protected:
    ~CTestFeature() override { --FeatureProbe::Get().nLive; }
};
