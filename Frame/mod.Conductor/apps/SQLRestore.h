// CUISQLRestoreEx: the feature object of object-type id 50, the SQL Server
// restore out of a backup image. The image, its version and the selection
// come through the mixins; the own slots pass the version, the image, the
// target folder and the mode to the back end or keep them, and Execute
// sends one request (the fixed block completed from what the levels hold,
// followed by the selection's JSON bytes) to command-pack slot 301. The
// last request is kept until the next Execute or the end of the object.
//
// Chain: CBrowseSQLNodeExImpl < CSQLExFilterImpl < CBrowseSQLExImageImpl <
// CUIImage < CUIImageImpl < CUICommonImpl < IUISQLRestoreEx.
//
// Thread promises: one GUI thread drives the own slots and Execute; they
// take no lock of their own (the image fields and the selection are read
// through their levels' locks). The request holds the image and account
// passwords: nothing logs it, and it is overwritten before it is freed.
#pragma once

#include <memory>

#include "IUISQLRestoreEx.h"
#include "SqlRestoreRecords.h"
#include "base/BrowseSQLImage.h"
#include "base/BrowseSQLNode.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImage.h"
#include "base/SQLFilter.h"

using CUISQLRestoreExBase = CBrowseSQLNodeExImpl<
    CSQLExFilterImpl<CBrowseSQLExImageImpl<CUIImage<CUICommonImpl<IUISQLRestoreEx>>>>>;

class CUISQLRestoreEx : public CUISQLRestoreExBase {
public:
    CUISQLRestoreEx();
    CUISQLRestoreEx(const CUISQLRestoreEx&) = delete;
    CUISQLRestoreEx& operator=(const CUISQLRestoreEx&) = delete;

    // --- IUICommon.
    DWORD GetType() override { return IUISQLRestoreEx::kTypeId; }  // slot 6
    // slot 7: 773 without a command pack, 590 without a selection (an
    // earlier request stays), 8 without memory (none is held then); else
    // the back end's answer to slot 301.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;

    // IUIImageOperation slot 2 is the image level's: at most 259 characters
    // and the terminator into a buffer of 260; null: 581.

    // --- IUISQLRestoreEx.
    DWORD GetTaskInfo(void* pInfo, DWORD* pSize) override;            // slot 29
    DWORD GetRestoreMode(DWORD* pOut) override;                       // slot 30
    DWORD SetRestoreMode(DWORD dwMode) override;                      // slot 31
    DWORD SetRestoreVersion(const _QM_VERSION* pVersion) override;    // slot 32
    DWORD GetRestoreVersion(_QM_VERSION* pOut) override;              // slot 33
    DWORD SetRestoreFlag(DWORD dwFlag) override;                      // slot 34
    DWORD GetRestoreFlag(DWORD* pOut) override;                       // slot 35
    DWORD SetRestoreImage() override;                                 // slot 36
    DWORD SetRestoreTargetPath(const WCHAR* pszPath) override;        // slot 37
    DWORD SetRestoreOptions(IJSONBuf* pOptions) override;             // slot 38

    // The fixed part of the request as kept between Executes.
    const _QM_SQLEX_RESTORE& HeldBlock() const { return m_Block; }

protected:
    ~CUISQLRestoreEx() override;

private:
    void DropRequest();
    // The fields the image levels and the common context give the request.
    bool CompleteRequest(_QM_SQLEX_RESTORE& request);

    std::unique_ptr<BYTE[]> m_pLastRequest;  // block + selection of the last Execute
    DWORD m_cbLastRequest = 0;
    _QM_SQLEX_RESTORE m_Block{};
    DWORD m_dwRestoreMode = 0;
};
