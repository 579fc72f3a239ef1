// IFolderTree: the folder browser behind the GUI's file and folder pickers
// (object-type id 10). The GUI opens one folder at a time; the back end
// lists it in batches of at most 1000 entries, and the per-entry slots answer
// from the entry under the cursor. Tape catalogue paths ("\\.\Tape...",
// open flag 0) are listed whole in one call instead. Calls on one object
// must not overlap; returned texts stay valid until the same slot is called
// again or the object is destroyed.
#pragma once

#include "FolderTreeRecords.h"
#include "IUICommon.h"

class IJSONBuf;
struct _UI_DRIVE_ITEM;
struct _UI_LIB_ITEM;

class QM_API IFolderTree : public IUICommon {
public:
    static constexpr DWORD kTypeId = 10;

    // slot 29: the source id sent with every batch request (16 bytes copied).
    virtual void SetSourceId(const GUID* pSourceId) = 0;
    virtual const GUID* GetSourceId() = 0;  // slot 30
    // Slots 31 to 41: single questions of the pickers.
    virtual DWORD GetRootPathList(WCHAR (*pOut)[MAX_PATH], DWORD* pCount,
                                  DWORD dwVersion) = 0;  // slot 31
    virtual DWORD GetNameList(const WCHAR* pPath, WCHAR (*pOut)[MAX_PATH], DWORD* pCount,
                              DWORD dwVersion) = 0;                                   // slot 32
    virtual DWORD QueryEventManagerData(IJSONBuf* pRequest, IJSONBuf** ppReply) = 0;  // slot 33
    virtual DWORD QueryEventManagerDataSize(IJSONBuf* pRequest,
                                            IJSONBuf** ppReply) = 0;  // slot 34
    virtual DWORD SendOpenFolderAccount(const WCHAR* pUser, const WCHAR* pPassword,
                                        DWORD dwVersion) = 0;  // slot 35
    virtual DWORD ResolvePathAccount(const WCHAR* pPath, WCHAR* pUser, WCHAR* pPassword,
                                     DWORD dwVersion) = 0;  // slot 36
    virtual DWORD SendPathAccount(const WCHAR* pPath, const WCHAR* pUser, const WCHAR* pPassword,
                                  DWORD dwVersion) = 0;  // slot 37
    virtual DWORD GetRootItems(DWORD* pCount, _UI_DRIVE_ITEM* pOut,
                               DWORD dwVersion) = 0;                                    // slot 38
    virtual DWORD QueryFolderValue(DWORD* pOut, DWORD dwVersion) = 0;                   // slot 39
    virtual DWORD SubmitFolderPath(const WCHAR* pPath, DWORD dwVersion) = 0;            // slot 40
    virtual DWORD TranslatePath(const WCHAR* pText, WCHAR* pOut, DWORD dwVersion) = 0;  // slot 41

    // slot 42: opens a folder (a library path "Lib\name\X:\..." at its real
    // place); the first batch is fetched, or the whole tape folder.
    virtual DWORD OpenFolder(const WCHAR* pPath, const WCHAR* pText2, DWORD dwOpenFlag,
                             DWORD dwVersion, const WCHAR* pText3) = 0;
    virtual DWORD MoveFirst(DWORD dwVersion) = 0;  // slot 43
    // slot 44: the next entry, fetching the next batch when this one is
    // used up; error 0x302 at the end of the folder.
    virtual DWORD MoveNext(DWORD dwVersion) = 0;
    // Slots 45 to 58: the entry under the cursor (0 or null without one).
    virtual DWORD IsDirectory() = 0;                      // slot 45: attributes & 0x10
    virtual DWORD IsDotEntry() = 0;                       // slot 46: the directory "." or ".."
    virtual DWORD IsTemporary() = 0;                      // slot 47: attributes & 0x100
    virtual DWORD IsHidden() = 0;                         // slot 48: attributes & 0x2
    virtual DWORD IsReadOnly() = 0;                       // slot 49: attributes & 0x1
    virtual DWORD IsTemporaryItem() = 0;                  // slot 50: attributes & 0x100
    virtual UINT64 GetSize() = 0;                         // slot 51
    virtual const WCHAR* GetName() = 0;                   // slot 52
    virtual const WCHAR* GetFullPath() = 0;               // slot 53
    virtual const WCHAR* GetParentPath() = 0;             // slot 54
    virtual const WCHAR* GetOpenFolderDisplayPath() = 0;  // slot 55
    // Slots 56 to 58: seconds since 1970, -1 when the time cannot be had.
    virtual INT64 GetCreationTime() = 0;    // slot 56
    virtual INT64 GetLastWriteTime() = 0;   // slot 57
    virtual INT64 GetLastAccessTime() = 0;  // slot 58
    virtual void CloseFolder() = 0;         // slot 59
    virtual void StopAll() = 0;             // slot 60: back-end slot 10
    // slot 61: the tape entry's 16-byte id, else 16 zero bytes.
    virtual DWORD GetItemId(BYTE* pOut) = 0;
    // slot 62: 1 when there is no back end or its slot 105 answers 0, else 0.
    virtual DWORD IsEngineBusy() = 0;
    virtual DWORD GetLibraryItems(_UI_LIB_ITEM* pOut, DWORD* pCount,
                                  DWORD dwVersion) = 0;  // slot 63
    virtual DWORD GetFolderItems(const WCHAR* pPath, _UI_LIB_ITEM* pOut, DWORD* pCount,
                                 DWORD dwVersion) = 0;  // slot 64
    // slot 65: 1 when back-end slot 231 answers error number 0, else 0; a
    // result code without a back end.
    virtual DWORD QueryEngineFlag() = 0;
};
