// The two engine modules behind a task left for the pre-OS environment:
// "QmDataSwap" (IQmDataSwap) holds the pending task's bytes and kind between
// the running system and the pre-OS environment, and "BootItem" (IBootItem)
// takes its step on the boot entry first. Each object is made through its
// module's creator, used on the caller's thread and released through slot 0.
#pragma once

#include "IQMCommon.h"

constexpr DWORD QM_DATASWAP_OBJECT_ID = 0x48000;
constexpr DWORD QM_BOOTITEM_OBJECT_ID = 0x69000;

// The kind of a pending task, as FindData reports it.
enum PreOSTaskKind : DWORD {
    PREOS_TASK_RESTORE = 0,   // a restore request, or a batch of queued ones (slot 85)
    PREOS_TASK_CLONE = 1,     // a clone request (slot 93)
    PREOS_TASK_SNAPSHOT = 2,  // a snapshot request (slot 151)
};

class QM_API IQmDataSwap : public IQMCommon {
public:
    virtual DWORD DataSwapSlot4() = 0;  // slot 4, reserved
    // slot 5: (buffer or null, in/out size, out kind). With a null buffer,
    // or one smaller than the pending data, it answers 0x26B with the size
    // needed; with room it fills the buffer, the size and the kind. Any
    // other error: no task is pending.
    virtual DWORD FindData(void* pBuffer, DWORD* pSize, DWORD* pKind) = 0;
};

class QM_API IBootItem : public IQMCommon {
public:
    virtual DWORD Prepare() = 0;  // slot 4
    virtual DWORD Finish() = 0;   // slot 5, always the last call
    virtual DWORD Apply() = 0;    // slot 6, only after slot 4 succeeded
};
