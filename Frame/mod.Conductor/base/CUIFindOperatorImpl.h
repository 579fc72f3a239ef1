// CUIFindOperatorImpl: the mixin level that gives a restore object
// IUIFindOperator, a search of the selected image version for files by
// name. The pattern becomes a match filter of the engine module "MatchStr",
// sent with the image's identity and location to the back end (command-pack
// slot 70 for N = 0, the file restore object; 281 for N = 1, the disk
// restore object); the search then runs there as operation type 18.
//
// Base is the file selection level (CUIFileOperationImpl) over the image
// version level (CUIImage) and the common mixin, over a feature interface
// that derives from IUIFindOperator.
//
// Thread promises: the slots run on the caller's thread and take no lock of
// their own; the image fields are read through the image levels' locks. The
// queued form of GetSearchProgress runs on the shared executor as the
// common progress query does. The filter and the request live only during
// SetSearchWildcard; the passwords in the request are overwritten before it
// is freed and never reach a log line.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "FileRestoreRecords.h"
#include "ICommandPack.h"
#include "IUIFindOperator.h"
#include "QMResult.h"
#include "files/ImageSourceBlock.h"
#include "files/MatchFilterLoader.h"
#include "frame/CodeLog.h"
#include "frame/TaskConverters.h"

template <class Base, int N>
class CUIFindOperatorImpl : public Base {
    static_assert(N == 0 || N == 1, "0: the file restore object, 1: the disk restore object");

public:
    CUIFindOperatorImpl() = default;
    CUIFindOperatorImpl(const CUIFindOperatorImpl&) = delete;
    CUIFindOperatorImpl& operator=(const CUIFindOperatorImpl&) = delete;

    // --- IUIFindOperator.

    // slot 0. The wildcard must fit the pattern field with its terminator,
    // so a pattern over 1021 characters is refused rather than cut.
    DWORD SetSearchWildcard(const WCHAR* pszPattern) override {
        QM_LOG(1, "[Conductor] SetSearchWildcard entry");
        if (!pszPattern) return QMMakeResult(0x01A, QMERR_INVALID);
        const size_t cchPattern = WideLengthBounded(pszPattern, kMaxPatternChars + 1);
        if (cchPattern == 0 || cchPattern > kMaxPatternChars)
            return QMMakeResult(0x01E, QMERR_INVALID);
        if (!this->m_lpCommandPack) return QMMakeResult(0x022, QMERR_NO_COMMAND_PACK);

        std::unique_ptr<BYTE[]> pList(new (std::nothrow) BYTE[kOneItemListSize]());
        if (!pList) return QMMakeResult(0x048, QMERR_ALLOC);
        const DWORD dwCount = 1;
        std::memcpy(pList.get(), &dwCount, sizeof dwCount);
        auto* pItem = reinterpret_cast<_QM_SEARCH_ITEM*>(pList.get() + sizeof dwCount);
        pItem->dwFlag = 1;
        WCHAR szWildcard[QM_SEARCH_PATTERN_CHARS] = {};
        szWildcard[0] = u'*';
        std::memcpy(szWildcard + 1, pszPattern, cchPattern * sizeof(WCHAR));
        szWildcard[cchPattern + 1] = u'*';
        std::memcpy(pItem->szPattern, szWildcard, sizeof szWildcard);

        BYTE* pFilter = nullptr;
        DWORD cbFilter = 0;
        DWORD dwCode = this->GenerateFilter(pList.get(), &pFilter, &cbFilter);
        if (QMErrorNumber(dwCode) != 0) {
            QM_LOG(1, "[Conductor] SetSearchWildcard GenerateFilter failed: 0x%x", dwCode);
            this->FreeFilter(pFilter);
            return dwCode;
        }
        if (cbFilter == 0 || !pFilter) {
            QM_LOG(1, "[Conductor] SetSearchWildcard: the filter is empty");
            this->FreeFilter(pFilter);
            return QMMakeResult(0x03F, QMERR_FILTER_INVALID);
        }
        // The filter names its own length; it is believed only within what
        // was allocated for it.
        DWORD cbLength = 0;
        if (cbFilter >= QM_FILTER_LENGTH_AT + sizeof cbLength)
            std::memcpy(&cbLength, pFilter + QM_FILTER_LENGTH_AT, sizeof cbLength);
        if (cbLength < QM_FILTER_LENGTH_AT + sizeof cbLength || cbLength > cbFilter) {
            QM_LOG(1, "[Conductor] SetSearchWildcard: filter length %u outside %u", cbLength,
                   cbFilter);
            this->FreeFilter(pFilter);
            return QM_ERROR(QMERR_FILTER_INVALID);
        }
        const UINT64 cbRequest = UINT64{sizeof(_QM_IMAGE_SOURCE_BLOCK)} + cbLength;
        std::unique_ptr<BYTE[]> pRequest(
            cbRequest > 0xFFFFFFFFu ? nullptr : new (std::nothrow) BYTE[cbRequest]());
        if (!pRequest) {
            QM_LOG(1, "[Conductor] SetSearchWildcard: no room for the request");
            this->FreeFilter(pFilter);
            return QMMakeResult(0x048, QMERR_ALLOC);
        }
        {
            _QM_IMAGE_SOURCE_BLOCK head{};
            const bool bFilled = FillSearchHead(head);
            std::memcpy(pRequest.get(), &head, sizeof head);
            std::memset(&head, 0, sizeof head);
            if (!bFilled) {
                this->FreeFilter(pFilter);
                return QMMakeResult(0x048, QMERR_ALLOC);
            }
        }
        std::memcpy(pRequest.get() + sizeof(_QM_IMAGE_SOURCE_BLOCK), pFilter, cbLength);
        dwCode = SendSearch(pRequest.get(), static_cast<DWORD>(cbRequest));
        QM_LOG(1, "[Conductor] SetSearchWildcard result 0x%x", dwCode);
        this->FreeFilter(pFilter);
        std::memset(pRequest.get(), 0, cbRequest);  // the passwords go no further
        QM_LOG(1, "[Conductor] SetSearchWildcard exit");
        return dwCode;
    }

