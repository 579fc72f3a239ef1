// libFuzzer harness for what a stored task read back from the back end
// carries: the tagged multi-part container (Load, GetPart, and Pack of what
// was loaded) and the exclusion list blob (SetList with the size held).
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/ExcludeFilter.h"
#include "base/MultiPartBlob.h"

namespace {

// The parts of tags 0 to 4, each copied into an allocation of its own size.
std::vector<std::vector<uint8_t>> PartsOf(const CMultiPartBlob& blob) {
    std::vector<std::vector<uint8_t>> parts(5);
    for (DWORD tag = 0; tag < parts.size(); ++tag) {
        DWORD size = 0;
        if (!blob.GetPart(tag, nullptr, &size)) continue;
        std::vector<uint8_t> out(size);
        DWORD room = size;
        if (size && !blob.GetPart(tag, out.data(), &room)) std::abort();
        if (size) {
            room = size - 1;  // one byte short: refused
            if (blob.GetPart(tag, out.data(), &room)) std::abort();
        }
        parts[tag] = std::move(out);
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // The bytes in an allocation of their own, so that a read past them is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);

    CMultiPartBlob blob;
    blob.Load(bytes.get(), static_cast<DWORD>(size));
    const auto parts = PartsOf(blob);

    // What was loaded packs again to a container with the same parts.
    void* packed = nullptr;
    DWORD packedSize = 0;
    if (blob.Pack(&packed, &packedSize) == 0 && packed) {
        std::vector<uint8_t> copy(static_cast<uint8_t*>(packed),
                                  static_cast<uint8_t*>(packed) + packedSize);
        CMultiPartBlob again;
        again.Load(copy.data(), static_cast<DWORD>(copy.size()));
        if (PartsOf(again) != parts) std::abort();
    }

    // The input, and its task part, as an exclusion list of the size held.
    CExcludeFilter filter;
    for (const std::vector<uint8_t>* p :
         {static_cast<const std::vector<uint8_t>*>(nullptr), &parts[1]}) {
        const uint8_t* list = p ? p->data() : bytes.get();
        const size_t listSize = p ? p->size() : size;
        if (!listSize) continue;
        if (filter.SetList(reinterpret_cast<const _EXCLUDE_LIST*>(list),
                           static_cast<DWORD>(listSize)) != 0)
            continue;
        _EXCLUDE_LIST* pHeld = nullptr;
        DWORD held = 0;
        filter.GetListAndSize(&pHeld, &held);
        if (!pHeld || held > listSize || std::memcmp(pHeld, list, held) != 0) std::abort();
    }
    return 0;
}
