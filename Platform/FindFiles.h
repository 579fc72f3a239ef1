// Listing the names in a volume's root, as the library does it: find-first /
// find-next over "X:\*" or "\\?\GLOBALROOT\Device\HarddiskN\PartitionM\*".
// Linux has neither form; the names come from a store of volume listings
// that tests fill (by the folder before "\*", without letter case; a folder
// the store does not hold cannot be listed). The embedded default holds
// none. Only the "\*" pattern is known here.
// Safe for concurrent use: one lock guards the store and the open listings;
// a listing is a copy taken when it is opened.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "FolderTreeRecords.h"  // WIN32_FIND_DATAW (a longer name is cut to 259 characters)
#include "QMTypes.h"
#include "ScopedFacts.h"

constexpr DWORD ERROR_NO_MORE_FILES = 18;

struct VolumeEntryFact {
    std::u16string name;
    bool bFolder = false;
};

struct VolumeListingFacts {
    // The entries of each volume folder, in the order they are listed: "C:"
    // or "\\?\GLOBALROOT\Device\Harddisk1\Partition2".
    std::map<std::u16string, std::vector<VolumeEntryFact>> volumes;
};

QM_API VolumeListingFacts DefaultVolumeListingFacts();
QM_API VolumeListingFacts GetVolumeListingFacts();
QM_API void SetVolumeListingFacts(const VolumeListingFacts& facts);
QM_API void ResetVolumeListingFacts();

using ScopedVolumeListingFacts =
    ScopedFacts<VolumeListingFacts, GetVolumeListingFacts, SetVolumeListingFacts>;

// Opens the listing of "<folder>\*" and writes its first name. A handle for
// FindNextFileW and FindClose, or INVALID_HANDLE_VALUE with
// ERROR_PATH_NOT_FOUND (a folder the store does not hold, another pattern),
// ERROR_FILE_NOT_FOUND (an empty listing) or ERROR_INVALID_PARAMETER (a null
// argument).
QM_API HANDLE FindFirstFileW(const WCHAR* lpFileName, WIN32_FIND_DATAW* lpFindFileData);
// The next name; FALSE with ERROR_NO_MORE_FILES after the last one, with
// ERROR_INVALID_HANDLE for a handle that is not an open listing.
QM_API BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData);
// Closes a listing; FALSE with ERROR_INVALID_HANDLE for anything else.
QM_API BOOL FindClose(HANDLE hFindFile);
