#include "frame/JSONBuf.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "Platform.h"

void CJSONBuf::Release() { delete this; }

CJSONBuf::~CJSONBuf() {
    std::free(m_pData);
    ModuleRelease();
}

bool CJSONBuf::IsOwnMemory(const void* pData, int size) const {
    if (!m_pData || size <= 0) return false;
    std::less<const BYTE*> before;
    const BYTE* p = static_cast<const BYTE*>(pData);
    return before(p, m_pData + m_nLength) && before(m_pData, p + size);
}

void CJSONBuf::Replace(void* pNew, int size) {
    std::free(m_pData);
    m_pData = static_cast<BYTE*>(pNew);
    m_nLength = pNew ? size : 0;
}

// The copy is made before the old data goes, so the source may be this
// buffer's own memory.
int CJSONBuf::SetData(const void* pData, int size) {
    if (!pData || size < 1) return 0;
    void* pNew = std::malloc(static_cast<size_t>(size));
    if (pNew) std::memcpy(pNew, pData, static_cast<size_t>(size));
    Replace(pNew, size);
    return pNew ? size : 0;
}

int CJSONBuf::SetString(const WCHAR* pText) {
    if (!pText) return 0;
    size_t chars = WideLength(pText);
    if (chars >= static_cast<size_t>(INT_MAX) / sizeof(WCHAR)) return 0;  // beyond an int size
    int size = static_cast<int>((chars + 1) * sizeof(WCHAR));
    return SetData(pText, size);
}

int CJSONBuf::Append(const void* pData, int size) {
    if (!pData || size < 1) return 0;
    if (size > INT_MAX - m_nLength) return 0;  // the length would not fit an int
    // A source inside the buffer moves with it when realloc moves the block.
    bool own = IsOwnMemory(pData, size);
    size_t offset = own ? static_cast<size_t>(static_cast<const BYTE*>(pData) - m_pData) : 0;
    size_t total = static_cast<size_t>(m_nLength) + static_cast<size_t>(size);
    auto* pNew = static_cast<BYTE*>(std::realloc(m_pData, total));
    if (!pNew) {
        Replace(nullptr, 0);
        return 0;
    }
    m_pData = pNew;
    std::memmove(m_pData + m_nLength, own ? m_pData + offset : pData, static_cast<size_t>(size));
    m_nLength = static_cast<int>(total);
    return size;
}

int CJSONBuf::Resize(int size) {
    if (size <= m_nLength) return 0;
    // The old contents are not kept, so nothing needs to be carried over.
    Replace(std::calloc(static_cast<size_t>(size), 1), size);
    return m_pData ? size : 0;
}

int CJSONBuf::Alloc(int size) {
    if (size < 1) return 0;
    Replace(std::calloc(static_cast<size_t>(size), 1), size);
    return m_pData ? size : 0;
}

// A source that overlaps the buffer's own memory is refused: with the size
// equal to the length, any other start than the buffer's reads past its end.
int CJSONBuf::Overwrite(const void* pData, int size) {
    if (!pData || size < 1 || size != m_nLength || IsOwnMemory(pData, size)) return 0;
    std::memcpy(m_pData, pData, static_cast<size_t>(size));
    return size;
}

IJSONBuf* CreateJSONBuf(int size) {
    if (size < 0) return nullptr;
    auto* pBuf = new (std::nothrow) CJSONBuf;
    if (!pBuf) return nullptr;
    if (size > 0 && pBuf->Alloc(size) != size) {
        pBuf->Release();
        return nullptr;
    }
    return pBuf;
}
