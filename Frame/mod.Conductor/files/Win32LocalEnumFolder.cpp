/*
 * Turns folder open, next and close calls into command packets for an engine object and takes the
 * answers into the entry batch inherited from CWin32FolderTree. Open and next follow one path:
 * check the path, pick the route, prepare the batch, fill a request record, build its header, send
 * both, then hand the reply to TakeBatch. Paths that are not local go to the base class at the
 * route check. An engine failure sets m_nCount to 0, so entries of an earlier batch are not taken
 * for new ones. Closing works from the stored m_strOpenPath instead of an argument.
 */
#include "files/Win32LocalEnumFolder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "Platform.h"
#include "frame/EngineLoader.h"
#include "frame/QueuedRequest.h"

namespace {

// The first argument fills the top 12 bits and marks the place of failure, so one error number can
// come from several places: kOpenNullPath and kOpenShortPath differ only there. Compare errors
// through QMErrorNumber, not by whole code.
constexpr DWORD kNoEngine = QMMakeResult(0x034, QMERR_NO_ENUM_FOLDER);             // 0x0341700A
constexpr DWORD kNoRequestPacket = QMMakeResult(0x03A, QMERR_ALLOC);               // 0x03A17272
constexpr DWORD kNoReplyPacket = QMMakeResult(0x048, QMERR_ALLOC);                 // 0x04817272
constexpr DWORD kOpenNullPath = QMMakeResult(0x06D, QMERR_NULL_PATH);              // 0x06D17306
constexpr DWORD kOpenShortPath = QMMakeResult(0x070, QMERR_NULL_PATH);             // 0x07017306
constexpr DWORD kOpenTooLong = QMMakeResult(0x079, QMERR_FOLDER_PATH_TOO_LONG);    // 0x07917075
constexpr DWORD kOpenNoBatch = QMMakeResult(0x07F, QMERR_NO_MEMORY);               // 0x07F17008
constexpr DWORD kOpenNoReply = QMMakeResult(0x095, QMERR_NO_MEMORY);               // 0x09517008
constexpr DWORD kNextNullPath = QMMakeResult(0x0C6, QMERR_NULL_PATH);              // 0x0C617306
constexpr DWORD kNextShortPath = QMMakeResult(0x0CB, QMERR_NULL_PATH);             // 0x0CB17306
constexpr DWORD kNextNoBatch = QMMakeResult(0x0DB, QMERR_NO_MEMORY);               // 0x0DB17008
constexpr DWORD kNextNoReply = QMMakeResult(0x0E9, QMERR_NO_MEMORY);               // 0x0E917008

// Bounds the extra requests made by an open whose batches stay empty, so an engine that keeps
// answering without entries cannot hold the caller forever.
constexpr int kEmptyFirstBatchRetries = 100;

bool IsUncPath(std::u16string_view path) {
    return path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
}

// A packet header: request payload cbPayload, reply payload cbReply (0: none).
QueuedRequestHeader PacketHeader(DWORD dwCommand, DWORD dwVersion, DWORD cbPayload,
                                 DWORD cbReply) {
    // Both totals include the header. A cbReply of 0 therefore still asks for a header-only reply,
    // and SendEnumFolderPacket sizes its two allocations from these fields.
    QueuedRequestHeader h{};
    InitCMBKHeader(&h);
    h.dwCommand = dwCommand;
    h.dwHeaderSize = CMBK_HEADER_SIZE;
    h.dwTotalSize = CMBK_HEADER_SIZE + cbPayload;
    h.wHeaderVersion = 1;
    h.dwVersionStamp = dwVersion;
    h.dwReplySize = CMBK_HEADER_SIZE + cbReply;
    return h;
}

// The packets come from calloc, so they must go back through free and not delete[].
struct FreeDeleter {
    void operator()(BYTE* p) const { std::free(p); }
};
using HeapPacket = std::unique_ptr<BYTE, FreeDeleter>;

}  // namespace

CWin32LocalEnumFolder::CWin32LocalEnumFolder()
    : m_pEnumFolder(LoadEnumFolderObject(QM_CMDMANAGER_MODULE)) {}

CWin32LocalEnumFolder::~CWin32LocalEnumFolder() {
    if (m_pEnumFolder) m_pEnumFolder->Release();
    m_pEnumFolder = nullptr;
}

IEnumFolder* CWin32LocalEnumFolder::LoadEnumFolderObject(const char* pszModuleName) {
    return LoadEngineObject<IEnumFolder>(pszModuleName, QM_CMDMANAGER_OBJECT_ID);
}

