// IUIImageMerge: the feature object of object-type id 48, the merge of two
// versions of a backup image. The GUI names the two image files (or one
// combined name "first~second") and a GUID through slot 29, may use the
// image slots of its IUIImage part, then calls Execute (IUICommon slot 7),
// which hands the 1104-byte merge request to the back end, follows the merge
// with slot 15 (operation type 48) and may stop it with slot 9, which always
// runs at once and posts nothing. One GUI thread drives an object at a time.
#pragma once

#include <cstddef>

#include "IUICommon.h"
#include "IUIImage.h"

// Characters of one path field of the merge request, with the terminator.
constexpr size_t QM_MERGE_PATH_CHARS = 272;
// Characters of the file-name part a combined name may have, with the
// terminator (the split's working buffer).
constexpr size_t QM_MERGE_NAME_CHARS = 260;

#pragma pack(push, 1)
// The merge request, sent to the back end unchanged.
struct _IMAGE_MERGE_REQUEST {
    GUID guid;                                // 0
    WCHAR szFirstPath[QM_MERGE_PATH_CHARS];   // 16
    WCHAR szSecondPath[QM_MERGE_PATH_CHARS];  // 560
};
#pragma pack(pop)
static_assert(sizeof(_IMAGE_MERGE_REQUEST) == 1104);
static_assert(offsetof(_IMAGE_MERGE_REQUEST, szFirstPath) == 16);
static_assert(offsetof(_IMAGE_MERGE_REQUEST, szSecondPath) == 560);

class QM_API IUIImageMerge : public IUICommon, public IUIImage {
public:
    static constexpr DWORD kTypeId = 48;

    // slot 29: fills the whole request. A path that is a combined name (a
    // tilde in its file-name part, no file of that name) gives the first
    // field its part before the middle tilde and the second field its part
    // after it. Error 581, the request unchanged, for a null GUID or path, a
    // path or part over 271 characters or a file-name part over 259.
    virtual DWORD SetMergeInfo(const GUID* pGuid, const WCHAR* pFirst, const WCHAR* pSecond) = 0;
};
