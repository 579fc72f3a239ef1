/*
 * Copies a code and a payload into one allocated block, staying empty when a check or the
 * allocation fails.
 */
#include "frame/CmdPackBuffer.h"

#include <cstring>
#include <new>

CCmdPackBuffer::CCmdPackBuffer(const void* pPayload, DWORD dwPayloadSize, DWORD dwCode) {
    constexpr DWORD kHead = 2 * sizeof(DWORD);
    // Keeps the sum within 32 bits: a payload of 0xFFFFFFF8 plus 8 would wrap to 0.
    if (dwPayloadSize > 0xFFFFFFFFu - kHead) return;
    if (!pPayload && dwPayloadSize != 0) return;
    m_pBlock.reset(new (std::nothrow) BYTE[dwPayloadSize + kHead]);
    if (!m_pBlock) return;
    m_dwSize = dwPayloadSize + kHead;
    std::memcpy(m_pBlock.get(), &dwCode, sizeof dwCode);
    std::memcpy(m_pBlock.get() + sizeof dwCode, &dwPayloadSize, sizeof dwPayloadSize);
    if (dwPayloadSize) std::memcpy(m_pBlock.get() + kHead, pPayload, dwPayloadSize);
}

CCmdPackBuffer::~CCmdPackBuffer() = default;