bool CWin32LocalEnumFolder::IsLocalRoute(const WCHAR* pPath) const {
    // Two characters are enough to recognise a UNC prefix, so the path is not measured further. A
    // null path counts as local when the browse mode is neither 0 nor 1.
    return m_nBrowseMode != 0 && m_nBrowseMode != 1 && !(pPath && IsUncPath({pPath, WideLengthBounded(pPath, 2)}));
}

DWORD CWin32LocalEnumFolder::SendEnumFolderPacket(const QueuedRequestHeader& header, BYTE* pOut,
                                                  size_t cbOut, const void* pPayload,
                                                  DWORD cbPayload) {
    // A failed load in the constructor shows up here, at the first send.
    if (!m_pEnumFolder) return kNoEngine;
    const DWORD cbRequest = header.dwTotalSize;
    // At least one byte is requested because calloc may return null for size 0, which would be
    // reported as an allocation failure.
    HeapPacket request(static_cast<BYTE*>(std::calloc(std::max<DWORD>(cbRequest, 1), 1)));
    if (!request) return kNoRequestPacket;
    // The smallest of the three sizes keeps the copy from reading past the header struct or
    // writing past the request.
    const size_t cbHead = std::min<size_t>({header.dwHeaderSize, sizeof header, cbRequest});
    std::memcpy(request.get(), &header, cbHead);
    // A payload that does not fit whole is left out, and its place stays zero from calloc.
    if (pPayload && cbPayload && cbHead + cbPayload <= cbRequest)
        std::memcpy(request.get() + cbHead, pPayload, cbPayload);

    const DWORD cbReply = std::max<DWORD>(header.dwReplySize, CMBK_HEADER_SIZE);
    HeapPacket reply(static_cast<BYTE*>(std::calloc(cbReply, 1)));
    if (!reply) return kNoReplyPacket;
    // The reply packet starts as the request's header with its own total, version 2 and the reply
    // mark.
    QueuedRequestHeader replyHead = header;
    replyHead.dwTotalSize = cbReply;
    replyHead.wHeaderVersion = 2;
    std::memcpy(replyHead.reserved, &QM_ENUM_REPLY_MARK, sizeof(DWORD));
    std::memcpy(reply.get(), &replyHead, sizeof replyHead);

    DWORD cbFilled = cbReply;
    const DWORD dwCode = m_pEnumFolder->SendPacket(request.get(), cbRequest, reply.get(), &cbFilled);
    if (pOut) {
        // The engine's sizes are read only within the packet it was given.
        QueuedRequestHeader filled;
        std::memcpy(&filled, reply.get(), sizeof filled);
        // The total claimed in the reply is cut to what was allocated. With cbReply 1000, a
        // claimed total of 5000 and a header size of 40, at most 960 bytes are copied, or fewer if
        // cbOut is smaller. A header size at or beyond the total copies nothing.
        const size_t total = std::min<size_t>(filled.dwTotalSize, cbReply);
        const size_t at = filled.dwHeaderSize;
        if (at < total) std::memcpy(pOut, reply.get() + at, std::min(total - at, cbOut));
    }
    return dwCode;
}

