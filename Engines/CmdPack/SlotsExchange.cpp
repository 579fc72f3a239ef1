// Exchange slots of the simulated command pack: the Exchange tree stored in
// the working image (SimMachine.h), its root nodes, the children of a node,
// the current node and its choice; and the live Exchange server's tree
// (slot 167). A reply is never written beyond the size its header names.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"

namespace {

using namespace sim_slots;

constexpr DWORD kNotFound = 2;
constexpr DWORD kMoreData = 8;  // the needed size is in the reply's first u32
constexpr DWORD kBadParameter = 87;

// The working image; null when none is set or the catalogue lacks it.
// Called under the model lock.
SimImage* WorkingImage() {
    // An unset name is answered here without a lookup, and a name the catalogue lacks comes back
    // as FindImage's null. Callers test for null before they use the image.
    SimMachine& m = CSimBackend::Get().Machine();
    return m.workingImage.empty() ? nullptr : m.FindImage(m.workingImage);
}

// {u32 number of nodes, as many records as both the room and the count
// asked for allow}.
DWORD AnswerNodeList(const std::vector<const SimExchangeNode*>& nodes, DWORD dwAsked, void* pReply,
                     size_t room) {
    // This is the number of nodes found, not the number of records that follow. With 5 nodes and 2
    // asked for, the reply says 5 and carries 2 records, so a caller can see that more remain.
    const DWORD n = static_cast<DWORD>(nodes.size());
    // Leaving early here also keeps the subtraction of sizeof n from room below from wrapping
    // around.
    if (room < sizeof n) return TooSmall(pReply, room, sizeof n, kMoreData);
    std::memcpy(pReply, &n, sizeof n);
    // The smallest of three limits wins, and the division drops a record that would fit only in
    // part. With 5 nodes, 3 asked for and room for two and a half records, 2 are written. If none
    // are asked for, the count goes out alone.
    const size_t fits = std::min<size_t>(
        {size_t{n}, size_t{dwAsked}, (room - sizeof n) / sizeof(_EXCHANGE_IMAGE_NODE)});
    BYTE* p = static_cast<BYTE*>(pReply) + sizeof n;
    for (size_t i = 0; i < fits; ++i, p += sizeof(_EXCHANGE_IMAGE_NODE)) {
        const _EXCHANGE_IMAGE_NODE record = SimExchangeRecordOf(*nodes[i]);
        std::memcpy(p, &record, sizeof record);
    }
    return 0;
}

}  // namespace

// Answers with the record of the node that slot 177 made current in the same working image.
DWORD CSimCommandPack::ExchangeMailImageOp170(const void* pHeader, void* pRecord) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    // When EnterCall returns true, its code is the whole answer, and neither the argument checks
    // nor the model are reached.
    if (EnterCall(170, {}, {HeaderPiece(pHeader), {pRecord, sizeof(_EXCHANGE_IMAGE_NODE)}}, pRecord,
                  room, code))
        return code;
    if (!pHeader || !pRecord) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimImage* image = WorkingImage();
    // The same code stands for two states: there is no working image, or no node has been chosen
    // in it yet.
    if (!image || !image->exchangeCurrentNode) return kNotFound;
    for (const SimExchangeNode& node : image->exchangeNodes) {
        if (node.dwId != *image->exchangeCurrentNode) continue;
        const _EXCHANGE_IMAGE_NODE record = SimExchangeRecordOf(node);
        // The room is checked only once the node is found, so an unknown node is reported as not
        // found even when the buffer is too small.
        if (room < sizeof record) return TooSmall(pRecord, room, sizeof record, kMoreData);
        std::memcpy(pRecord, &record, sizeof record);
        return 0;
    }
    return kNotFound;
}

// Answers with the children of the node whose key the request carries. The request's dwCapacity
// limits the records, not the count in front of them.
DWORD CSimCommandPack::ExchangeMailImageOp175(const void* pHeader, const void* pRequest,
                                              void* pReply) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    if (EnterCall(175, {}, {HeaderPiece(pHeader), {pRequest, sizeof(_EXCHANGE_CHILD_REQUEST)}},
                  pReply, room, code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    _EXCHANGE_CHILD_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimImage* image = WorkingImage();
    if (!image) return kNotFound;
    // The list holds pointers to nodes, so the lock has to stay held until AnswerNodeList has
    // copied the records out.
    return AnswerNodeList(SimExchangeChildrenOf(*image, FieldText(request.szParentKey)),
                          request.dwCapacity, pReply, room);
}

// Shares its answer format with slot 175, but the parent key is fixed and the limit comes from
// dwCount instead of a request record.
DWORD CSimCommandPack::ExchangeMailImageOp176(const void* pHeader, DWORD dwCount, void* pReply) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    if (EnterCall(176, {dwCount}, {HeaderPiece(pHeader)}, pReply, room, code)) return code;
    if (!pHeader || !pReply) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimImage* image = WorkingImage();
    if (!image) return kNotFound;
    return AnswerNodeList(SimExchangeChildrenOf(*image, u""), dwCount, pReply, room);
}