    // slot 1.
    DWORD GetSearchPath(WCHAR* pOut, DWORD* pSize) override {
        if (!pSize) return QMMakeResult(0x071, QMERR_INVALID);
        const size_t cchNeeded = m_strSearchPath.size() + 1;
        if (!pOut || *pSize < cchNeeded) {
            *pSize = static_cast<DWORD>(cchNeeded);
            return QMMakeResult(0x071, QMERR_BUFFER_SMALL);
        }
        std::memcpy(pOut, m_strSearchPath.c_str(), cchNeeded * sizeof(WCHAR));
        return 0;
    }

    // slot 2. The page's layout is the back end's and reaches the GUI as it
    // came; the back end writes no more than the size the buffer names.
    DWORD GetSearchResults(DWORD* pBuffer, DWORD dwWord) override {
        if (!pBuffer) return QMMakeResult(0x07B, QMERR_INVALID);
        if (!this->m_lpCommandPack) return QMMakeResult(0x07F, QMERR_NO_COMMAND_PACK);
        const _QM_REQ_HEADER header{QM_VERSION_STAMP, dwWord};
        DWORD cbBuffer = 0;
        std::memcpy(&cbBuffer, pBuffer, sizeof cbBuffer);
        return this->m_lpCommandPack->GetImageSearchResults(&header, cbBuffer, pBuffer, 0);
    }

