// CCmdPackBuffer: one owned block {u32 code, u32 payload size, payload}, the
// answer packet handed to the GUI or the back end. Holds nothing when the
// block cannot be allocated. One owner; not for concurrent use.
#pragma once

#include <memory>

#include "QMTypes.h"

class CCmdPackBuffer {
public:
    // Allocates payload size + 8 bytes without throwing and fills them. Holds
    // nothing when that fails, when the size does not fit a u32 with its
    // header, or when the payload is null but its size is not 0.
    CCmdPackBuffer(const void* pPayload, DWORD dwPayloadSize, DWORD dwCode);
    ~CCmdPackBuffer();
    CCmdPackBuffer(const CCmdPackBuffer&) = delete;
    CCmdPackBuffer& operator=(const CCmdPackBuffer&) = delete;

    // The block, header first; null when nothing is held.
    BYTE* Data() { return m_pBlock.get(); }
    const BYTE* Data() const { return m_pBlock.get(); }
    // Payload size + 8, or 0 when nothing is held.
    DWORD Size() const { return m_pBlock ? m_dwSize : 0; }

private:
    std::unique_ptr<BYTE[]> m_pBlock;
    DWORD m_dwSize = 0;
};
