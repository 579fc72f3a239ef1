// libFuzzer harness for the UTF-8 / UTF-16 conversions and the bounded
// packet-body lookup on arbitrary bytes. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "WideString.h"
#include "frame/QueuedRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view narrow(reinterpret_cast<const char*>(data), size);
    std::u16string wide = Utf8ToWide(narrow);
    std::u16string exactWide;
    bool exact = Utf8ToWideExact(narrow, exactWide);
    if (exactWide != wide) std::abort();
    // Valid UTF-8 comes back byte for byte.
    std::string back;
    if (WideToUtf8Exact(wide, back) != true) std::abort();
    if (exact && back != narrow) std::abort();
    AppendUtf8ToWide(wide, narrow);

    // The same bytes read as UTF-16 (lone surrogates included).
    std::u16string units(size / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    std::string utf8 = WideToUtf8(units);
    std::string exactUtf8;
    if (WideToUtf8Exact(units, exactUtf8)) {
        if (Utf8ToWide(utf8) != units) std::abort();
    }
    WideLengthBounded(units.c_str(), units.size());
    WideLength(units.c_str());

    // A packet of exactly `size` bytes in its own allocation, so that a read
    // beyond it is caught; the body's bytes are touched as a reader would.
    std::vector<uint8_t> packet(data, data + size);
    const BYTE* pBody = GetCMBKPayloadBounded(packet.empty() ? nullptr : packet.data(), size);
    if (pBody) {
        DWORD headerSize, totalSize;
        std::memcpy(&headerSize, packet.data() + offsetof(QueuedRequestHeader, dwHeaderSize), 4);
        std::memcpy(&totalSize, packet.data() + offsetof(QueuedRequestHeader, dwTotalSize), 4);
        volatile unsigned sum = 0;
        for (size_t i = 0; i < totalSize - headerSize; ++i) sum += pBody[i];
    }
    return 0;
}
