/*
 * Keeps tagged parts in one growing buffer and turns it into a self-describing block: the parts,
 * then an index of {offset, size, tag} entries, then a trailer of {magic, index offset, entry
 * count}. AddPart appends bytes and records them in m_index; Pack writes index and trailer behind
 * them; Load reads such a block from its end and rebuilds m_index, from which GetPart answers.
 * m_dwUsed marks where the parts end and the next one goes. A part lost for want of memory makes
 * Pack fail until the next Load.
 */
#include "base/MultiPartBlob.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "QMResult.h"

namespace {

constexpr uint64_t kEntrySize = 12;
constexpr uint64_t kTrailerSize = 12;
constexpr uint64_t kGrowth = 4096;
constexpr uint64_t kMaxBuffer = 0xFFFFFFFFu;

DWORD ReadU32(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

CMultiPartBlob::CMultiPartBlob() = default;

CMultiPartBlob::~CMultiPartBlob() = default;

bool CMultiPartBlob::Reserve(DWORD dwMore) {
    // In 64 bits: used + size + 4096 wraps in 32.
    uint64_t need = uint64_t(m_dwUsed) + dwMore;
    if (need > kMaxBuffer) return false;
    if (need <= m_dwCapacity) return true;
    // The spare 4096 bytes save a reallocation for each small part: 100 used and 50 more give a
    // capacity of 4246. Growing moves the buffer, so a pointer from Pack does not outlive a later
    // AddPart.
    uint64_t capacity = need + kGrowth;
    if (capacity > kMaxBuffer) capacity = kMaxBuffer;
    std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[capacity]);
    if (!grown) return false;
    if (m_dwUsed) std::memcpy(grown.get(), m_pData.get(), m_dwUsed);
    m_pData = std::move(grown);
    m_dwCapacity = DWORD(capacity);
    return true;
}

DWORD CMultiPartBlob::AddPart(DWORD dwTag, const void* pData, DWORD dwSize) {
    if (!pData || dwSize == 0) return 0;
    // The first part of a tag stays and a second is ignored with 0. The reserved tag is exempt:
    // its bytes are appended each time, but no index entry leads to them.
    if (dwTag != MULTIPART_TAG_RESERVED && m_index.count(dwTag)) return 0;
    if (!Reserve(dwSize)) {
        m_bLostPart = true;
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    if (dwTag != MULTIPART_TAG_RESERVED) {
        try {
            // Indexed before the bytes are copied, since only this step can still fail; m_dwUsed
            // has not moved then, so the blob is unchanged but for the lost-part mark.
            m_index.emplace(dwTag, Entry{m_dwUsed, dwSize, dwTag});
        } catch (const std::bad_alloc&) {
            m_bLostPart = true;
            return QM_ERROR(QMERR_NO_MEMORY);
        }
    }
    std::memcpy(m_pData.get() + m_dwUsed, pData, dwSize);
    m_dwUsed += dwSize;
    return 0;
}

DWORD CMultiPartBlob::Pack(void** ppData, DWORD* pdwSize) {
    if (!ppData || !pdwSize) return 0;
    // A block without one of its parts would look complete to its reader, so none is handed out.
    if (m_bLostPart) return QM_ERROR(QMERR_NO_MEMORY);
    // Answers 0 with both outputs untouched, so callers should clear them first.
    if (m_index.empty()) return 0;

    std::vector<DWORD> words;
    try {
        words.reserve(m_index.size() * 3);
    } catch (const std::exception&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    for (const auto& [tag, entry] : m_index) {
        words.push_back(entry.dwOffset);
        words.push_back(entry.dwSize);
        words.push_back(entry.dwTag);
    }
    const DWORD indexOffset = m_dwUsed;
    const DWORD count = DWORD(m_index.size());
    const DWORD trailer[3] = {MULTIPART_MAGIC, indexOffset, count};

    // Parts of 10 and 20 bytes put the index at 30; two entries take 24 bytes and the trailer 12,
    // in total 66.
    const uint64_t total = uint64_t(indexOffset) + kEntrySize * count + kTrailerSize;
    if (total > kMaxBuffer || !Reserve(DWORD(total - indexOffset)))
        return QM_ERROR(QMERR_NO_MEMORY);
    std::memcpy(m_pData.get() + indexOffset, words.data(), kEntrySize * count);
    std::memcpy(m_pData.get() + indexOffset + kEntrySize * count, trailer, kTrailerSize);

    *ppData = m_pData.get();
    *pdwSize = DWORD(total);
    // The index and the trailer are not parts: a later AddPart overwrites
    // them and a later Pack writes them anew.
    m_dwUsed = indexOffset;
    return 0;
}

DWORD CMultiPartBlob::Load(const void* pBuffer, DWORD dwSize) {
    // The old buffer is freed before pBuffer is read, so pBuffer must not be the pointer this
    // object's own Pack gave out.
    m_pData.reset();
    m_index.clear();
    m_dwUsed = m_dwCapacity = 0;
    m_bLostPart = false;
    if (!pBuffer || dwSize == 0) return 0;

    m_pData.reset(new (std::nothrow) BYTE[dwSize]);
    if (!m_pData) return QM_ERROR(QMERR_NO_MEMORY);
    std::memcpy(m_pData.get(), pBuffer, dwSize);
    m_dwCapacity = dwSize;

    // The size is tested before the trailer is read, and every bound in 64
    // bits: a stored task read back from the back end may be anything.
    if (dwSize < kTrailerSize) return 0;
    const BYTE* trailer = m_pData.get() + dwSize - kTrailerSize;
    // Data without the magic is no error: 0 is returned, no part is found, and as m_dwUsed is
    // still 0 a later AddPart starts at the first byte.
    if (ReadU32(trailer) != MULTIPART_MAGIC) return 0;
    const DWORD indexOffset = ReadU32(trailer + 4);
    const DWORD count = ReadU32(trailer + 8);
    const uint64_t indexEnd = uint64_t(indexOffset) + kEntrySize * count;
    // The index must end before the trailer, which also bounds the count and with it the loop
    // below.
    if (indexEnd > dwSize - kTrailerSize) return 0;

    try {
        std::vector<Entry> entries;
        for (DWORD i = 0; i < count; ++i) {
            const BYTE* p = m_pData.get() + indexOffset + kEntrySize * i;
            Entry entry{ReadU32(p), ReadU32(p + 4), ReadU32(p + 8)};
            // A part must lie wholly before the index; tag 0 is never indexed.
            if (uint64_t(entry.dwOffset) + entry.dwSize > indexOffset) continue;
            if (entry.dwTag == MULTIPART_TAG_RESERVED) continue;
            entries.push_back(entry);
        }
        // Parts that share bytes are not parts: neither of them is found.
        std::vector<bool> overlaps(entries.size(), false);
        std::vector<size_t> order(entries.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Positions are sorted instead of the entries, which keep their index order for the last
        // loop.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return entries[a].dwOffset < entries[b].dwOffset;
        });
        // The furthest end so far is kept, not just the previous part's: with parts at 0 to 100,
        // 10 to 20 and 50 to 60 the third overlaps the first, though not the second.
        uint64_t furthestEnd = 0;
        size_t furthest = 0;
        for (size_t k = 0; k < order.size(); ++k) {
            const Entry& e = entries[order[k]];
            if (e.dwSize == 0) continue;
            // Parts that merely touch, one ending at 20 and the next starting there, do not
            // overlap.
            if (k && furthestEnd > e.dwOffset) overlaps[order[k]] = overlaps[furthest] = true;
            if (uint64_t(e.dwOffset) + e.dwSize > furthestEnd) {
                furthestEnd = uint64_t(e.dwOffset) + e.dwSize;
                furthest = order[k];
            }
        }
        for (size_t i = 0; i < entries.size(); ++i)
            if (!overlaps[i]) m_index[entries[i].dwTag] = entries[i];
    } catch (const std::bad_alloc&) {
        m_index.clear();
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // For a block from Pack this is the index's start, in the example above 66 - 12 - 24 = 30, so
    // a later AddPart overwrites the old index.
    m_dwUsed = DWORD(dwSize - kTrailerSize - kEntrySize * count);
    return 0;
}

bool CMultiPartBlob::GetPart(DWORD dwTag, void* pOut, DWORD* pdwSize) const {
    if (!pdwSize) return false;
    auto it = m_index.find(dwTag);
    if (it == m_index.end()) return false;
    const Entry& entry = it->second;
    // A null pOut asks for the size; the caller then comes back with a buffer and its capacity in
    // *pdwSize.
    if (!pOut) {
        *pdwSize = entry.dwSize;
        return true;
    }
    // Too little room copies nothing, and *pdwSize is not corrected to the size needed.
    if (*pdwSize < entry.dwSize) return false;
    if (entry.dwSize) std::memcpy(pOut, m_pData.get() + entry.dwOffset, entry.dwSize);
    return true;
}
