// CWin32FolderTree: the folder browser behind IFolderTree. It opens one
// folder at a time, keeps the current batch of at most 1000 find-data
// records from the back end (command-pack slots 308 and 309) and a cursor,
// and answers the per-entry slots from the record under the cursor; tape
// catalogue paths opened with flag 0 are answered from a FolderItemList
// instead. The single questions of the pickers (slots 31 to 41, 63, 64)
// live in FolderTreeQueries.cpp. The root object makes its subclass for
// id 10.
//
// The slots run on the caller's thread and take no lock: calls on one
// object must not overlap. Returned texts stay valid until the same slot is
// called again or the object is destroyed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FolderQueryRecords.h"
#include "IFolderTree.h"
#include "base/CUICommonImpl.h"
#include "files/FolderItemList.h"

// The browse mode before any SetMode.
constexpr DWORD QM_BROWSE_MODE_NONE = 0xFFFFFFFF;

// Seconds since 1970 of a UTC file time, through the local time of the
// clock's zone as the folder tree shows times; -1 when it cannot be had.
INT64 FolderEntryTime(const FILETIME& ft);

class CWin32FolderTree : public CUICommonImpl<IFolderTree> {
public:
    CWin32FolderTree() = default;

    DWORD SetMode(DWORD dwMode) override;                      // slot 5
    DWORD GetType() override { return IFolderTree::kTypeId; }  // slot 6

    void SetSourceId(const GUID* pSourceId) override;             // slot 29
    const GUID* GetSourceId() override { return &m_guidSource; }  // slot 30
    // Slots 31 to 41: FolderTreeQueries.cpp.
    DWORD GetRootPathList(WCHAR (*pOut)[MAX_PATH], DWORD* pCount, DWORD dwVersion) override;
    DWORD GetNameList(const WCHAR* pPath, WCHAR (*pOut)[MAX_PATH], DWORD* pCount,
                      DWORD dwVersion) override;
    DWORD QueryEventManagerData(IJSONBuf* pRequest, IJSONBuf** ppReply) override;
    DWORD QueryEventManagerDataSize(IJSONBuf* pRequest, IJSONBuf** ppReply) override;
    DWORD SendOpenFolderAccount(const WCHAR* pUser, const WCHAR* pPassword,
                                DWORD dwVersion) override;
    DWORD ResolvePathAccount(const WCHAR* pPath, WCHAR* pUser, WCHAR* pPassword,
                             DWORD dwVersion) override;
    DWORD SendPathAccount(const WCHAR* pPath, const WCHAR* pUser, const WCHAR* pPassword,
                          DWORD dwVersion) override;
    DWORD GetRootItems(DWORD* pCount, _UI_DRIVE_ITEM* pOut, DWORD dwVersion) override;
    DWORD QueryFolderValue(DWORD* pOut, DWORD dwVersion) override;
    DWORD SubmitFolderPath(const WCHAR* pPath, DWORD dwVersion) override;
    DWORD TranslatePath(const WCHAR* pText, WCHAR* pOut, DWORD dwVersion) override;

    DWORD OpenFolder(const WCHAR* pPath, const WCHAR* pText2, DWORD dwOpenFlag, DWORD dwVersion,
                     const WCHAR* pText3) override;                                      // slot 42
    DWORD MoveFirst(DWORD dwVersion) override;                                           // slot 43
    DWORD MoveNext(DWORD dwVersion) override;                                            // slot 44
    DWORD IsDirectory() override;                                                        // slot 45
    DWORD IsDotEntry() override;                                                         // slot 46
    DWORD IsTemporary() override;                                                        // slot 47
    DWORD IsHidden() override;                                                           // slot 48
    DWORD IsReadOnly() override;                                                         // slot 49
    DWORD IsTemporaryItem() override;                                                    // slot 50
    UINT64 GetSize() override;                                                           // slot 51
    const WCHAR* GetName() override;                                                     // slot 52
    const WCHAR* GetFullPath() override;                                                 // slot 53
    const WCHAR* GetParentPath() override;                                               // slot 54
    const WCHAR* GetOpenFolderDisplayPath() override;                                    // slot 55
    INT64 GetCreationTime() override;                                                    // slot 56
    INT64 GetLastWriteTime() override;                                                   // slot 57
    INT64 GetLastAccessTime() override;                                                  // slot 58
    void CloseFolder() override;                                                         // slot 59
    void StopAll() override;                                                             // slot 60
    DWORD GetItemId(BYTE* pOut) override;                                                // slot 61
    DWORD IsEngineBusy() override;                                                       // slot 62
    DWORD GetLibraryItems(_UI_LIB_ITEM* pOut, DWORD* pCount, DWORD dwVersion) override;  // 63
    DWORD GetFolderItems(const WCHAR* pPath, _UI_LIB_ITEM* pOut, DWORD* pCount,
                         DWORD dwVersion) override;  // slot 64
    DWORD QueryEngineFlag() override;                // slot 65

    // Own virtuals (slots 71 and 72), which the subclass replaces for the
    // paths it lists itself: the first batch of a path, and the next one.
    virtual DWORD EnumFolderOpen(const WCHAR* pPath, const WCHAR* pText2, DWORD dwOpenFlag,
                                 DWORD dwVersion, const WCHAR* pText3);
    virtual DWORD EnumFolderNext(const WCHAR* pPath, const WCHAR* pText2, DWORD dwVersion);

protected:
    ~CWin32FolderTree() override;

    // True when the open path is a tape catalogue's opened with flag 0.
    bool IsTapeMode() const;
    // The record under the cursor; null when there is none.
    const WIN32_FIND_DATAW* CurrentRecord() const;
    // Makes the batch buffer when it is missing; cursor and count become 0.
    bool PrepareBatch();
    // The batch requests of a path (shorter than 272 characters) as both
    // routes send them.
    void FillOpenRequest(FOLDER_OPEN_REQUEST& request, std::u16string_view path,
                         const WCHAR* pText2, DWORD dwOpenFlag, const WCHAR* pText3) const;
    void FillNextRequest(FOLDER_NEXT_REQUEST& request, std::u16string_view path) const;
    // Copies a batch reply's records (at most 1000) into the batch buffer.
    void TakeBatch(const BYTE* pReply);
    // A library path ("Lib\name\X:\...") becomes its real place, from the
    // drive letter before its last ':'; false for one without ':'. Other
    // paths stay as they are.
    static bool ToRealPath(std::u16string& path);
    // The item collection behind slots 63 and 64.
    DWORD CollectItems(const WCHAR* pPath, _UI_LIB_ITEM* pOut, DWORD* pCount, DWORD dwVersion);
    // One page of items of the back end appended; its records counted (at most 1000).
    DWORD AppendItems(const BYTE* pReply);

    std::u16string m_strName;
    std::u16string m_strFullPath;
    std::u16string m_strParentPrefix;
    std::u16string m_strParentPath;
    std::u16string m_strOpenText;
    std::u16string m_strOpenPath;
    std::unique_ptr<WIN32_FIND_DATAW[]> m_pFindBuf;
    DWORD m_nCursor = 0;
    DWORD m_nCount = 0;
    DWORD m_nOpenFlag = 0;
    DWORD m_nBrowseMode = QM_BROWSE_MODE_NONE;
    GUID m_guidSource{};
    std::unique_ptr<FolderItemList> m_pTapeList;
    // Collected items waiting for an array large enough, and their path.
    std::vector<_UI_LIB_ITEM> m_vecItems;
    DWORD m_nItemCount = 0;
    std::u16string m_strItemPath;
};
