// CBrowseExchangeImage: the mixin level directly above the image version
// level that gives an Exchange restore feature IBrowseExchangeImage, the
// Exchange tree stored in the image it works on: the root nodes, the
// children of a node, the back end's current node and its choice. It has no
// state of its own; its slots use the command pack of the common mixin and
// name no image (the back end answers for the one the image levels set).
// Tree names the stored tree's record size and command-pack slots:
// ExchangeImageTree, or OutlookMailImageTree for the mail tree of an
// Outlook mail image (CBrowseOutlookMailImage), which has no node-info call
// (slot 4 answers error 6 and writes nothing). The library moves the
// records unread.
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
#include "OutlookRestoreRecords.h"
#include "Platform.h"
#include "QMResult.h"
#include "base/CUIImage.h"

// The Exchange tree: 524-byte nodes, slots 175, 176, 177 and 170.
struct ExchangeImageTree {
    static constexpr size_t kRecordSize = sizeof(_EXCHANGE_IMAGE_NODE);
    static constexpr bool kNodeInfo = true;
    static DWORD Children(ICommandPack* p, const void* pHeader, const void* pRequest, void* pReply) {
        return p->ExchangeMailImageOp175(pHeader, pRequest, pReply);
    }
    static DWORD Roots(ICommandPack* p, const void* pHeader, DWORD dwCapacity, void* pReply) {
        return p->ExchangeMailImageOp176(pHeader, dwCapacity, pReply);
    }
    static DWORD ById(ICommandPack* p, DWORD dwValue, void* pData) {
        return p->ExchangeMailImageOp177(dwValue, nullptr, pData, 0);
    }
};

// The mail tree of an Outlook mail image: 1,580-byte MailImageNodeRecords,
// slots 247, 248 and 249, no node-info call.
struct OutlookMailImageTree {
    static constexpr size_t kRecordSize = QM_MAIL_IMAGE_NODE_SIZE;
    static constexpr bool kNodeInfo = false;
    static DWORD Children(ICommandPack* p, const void* pHeader, const void* pRequest, void* pReply) {
        return p->BrowseMailImageOp247(pHeader, pRequest, pReply, 0);
    }
    static DWORD Roots(ICommandPack* p, const void* pHeader, DWORD dwCapacity, void* pReply) {
        return p->BrowseMailImageOp248(pHeader, dwCapacity, pReply, 0);
    }
    static DWORD ById(ICommandPack* p, DWORD dwValue, void* pData) {
        return p->BrowseMailImageOp249(dwValue, nullptr, pData, 0);
    }
};

template <class Base, class Tree = ExchangeImageTree>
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
            return Tree::Children(pPack, pHeader, &request, pReply);
        });
    }

    // slot 2
    DWORD GetImageRootNodes(_EXCHANGE_IMAGE_NODE* pOut, DWORD* pdwCount, DWORD dwVersion) override {
        if (!pOut || !pdwCount) return QM_ERROR(QMERR_INVALID);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const DWORD dwCapacity = *pdwCount;
        return QueryNodeList(pOut, pdwCount, dwVersion, [&](const void* pHeader, void* pReply) {
            return Tree::Roots(pPack, pHeader, dwCapacity, pReply);
        });
    }

    // slot 3
    DWORD BrowseImageNodeById(DWORD dwValue, const void*, void* pData) override {
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        return Tree::ById(pPack, dwValue, pData);
    }

    // slot 4
    DWORD GetImageNodeInfo(WCHAR* pszText, DWORD dwCapacity, DWORD* pdwKind,
                           DWORD dwVersion) override {
        if constexpr (!Tree::kNodeInfo) return QM_ERROR(QMERR_NO_NODE_INFO);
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
    // A node-list query into room for *pdwCount records of Tree::kRecordSize
    // bytes (the GUI's buffer, whatever type its slot names): the reply buffer
    // {u32 count, records} is the caller's room exactly, so no more records
    // than that are copied, whatever count the back end names; *pdwCount
    // becomes the number copied. A failure leaves the caller's records and
    // count; 626 for a room whose buffer does not fit 32 bits or cannot be
    // had.
    template <class Send>
    static DWORD QueryNodeList(_EXCHANGE_IMAGE_NODE* pOut, DWORD* pdwCount, DWORD dwVersion,
                               Send send) {
        const DWORD dwCapacity = *pdwCount;
        const UINT64 cbReply64 = UINT64{dwCapacity} * Tree::kRecordSize + QM_EXCHANGE_LIST_HEAD;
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
                        size_t{dwCopied} * Tree::kRecordSize);
        *pdwCount = dwCopied;
        return code;
    }
};

// The mail tree stored in an Outlook mail image, for the Outlook mail restore.
template <class Base>
using CBrowseOutlookMailImage = CBrowseExchangeImage<Base, OutlookMailImageTree>;
