// CInterfaceImpl: the IQMCommon part of every object the library hands out,
// implemented once over any interface I. Reference counts change atomically;
// the last Release destroys the object on the releasing thread.
#pragma once

#include <atomic>

#include "QMResult.h"
#include "frame/ModuleCount.h"

template <class I>
class CInterfaceImpl : public I {
public:
    CInterfaceImpl() { ModuleAddRef(); }
    CInterfaceImpl(const CInterfaceImpl&) = delete;
    CInterfaceImpl& operator=(const CInterfaceImpl&) = delete;

    DWORD Release() override {
        if (ReleaseReference()) delete this;
        return 0;
    }
    DWORD AddRef() override {
        m_lRefCount.fetch_add(1, std::memory_order_relaxed);
        ModuleAddRef();
        return 0;
    }
    DWORD QueryInterface(DWORD, void** ppOut) override {
        return ppOut ? QM_ERROR(QMERR_UNSUPPORTED_ID) : QM_ERROR(QMERR_NULL_OUT);
    }

protected:
    // Drops one reference; true when it was the last, and the caller then
    // destroys the object. A level that must act before any destructor of the
    // object runs overrides Release around it.
    bool ReleaseReference() {
        ModuleRelease();
        return static_cast<int32_t>(m_lRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1) <= 0;
    }

    ~CInterfaceImpl() override {
        // An object destroyed without its last Release (a constructor further
        // down the chain threw) still gives back what it counted.
        int32_t left = static_cast<int32_t>(m_lRefCount.load());
        for (; left > 0; --left) ModuleRelease();
    }

private:
    std::atomic<DWORD> m_lRefCount{1};
};
