/*
 * Packs an image location, GUID, version and parts of the common context into a caller's block.
 * Filling leaves the location unchanged, so its passwords stay in memory until the caller wipes
 * that copy separately.
 */
#include "files/ImageSourceBlock.h"

#include <algorithm>

#include "ICommandPack.h"

namespace {

// Copied bytewise because an offset into a byte buffer need not be aligned for a WORD.
WORD ContextWord(const BYTE* pContext, size_t at) {
    WORD w = 0;
    std::memcpy(&w, pContext + at, sizeof w);
    return w;
}

void Wipe(std::u16string& text) {
    std::fill(text.begin(), text.end(), u'\0');
}

}  // namespace

void FillImageSourceBlock(_QM_IMAGE_SOURCE_BLOCK& block, const ImageLocationTexts& location,
                          const GUID& imageGuid, const _QM_VERSION& version,
                          const BYTE* pCommonContext) {
    std::memcpy(&block.imageGuid, &imageGuid, sizeof imageGuid);
    // The explicit limit cuts by the open path's length: a 300-character path arrives as its first
    // 259 plus the terminator.
    PutTextField(block.szImagePath, location.strImagePath, QM_IMAGE_OPEN_PATH_CHARS);
    PutTextField(block.szUserName, location.strAccountUser);
    PutTextField(block.szPassword, location.strAccountPassword);
    std::memcpy(&block.version, &version, sizeof version);
    block.wContextValueA = ContextWord(pCommonContext, QM_CONTEXT_VALUE_A_AT);
    block.wContextValueB = ContextWord(pCommonContext, QM_CONTEXT_VALUE_B_AT);
    PutTextField(block.szImagePassword, location.strImagePassword);
    // The context's text need not end inside its 260 characters.
    WCHAR szContextPath[QM_CONTEXT_PATH_CHARS];
    // Checks the offsets only; pCommonContext must really point to QM_COMMON_CONTEXT_SIZE bytes.
    static_assert(QM_CONTEXT_PATH_AT + sizeof szContextPath <= QM_COMMON_CONTEXT_SIZE);
    std::memcpy(szContextPath, pCommonContext + QM_CONTEXT_PATH_AT, sizeof szContextPath);
    PutTextField(block.szContextPath,
                 std::u16string_view(szContextPath,
                                     WideLengthBounded(szContextPath, QM_CONTEXT_PATH_CHARS)));
}

// Both strings keep their length, now filled with zero characters; paths and account user remain.
void WipeImageLocation(ImageLocationTexts& location) {
    Wipe(location.strAccountPassword);
    Wipe(location.strImagePassword);
}
