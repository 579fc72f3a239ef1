#include "disk/Crc16Ccitt.h"

#include <array>

namespace {

// The table of the polynomial 0x1021: entry i is the CRC of byte i shifted
// into the high half of a 16-bit register.
constexpr std::array<DWORD, 256> MakeTable() {
    std::array<DWORD, 256> t{};
    for (DWORD i = 0; i < 256; ++i) {
        DWORD crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = crc & 0xFFFF;
    }
    return t;
}
constexpr std::array<DWORD, 256> kTable = MakeTable();

// Callers of this checksum test its codes against module 6, not this library's.
constexpr DWORD kChecksumModule = 6;
constexpr DWORD ChecksumError(DWORD line, DWORD n) {
    return ((line & 0xFFFu) << 20) | (kChecksumModule << 12) | (n & 0xFFFu);
}

}  // namespace

DWORD CalcCrc16Ccitt(const BYTE* pData, DWORD dwLength, DWORD* pOut) {
    if (!pData || !pOut) return ChecksumError(__LINE__, 9);
    DWORD v = 0;
    for (DWORD i = 0; i < dwLength; ++i) v = (v << 8) ^ kTable[((v >> 8) ^ pData[i]) & 0xFF];
    *pOut = v;
    return 0;
}
