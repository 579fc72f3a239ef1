// The file lists of the backup images and the open file searches of the
// simulated back end (slot 316, SlotsFileSearch.cpp); the file restore's
// image search (slots 70 and 281) reads the same lists.
//
// Requests and records are the project's own form (FileSearchRecords.h):
// command 0xA80003 takes a FILE_SEARCH_REQUEST (2,728 bytes, a record size
// of at least 536) and answers a new handle, one per search; its pattern
// ('*', '?', without letter case; empty: every file) is matched against the
// file names of the image it names (every image when empty; an image the
// model lacks answers 2). Command 0xA80004 answers {u32 n, n records of the
// asked size, each a FILE_SEARCH_RECORD and zeros}: at most the count asked
// and as many as the reply's room holds, in list order; a page after which
// matches remain answers `dwMorePagesCode` (0 unless a test sets it, e.g.
// 0xB85), the last one 0, and a fetch past the end 0 with n = 0. Command
// 0xA80005 forgets a handle; an unknown handle answers 6, a record size
// below 536 or another bad request 87. Commands 0xA80001 and 0xA80002
// carry no data and answer 0.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "QMTypes.h"

struct SimSearchFile {
    std::u16string path;  // in the image
    UINT64 u64Size = 0;
    UINT64 u64FileTime = 0;  // 100 ns since 1601, UTC
};

struct SimOpenSearch {
    std::vector<SimSearchFile> matches;
    size_t nNext = 0;  // the first match not yet answered
};

struct SimFileSearchModel {
    std::map<std::u16string, std::vector<SimSearchFile>> imageFiles;  // by image path
    DWORD dwMorePagesCode = 0;
    std::map<UINT64, SimOpenSearch> open;  // by handle
    UINT64 u64NextHandle = 0x5EA0000000000001ull;
};