    // slot 3: the common progress query for the search's operation type,
    // without the progress lock.
    DWORD GetSearchProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwWord,
                            DWORD dwMsgId, void* lpContext) override {
        return this->QueryProgressOfType(taskId, info, QM_OPTYPE_IMAGE_SEARCH, dwWord, dwMsgId,
                                   lpContext);
    }

    // slot 4.
    DWORD StopSearch(DWORD dwWord) override {
        if (!this->m_lpCommandPack) return QMMakeResult(0x094, QMERR_NO_COMMAND_PACK);
        return this->m_lpCommandPack->Stop(dwWord, QM_OPTYPE_IMAGE_SEARCH, nullptr, 0);
    }

    // slot 5. The list holds its count and that many items; the room is
    // computed in 64 bits, and a room past 32 bits is refused.
    DWORD GenerateFilter(const void* pList, BYTE** ppFilter, DWORD* pSize) override {
        if (ppFilter) *ppFilter = nullptr;  // null after every failure
        if (!pList || !ppFilter || !pSize) return QMMakeResult(0x0A3, QMERR_INVALID);
        DWORD dwCount = 0;
        std::memcpy(&dwCount, pList, sizeof dwCount);
        const UINT64 cbRoom = MatchFilterSize(dwCount);
        if (cbRoom > 0xFFFFFFFFu) return QM_ERROR(QMERR_INVALID);
        *pSize = static_cast<DWORD>(cbRoom);
        std::unique_ptr<BYTE[]> pFilter(new (std::nothrow) BYTE[cbRoom]());
        if (!pFilter) return QMMakeResult(0x0AB, QMERR_ALLOC);

        IMatchFilter* pEngine = LoadMatchFilterObject(QM_MATCHSTR_MODULE);
        if (!pEngine) return QMMakeResult(0x0B3, QMERR_NO_MATCH_ENGINE);
        DWORD dwCode = pEngine->AddFilterItem(pFilter.get(), *pSize, nullptr);
        const auto* pItems = static_cast<const BYTE*>(pList) + sizeof dwCount;
        for (DWORD i = 0; QMErrorNumber(dwCode) == 0 && i < dwCount; ++i) {
            _QM_SEARCH_ITEM item;
            std::memcpy(&item, pItems + size_t{i} * sizeof item, sizeof item);
            _QM_FILTER_ITEM record{};
            PutTextField(record.szName, FieldView(item.szName));
            if (item.dwFlag != 0) record.wFlags |= QM_FILTER_ITEM_FLAGGED;
            PutTextField(record.szPattern, FieldView(item.szPattern));
            dwCode = pEngine->AddFilterItem(pFilter.get(), *pSize, &record);
        }
        pEngine->Release();
        if (QMErrorNumber(dwCode) != 0) return dwCode;
        *ppFilter = pFilter.release();
        return dwCode;
    }

    // slot 6.
    DWORD FreeFilter(BYTE* pFilter) override {
        delete[] pFilter;
        return 0;
    }

protected:
    ~CUIFindOperatorImpl() override = default;

    // The image-source fields both requests fill alike, from the image
    // levels and the common context (FillImageSourceBlock); the location
    // kind into *pKind. False when the location cannot be copied (no memory).
    bool FillImageSource(_QM_IMAGE_SOURCE_BLOCK& block, DWORD* pKind) {
        ImageLocationTexts location;
        try {
            location = this->CopyImageLocation();
        } catch (const std::bad_alloc&) {
            return false;
        }
        GUID imageGuid{};
        this->GetImageGuid(&imageGuid);
        FillImageSourceBlock(block, location, imageGuid, this->SelectedVersion(),
                             this->m_CommonContext);
        *pKind = location.dwLocationFlag;
        WipeImageLocation(location);
        return true;
    }

private:
    // "*" + pattern + "*" and the terminator in the pattern field.
    static constexpr size_t kMaxPatternChars = QM_SEARCH_PATTERN_CHARS - 3;
    static constexpr size_t kOneItemListSize = sizeof(DWORD) + sizeof(_QM_SEARCH_ITEM);

    // The head of the search request: no image name; the kind code of the
    // low byte of the location kind; option bit 0 from the context.
    bool FillSearchHead(_QM_IMAGE_SOURCE_BLOCK& head) {
        DWORD dwKind = 0;
        if (!FillImageSource(head, &dwKind)) return false;
        head.cKindCode = EncodeKindInHighNibble(dwKind & 0xFFu);
        DWORD dwContextFlags = 0;
        std::memcpy(&dwContextFlags, this->m_CommonContext + QM_CONTEXT_SEARCH_FLAGS_AT,
                    sizeof dwContextFlags);
        head.dwOptions = dwContextFlags & 1u;
        return true;
    }

    DWORD SendSearch(const BYTE* pRequest, DWORD cbRequest) {
        if constexpr (N == 0)
            return this->m_lpCommandPack->SetImageSearchFilter(QM_VERSION_STAMP, pRequest,
                                                               cbRequest, 0);
        else
            return this->m_lpCommandPack->SetImageSearchWildcard(QM_VERSION_STAMP, pRequest,
                                                                 cbRequest, 0);
    }

    std::u16string m_strSearchPath;  // set by no operation of this level
};
