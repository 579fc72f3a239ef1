// CBrowseExchangeImage: the mixin level directly above the image version
// level that gives an Exchange restore feature IBrowseExchangeImage, the
// Exchange tree stored in the image it works on: the root nodes, the
// children of a node, the back end's current node and its choice. It has no
// state of its own; its slots use the command pack of the common mixin and
// name no image (the back end answers for the one the image levels set).
//
// Base is the common mixin (CUICommonImpl) over a feature interface that
// derives from IUIImage and IBrowseExchangeImage.
//
// Thread promises: the slots run on the caller's thread, take no lock and
// may be called from several threads at once.
#pragma once

#include <cstring>
#include <memory>
#include <new>

#include "ExchangeImageRecords.h"
#include "IBrowseExchangeImage.h"
#include "ICommandPack.h"
#include "Platform.h"
#include "QMResult.h"
#include "base/CUIImage.h"

template <class Base>
class CBrowseExchangeImage : public CUIImage<Base> {
public:
    CBrowseExchangeImage() = default;

    // slot 1
    DWORD GetImageChildNodes(const WCHAR* pszParentKey, _EXCHANGE_IMAGE_NODE* pOut, DWORD* pdwCount,
                             DWORD dwVersion) override {
        if (!pszParentKey || !pOut || !pdwCount) return QM_ERROR(QMERR_INVALID);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        // A cut key would name another node.
        _EXCHANGE_CHILD_REQUEST request{};
        const size_t len = WideLengthBounded(pszParentKey, QM_EXCHANGE_NODE_TEXT_CHARS);
        if (len >= QM_EXCHANGE_NODE_TEXT_CHARS) return QM_ERROR(QMERR_INVALID);
        std::memcpy(request.szParentKey, pszParentKey, len * sizeof(WCHAR));
        request.dwCapacity = *pdwCount;
        return QueryNodeList(pOut, pdwCount, dwVersion, [&](const void* pHeader, void* pReply) {
            return pPack->ExchangeMailImageOp175(pHeader, &request, pReply);
        });
    }

    // slot 2
    DWORD GetImageRootNodes(_EXCHANGE_IMAGE_NODE* pOut, DWORD* pdwCount, DWORD dwVersion) override {
        if (!pOut || !pdwCount) return QM_ERROR(QMERR_INVALID);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const DWORD dwCapacity = *pdwCount;
        return QueryNodeList(pOut, pdwCount, dwVersion, [&](const void* pHeader, void* pReply) {
            return pPack->ExchangeMailImageOp176(pHeader, dwCapacity, pReply);
        });
    }

    // slot 3
    DWORD BrowseImageNodeById(DWORD dwValue, const void*, void* pData) override {
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        return pPack->ExchangeMailImageOp177(dwValue, nullptr, pData, 0);
    }

    // slot 4
    DWORD GetImageNodeInfo(WCHAR* pszText, DWORD dwCapacity, DWORD* pdwKind,
                           DWORD dwVersion) override {
        if (!pszText || dwCapacity < QM_EXCHANGE_NODE_TEXT_CHARS) return QM_ERROR(QMERR_INVALID);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        _EXCHANGE_IMAGE_NODE node{};
        const _QM_REQ_HEADER header{dwVersion, sizeof node};
        const DWORD code = pPack->ExchangeMailImageOp170(&header, &node);
        // Written whatever the back end answered; an unterminated text is cut
        // to 259 characters.
        const size_t len = WideLengthBounded(node.szText, QM_EXCHANGE_NODE_TEXT_CHARS - 1);
        std::memcpy(pszText, node.szText, len * sizeof(WCHAR));
        pszText[len] = 0;
        if (pdwKind)
            *pdwKind = (node.dwFlags & QM_EXCHANGE_NODE_FLAG_BIT0) ? QM_EXCHANGE_NODE_KIND_BIT0
                                                                   : QM_EXCHANGE_NODE_KIND_OTHER;
        return code;
    }

private:
    // A node-list query into room for *pdwCount records: the reply buffer
    // {u32 count, records} is the caller's room exactly, so no more records
    // than that are copied, whatever count the back end names; *pdwCount
    // becomes the number copied. A failure leaves the caller's records and
    // count; 626 for a room whose buffer does not fit 32 bits or cannot be
    // had.
    template <class Send>
    static DWORD QueryNodeList(_EXCHANGE_IMAGE_NODE* pOut, DWORD* pdwCount, DWORD dwVersion,
                               Send send) {
        const DWORD dwCapacity = *pdwCount;
        const UINT64 cbReply64 =
            UINT64{dwCapacity} * sizeof(_EXCHANGE_IMAGE_NODE) + QM_EXCHANGE_LIST_HEAD;
        if (cbReply64 > 0xFFFFFFFFull) return QM_ERROR(QMERR_ALLOC);
        const DWORD cbReply = static_cast<DWORD>(cbReply64);
        std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[cbReply]());
        if (!pReply) return QM_ERROR(QMERR_ALLOC);
        const _QM_REQ_HEADER header{dwVersion, cbReply};
        const DWORD code = send(&header, pReply.get());
        if (!QMSucceeded(code)) return code;
        DWORD dwReported = 0;
        std::memcpy(&dwReported, pReply.get(), sizeof dwReported);
        const DWORD dwCopied = dwReported < dwCapacity ? dwReported : dwCapacity;
        if (dwCopied)
            std::memcpy(pOut, pReply.get() + QM_EXCHANGE_LIST_HEAD,
                        size_t{dwCopied} * sizeof(_EXCHANGE_IMAGE_NODE));
        *pdwCount = dwCopied;
        return code;
    }
};
