// IUIFileOperation: what the user chose to back up or restore (the selection
// and filter blobs the GUI builds, a list of paths, the chosen file-type
// groups, a select flag and two options) and the file-type groups of the
// group file with their extensions. A second interface of the file and phone
// features, beside their IUICommon part.
//
// The group slots (6 to 12) read the group file on their first use; every
// change through them updates the object's lists and the group file at once.
#pragma once

#include <string>
#include <vector>

#include "FileExtendRecords.h"
#include "QMTypes.h"

class QM_API IUIFileOperation {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIFileOperation() {}

public:
    // slot 1: keeps a copy of the selection blob; error 581 for null data or
    // size 0, error 626 when no room can be had (the old blob is gone then).
    virtual DWORD SetSelectionBlob(const void* pData, DWORD dwSize) = 0;
    // slot 2: error 822 while no blob is held; with room for it, the blob and
    // its size; else its size and error 588.
    virtual DWORD GetSelectionBlob(void* pBuffer, DWORD* pSize) = 0;
    // slots 3 and 4: the same for the filter blob, except that slot 4 answers
    // 0 and writes nothing while no blob is held.
    virtual DWORD SetFilterBlob(const void* pData, DWORD dwSize) = 0;
    virtual DWORD GetFilterBlob(void* pBuffer, DWORD* pSize) = 0;
    // slot 5: the user's group file (a plain file name beside the host
    // executable): the first name, else the fallback. Error 581, names
    // unchanged, for a name of 260 characters or more or one that is not a
    // plain file name. Takes effect only before the groups are first read.
    virtual DWORD SetFileGroupFile(const WCHAR* pszName, const WCHAR* pszFallback) = 0;
    // slot 6: the groups in name order, 652 bytes an entry (the first 626
    // written); without room for all of them their number and error 588.
    virtual DWORD GetFileGroups(DWORD* pCount, FILE_EXT_GROUP_ENTRY* pGroups) = 0;
    // slot 7: the extensions of a group in name order, 1652 bytes each; 0
    // with nothing written for a group without extensions listed; without
    // room for all of them their number and error 588.
    virtual DWORD GetFileExtends(const WCHAR* pszGroup, DWORD* pCount, FILE_EXT_ITEM* pItems) = 0;
    // slot 8: adds an extension to a group and to the group file. Error 581
    // for a null name or record or a name over 51 characters.
    virtual DWORD AddFileExtend(const WCHAR* pszGroup, const FILE_EXT_ITEM* pItem) = 0;
    // slot 9: removes an extension; 0 and nothing changed when it is not listed.
    virtual DWORD DeleteFileExtend(const WCHAR* pszGroup, const WCHAR* pszExtend) = 0;
    // slot 10: puts a group back as the shipped default file has it (or
    // removes it when the default file has no such group). Error 581 before
    // the groups were read.
    virtual DWORD LoadFileGroups(const WCHAR* pszGroup) = 0;
    // slot 11: adds a group; 0 and nothing changed when one of its name exists.
    virtual DWORD AddFileGroup(const FILE_EXT_GROUP_ENTRY* pGroup) = 0;
    // slot 12: removes a group with its extensions; error 594 for a group of
    // the default set, 0 for a name not listed.
    virtual DWORD DeleteFileGroup(const WCHAR* pszGroup) = 0;
    virtual DWORD SetSelectFlag(DWORD dwFlag) = 0;  // slot 13
    // slot 14: the chosen groups, from `dwCount` consecutive entries of 52
    // characters each.
    virtual DWORD SetSelectedGroups(const WCHAR* pNames, DWORD dwCount) = 0;
    virtual DWORD SetPathList(const std::vector<std::u16string>& paths) = 0;  // slot 15
    virtual DWORD GetPathList(std::vector<std::u16string>& paths) = 0;        // slot 16
    virtual DWORD GetPathCount() = 0;  // slot 17: the number of paths
    // slot 18: one path with its terminator into `dwSize` characters; error 9
    // for an index out of range, a null buffer or too little room.
    virtual DWORD GetPathAt(DWORD dwIndex, WCHAR* pBuffer, DWORD dwSize) = 0;
    virtual DWORD GetSelectFlag() = 0;                // slot 19: the flag itself
    virtual DWORD SetFileOptionA(DWORD dwValue) = 0;  // slot 20
    virtual DWORD GetFileOptionA() = 0;               // slot 21: the value itself
    virtual DWORD SetFileOptionB(DWORD dwValue) = 0;  // slot 22
    virtual DWORD GetFileOptionB() = 0;               // slot 23: the value itself
};
