// CImageMerge: the feature object of object-type id 48, the merge of two
// versions of a backup image by the back end. It keeps one merge request
// (IUIImageMerge.h), filled by slot 29 and sent whole by Execute; its own
// logic is the reading of a combined name "D:\folder\first~second".
//
// Thread promises: one GUI thread calls SetMergeInfo and Execute, one after
// the other; the request has no lock. CancelTask always runs at once on the
// caller's thread, and the progress query takes no progress lock (the
// progress cache keeps its own).
#pragma once

#include "IUIImageMerge.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImage.h"

// True when the path holds a backslash and a tilde after its last one, and
// no file or folder of that name exists.
bool IsCombinedImageName(const WCHAR* pPath);

// Which part of a combined name SplitCombinedImageName takes.
enum class MergePart { kFirst, kSecond };

// Writes into `pOut` (QM_MERGE_PATH_CHARS characters) the part of the
// combined name before (kFirst) or after (kSecond) its middle tilde, the
// folder kept; the whole path when it has no backslash or an even number
// of tildes in its file-name part. Error 9 for a null path or field, 581
// for a path over 271 or a file-name part over 259 characters; nothing is
// written on an error.
DWORD SplitCombinedImageName(const WCHAR* pPath, WCHAR* pOut, MergePart part);
inline void GetFirstImagePath(const WCHAR* pPath, WCHAR* pOut) {
    SplitCombinedImageName(pPath, pOut, MergePart::kFirst);
}
inline void GetSecondImagePath(const WCHAR* pPath, WCHAR* pOut) {
    SplitCombinedImageName(pPath, pOut, MergePart::kSecond);
}

class CImageMerge : public CUIImage<CUICommonImpl<IUIImageMerge>> {
public:
    CImageMerge() = default;

    // --- IUICommon.
    DWORD GetType() override { return IUIImageMerge::kTypeId; }  // slot 6
    // slot 7: the request to slot 180; error 581 before SetMergeInfo.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 9: slot 97 with (the argument, 48, no record) at once, whatever
    // the message id; nothing is posted and the progress cache is kept.
    DWORD CancelTask(const GUID* pTaskId, DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 15: the common progress query of operation type 48.
    DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                          DWORD dwMsgId, void* lpContext) override;

    // --- IUIImageMerge.
    DWORD SetMergeInfo(const GUID* pGuid, const WCHAR* pFirst, const WCHAR* pSecond) override;

    // The request as it stands (for the tests and the host).
    const _IMAGE_MERGE_REQUEST& MergeRequest() const { return m_MergeRequest; }

protected:
    ~CImageMerge() override = default;

private:
    _IMAGE_MERGE_REQUEST m_MergeRequest{};  // zeroed: never heap bytes to the back end
    bool m_bMergeInfoSet = false;
};
