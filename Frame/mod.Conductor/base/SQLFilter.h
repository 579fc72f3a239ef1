// CSQLExFilterImpl: the mixin level that gives a SQL Server feature
// ISQLFilterEx and holds its SQL Server selection, a private copy of the
// JSON bytes the GUI handed over. The owner sends the bytes behind its
// request (AppendSelection); they are never read here.
//
// Base is the next level of the owner's chain, above CUICommonImpl over an
// interface that derives from ISQLFilterEx.
//
// Thread promises: safe for concurrent use. A small lock of this level
// guards the held buffer; owners copy it under the lock, and the lock is
// never held across a back-end or GUI call (the GUI's source buffer is read
// outside it).
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ISQLFilterEx.h"
#include "QMResult.h"
#include "frame/EngineLoader.h"
#include "frame/JSONBuf.h"
#include "frame/Thread.h"

template <class Base>
class CSQLExFilterImpl : public Base {
public:
    CSQLExFilterImpl() = default;
    CSQLExFilterImpl(const CSQLExFilterImpl&) = delete;
    CSQLExFilterImpl& operator=(const CSQLExFilterImpl&) = delete;

    // slot 1. A source that cannot be copied (no data, a length of 0 or
    // less, no memory) leaves no selection, also when one was held.
    DWORD SetFilter(IJSONBuf* pSource) override {
        if (!pSource) return QM_HISTORY_FAILURE(QMERR_INVALID, 0);
        IJSONBuf* pCopy = CreateJSONBuf(0);
        if (pCopy && pCopy->SetData(pSource->GetData(), pSource->GetLength()) == 0) {
            pCopy->Release();
            pCopy = nullptr;
        }
        IJSONBuf* pOld = nullptr;
        {
            CAutoCriticalSection guard(m_filterLock);
            pOld = std::exchange(m_pFilterBuf, pCopy);
        }
        if (pOld) pOld->Release();
        return pCopy ? 0 : QM_HISTORY_FAILURE(QMERR_ALLOC, 0);
    }

    // slot 2. The out address is tested before anything is written
    // through it.
    DWORD GetFilter(IJSONBuf** ppOut) override {
        if (!ppOut) return QM_HISTORY_FAILURE(QMERR_INVALID, 0);
        *ppOut = nullptr;
        IJSONBuf* pCopy = nullptr;
        {
            CAutoCriticalSection guard(m_filterLock);
            if (!m_pFilterBuf) return QM_HISTORY_FAILURE(QMERR_NO_SQL_SELECTION, 0);
            pCopy = CreateJSONBuf(0);
            if (pCopy && pCopy->SetData(m_pFilterBuf->GetData(), m_pFilterBuf->GetLength()) == 0) {
                pCopy->Release();
                pCopy = nullptr;
            }
        }
        if (!pCopy) return QM_HISTORY_FAILURE(QMERR_ALLOC, 0);
        *ppOut = pCopy;
        return 0;
    }

    // For the owner: appends the held bytes behind its request. 822 without
    // a selection, 626 when the request cannot grow; the request is as it
    // was after a failure.
    DWORD AppendSelection(std::vector<BYTE>& request) const {
        CAutoCriticalSection guard(m_filterLock);
        if (!m_pFilterBuf) return QM_ERROR(QMERR_NO_SQL_SELECTION);
        const BYTE* p = static_cast<const BYTE*>(m_pFilterBuf->GetData());
        const int cb = m_pFilterBuf->GetLength();
        try {
            request.insert(request.end(), p, p + cb);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_ALLOC);
        }
        return 0;
    }
    // For the owner: a new buffer of the cbHead bytes at pHead followed by
    // the held bytes, into *ppOut and *pcbOut. 822 without a selection, 8
    // when the buffer cannot be had; nothing changes then.
    DWORD CopyWithSelection(const void* pHead, size_t cbHead, std::unique_ptr<BYTE[]>* ppOut,
                            DWORD* pcbOut) const {
        CAutoCriticalSection guard(m_filterLock);
        if (!m_pFilterBuf) return QM_ERROR(QMERR_NO_SQL_SELECTION);
        const int cbHeld = m_pFilterBuf->GetLength();
        const size_t cb = cbHead + static_cast<size_t>(cbHeld > 0 ? cbHeld : 0);
        if (cb > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
        std::unique_ptr<BYTE[]> p(new (std::nothrow) BYTE[cb]);
        if (!p) return QM_ERROR(QMERR_NO_MEMORY);
        std::memcpy(p.get(), pHead, cbHead);
        if (cb > cbHead) std::memcpy(p.get() + cbHead, m_pFilterBuf->GetData(), cb - cbHead);
        *ppOut = std::move(p);
        *pcbOut = static_cast<DWORD>(cb);
        return 0;
    }
    // For the owner: holds no selection any more.
    void ClearSelection() {
        IJSONBuf* pOld = nullptr;
        {
            CAutoCriticalSection guard(m_filterLock);
            pOld = std::exchange(m_pFilterBuf, nullptr);
        }
        if (pOld) pOld->Release();
    }
    // For the owner: the number of bytes held (0 without a selection).
    int SelectionLength() const {
        CAutoCriticalSection guard(m_filterLock);
        return m_pFilterBuf ? m_pFilterBuf->GetLength() : 0;
    }

protected:
    ~CSQLExFilterImpl() override {
        if (m_pFilterBuf) m_pFilterBuf->Release();
        m_pFilterBuf = nullptr;
    }

private:
    mutable CCritSec m_filterLock;  // a leaf lock
    // Always this level's own CJSONBuf, with data (SetData answers 0 without).
    IJSONBuf* m_pFilterBuf QM_GUARDED_BY(m_filterLock) = nullptr;
};
