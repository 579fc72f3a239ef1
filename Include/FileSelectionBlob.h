// The selection blob of this project's host and simulated back end: what a
// file backup backs up, as the host builds it and the back end reads it. The
// library itself reads only its own length (the u32 at byte 8) and writes
// the filter blob's length into the u32 at byte 20 of a request's copy.
//
// Layout (little-endian): a 24-byte head {u32 magic "FSEL", u32 version 1,
// u32 total length, u32 path count, u32 reserved 0, u32 filter length},
// then the paths one after the other, each as UTF-16 text with its
// terminator. Plain functions over bytes, safe for concurrent use.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QMTypes.h"

constexpr DWORD QM_FILE_SELECTION_MAGIC = 0x4C455346;  // "FSEL"
constexpr DWORD QM_FILE_SELECTION_VERSION = 1;
constexpr size_t QM_FILE_SELECTION_HEAD = 24;

// The blob of the paths; empty when it would pass 4 GiB.
inline std::vector<uint8_t> BuildFileSelectionBlob(const std::vector<std::u16string>& paths) {
    uint64_t cb = QM_FILE_SELECTION_HEAD;
    for (const std::u16string& path : paths) cb += (path.size() + 1) * sizeof(char16_t);
    if (cb > 0xFFFFFFFFu) return {};
    std::vector<uint8_t> blob(static_cast<size_t>(cb), 0);
    const DWORD head[6] = {QM_FILE_SELECTION_MAGIC,
                           QM_FILE_SELECTION_VERSION,
                           static_cast<DWORD>(cb),
                           static_cast<DWORD>(paths.size()),
                           0,
                           0};
    std::memcpy(blob.data(), head, sizeof head);
    size_t at = QM_FILE_SELECTION_HEAD;
    for (const std::u16string& path : paths) {
        std::memcpy(blob.data() + at, path.data(), path.size() * sizeof(char16_t));
        at += (path.size() + 1) * sizeof(char16_t);
    }
    return blob;
}

// The paths of a blob of `cb` bytes, read within the bytes and within the
// length the blob gives itself; false for anything that is not such a blob
// (a wrong magic or version, a length past `cb`, a path without its
// terminator, fewer paths than counted).
inline bool ParseFileSelectionBlob(const uint8_t* p, size_t cb, std::vector<std::u16string>& out) {
    if (!p || cb < QM_FILE_SELECTION_HEAD) return false;
    DWORD head[6];
    std::memcpy(head, p, sizeof head);
    if (head[0] != QM_FILE_SELECTION_MAGIC || head[1] != QM_FILE_SELECTION_VERSION ||
        head[2] < QM_FILE_SELECTION_HEAD || head[2] > cb)
        return false;
    const size_t end = head[2];
    std::vector<std::u16string> paths;
    size_t at = QM_FILE_SELECTION_HEAD;
    for (DWORD i = 0; i < head[3]; ++i) {
        std::u16string path;
        for (;;) {
            if (at + sizeof(char16_t) > end) return false;
            char16_t c;
            std::memcpy(&c, p + at, sizeof c);
            at += sizeof c;
            if (!c) break;
            path.push_back(c);
        }
        paths.push_back(std::move(path));
    }
    out.swap(paths);
    return true;
}
