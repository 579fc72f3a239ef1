// CConvertFileToVirtualDiskFile: the object of object-type id 17, a stored
// backup turned into virtual-disk files. It holds a copy of the task record
// it was made for (SetConvertRequest), the image files of the backup once
// listed, the chosen version key, the target folder and its account, the
// option and the ids; Execute looks the version up (command-pack slot 57)
// and sends one request to slot 68. Progress and cancel are the common
// slots' for operation type 17; CancelConvert stops type 17 directly.
//
// Chain: CUICommonImpl < IConvertFileToVirtualDiskFile (one common layer).
//
// Thread promises: the own slots run on the caller's thread and take no
// lock; one thread drives them at a time. Passwords go into requests only,
// never into a log line, and the requests are overwritten after use.
#pragma once

#include <string>
#include <vector>

#include "IConvertFileToVirtualDiskFile.h"
#include "TaskInfo.h"
#include "base/CUICommonImpl.h"

class CConvertFileToVirtualDiskFile : public CUICommonImpl<IConvertFileToVirtualDiskFile> {
public:
    CConvertFileToVirtualDiskFile() = default;
    CConvertFileToVirtualDiskFile(const CConvertFileToVirtualDiskFile&) = delete;
    CConvertFileToVirtualDiskFile& operator=(const CConvertFileToVirtualDiskFile&) = delete;

    DWORD GetType() override { return IConvertFileToVirtualDiskFile::kTypeId; }  // slot 6
    // slot 7: 773 without a command pack; 9 before a listing is cached and a
    // key selected (nothing sent); the version lookup's failure, 658 when the
    // key is not among the versions; else the back end's answer of slot 68.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;

    DWORD GetEntries(TASK_IMAGE_FILE_ENTRY* pEntries, DWORD* pCount) override;  // slot 29
    DWORD GetSelectedEntry(TASK_IMAGE_FILE_ENTRY* pOut) override;             // slot 30
    DWORD SelectEntry(DWORD dwVersionKey) override;                           // slot 31
    DWORD GetTargetPath(WCHAR* pOut) override;                                // slot 32
    DWORD SetTarget(const WCHAR* pszPath, const WCHAR* pszUser,
                    const WCHAR* pszPassword) override;  // slot 33
    DWORD SetOption(DWORD dwOption) override;            // slot 34
    DWORD GetOption(DWORD* pOut) override;               // slot 35
    DWORD HasPassword() override;                        // slot 36
    DWORD CheckPassword(const WCHAR* pszPassword) override;         // slot 37
    DWORD SetNetPath(const _UI_NET_PATH* pLocation) override;       // slot 38
    void SetSelectedIds(const DWORD* pIds, DWORD dwCount) override;  // slot 39

    // Asks the back end to stop the conversion (slot 97, operation type 17,
    // the caller's value where others put the version stamp); 773 without
    // a command pack.
    virtual DWORD CancelConvert(DWORD dwValue);

    // The task record the object works on (4315 bytes), copied; the image
    // path is cut to 271 characters. When its account names a user, the
    // image's folders are connected and that result answered; else 0. A null
    // record is 9. Called once by the maker of the object.
    DWORD SetConvertRequest(const void* pTaskRecord);

protected:
    ~CConvertFileToVirtualDiskFile() override;

private:
    // Connects the folders above the image path, the nearest first, down to
    // the server, with the task record's account (slot 25); ends at the
    // first that connects. 0 without a user name or without a folder.
    DWORD ConnectImageFolders();
    // The image path, password and GUID of the task record.
    void FillIdentBlock(ImageIdentBlock& block) const;
    std::u16string ImagePath() const;
    std::u16string ImageFolder() const;
    DWORD QueryEntryCount(DWORD* pCount);
    DWORD ListEntries(TASK_IMAGE_FILE_ENTRY* pEntries, DWORD* pCount);
    // The version record of the selected key (slot 57).
    DWORD FindSelectedVersion(_QM_VERSION* pOut);

    DWORD m_dwSelectedKey = 0xFFFFFFFF;
    std::u16string m_strTargetPath;
    std::u16string m_strTargetUser;
    std::u16string m_strTargetPassword;
    _QM_TASK_INFO_ m_TaskRecord{};
    std::vector<TASK_IMAGE_FILE_ENTRY> m_vecEntries;
    DWORD m_dwOption = 0;
    std::vector<DWORD> m_vecSelectedIds;
};
