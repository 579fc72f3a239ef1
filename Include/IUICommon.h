// IUICommon: the common slots 4 to 28 of every feature interface. Feature
// interfaces derive from it and append their own slots from 29 on.
#pragma once

#include <vector>

#include "IQMCommon.h"

class ICommandPack;
struct _UI_MOUNT_INFO;
struct _QM_PROGRESS_INFO;
struct _UI_NET_ACCOUNT;
struct _UI_SYSTEM_INFO;

// The GUI callback a feature object posts its messages with:
// (context, message id, data, size) -> the GUI's answer.
typedef DWORD (*PFN_UI_CALLBACK)(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize);

class QM_API IUICommon : public IQMCommon {
public:
    virtual DWORD Init(ICommandPack* pCommandPack, const void* pCommonContext) = 0;  // slot 4
    virtual DWORD SetMode(DWORD dwMode) = 0;                                         // slot 5
    virtual DWORD GetType() = 0;                                                     // slot 6
    virtual DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) = 0;      // slot 7
    virtual DWORD FillTaskInfo(void* pTaskRecord) = 0;                               // slot 8
    virtual DWORD CancelTask(const GUID* pTaskId, DWORD dwVersion, DWORD dwMsgId,
                             void* lpContext) = 0;                                   // slot 9
    virtual void SetCallBack(PFN_UI_CALLBACK pfnCallback) = 0;                       // slot 10
    virtual DWORD SetOptionFlag(DWORD dwFlag) = 0;                                   // slot 11
    virtual DWORD NotifyCallback(void* lpContext, DWORD dwMsgId, const void* pData,
                                 DWORD dwSize) = 0;                                  // slot 12
    virtual DWORD GetMountInfo(_UI_MOUNT_INFO* pInfo, DWORD* pCount, DWORD dwVersion,
                               DWORD dwMsgId, void* lpContext) = 0;                  // slot 13
    virtual DWORD GetMountCount(DWORD* pCount, DWORD dwVersion, DWORD dwMsgId,
                                void* lpContext) = 0;                                // slot 14
    virtual DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                                  DWORD dwMsgId, void* lpContext) = 0;               // slot 15
    virtual DWORD RefreshInfo(BYTE cDriveLetter, void* pPartitionOut) = 0;           // slot 16
    virtual DWORD CancelAllTasks() = 0;                                              // slot 17
    virtual void WaitForAllThreadExit() = 0;                                         // slot 18
    // slot 19: the bound calls (their pointer values) taken out of the shared
    // queue; the object forgets those that are its own.
    virtual void RemoveExecutorList(const std::vector<void*>& calls) = 0;
    virtual DWORD SetPathAccount(const WCHAR* pPath, const WCHAR* pUser,
                                 const WCHAR* pPassword) = 0;                        // slot 20
    virtual DWORD GetPathAccount(const WCHAR* pPath, _UI_NET_ACCOUNT* pOut) = 0;     // slot 21
    virtual DWORD GetImageMountDrivers(WCHAR* pLetters, DWORD* pByteLength,
                                       DWORD dwRefresh) = 0;                         // slot 22
    virtual void SetFlag23() = 0;                                                    // slot 23
    virtual DWORD ForwardSlot162(void* pRequest) = 0;                                // slot 24
    virtual DWORD ForwardSlot168(DWORD dwValue) = 0;                                 // slot 25
    virtual DWORD QueryDeviceState(DWORD* pState, DWORD dwVersion) = 0;              // slot 26
    virtual DWORD ForwardSlot163(void* pRequest) = 0;                                // slot 27
    virtual DWORD GetSystemInfo(_UI_SYSTEM_INFO* pOut) = 0;                          // slot 28
};
