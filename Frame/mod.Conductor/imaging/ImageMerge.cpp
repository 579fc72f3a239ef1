#include "imaging/ImageMerge.h"

#include <cstring>

#include "Platform.h"

namespace {

// The length of a terminated text, or `max` when none ends within it.
size_t LengthWithin(const WCHAR* p, size_t max) {
    return WideLengthBounded(p, max);
}

// The position of the last `c` in the first n characters, or n.
size_t LastOf(const WCHAR* p, size_t n, WCHAR c) {
    for (size_t i = n; i > 0; --i)
        if (p[i - 1] == c) return i - 1;
    return n;
}

// Fills a path field from a path part (the part fits: the caller checked).
DWORD StoreField(const WCHAR* pPath, size_t nPath, WCHAR* pOut) {
    if (nPath >= QM_MERGE_PATH_CHARS) return QM_ERROR(QMERR_INVALID);
    std::memset(pOut, 0, QM_MERGE_PATH_CHARS * sizeof(WCHAR));
    std::memcpy(pOut, pPath, nPath * sizeof(WCHAR));
    return 0;
}

// One field of the request from one argument: its split part when it is a
// combined name, else the path whole.
DWORD FillField(const WCHAR* pPath, WCHAR* pOut, MergePart part) {
    if (IsCombinedImageName(pPath)) return SplitCombinedImageName(pPath, pOut, part);
    return StoreField(pPath, LengthWithin(pPath, QM_MERGE_PATH_CHARS), pOut);
}

}  // namespace

bool IsCombinedImageName(const WCHAR* pPath) {
    if (!pPath) return false;
    // A path that does not fit a field is no name of this object's either;
    // its length is counted no further than one past the field.
    const size_t n = LengthWithin(pPath, QM_MERGE_PATH_CHARS);
    const size_t nSlash = LastOf(pPath, n, u'\\');
    if (nSlash == n) return false;
    const size_t nTilde = LastOf(pPath, n, u'~');
    if (nTilde == n || nTilde < nSlash) return false;
    return GetFileAttributesW(pPath) == INVALID_FILE_ATTRIBUTES;
}

DWORD SplitCombinedImageName(const WCHAR* pPath, WCHAR* pOut, MergePart part) {
    if (!pPath || !pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const size_t n = LengthWithin(pPath, QM_MERGE_PATH_CHARS);
    if (n >= QM_MERGE_PATH_CHARS) return QM_ERROR(QMERR_INVALID);
    const size_t nSlash = LastOf(pPath, n, u'\\');
    if (nSlash == n) return StoreField(pPath, n, pOut);
    const WCHAR* pName = pPath + nSlash + 1;
    const size_t nName = n - nSlash - 1;
    if (nName >= QM_MERGE_NAME_CHARS) return QM_ERROR(QMERR_INVALID);
    size_t tildes[QM_MERGE_NAME_CHARS];
    size_t nTildes = 0;
    for (size_t i = 0; i < nName; ++i)
        if (pName[i] == u'~') tildes[nTildes++] = i;
    if (nTildes % 2 == 0) return StoreField(pPath, n, pOut);
    const size_t nMiddle = tildes[nTildes / 2];
    if (part == MergePart::kFirst) return StoreField(pPath, nSlash + 1 + nMiddle, pOut);
    WCHAR second[QM_MERGE_PATH_CHARS] = {};
    std::memcpy(second, pPath, (nSlash + 1) * sizeof(WCHAR));
    std::memcpy(second + nSlash + 1, pName + nMiddle + 1, (nName - nMiddle - 1) * sizeof(WCHAR));
    return StoreField(second, n - nMiddle - 1, pOut);
}

DWORD CImageMerge::SetMergeInfo(const GUID* pGuid, const WCHAR* pFirst, const WCHAR* pSecond) {
    if (!pGuid || !pFirst || !pSecond) return QM_ERROR(QMERR_INVALID);
    // Filled aside, so that a refused argument leaves the request as it was.
    _IMAGE_MERGE_REQUEST request{};
    request.guid = *pGuid;
    DWORD code = FillField(pFirst, request.szFirstPath, MergePart::kFirst);
    if (code == 0) code = FillField(pSecond, request.szSecondPath, MergePart::kSecond);
    if (code != 0) return QM_ERROR(QMERR_INVALID);
    m_MergeRequest = request;
    m_bMergeInfoSet = true;
    return 0;
}

DWORD CImageMerge::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!m_bMergeInfoSet) return QM_ERROR(QMERR_INVALID);
    return m_lpCommandPack->MergeImage(QM_VERSION_STAMP, &m_MergeRequest, 0);
}

DWORD CImageMerge::CancelTask(const GUID*, DWORD dwVersion, DWORD, void*) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    return m_lpCommandPack->Stop(dwVersion, IUIImageMerge::kTypeId, nullptr, 0);
}

DWORD CImageMerge::GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                                   DWORD dwMsgId, void* lpContext) {
    return QueryProgressOfType(taskId, info, IUIImageMerge::kTypeId, dwVersion, dwMsgId, lpContext);
}
