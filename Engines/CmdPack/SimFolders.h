// The folders of the machine model (SlotsFolderTree.cpp): what the folder
// listing slots answer.
//
// Folders are kept by the path the library opens (the text of the open
// request, a final "\*" included), looked up without letter case. Slot 308
// starts a listing of a folder and answers its first batch, slot 309 the
// next one, each at most 1000 entries (and no more than the request's batch
// size and the reply's room), the last one with error 0x265; a listing
// asked again past its end answers 0x265 and no entry. A folder may answer
// a number of empty first batches before its entries come. Slot 310 ends a
// listing. An unknown folder answers 3, a next batch of a path no listing
// is open for 6. Slot 17 keeps the browse mode, slot 231 answers the
// model's code.
//
// Tape catalogue folders (slot 182) are kept by path as well: a folder
// holding more entries than the request's capacity answers 8 with its
// count in the reply's first u32; otherwise {count, the entries}.
//
// The single questions of the pickers (SlotsFolderQueries.cpp): the drives
// (slot 16; unset: one a lettered partition of the disks, 512-byte sectors),
// the root path list (23), the names below a path (24), the value (37), the
// translations of short texts (29), the paths submitted (28), the items of
// a folder by path (305 starts a collection, 306 continues it, 1000 a page,
// the last page, short of 1000, with 0x265, 307 ends it) and the event manager's counts and
// data (293, 294). A list without room for its entries answers 0x26B with
// its count in the count word.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QMTypes.h"

struct SimFolderEntry {
    std::u16string name;  // the find-data record's name, as the back end lists it
    DWORD dwAttributes = 0;
    UINT64 u64Size = 0;
    // FILETIME values (100 ns since 1601, UTC).
    UINT64 u64Creation = 0;
    UINT64 u64LastAccess = 0;
    UINT64 u64LastWrite = 0;
};

struct SimFolder {
    std::vector<SimFolderEntry> entries;
    DWORD dwEmptyFirstBatches = 0;  // empty batches before the entries come
};

struct SimTapeItem {
    std::u16string name;
    std::array<uint8_t, 16> id{};
    UINT64 u64Size = 0;
};

struct SimDrive {
    std::u16string root;  // "C:\"
    std::u16string label;
    UINT64 u64Total = 0;
    UINT64 u64Used = 0;
    DWORD dwKind = 3;
};

struct SimLibItem {
    std::u16string name;
    std::u16string location;
    UINT64 u64Time = 0;  // FILETIME value
    UINT64 u64Size = 0;
};

struct SimFolderModel {
    std::map<std::u16string, SimFolder> folders;                     // by path
    std::map<std::u16string, std::vector<SimTapeItem>> tapeFolders;  // by path
    // The listings open: by path, the next entry to answer and the empty
    // batches still to give.
    struct Listing {
        size_t nNext = 0;
        DWORD dwEmptyLeft = 0;
    };
    std::map<std::u16string, Listing> listings;
    DWORD dwBrowseMode = 0xFFFFFFFF;  // slot 17's last
    DWORD dwEngineFlagCode = 0;       // slot 231's answer

    std::optional<std::vector<SimDrive>> drives;                         // slot 16
    std::vector<std::u16string> rootPaths;                                // slot 23
    std::map<std::u16string, std::vector<std::u16string>> nameLists;     // slot 24, by path
    std::map<std::u16string, std::u16string> translations;               // slot 29, by text
    std::vector<std::u16string> submittedPaths;                           // slot 28's, in order
    // The folders slot 28 answers 0x2AF for, as they were made (or put here
    // by a test); compared without letter case or a trailing backslash.
    std::vector<std::u16string> madeFolders;
    DWORD dwFolderValue = 0;                                              // slot 37
    std::map<std::u16string, std::vector<SimLibItem>> items;             // slots 305-307, by path
    std::map<std::u16string, size_t> itemCollections;                     // open: next item
    int32_t nEventGrAvailable = 0;  // slot 294's size reply
    int32_t nEventPcAvailable = 0;
    std::u16string eventData;  // the JSON text slots 293 and 294 answer
};

// The folders of the embedded default machine: "C:\Data\*" and the tape
// catalogue folder "\\.\Tape0\Catalog".
SimFolderModel SimDefaultFolders();
