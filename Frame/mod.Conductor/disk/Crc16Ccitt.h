// The checksum that gives a GPT disk without a disk signature a substitute
// one: CRC-16 (polynomial 0x1021, most significant bit first, initial value
// 0) whose running value is kept in 32 bits and never masked, so the high
// half holds what the shifts carried up. Safe for concurrent use.
#pragma once

#include "QMTypes.h"

// Null buffer or out pointer: a code of module 6 with error number 9, nothing
// written. A length of 0 gives 0.
DWORD CalcCrc16Ccitt(const BYTE* pData, DWORD dwLength, DWORD* pOut);