DWORD CWin32LocalEnumFolder::EnumFolderOpen(const WCHAR* pPath, const WCHAR* pText2,
                                            DWORD dwOpenFlag, DWORD dwVersion,
                                            const WCHAR* pText3) {
    // Null and one-character paths are refused before the route is chosen, so the base class does
    // not receive them from here.
    if (!pPath) return kOpenNullPath;
    if (WideLengthBounded(pPath, 2) < 2) return kOpenShortPath;
    if (!IsLocalRoute(pPath))
        return CWin32FolderTree::EnumFolderOpen(pPath, pText2, dwOpenFlag, dwVersion, pText3);
    const size_t cchPath = WideLengthBounded(pPath, QM_FOLDER_PATH_CHARS);
    // The bounded length stops at the limit, so reaching it means the path and its terminator do
    // not fit.
    if (cchPath >= QM_FOLDER_PATH_CHARS) return kOpenTooLong;
    if (!PrepareBatch()) return kOpenNoBatch;

    FOLDER_OPEN_REQUEST request;
    FillOpenRequest(request, {pPath, cchPath}, pText2, dwOpenFlag, pText3);
    // The trailing parentheses zero the buffer, so whatever the engine does not fill reads as zero
    // in TakeBatch.
    std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[QM_FOLDER_BATCH_REPLY_SIZE]());
    if (!pReply) return kOpenNoReply;
    const QueuedRequestHeader header = PacketHeader(QM_ENUM_FOLDER_OPEN, dwVersion, sizeof request,
                                                    QM_FOLDER_BATCH_REPLY_SIZE);
    DWORD dwCode = SendEnumFolderPacket(header, pReply.get(), QM_FOLDER_BATCH_REPLY_SIZE,
                                        &request, sizeof request);
    // The engine's empty folder is a folder without entries, not a failure.
    if (QMErrorNumber(dwCode) == QMERR_ENGINE_FOLDER_EMPTY) {
        m_nCount = 0;
        return 0;
    }
    // The last-batch code is nonzero but still comes with entries, so it must not be treated as a
    // failure.
    if (dwCode != 0 && QMErrorNumber(dwCode) != QM_FOLDER_LAST_BATCH) {
        m_nCount = 0;
        return dwCode;
    }
    // Drops a last-batch code: an open that got entries returns 0 even if no more follow.
    dwCode = 0;
    TakeBatch(pReply.get());
    // Frees this buffer before the loop, since EnumFolderNext allocates one of the same size for
    // each call.
    pReply.reset();
    // Asks on until entries arrive or a code is nonzero. A last-batch code from EnumFolderNext
    // ends the loop and is returned as it is; if every retry stays empty, the result is 0 with
    // m_nCount 0.
    for (int i = 0; i < kEmptyFirstBatchRetries && m_nCount == 0; ++i) {
        dwCode = EnumFolderNext(pPath, pText2, dwVersion);
        if (dwCode != 0) break;
    }
    return dwCode;
}

DWORD CWin32LocalEnumFolder::EnumFolderNext(const WCHAR* pPath, const WCHAR* pText2,
                                            DWORD dwVersion) {
    if (!pPath) return kNextNullPath;
    if (WideLengthBounded(pPath, 2) < 2) return kNextShortPath;
    if (!IsLocalRoute(pPath)) return CWin32FolderTree::EnumFolderNext(pPath, pText2, dwVersion);
    if (!PrepareBatch()) return kNextNoBatch;
    // A path the request cannot hold whole would name another folder.
    const size_t cchPath = WideLengthBounded(pPath, QM_FOLDER_PATH_CHARS);
    if (cchPath >= QM_FOLDER_PATH_CHARS) return QM_ERROR(QMERR_FOLDER_PATH_TOO_LONG);

    FOLDER_NEXT_REQUEST request;
    // Only the path goes into this record; pText2 matters only on the base class's route.
    FillNextRequest(request, {pPath, cchPath});
    std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[QM_FOLDER_BATCH_REPLY_SIZE]());
    if (!pReply) return kNextNoReply;
    const QueuedRequestHeader header = PacketHeader(QM_ENUM_FOLDER_NEXT, dwVersion, sizeof request,
                                                    QM_FOLDER_BATCH_REPLY_SIZE);
    const DWORD dwCode = SendEnumFolderPacket(header, pReply.get(), QM_FOLDER_BATCH_REPLY_SIZE,
                                              &request, sizeof request);
    // Unlike the open, this call passes the last-batch code on after taking the batch, so a caller
    // must read the entries before stopping on it.
    if (dwCode != 0 && QMErrorNumber(dwCode) != QM_FOLDER_LAST_BATCH) {
        m_nCount = 0;
        return dwCode;
    }
    TakeBatch(pReply.get());
    return dwCode;
}

void CWin32LocalEnumFolder::CloseFolder() {
    if (m_strOpenPath.size() < 2) return;
    // The same route test as IsLocalRoute, made on the stored path.
    if (m_nBrowseMode == 0 || m_nBrowseMode == 1 || IsUncPath(m_strOpenPath)) {
        CWin32FolderTree::CloseFolder();
        return;
    }
    if (IsTapeMode()) return;
    // A path the record cannot hold whole is not closed in another's name.
    if (m_strOpenPath.size() >= QM_FOLDER_PATH_CHARS) return;
    // Zeroed first, because the copy below brings no terminator.
    FOLDER_CLOSE_REQUEST request{};
    std::memcpy(request.szPath, m_strOpenPath.data(), m_strOpenPath.size() * sizeof(WCHAR));
    const QueuedRequestHeader header =
        PacketHeader(QM_ENUM_FOLDER_CLOSE, QM_VERSION_STAMP, sizeof request, 0);
    // The method has no result to give, so the engine's code is dropped and no reply payload is
    // asked for.
    SendEnumFolderPacket(header, nullptr, 0, &request, sizeof request);
}
