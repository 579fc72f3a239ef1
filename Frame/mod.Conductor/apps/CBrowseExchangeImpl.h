// CBrowseExchangeImpl: the mixin level directly above the image location
// level that gives an Exchange backup feature IBrowseExchangeBR, the live
// Exchange server tree: it forwards the GUI's node queries to the back end
// (command-pack slots 167 and 169) and hands the node records back. No state
// of its own; the item filter level (CExchangeFilter) sits above it.
//
// Base is the common mixin (CUICommonImpl, possibly with levels between)
// over a feature interface that derives from IUIImageOperation and
// IBrowseExchangeBR.
//
// Thread promises: the slots run on the caller's thread, synchronously, and
// take no lock. Every reply buffer is zero-filled, sized in 64 bits and
// freed before the slot returns; no more records are copied than the
// caller's room holds.
#pragma once

#include <cstring>
#include <memory>
#include <new>

#include "ExchangeServerRecords.h"
#include "IBrowseExchangeBR.h"
#include "ICommandPack.h"
#include "Platform.h"
#include "QMResult.h"
#include "base/CUIImageImpl.h"

// The reply buffer of a node list: {u32, n node records}; 0 when it would
// pass 32 bits.
inline DWORD ExchangeNodeListSize(UINT64 n) {
    const UINT64 cb = QM_EXCHANGE_NODE_LIST_HEAD + n * sizeof(_QM_EXCHANGE_NODE);
    return cb > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(cb);
}

// A back-end node in the GUI's layout: both texts cut to their fields and
// terminated, the three values moved.
inline void ConvertExchangeNode(const _QM_EXCHANGE_NODE& in, _UI_EXCHANGE_NODE& out) {
    const size_t cchName = WideLengthBounded(in.szName, QM_EXCHANGE_SERVER_TEXT_CHARS - 1);
    std::memcpy(out.szName, in.szName, cchName * sizeof(WCHAR));
    std::memset(out.szName + cchName, 0, (QM_EXCHANGE_SERVER_TEXT_CHARS - cchName) * sizeof(WCHAR));
    const size_t cchText = WideLengthBounded(in.szText, QM_EXCHANGE_SERVER_TEXT_CHARS - 1);
    std::memcpy(out.szText, in.szText, cchText * sizeof(WCHAR));
    std::memset(out.szText + cchText, 0, (QM_EXCHANGE_SERVER_TEXT_CHARS - cchText) * sizeof(WCHAR));
    out.dwValue1 = in.dwValue1;
    out.dwValue2 = in.dwValue2;
    out.dwValue3 = in.dwValue3;
}

template <class Base>
class CBrowseExchangeImpl : public CUIImageImpl<Base> {
public:
    CBrowseExchangeImpl() = default;

