// The host's own IJSONBuf, as the GUI makes one to hand the library a text
// (the schedule JSON of a backup): bytes on the C heap, released once by
// whoever made it. Used by one thread at a time.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IJSONBuf.h"

// Holds one owned block and its byte count, which the writing methods replace, extend or overwrite
// in place. Each of them returns the bytes handled, or 0 on refusal or failed allocation, and then
// the old block and size stay as they were.
class CHostJsonBuf final : public IJSONBuf {
public:
    CHostJsonBuf() = default;
    CHostJsonBuf(const CHostJsonBuf&) = delete;
    CHostJsonBuf& operator=(const CHostJsonBuf&) = delete;

    void Release() override { delete this; }
    // Copies before freeing, so pData may point into the current block. Size 0 empties the buffer
    // and also returns 0.
    int SetData(const void* pData, int size) override {
        if (size < 0 || (size > 0 && !pData)) return 0;
        void* p = size ? std::malloc(static_cast<size_t>(size)) : nullptr;
        if (size && !p) return 0;
        if (size) std::memcpy(p, pData, static_cast<size_t>(size));
        std::free(m_pData);
        m_pData = p;
        m_size = size;
        return size;
    }
    int SetString(const WCHAR* pText) override {
        if (!pText) return 0;
        // The terminator is counted: two characters give (2 + 1) * 2 = 6 bytes.
        const size_t cb = (std::char_traits<char16_t>::length(pText) + 1) * sizeof(WCHAR);
        return cb > INT_MAX ? 0 : SetData(pText, static_cast<int>(cb));
    }
    int Append(const void* pData, int size) override {
        // Subtracting from INT_MAX keeps the check itself from overflowing.
        if (size <= 0 || !pData || size > INT_MAX - m_size) return 0;
        void* p = std::realloc(m_pData, static_cast<size_t>(m_size) + size);
        if (!p) return 0;
        std::memcpy(static_cast<char*>(p) + m_size, pData, static_cast<size_t>(size));
        m_pData = p;
        m_size += size;
        return size;
    }
    // Only grows, and through Alloc: the new block is zeroed and the old bytes are not carried
    // over.
    int Resize(int size) override { return size > m_size ? Alloc(size) : 0; }
    void* GetData() override { return m_pData; }
    int GetLength() override { return m_size; }
    int Alloc(int size) override {
        if (size <= 0) return 0;
        void* p = std::calloc(static_cast<size_t>(size), 1);
        if (!p) return 0;
        std::free(m_pData);
        m_pData = p;
        m_size = size;
        return size;
    }
    int Overwrite(const void* pData, int size) override {
        if (!pData || size != m_size || size <= 0) return 0;
        std::memcpy(m_pData, pData, static_cast<size_t>(size));
        return size;
    }

private:
    // Private, so an instance must come from new and end through Release.
    ~CHostJsonBuf() { std::free(m_pData); }

    void* m_pData = nullptr;
    int m_size = 0;
};
