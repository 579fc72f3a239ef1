// The shell's folders and the folder queries the library makes: special
// folders by CSIDL, the temporary folder, long path names and whether a
// folder exists. Paths on Z: are the Linux file system and are looked at
// there; every other drive exists only as machine facts, kept in a store
// that starts with an embedded default (the workstation's user "User": its
// temporary folder and internet cache, the Windows folder) and that tests
// fill. Paths compare without letter case.
// Safe for concurrent use: one lock guards the store and the item lists.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "QMTypes.h"
#include "ScopedFacts.h"

typedef int32_t HRESULT;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
constexpr int CSIDL_INTERNET_CACHE = 0x20;
constexpr int CSIDL_WINDOWS = 0x24;
constexpr int CSIDL_PROFILE = 0x28;

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// A shell item list: here, the folder it names. Freed with ILFree.
typedef struct QMItemIdList* LPITEMIDLIST;
typedef const struct QMItemIdList* LPCITEMIDLIST;

// The item list of a special folder; E_FAIL (and *ppidl null) for a folder
// the store does not hold, E_INVALIDARG for a null out pointer.
QM_API HRESULT SHGetSpecialFolderLocation(void* hwnd, int csidl, LPITEMIDLIST* ppidl);
// Writes the folder's path into a buffer of MAX_PATH characters. FALSE,
// with an empty text, for a folder without a file-system path, a path of
// MAX_PATH characters or more, or an item list that is not live.
QM_API BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, WCHAR* pszPath);
// Frees an item list; one that is not live is left alone.
QM_API void ILFree(LPITEMIDLIST pidl);

// The temporary folder, ending in a backslash. As on the original system:
// with room for the text and its terminator, copies both and returns the
// length; otherwise writes nothing and returns the size needed. 0 with
// ERROR_PATH_NOT_FOUND when the store holds none.
QM_API DWORD GetTempPathW(DWORD nBufferLength, WCHAR* lpBuffer);
// The long form of an existing path: each leading part that the store knows
// by a short name is replaced by its long name. Sizes as GetTempPathW; the
// buffer may be the input's own. 0 with ERROR_FILE_NOT_FOUND for a path that
// does not exist, ERROR_INVALID_PARAMETER for a null path.
QM_API DWORD GetLongPathNameW(const WCHAR* lpszShortPath, WCHAR* lpszLongPath, DWORD cchBuffer);
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for another
// existing file (Z: only), INVALID_FILE_ATTRIBUTES otherwise.
QM_API DWORD GetFileAttributesW(const WCHAR* lpFileName);
// FILE_ATTRIBUTE_DIRECTORY (non-zero) when the path is an existing folder:
// on Z: a Linux directory, a UNC path the folder behind a connected share;
// on another drive a drive root that the machine
// facts hold, a folder of the store or a folder above one.
QM_API BOOL PathIsDirectoryW(const WCHAR* pszPath);

// --- The store.

struct FolderFacts {
    // Special folders by CSIDL; an empty path is a folder the shell knows
    // without a file-system path.
    std::map<int, std::u16string> specialFolders;
    // GetTempPathW's answer (a backslash is added when it lacks one); empty:
    // the query fails.
    std::u16string tempPath;
    // Folders that exist on drives other than Z:, with every folder above them.
    std::vector<std::u16string> directories;
    // Short forms of path parts and their long forms ("C:\PROGRA~1" ->
    // "C:\Program Files").
    std::map<std::u16string, std::u16string> shortNames;
};

QM_API FolderFacts DefaultFolderFacts();
QM_API FolderFacts GetFolderFacts();
QM_API void SetFolderFacts(const FolderFacts& facts);
QM_API void ResetFolderFacts();

using ScopedFolderFacts = ScopedFacts<FolderFacts, GetFolderFacts, SetFolderFacts>;
