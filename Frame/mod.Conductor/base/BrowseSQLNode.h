// CBrowseSQLNodeExImpl: the mixin level that gives a SQL Server feature
// IBrowseSQLNodeEx, the tree of SQL Server instances and databases the back
// end sees on this machine (command-pack slot 295). The GUI's JSON request
// goes to the back end as it stands and the back end's JSON reply comes back
// in a buffer of the library's; neither is read here. No state of its own.
//
// Base is the next level of the owner's chain, above CUICommonImpl over an
// interface that derives from IBrowseSQLNodeEx.
//
// Thread promises: the slots run on the caller's thread, take no lock and
// may be called from several threads at once; each call has a reply buffer
// of its own.
#pragma once

#include "IBrowseSQLNodeEx.h"
#include "ICommandPack.h"
#include "QMResult.h"
#include "base/JsonReplyExchange.h"
#include "frame/EngineLoader.h"

// The first reply buffer of a query: room for the u32 of a size needed.
constexpr int QM_SQL_NODE_FIRST_REPLY_BYTES = 4;

template <class Base>
class CBrowseSQLNodeExImpl : public Base {
public:
    CBrowseSQLNodeExImpl() = default;

    DWORD QuerySqlNodeA(IJSONBuf* pRequest, IJSONBuf** ppReply) override {  // slot 1
        return QuerySqlNode(pRequest, ppReply);
    }
    DWORD QuerySqlNodeB(IJSONBuf* pRequest, IJSONBuf** ppReply) override {  // slot 2
        return QuerySqlNode(pRequest, ppReply);
    }
    DWORD QuerySqlNodeC(IJSONBuf* pRequest, IJSONBuf** ppReply) override {  // slot 3
        return QuerySqlNode(pRequest, ppReply);
    }

    // slot 4: one call, no second one for a reply too small; the reply is
    // dropped.
    DWORD PostSqlNodeRequest(IJSONBuf* pRequest) override {
        if (!pRequest) return QM_HISTORY_FAILURE(QMERR_BAD_ARGUMENT, 0);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_HISTORY_FAILURE(QMERR_NO_COMMAND_PACK, 0);
        IJSONBuf* pReply = CreateJSONBuf(QM_SQL_NODE_FIRST_REPLY_BYTES);
        if (!pReply) return QM_HISTORY_FAILURE(QMERR_ALLOC, 0);
        const DWORD code = pPack->BrowseSqlNode(pRequest, &pReply, QM_VERSION_STAMP, 0);
        if (pReply) pReply->Release();
        return code;
    }

protected:
    ~CBrowseSQLNodeExImpl() override = default;

private:
    // The reply address is tested before anything is written through it.
    DWORD QuerySqlNode(IJSONBuf* pRequest, IJSONBuf** ppReply) {
        if (!ppReply) return QM_HISTORY_FAILURE(QMERR_BAD_ARGUMENT, 0);
        *ppReply = nullptr;
        if (!pRequest) return QM_HISTORY_FAILURE(QMERR_BAD_ARGUMENT, 0);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_HISTORY_FAILURE(QMERR_NO_COMMAND_PACK, 0);
        return ExchangeJsonReply(ppReply, QM_SQL_NODE_FIRST_REPLY_BYTES, QM_JSON_REPLY_SOURCE,
                                 [&](IJSONBuf** ppBuf, DWORD) {
                                     return pPack->BrowseSqlNode(pRequest, ppBuf,
                                                                 QM_VERSION_STAMP, 0);
                                 });
    }
};
