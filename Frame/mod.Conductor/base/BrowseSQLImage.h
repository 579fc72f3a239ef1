// CBrowseSQLExImageImpl: the mixin level that gives the SQL Server restore
// IBrowseSQLImageEx, the SQL Server tree stored in the backup image that
// the back end was told of (command-pack slots 296 to 298). The GUI's
// request and the back end's JSON reply pass unread; the reply lands in a
// buffer of the library's, 1 MiB at first, grown once when the back end
// asks for more (JsonReplyExchange.h). No state of its own.
//
// Base is the next level of the owner's chain, above CUICommonImpl over an
// interface that derives from IBrowseSQLImageEx.
//
// Thread promises: the slots run on the caller's thread, take no lock and
// may be called from several threads at once; each call has a reply buffer
// of its own.
#pragma once

#include "IBrowseSQLImageEx.h"
#include "ICommandPack.h"
#include "QMResult.h"
#include "base/JsonReplyExchange.h"
#include "frame/EngineLoader.h"

// The first reply buffer of an image tree query.
constexpr int QM_SQL_IMAGE_FIRST_REPLY_BYTES = 0x100000;

template <class Base>
class CBrowseSQLExImageImpl : public Base {
public:
    CBrowseSQLExImageImpl() = default;

    // slot 1. The reply address is tested before anything is written
    // through it.
    DWORD GetImageChildNodes(const void* pRequest, IJSONBuf** ppReply, DWORD dwValue) override {
        if (!ppReply) return QM_HISTORY_FAILURE(QMERR_INVALID, 0);
        *ppReply = nullptr;
        if (!pRequest) return QM_HISTORY_FAILURE(QMERR_INVALID, 0);
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_HISTORY_FAILURE(QMERR_NO_COMMAND_PACK, 0);
        return ExchangeJsonReply(ppReply, QM_SQL_IMAGE_FIRST_REPLY_BYTES, QM_JSON_REPLY_SOURCE,
                                 [&](IJSONBuf** ppBuf, DWORD dwRetry) {
                                     return pPack->BrowseSqlImageOp296(pRequest, ppBuf, dwValue,
                                                                       dwRetry, 0);
                                 });
    }

    // slot 2, as slot 1 without a request.
    DWORD GetImageRootNodes(IJSONBuf** ppReply, DWORD dwValue) override {
        if (!ppReply) return QM_HISTORY_FAILURE(QMERR_INVALID, 0);
        *ppReply = nullptr;
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_HISTORY_FAILURE(QMERR_NO_COMMAND_PACK, 0);
        return ExchangeJsonReply(ppReply, QM_SQL_IMAGE_FIRST_REPLY_BYTES, QM_JSON_REPLY_SOURCE,
                                 [&](IJSONBuf** ppBuf, DWORD dwRetry) {
                                     return pPack->BrowseSqlImageOp297(ppBuf, dwValue, dwRetry, 0);
                                 });
    }

    // slot 3
    DWORD SendImageBrowseValue(DWORD dwValue) override {
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_HISTORY_FAILURE(QMERR_NO_COMMAND_PACK, 0);
        return pPack->BrowseSqlImageOp298(dwValue, 0);
    }

protected:
    ~CBrowseSQLExImageImpl() override = default;
};
