// CExchangeFilter: the mixin level that gives an application backup or
// restore object IExchangeFilter: a private copy of the last filter blob the
// GUI set, its item count and a list of item names. The levels above read
// the copy (to append it behind their request records), the count, the item
// pointers and the names.
//
// Base is the browse level of the chain (CBrowseExchangeImpl or its kin)
// over a feature interface that derives from IExchangeFilter.
//
// Thread promises: the GUI thread that owns the object calls the slots one
// at a time. The kept blob is replaced under the filter lock, which the
// readers here take too; another thread (a size calculation) copies the
// blob under it (CopyFilterBlob), and a level above may guard fields of its
// own with it (a leaf lock). The name list is the GUI thread's alone.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "FilterBlob.h"
#include "IExchangeFilter.h"
#include "Platform.h"
#include "QMResult.h"
#include "apps/FilterBlobCopy.h"
#include "frame/Thread.h"
#include "frame/RecordFields.h"

template <class Base>
class CExchangeFilter : public Base {
public:
    CExchangeFilter() = default;
    ~CExchangeFilter() override { m_pFilterItems = nullptr; }

    // slot 1
    DWORD SetFilter(BYTE* pBlob, DWORD dwSize) override {
        if (!FilterBlobFits(pBlob, dwSize)) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_filterLock);
        if (!Keep(dwSize)) return QM_ERROR(QMERR_ALLOC);
        // The GUI reads the count and the magic back from its own header.
        m_nFilterCount = CountFilterItems(ReadFilterHeader(pBlob));
        PutU32(pBlob, offsetof(FilterBlob, dwCount), m_nFilterCount);
        PutU32(pBlob, offsetof(FilterBlob, dwMagic), QM_FILTER_MAGIC);
        std::memcpy(m_pFilterBlob.get(), pBlob, dwSize);
        m_pFilterItems = m_pFilterBlob.get() + QM_FILTER_HEADER_SIZE;
        return 0;
    }
    // slot 2
    DWORD GetFilter(BYTE* pOut, DWORD* pdwSize) override {
        if (!pdwSize) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_filterLock);
        if (!m_pFilterBlob) return QM_ERROR(QMERR_NO_FILTER);
        const bool bFits = pOut && *pdwSize >= m_nFilterSize;
        *pdwSize = m_nFilterSize;
        if (!bFits) return QM_ERROR(QMERR_BUFFER_SMALL);
        std::memcpy(pOut, m_pFilterBlob.get(), m_nFilterSize);
        return 0;
    }
    // slot 3. The caller's count is kept as it stands: nothing indexes the
    // items by it, but a task-information record is sized by it.
    DWORD SetFilterCounted(BYTE* pBlob, DWORD dwSize) override {
        if (!FilterBlobFits(pBlob, dwSize)) return QM_ERROR(QMERR_INVALID);
        const DWORD dwCount = ReadFilterHeader(pBlob).dwCount;
        if (!FilterCountFits(dwCount)) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_filterLock);
        if (!Keep(dwSize)) return QM_ERROR(QMERR_ALLOC);
        m_nFilterCount = dwCount;
        PutU32(pBlob, offsetof(FilterBlob, dwMagic), QM_FILTER_MAGIC);
        std::memcpy(m_pFilterBlob.get(), pBlob, dwSize);
        m_pCountedItems = m_pFilterBlob.get() + QM_FILTER_HEADER_SIZE;
        return 0;
    }
    // slot 4
    DWORD GetFilterAlias(BYTE* pOut, DWORD* pdwSize) override { return GetFilter(pOut, pdwSize); }
    // slot 5: the name is read no further than its item.
    DWORD AddFilterString(const BYTE* pItem) override {
        if (!pItem) return QM_ERROR(QMERR_INVALID);
        WCHAR szName[QM_FILTER_ITEM_NAME_CHARS];
        std::memcpy(szName, pItem + QM_FILTER_ITEM_NAME_AT, sizeof szName);
        m_vecFilterStrings.emplace_back(szName,
                                        WideLengthBounded(szName, QM_FILTER_ITEM_NAME_CHARS));
        return 0;
    }
    // slot 6
    DWORD ClearFilterStrings() override {
        m_vecFilterStrings.clear();
        return 0;
    }

    // --- What the levels above read.

    // On the GUI thread: the pointers stay valid until its next blob setter.
    const BYTE* GetFilterBlob() const {
        CAutoCriticalSection guard(m_filterLock);
        return m_pFilterBlob.get();
    }
    DWORD GetFilterSize() const {
        CAutoCriticalSection guard(m_filterLock);
        return m_nFilterSize;
    }
    DWORD GetFilterCount() const {
        CAutoCriticalSection guard(m_filterLock);
        return m_nFilterCount;
    }
    // The first item after SetFilter, null otherwise.
    const BYTE* GetFilterItems() const {
        CAutoCriticalSection guard(m_filterLock);
        return m_pFilterItems;
    }
    // The first item after SetFilterCounted, null otherwise.
    const BYTE* GetCountedItems() const {
        CAutoCriticalSection guard(m_filterLock);
        return m_pCountedItems;
    }
    const std::vector<std::u16string>& GetFilterStrings() const { return m_vecFilterStrings; }
    // The kept blob's length as it is appended behind a record (its end
    // offset; 0 without a blob).
    DWORD GetFilterLength() const {
        CAutoCriticalSection guard(m_filterLock);
        return KeptFilterLength(m_pFilterBlob.get());
    }
    // Appends the kept blob at `pDest`; answers the bytes copied.
    DWORD AppendFilter(BYTE* pDest) const {
        CAutoCriticalSection guard(m_filterLock);
        return AppendKeptFilter(m_pFilterBlob.get(), pDest);
    }
    // The kept blob, under the lock (null without one).
    const BYTE* KeptFilterLocked() const QM_REQUIRES(m_filterLock) { return m_pFilterBlob.get(); }
    // A copy of the kept blob as kept, for another thread: empty without a
    // blob; false when no room can be had.
    bool CopyFilterBlob(std::vector<BYTE>& out) const QM_REQUIRES(m_filterLock) {
        try {
            out.assign(m_pFilterBlob.get(), m_pFilterBlob.get() + (m_pFilterBlob ? m_nFilterSize : 0));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

protected:
    // Guards the kept blob, its size, count and item pointers; the levels
    // above may guard fields of their own that another thread copies with it.
    mutable CCritSec m_filterLock;

private:
    // Drops the earlier copy and makes a zeroed one of `dwSize` bytes; a
    // failed allocation leaves the filter empty.
    bool Keep(DWORD dwSize) QM_REQUIRES(m_filterLock) {
        m_pFilterBlob.reset();
        m_pFilterItems = nullptr;
        m_pCountedItems = nullptr;
        m_nFilterSize = dwSize;
        m_nFilterCount = 0;
        m_pFilterBlob.reset(new (std::nothrow) BYTE[dwSize]());
        if (!m_pFilterBlob) {
            m_nFilterSize = 0;
            return false;
        }
        return true;
    }
    static void PutU32(BYTE* p, size_t at, DWORD v) { record_fields::PutU32(p, at, v); }

    std::unique_ptr<BYTE[]> m_pFilterBlob QM_GUARDED_BY(m_filterLock);
    DWORD m_nFilterSize QM_GUARDED_BY(m_filterLock) = 0;
    DWORD m_nFilterCount QM_GUARDED_BY(m_filterLock) = 0;
    const BYTE* m_pFilterItems QM_GUARDED_BY(m_filterLock) = nullptr;
    const BYTE* m_pCountedItems QM_GUARDED_BY(m_filterLock) = nullptr;
    std::vector<std::u16string> m_vecFilterStrings;
};
