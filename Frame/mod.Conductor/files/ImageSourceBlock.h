// The image-source block that an image search and a file restore out of an
// image begin with: which version of which image, reached how. Plain
// functions, safe for concurrent use on separate blocks.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "FileRestoreRecords.h"
#include "base/CUIImageImpl.h"

// Copies a text into a fixed field of a packed record, cut to cchLimit - 1
// characters (cchLimit at most N) and terminated; the rest of the field is
// zero. Reads no more than the view holds.
template <size_t N>
void PutTextField(WCHAR (&field)[N], std::u16string_view text, size_t cchLimit = N) {
    static_assert(N > 0);
    if (cchLimit > N) cchLimit = N;
    std::memset(field, 0, sizeof field);
    if (cchLimit == 0) return;
    const size_t cch = text.size() < cchLimit ? text.size() : cchLimit - 1;
    // An empty view may hold no pointer at all.
    if (cch) std::memcpy(field, text.data(), cch * sizeof(WCHAR));
}

// A text field of a record, read no further than its width.
template <size_t N>
std::u16string_view FieldView(const WCHAR (&field)[N]) {
    return std::u16string_view(field, WideLengthBounded(field, N));
}

// Fills what both requests take alike: the image GUID, the image path
// (at most 260 characters with the terminator), the location's account,
// the selected version, the two context values, the image password and the
// context path. The kind code, the option word and the image name are the
// caller's.
void FillImageSourceBlock(_QM_IMAGE_SOURCE_BLOCK& block, const ImageLocationTexts& location,
                          const GUID& imageGuid, const _QM_VERSION& version,
                          const BYTE* pCommonContext);

// Overwrites the passwords of a copy of the image location.
void WipeImageLocation(ImageLocationTexts& location);
