// FolderItemList: the entries of one folder of a tape catalogue, for the
// folder tree. Fill asks the back end for the whole folder (command-pack
// slot 182), drops the ".bak" entries, and the cursor and per-entry calls
// then answer from the list. Owned by one folder tree; not for concurrent
// use. Returned texts stay valid until the same call is made again.
#pragma once

#include <memory>
#include <string>

#include "FolderTreeRecords.h"
#include "ICommandPack.h"

// Entries a tape folder may hold at most (a reply of about 282 MB): a larger
// need is refused as memory that cannot be had.
constexpr DWORD QM_TAPE_MAX_ITEMS = 262144;

class FolderItemList {
public:
    FolderItemList() = default;
    FolderItemList(const FolderItemList&) = delete;
    FolderItemList& operator=(const FolderItemList&) = delete;

    // Replaces the content with the folder at pPath (fewer than 260
    // characters) as the back end lists it, header word dwVersion. A failure
    // leaves the list empty, the folder path already the new one.
    DWORD Fill(ICommandPack* pCommandPack, const WCHAR* pPath, DWORD dwVersion);
    DWORD MoveFirst();
    // The next entry; at the last one the cursor goes back to the first and
    // the end (0x08A17302) is answered.
    DWORD MoveNext();
    // The current entry's name (each in a cache of its own), null without one.
    const WCHAR* GetName();
    const WCHAR* GetFullPath();
    // The filled path and one backslash.
    const WCHAR* GetFolderPath() const { return m_strFolder.c_str(); }
    UINT64 GetSize() const;
    // The current entry's 16-byte id into pOut; nothing without one.
    void GetItemId(BYTE* pOut) const;

    DWORD GetCount() const { return m_nCount; }

private:
    const _FOLDER_ITEM* Current() const;
    DWORD DropBackupFiles();

    std::unique_ptr<_FOLDER_ITEM[]> m_pItems;
    DWORD m_nCursor = 0;
    DWORD m_nCount = 0;
    std::u16string m_strName;
    std::u16string m_strFullPath;
    std::u16string m_strFolder;
};
