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
#pragma once

#include <array>
#include <cstdint>
#include <map>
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
};

// The folders of the embedded default machine: "C:\Data\*" and the tape
// catalogue folder "\\.\Tape0\Catalog".
SimFolderModel SimDefaultFolders();
