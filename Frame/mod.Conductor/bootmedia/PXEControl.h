// CUIPXEControl: the feature object of object-type id 39, which passes the
// GUI's PXE commands to command-pack slots 252 to 254 and returns their
// results unchanged. No state beyond the common mixin, no lock, nothing
// logged; every call runs on the caller's thread.
#pragma once

#include "IUIPXEControl.h"
#include "base/CUICommonImpl.h"

class CUIPXEControl : public CUICommonImpl<IUIPXEControl> {
public:
    CUIPXEControl() = default;

    DWORD GetType() override { return IUIPXEControl::kTypeId; }  // slot 6

    DWORD ForwardSlot252(DWORD dwValue) override {  // slot 29
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        return m_lpCommandPack->PxeOp252(dwValue, 0);
    }
    DWORD ForwardSlot253(DWORD dwValue) override {  // slot 30
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        return m_lpCommandPack->PxeOp253(dwValue, 0);
    }
    // The size goes before the block, the reverse of this slot's order.
    DWORD ForwardSlot254(const void* pData, DWORD dwSize) override {  // slot 31
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        return m_lpCommandPack->PxeOp254(dwSize, pData, 0);
    }

protected:
    ~CUIPXEControl() override = default;
};
