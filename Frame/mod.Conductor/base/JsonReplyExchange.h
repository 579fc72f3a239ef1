// The exchange of a request whose JSON reply the back end writes into a
// buffer of the library's: a first buffer of a given size, and when the back
// end answers that it is too small (619, the size it needs in the first u32
// of the buffer) one larger, zeroed buffer and one more call, whose answer
// stands. The SQL Server tree of this machine and the one stored in an image
// share it. Plain functions; the buffer is the caller's alone while it runs.
#pragma once

#include <cstring>

#include "IJSONBuf.h"
#include "QMResult.h"
#include "frame/EngineLoader.h"
#include "frame/JSONBuf.h"

// The largest reply the library grows a buffer to: a need above it is taken
// as one that cannot be met, like a need not larger than the buffer.
constexpr DWORD QM_JSON_REPLY_MAX_BYTES = 64u << 20;

// Where an exchange was asked for: its failures are written to the history
// under the caller's file and line, so a reader can tell the trees apart.
struct JsonReplySource {
    const char* pszFile;
    DWORD dwLine;
};
#define QM_JSON_REPLY_SOURCE JsonReplySource{SourceBaseName(__FILE__), __LINE__}

// Runs the exchange into *ppReply (null on entry). `send(ppReply, dwRetry)`
// makes the back-end call, dwRetry 0 first and 1 after the buffer grew, and
// answers its result. On success *ppReply holds the buffer, which the
// caller owns; on any failure it is released and *ppReply is null. A
// failure of the exchange itself (626) is written to the history log with
// the result of the last call, under `source`.
template <class Send>
DWORD ExchangeJsonReply(IJSONBuf** ppReply, int cbFirst, JsonReplySource source, Send send) {
    auto fail = [&](DWORD dwNumber, DWORD dwLast) {
        return WriteFailureHistory(QMMakeResult(source.dwLine, dwNumber), source.pszFile, dwLast);
    };
    *ppReply = CreateJSONBuf(cbFirst);
    if (!*ppReply) return fail(QMERR_ALLOC, 0);
    DWORD code = send(ppReply, 0);
    if (QMErrorNumber(code) == QMERR_BACK_END_ROOM && *ppReply) {
        IJSONBuf* pReply = *ppReply;
        // The need is read no further than the buffer holds.
        DWORD dwNeeded = 0;
        const int cbHeld = pReply->GetLength();
        if (pReply->GetData() && cbHeld >= static_cast<int>(sizeof dwNeeded))
            std::memcpy(&dwNeeded, pReply->GetData(), sizeof dwNeeded);
        if (dwNeeded > QM_JSON_REPLY_MAX_BYTES ||
            pReply->Resize(static_cast<int>(dwNeeded)) == 0) {
            pReply->Release();
            *ppReply = nullptr;
            return fail(QMERR_REPLY_NOT_GROWN, code);
        }
        code = send(ppReply, 1);
    }
    if (!QMSucceeded(code) && *ppReply) {
        (*ppReply)->Release();
        *ppReply = nullptr;
    }
    return code;
}
