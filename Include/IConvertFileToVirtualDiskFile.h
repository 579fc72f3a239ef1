// IConvertFileToVirtualDiskFile: the object of object-type id 17 that turns
// a stored backup into virtual-disk files. The scheduled-task manager makes
// it for a stored task or an image path; the GUI lists the backup's image
// files (slot 29), picks the version of one (slot 31), names the target
// folder and its account (slot 33), the option and the ids, and calls
// Execute (IUICommon slot 7), which sends the request to the back end
// (command-pack slot 68); the conversion then runs as operation type 17.
// The own slots run on the caller's thread and take no lock: one thread
// drives an object at a time.
#pragma once

#include "ConvertRecords.h"
#include "IUICommon.h"

class QM_API IConvertFileToVirtualDiskFile : public IUICommon {
public:
    static constexpr DWORD kTypeId = 17;

    // slot 29: with pEntries null, the number of image files of the backup
    // in *pCount (asked of the back end until a listing is cached); with a
    // buffer of *pCount entries (not 0), the entries. Once cached, a null or
    // smaller buffer gets the cached number and 771; a listing writes the
    // number of entries written. No count, or a buffer with count 0: 9.
    virtual DWORD GetEntries(TASK_IMAGE_FILE_ENTRY* pEntries, DWORD* pCount) = 0;
    // slot 30: the cached entry of the selected version key; 855 without one.
    virtual DWORD GetSelectedEntry(TASK_IMAGE_FILE_ENTRY* pOut) = 0;
    virtual DWORD SelectEntry(DWORD dwVersionKey) = 0;  // slot 31
    // slot 32: the target path and its terminator, at most 272 characters.
    virtual DWORD GetTargetPath(WCHAR* pOut) = 0;
    // slot 33: the target folder and its account. A path over 271
    // characters, a user over 31 or a password over 259: 9 and nothing
    // stored. A null user or password keeps the one stored; a null path
    // keeps the stored path and answers 9, after storing the account given.
    virtual DWORD SetTarget(const WCHAR* pszPath, const WCHAR* pszUser,
                            const WCHAR* pszPassword) = 0;
    virtual DWORD SetOption(DWORD dwOption) = 0;    // slot 34
    virtual DWORD GetOption(DWORD* pOut) = 0;       // slot 35
    // slot 36: 1 when the image has a password, else 0 (not a result code).
    virtual DWORD HasPassword() = 0;
    // slot 37: 1 when the text (its first 63 characters) is the image
    // password, letters A-Z compared without their case; else 0.
    virtual DWORD CheckPassword(const WCHAR* pszPassword) = 0;
    // slot 38: a new image location; its folders are connected when it has
    // a user name. The listed entries stay as they were.
    virtual DWORD SetNetPath(const _UI_NET_PATH* pLocation) = 0;
    // slot 39: the ids of the request (its first 256 are sent), copied.
    virtual void SetSelectedIds(const DWORD* pIds, DWORD dwCount) = 0;
};