    // slot 1. The count written back is the number converted: no more than
    // the room, 0 after a failure (the back end may name more nodes than
    // the array holds).
    DWORD GetExchangeNodesInfo(const ExchangeNodeQuery* pQuery, _UI_EXCHANGE_NODE* pOut,
                               DWORD* pdwCount, DWORD dwStamp) override {
        if (!pQuery || !pOut || !pdwCount || *pdwCount == 0) return QM_ERROR(QMERR_INVALID);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const DWORD dwRoom = *pdwCount;
        const DWORD cbReply = ExchangeNodeListSize(dwRoom);
        if (!cbReply) return QM_ERROR(QMERR_ALLOC);
        std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[cbReply]());
        if (!pReply) return QM_ERROR(QMERR_ALLOC);
        const CommandHeader header{dwStamp, cbReply};
        const DWORD code = pPack->BrowseExchangeOp167(&header, pQuery, pReply.get(), 0);
        DWORD dwReported = 0;
        std::memcpy(&dwReported, pReply.get(), sizeof dwReported);
        const DWORD dwConverted =
            QMErrorNumber(code) != 0 ? 0 : (dwReported < dwRoom ? dwReported : dwRoom);
        const BYTE* p = pReply.get() + QM_EXCHANGE_NODE_LIST_HEAD;
        for (DWORD i = 0; i < dwConverted; ++i, p += sizeof(_QM_EXCHANGE_NODE)) {
            _QM_EXCHANGE_NODE node;
            std::memcpy(&node, p, sizeof node);
            _UI_EXCHANGE_NODE ui;
            ConvertExchangeNode(node, ui);
            std::memcpy(pOut + i, &ui, sizeof ui);
        }
        *pdwCount = dwConverted;
        return code;
    }

    // slot 2
    DWORD GetExchangeNodePath(WCHAR* pszPath, DWORD dwCapacity, DWORD dwStamp) override {
        if (!pszPath || dwCapacity < QM_EXCHANGE_PATH_CHARS) return QM_ERROR(QMERR_INVALID);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        WCHAR reply[QM_EXCHANGE_PATH_CHARS] = {};
        const CommandHeader header{dwStamp, sizeof reply};
        const DWORD code = pPack->QueryExchangePath(&header, reply, 0);
        const size_t cch = WideLengthBounded(reply, QM_EXCHANGE_PATH_CHARS - 1);
        std::memcpy(pszPath, reply, cch * sizeof(WCHAR));
        pszPath[cch] = 0;
        return code;
    }

    // slot 3
    DWORD GetExchangeNodeInfo(_QM_EXCHANGE_NODE* pOut, DWORD dwStamp) override {
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        BYTE reply[QM_EXCHANGE_NODE_LIST_HEAD + sizeof(_QM_EXCHANGE_NODE)] = {};
        const DWORD dwOne = 1;
        std::memcpy(reply, &dwOne, sizeof dwOne);
        const ExchangeNodeQuery query{0, 0, 1, 0, 0};
        const CommandHeader header{dwStamp, sizeof reply};
        const DWORD code = pPack->BrowseExchangeOp167(&header, &query, reply, 0);
        if (code == 0)
            std::memcpy(pOut, reply + QM_EXCHANGE_NODE_LIST_HEAD, sizeof(_QM_EXCHANGE_NODE));
        return code;
    }

    // slot 4. The back end answers a count query with error number 588 and
    // the number of nodes; any other answer is passed on, the count unwritten.
    DWORD GetExchangeNodeCount(DWORD dwKey1, DWORD dwKey2, DWORD* pdwCount,
                               DWORD dwStamp) override {
        if (!pdwCount) return QM_ERROR(QMERR_INVALID);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        BYTE reply[QM_EXCHANGE_NODE_LIST_HEAD + sizeof(_QM_EXCHANGE_NODE)] = {};
        const ExchangeNodeQuery query{dwKey1, dwKey2, 0, 0, 0};
        const CommandHeader header{dwStamp, sizeof reply};
        const DWORD code = pPack->BrowseExchangeOp167(&header, &query, reply, 0);
        if (QMErrorNumber(code) != QMERR_BUFFER_SMALL) return code;
        std::memcpy(pdwCount, reply, sizeof(DWORD));
        return 0;
    }

    // slot 5. A first index at or past the total is refused before anything
    // is sent (the page would wrap).
    DWORD GetExchangeNodesPage(DWORD dwKey1, DWORD dwKey2, _QM_EXCHANGE_NODE* pOut, DWORD dwTotal,
                               DWORD* pdwFirst, DWORD* pdwPage, DWORD dwStamp) override {
        if (!pOut || !pdwFirst || !pdwPage || dwTotal == 0 || *pdwPage == 0 || *pdwFirst >= dwTotal)
            return QM_ERROR(QMERR_INVALID);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const DWORD dwFirst = *pdwFirst;
        DWORD dwPage = *pdwPage;
        const bool bLast = UINT64{dwFirst} + dwPage >= dwTotal;
        if (bLast) dwPage = dwTotal - dwFirst;
        const DWORD cbReply = ExchangeNodeListSize(dwPage);
        if (!cbReply) return QM_ERROR(QMERR_ALLOC);
        std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[cbReply]());
        if (!pReply) return QM_ERROR(QMERR_ALLOC);
        std::memcpy(pReply.get(), &dwTotal, sizeof dwTotal);
        *pdwPage = dwPage;
        const ExchangeNodeQuery query{dwKey1, dwKey2, dwTotal, dwFirst, dwFirst + dwPage};
        const CommandHeader header{dwStamp, cbReply};
        const DWORD code = pPack->BrowseExchangeOp167(&header, &query, pReply.get(), 0);
        if (code != 0) return code;
        std::memcpy(pOut, pReply.get() + QM_EXCHANGE_NODE_LIST_HEAD,
                    size_t{dwPage} * sizeof(_QM_EXCHANGE_NODE));
        *pdwFirst = dwFirst + dwPage;
        return bLast ? QM_ERROR(QMERR_LAST_BATCH) : 0;
    }

    // slot 6
    DWORD GetExchangeNodePathAlias(WCHAR* pszPath, DWORD dwCapacity, DWORD dwStamp) override {
        return GetExchangeNodePath(pszPath, dwCapacity, dwStamp);
    }
};
