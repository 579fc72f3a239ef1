// CImageCheck: the feature object of object-type id 6, the check of a
// backup image. SetCheckInfo gathers what the check needs (the image's
// information and kind, its last version); Execute sends the check request
// to the back-end slot of the image kind. Progress and cancel are the common
// slots' for operation type 6.
//
// Chain: CUIImage < CUIImageImpl < CUICommonImpl < CInterfaceImpl <
// IUIImageCheck.
//
// Thread promises: one GUI thread calls SetCheckInfo and Execute, one after
// the other; the fields they share have no lock. The queued progress and
// cancel bodies do not read them.
#pragma once

#include <string>

#include "IUIImageCheck.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImage.h"

// The image kind of an image information's flag word, the first matching
// bit deciding: 0x4 or 0x80 kind 1, 0x2 kind 2, 0x10 kind 3, 0x200 kind 6,
// 0x20 kind 4, 0x40 kind 5; none of them 0 (no check is known for it).
DWORD ImageCheckKindOf(DWORD dwFlags);
// The command-pack slot that checks an image of the kind (64, 63, 178, 251,
// 279, 179 for kinds 1 to 6); 0 for any other kind.
DWORD ImageCheckSlotOf(DWORD dwKind);

// The path with its file name replaced by `name` + ".kri", when the path
// holds a backslash and the name (read within its field) is not empty, holds
// no '\', '/' or ':' and no "..", and the new path stays under `cchMax`
// characters; otherwise the path unchanged.
std::u16string KeepImageName(const std::u16string& path, const WCHAR* pName, size_t cchName,
                             size_t cchMax);

class CImageCheck : public CUIImage<CUICommonImpl<IUIImageCheck>> {
public:
    CImageCheck() = default;

    DWORD GetType() override { return IUIImageCheck::kTypeId; }  // slot 6
    // slot 7: the check request to the slot of the image kind; the back
    // end's answer as it came. 773 without a command pack; 778 for kind 0
    // (no check known, or SetCheckInfo has not succeeded): nothing is sent.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;

    DWORD SetCheckInfo(const WCHAR* pImagePath, const GUID* pImageId, DWORD dwKeepName,
                       const WCHAR* pImagePassword, DWORD dwLocationKind,
                       const WCHAR* pAccountPassword, const WCHAR* pUser,
                       DWORD dwModeFlag) override;  // slot 29

    // What SetCheckInfo kept (for the tests and the host).
    DWORD ImageKind() const { return m_dwImageKind; }
    const _QM_IMAGE_INFO& ImageInfo() const { return m_ImageInfo; }
    const _QM_VERSION& CheckVersion() const { return m_CheckVersion; }

    CImageCheck(const CImageCheck&) = delete;
    CImageCheck& operator=(const CImageCheck&) = delete;

protected:
    ~CImageCheck() override = default;

private:
    // Slot 58 into `pInfo`, zero after a failure.
    DWORD ReadImageInfo(const WCHAR* pPath, const WCHAR* pImagePassword, const GUID& id,
                        _QM_IMAGE_INFO* pInfo);
    // Slot 57 with room for dwCount versions: the last of those the reply
    // both names and holds.
    DWORD ReadLastVersion(DWORD dwCount, const GUID& id, _QM_VERSION* pOut);
    void FillRequest(ImageCheckRequest* pRequest);

    DWORD m_dwImageKind = 0;
    _QM_IMAGE_INFO m_ImageInfo{};
    _QM_VERSION m_CheckVersion{};
    DWORD m_dwLocationKind = 0;
    DWORD m_dwModeFlag = 1;
};