// The data pointer is journaled as its value; nothing is written through it.
DWORD CSimCommandPack::ExchangeMailImageOp177(DWORD dwValue, const void* pRequest, void* pData,
                                              DWORD dwZero) {
    // pRequest is likewise journaled as a number and never read, so only dwValue affects the
    // model.
    auto s = B().Enter(177, {dwValue, reinterpret_cast<uintptr_t>(pRequest),
                             reinterpret_cast<uintptr_t>(pData), dwZero});
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimImage* image = WorkingImage();
    if (!image) return kNotFound;
    // The id is checked before it is stored, so a call with an unknown id leaves the earlier
    // choice in place.
    const bool known = std::any_of(image->exchangeNodes.begin(), image->exchangeNodes.end(),
                                   [&](const SimExchangeNode& n) { return n.dwId == dwValue; });
    if (!known) return kNotFound;
    // The choice is kept in the image itself, so slot 170 finds it only while that image is the
    // working one.
    image->exchangeCurrentNode = dwValue;
    return 0;
}

// --- The live Exchange server tree (SimMachine::liveExchange).

namespace {

constexpr DWORD kCountAnswer = 588;  // a count query's answer: the count is in the u32

_QM_EXCHANGE_NODE LiveRecordOf(const SimLiveExchangeNode& node) {
    _QM_EXCHANGE_NODE r{};
    // At most one character less than the field is copied, and the zeroed record supplies the
    // terminator. A name as long as the whole field loses its last character.
    const size_t cchName = std::min(node.name.size(), QM_EXCHANGE_SERVER_TEXT_CHARS - 1);
    std::memcpy(r.szName, node.name.data(), cchName * sizeof(WCHAR));
    const size_t cchText = std::min(node.text.size(), QM_EXCHANGE_SERVER_TEXT_CHARS - 1);
    std::memcpy(r.szText, node.text.data(), cchText * sizeof(WCHAR));
    r.dwValue1 = node.dwValue1;
    r.dwValue2 = node.dwValue2;
    // The node's size travels as raw bytes, so dwHidden must be no wider than the 64-bit source.
    std::memcpy(r.dwHidden, &node.u64Size, sizeof r.dwHidden);
    r.dwValue3 = node.dwValue3;
    return r;
}

}  // namespace

// Selects the children of a parent, then answers by dwCount: 0 asks for their number, 1 for the
// child at dwFirst, and other values for the range from dwFirst up to but not including dwEnd.
DWORD CSimCommandPack::BrowseExchangeOp167(const void* pHeader, const void* pQuery, void* pReply,
                                           DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    // The header gives a 64-bit size. Clamping it first keeps the cast from cutting off high bits
    // where size_t is 32 bits wide.
    const size_t room = static_cast<size_t>(std::min<UINT64>(u64Room, SIZE_MAX));
    if (EnterCall(167, {dwZero}, {CommandHeaderPiece(pHeader), {pQuery, sizeof(ExchangeNodeQuery)}},
                  pReply, room, code))
        return code;
    if (!pHeader || !pQuery || !pReply) return kBadParameter;
    ExchangeNodeQuery query;
    std::memcpy(&query, pQuery, sizeof query);
    std::lock_guard<std::mutex> g(B().ModelLock());
    std::vector<const SimLiveExchangeNode*> children;
    // Both halves of the parent key must match. Children keep their order in liveExchange, and
    // dwFirst and dwEnd are positions in that order.
    for (const SimLiveExchangeNode& n : B().Machine().liveExchange)
        if (n.dwParentKey1 == query.dwParentKey1 && n.dwParentKey2 == query.dwParentKey2)
            children.push_back(&n);
    const DWORD dwChildren = static_cast<DWORD>(children.size());
    if (room < sizeof(DWORD)) return TooSmall(pReply, room, sizeof(DWORD), kMoreData);
    if (query.dwCount == 0) {
        std::memcpy(pReply, &dwChildren, sizeof dwChildren);
        return kCountAnswer;
    }
    size_t first = query.dwFirst;
    size_t end = query.dwCount == 1 ? first + 1 : query.dwEnd;
    end = std::min<size_t>(end, dwChildren);
    const size_t fits = (room - sizeof(DWORD)) / sizeof(_QM_EXCHANGE_NODE);
    // The end is already cut to the number of children, so this keeps end - first from wrapping.
    // With 4 children and a range of 6 to 9, both become 4 and no record is written.
    if (first > end) first = end;
    // A range larger than the buffer is shortened, not refused. For 2 to 8 among 10 children with
    // room for 3 records, the end becomes 5 and the call still returns 0.
    end = std::min(end, first + fits);
    // Here the leading u32 is the number of records written, while a count query puts the number
    // of all children there.
    const DWORD dwWritten = static_cast<DWORD>(end - first);
    std::memcpy(pReply, &dwWritten, sizeof dwWritten);
    BYTE* p = static_cast<BYTE*>(pReply) + sizeof(DWORD);
    for (size_t i = first; i < end; ++i, p += sizeof(_QM_EXCHANGE_NODE)) {
        const _QM_EXCHANGE_NODE record = LiveRecordOf(*children[i]);
        std::memcpy(p, &record, sizeof record);
    }
    return 0;
}
