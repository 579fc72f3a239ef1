// CQmCreator<I, C>: the creator the library's own factory hands out; it makes
// objects of class C as interface I. It lives as a static for the life of the
// module and is never freed through Release; every reference handed out of
// it counts once in the module-wide count until its Release. Safe for
// concurrent use.
#pragma once

#include <atomic>
#include <new>

#include "IQMCommon.h"
#include "QMResult.h"
#include "frame/ModuleCount.h"

template <class I, class C>
class CQmCreator : public CQmBaseCreator<I> {
public:
    explicit CQmCreator(DWORD dwObjectId) : m_dwObjectId(dwObjectId) {}
    CQmCreator(const CQmCreator&) = delete;
    CQmCreator& operator=(const CQmCreator&) = delete;

    DWORD Release() override {  // slot 0
        // A Release with no reference out would take the count of some other
        // live object and let the module unload under it: ignored.
        DWORD refs = m_lRefs.load(std::memory_order_relaxed);
        while (refs != 0 &&
               !m_lRefs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) {
        }
        if (refs != 0) ModuleRelease();
        return 0;
    }
    DWORD AddRef() override {  // slot 1
        m_lRefs.fetch_add(1, std::memory_order_relaxed);
        ModuleAddRef();
        return 0;
    }
    DWORD QueryInterface(DWORD, void** ppOut) override {  // slot 2
        return ppOut ? QM_ERROR(QMERR_UNSUPPORTED_ID) : QM_ERROR(QMERR_NULL_OUT);
    }
    DWORD GetObjectId() override { return m_dwObjectId; }  // slot 4

    // slot 5: the object's own construction counts it in the module count.
    I* CreateObject() override {
        try {
            return new (std::nothrow) C();
        } catch (...) {
            return nullptr;
        }
    }

private:
    DWORD m_dwObjectId;
    std::atomic<DWORD> m_lRefs{0};
};
