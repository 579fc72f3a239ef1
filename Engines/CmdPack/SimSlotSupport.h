// What the slots of the simulated command pack share: journaling a call
// with copies of its request pieces, the room a {u32 version, u32 size}
// header or a 12-byte CommandHeader names, the too-small answer and the
// texts of the library's records. Plain functions, safe for concurrent use.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "CmdPack/SimBackend.h"
#include "Platform.h"

namespace sim_slots {

struct Piece {
    const void* p;
    size_t cb;
};

// The reply room a {u32 version, u32 size} header names (0 without one).
inline size_t RoomOf(const void* pHeader) {
    if (!pHeader) return 0;
    _QM_REQ_HEADER h;
    std::memcpy(&h, pHeader, sizeof h);
    return h.dwSize;
}

inline Piece HeaderPiece(const void* pHeader) {
    return {pHeader, sizeof(_QM_REQ_HEADER)};
}

// The reply size a 12-byte {u32 version, u64 size} header (CommandHeader) names.
inline UINT64 CommandSizeOf(const void* pHeader) {
    CommandHeader h;
    std::memcpy(&h, pHeader, sizeof h);
    return h.u64Size;
}

inline Piece CommandHeaderPiece(const void* pHeader) {
    return {pHeader, sizeof(CommandHeader)};
}

// Journals the call with copies of its request pieces (a null piece is left
// out); true when a script answers it (its reply bytes copied within
// `cbRoom`, its code in `code`).
inline bool EnterCall(DWORD dwSlot, std::vector<UINT64> args, std::initializer_list<Piece> pieces,
                      void* pReply, size_t cbRoom, DWORD& code) {
    std::vector<uint8_t> bytes;
    for (const Piece& piece : pieces)
        if (piece.p)
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(piece.p),
                         static_cast<const uint8_t*>(piece.p) + piece.cb);
    auto s = CSimBackend::Get().Enter(dwSlot, std::move(args), bytes.data(), bytes.size());
    if (!s) return false;
    CSimBackend::CopyReply(*s, pReply, cbRoom);
    code = s->dwCode;
    return s->bUseCode;
}

// The answer to a reply without room: the need in its first u32, when that fits.
inline DWORD TooSmall(void* pReply, size_t room, DWORD dwNeeded, DWORD dwCode) {
    if (room >= sizeof dwNeeded) std::memcpy(pReply, &dwNeeded, sizeof dwNeeded);
    return dwCode;
}

// A text field of the library's records, read no further than its width.
template <size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
    return std::u16string(field, WideLengthBounded(field, N));
}

// Paths compare without letter case (A-Z only).
inline bool SamePath(std::u16string_view a, std::u16string_view b) {
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

template <class Map>
auto FindPath(Map& map, std::u16string_view path) {
    return std::find_if(map.begin(), map.end(),
                        [&](const auto& entry) { return SamePath(entry.first, path); });
}

}  // namespace sim_slots
