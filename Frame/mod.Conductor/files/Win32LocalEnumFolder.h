// CWin32LocalEnumFolder: the folder tree the root object makes for id 10.
// It lists ordinary paths through the folder engine ("CmdManager", an
// IEnumFolder object) as "CMBK" command packets; UNC paths and the browse
// modes 0 and 1 keep the command pack's route. Everything else is
// CWin32FolderTree's. Threads as CWin32FolderTree: calls on one object must
// not overlap.
#pragma once

#include "IEnumFolder.h"
#include "QueuedRequestHeader.h"
#include "files/Win32FolderTree.h"

class CWin32LocalEnumFolder : public CWin32FolderTree {
public:
    CWin32LocalEnumFolder();

    void CloseFolder() override;  // slot 59
    DWORD EnumFolderOpen(const WCHAR* pPath, const WCHAR* pText2, DWORD dwOpenFlag,
                         DWORD dwVersion, const WCHAR* pText3) override;  // slot 71
    DWORD EnumFolderNext(const WCHAR* pPath, const WCHAR* pText2,
                         DWORD dwVersion) override;  // slot 72

    // The folder engine's object of the named module; null on any failure
    // (a failing factory is logged).
    static IEnumFolder* LoadEnumFolderObject(const char* pszModuleName);

protected:
    ~CWin32LocalEnumFolder() override;  // slot 3

    // True when a path goes to the folder engine rather than the command pack.
    bool IsLocalRoute(const WCHAR* pPath) const;
    // Sends one packet: the header's request total and reply total size the
    // two packets; the reply payload is copied into pOut (cbOut bytes of
    // room) whatever the result, never beyond the reply packet or the room.
    DWORD SendEnumFolderPacket(const QueuedRequestHeader& header, BYTE* pOut, size_t cbOut,
                               const void* pPayload, DWORD cbPayload);

private:
    IEnumFolder* m_pEnumFolder = nullptr;  // owned
};
