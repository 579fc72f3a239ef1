// Reading an engine message (BootDriver, PeMaker): a command packet of at
// least 1316 bytes that starts with "CMBK", its code at 184 and its payload
// of 1128 bytes at 188. Nothing is read from a message that is too short.
#pragma once

#include <cstring>

#include "IBootEngines.h"

struct EngineMessage {
    DWORD dwCode;
    const BYTE* pPayload;  // QM_ENGINE_MESSAGE_PAYLOAD_SIZE bytes
};

// False (out untouched) for a null, short or unmarked message.
inline bool ReadEngineMessage(const void* pMessage, DWORD dwSize, EngineMessage* pOut) {
    if (!pMessage || !pOut || dwSize < QM_ENGINE_MESSAGE_SIZE) return false;
    const BYTE* pBytes = static_cast<const BYTE*>(pMessage);
    DWORD dwMagic = 0;
    std::memcpy(&dwMagic, pBytes, sizeof dwMagic);
    if (dwMagic != CMBK_MAGIC) return false;
    std::memcpy(&pOut->dwCode, pBytes + QM_ENGINE_MESSAGE_CODE_OFFSET, sizeof pOut->dwCode);
    pOut->pPayload = pBytes + QM_ENGINE_MESSAGE_PAYLOAD_OFFSET;
    return true;
}
