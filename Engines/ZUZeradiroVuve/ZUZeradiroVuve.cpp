// Stand-in of the installation's compression library: a run-length form of
// its own (ZUZeradiroVuveControl.h). Expanding checks every count against
// the room given and the header's size and hash, so a damaged buffer is
// refused, never followed outside its bounds.
#include <cstdio>
#include <cstring>

#include "CompressFL.h"
#include "ZUZeradiroVuve/ZUZeradiroVuveControl.h"

namespace {

// Packs bytes into a 12-byte header and a series of counted runs, and expands them again. Compress
// greedily picks a repeat or a literal run at each position; DecompressFL walks the same runs and
// compares size and hash at the end. No state is kept between calls, so the exported functions
// depend only on their arguments.
constexpr int kBadData = 1;
constexpr int kNoRoom = 2;
constexpr size_t kLongestRun = 0x7F - 0x00 + 1;     // literal bytes after one count
// Count bytes 0x80 to 0xFF stand for 3 to 130 repeats, as shorter ones are written as literals.
constexpr size_t kLongestRepeat = 0xFF - 0x80 + 3;  // repeats of one byte

DWORD Fnv1a(const uint8_t* p, size_t cb) {
    DWORD h = 2166136261u;
    for (size_t i = 0; i < cb; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

void PutU32(std::vector<uint8_t>& out, DWORD v) {
    // Low byte first, which matches the plain memory copy in GetU32 on a little-endian machine.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

DWORD GetU32(const uint8_t* p) {
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
}

bool HasHeader(const void* pBuffer, DWORD dwLength) {
    // The length is tested before the magic is read, so a short buffer is not read past its end.
    return pBuffer && dwLength >= ZVF_HEADER_SIZE &&
           GetU32(static_cast<const uint8_t*>(pBuffer)) == ZVF_MAGIC;
}

class CCompressControl final : public IZUZeradiroVuveControl {
public:
    std::vector<uint8_t> Compress(const void* pData, size_t cb) override {
        const auto* p = static_cast<const uint8_t*>(pData);
        std::vector<uint8_t> out;
        PutU32(out, ZVF_MAGIC);
        PutU32(out, static_cast<DWORD>(cb));
        PutU32(out, Fnv1a(p, cb));
        size_t i = 0;
        while (i < cb) {
            size_t same = 1;
            while (i + same < cb && same < kLongestRepeat && p[i + same] == p[i]) ++same;
            if (same >= 3) {
                // Five equal bytes become two: 0x80 + 5 - 3 = 0x82, then the byte itself.
                out.push_back(static_cast<uint8_t>(0x80 + same - 3));
                out.push_back(p[i]);
                i += same;
                continue;
            }
            // Literals up to the next run of three.
            size_t n = 0;
            // Stops where three equal bytes begin. That cannot happen at n = 0, because the repeat
            // test above just failed there, so n is at least 1 and n - 1 does not wrap. For "ABBB"
            // this writes 0x00 'A', and the next round writes 0x80 'B'.
            while (i + n < cb && n < kLongestRun &&
                   !(i + n + 2 < cb && p[i + n] == p[i + n + 1] && p[i + n] == p[i + n + 2]))
                ++n;
            out.push_back(static_cast<uint8_t>(n - 1));
            out.insert(out.end(), p + i, p + i + n);
            i += n;
        }
        return out;
    }

    bool WriteCompressedFile(const std::string& path, const void* pData, size_t cb) override {
        const std::vector<uint8_t> bytes = Compress(pData, cb);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose comes first in the expression so the file is closed even after a short write, and
        // an error while flushing also gives false.
        return std::fclose(f) == 0 && ok;
    }
};

CCompressControl g_control;

}  // namespace

extern "C" QM_API int IsCompressBufFL(const void* pBuffer, DWORD dwLength, DWORD* pdwNeeded) {
    // Looks at the header only; damaged runs are found when expanding.
    if (!HasHeader(pBuffer, dwLength)) return 0;
    if (pdwNeeded) *pdwNeeded = GetU32(static_cast<const uint8_t*>(pBuffer) + 4);
    return 1;
}

extern "C" QM_API int DecompressFL(const void* pBuffer, DWORD dwLength, void* pOut,
                                   DWORD dwOutCapacity, DWORD* pdwOutLength) {
    // A null output is accepted with a capacity of 0, which suits an expanded size of 0.
    if (!HasHeader(pBuffer, dwLength) || (!pOut && dwOutCapacity) || !pdwOutLength) return kBadData;
    const auto* p = static_cast<const uint8_t*>(pBuffer);
    auto* out = static_cast<uint8_t*>(pOut);
    const DWORD size = GetU32(p + 4);
    if (size > dwOutCapacity) return kNoRoom;
    size_t at = ZVF_HEADER_SIZE;
    size_t made = 0;
    while (at < dwLength) {
        const uint8_t count = p[at++];
        if (count < 0x80) {
            const size_t n = size_t(count) + 1;
            // Comparing with what remains, rather than adding, avoids overflow; at never passes
            // dwLength and made never passes size.
            if (n > dwLength - at || n > size - made) return kBadData;
            std::memcpy(out + made, p + at, n);
            at += n;
            made += n;
        } else {
            const size_t n = size_t(count) - 0x80 + 3;
            // The count may be the buffer's last byte, so the byte to repeat is checked for first.
            if (at >= dwLength || n > size - made) return kBadData;
            std::memset(out + made, p[at++], n);
            made += n;
        }
    }
    // On failure here the output already holds expanded bytes, but *pdwOutLength stays unset.
    if (made != size || Fnv1a(out, made) != GetU32(p + 8)) return kBadData;
    *pdwOutLength = static_cast<DWORD>(made);
    return 0;
}

extern "C" QM_API IZUZeradiroVuveControl* ZUZeradiroVuveControl() {
    return &g_control;
}
