// The selection blob of this project's host and simulated back end: what a
// file backup backs up, as the host builds it and the back end reads it. The
// library itself reads only its own length (the u32 at byte 8) and its item
// count (the u32 at byte 12, which the file-match engine walks), and writes
// the filter blob's length into the u32 at byte 20 of a request's copy.
//
// Layout (little-endian): a 24-byte head {u32 magic "FSEL", u32 version 1,
// u32 total length, u32 item count, u32 file-type count, u32 filter
// length}, then the items one after the other: first the paths, each as
// UTF-16 text with its terminator, then the file types (the last
// file-type-count items), each a group name and an extension, both UTF-16
// text with its terminator. Plain functions over bytes, safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QMTypes.h"

constexpr DWORD QM_FILE_SELECTION_MAGIC = 0x4C455346;  // "FSEL"
constexpr DWORD QM_FILE_SELECTION_VERSION = 1;
constexpr size_t QM_FILE_SELECTION_HEAD = 24;

// One file-type item: the extensions of a group chosen by name.
struct FileSelectionType {
    std::u16string group;
    std::u16string extension;
};

// The blob of the paths and file types; empty when it would pass 4 GiB.
inline std::vector<uint8_t> BuildFileSelectionBlob(
    const std::vector<std::u16string>& paths, const std::vector<FileSelectionType>& types = {}) {
    uint64_t cb = QM_FILE_SELECTION_HEAD;
    for (const std::u16string& path : paths) cb += (path.size() + 1) * sizeof(char16_t);
    for (const FileSelectionType& t : types)
        cb += (t.group.size() + t.extension.size() + 2) * sizeof(char16_t);
    if (cb > 0xFFFFFFFFu || paths.size() + types.size() > 0xFFFFFFFFu) return {};
    std::vector<uint8_t> blob(static_cast<size_t>(cb), 0);
    const DWORD head[6] = {
        QM_FILE_SELECTION_MAGIC,          QM_FILE_SELECTION_VERSION,
        static_cast<DWORD>(cb),           static_cast<DWORD>(paths.size() + types.size()),
        static_cast<DWORD>(types.size()), 0};
    std::memcpy(blob.data(), head, sizeof head);
    size_t at = QM_FILE_SELECTION_HEAD;
    auto put = [&](const std::u16string& text) {
        if (!text.empty())
            std::memcpy(blob.data() + at, text.data(), text.size() * sizeof(char16_t));
        at += (text.size() + 1) * sizeof(char16_t);
    };
    for (const std::u16string& path : paths) put(path);
    for (const FileSelectionType& t : types) {
        put(t.group);
        put(t.extension);
    }
    return blob;
}

// The paths and file types of a blob of `cb` bytes, read within the bytes
// and within the length the blob gives itself; false for anything that is
// not such a blob (a wrong magic or version, a length past `cb`, more file
// types than items, a text without its terminator, fewer items than
// counted). `pTypes` may be null.
inline bool ParseFileSelectionBlob(const uint8_t* p, size_t cb, std::vector<std::u16string>& out,
                                   std::vector<FileSelectionType>* pTypes = nullptr) {
    if (!p || cb < QM_FILE_SELECTION_HEAD) return false;
    DWORD head[6];
    std::memcpy(head, p, sizeof head);
    if (head[0] != QM_FILE_SELECTION_MAGIC || head[1] != QM_FILE_SELECTION_VERSION ||
        head[2] < QM_FILE_SELECTION_HEAD || head[2] > cb || head[4] > head[3])
        return false;
    const size_t end = head[2];
    size_t at = QM_FILE_SELECTION_HEAD;
    auto text = [&](std::u16string& s) {
        for (;;) {
            if (at + sizeof(char16_t) > end) return false;
            char16_t c;
            std::memcpy(&c, p + at, sizeof c);
            at += sizeof c;
            if (!c) return true;
            s.push_back(c);
        }
    };
    std::vector<std::u16string> paths;
    for (DWORD i = 0; i < head[3] - head[4]; ++i) {
        std::u16string path;
        if (!text(path)) return false;
        paths.push_back(std::move(path));
    }
    std::vector<FileSelectionType> types;
    for (DWORD i = 0; i < head[4]; ++i) {
        FileSelectionType t;
        if (!text(t.group) || !text(t.extension)) return false;
        types.push_back(std::move(t));
    }
    out.swap(paths);
    if (pTypes) pTypes->swap(types);
    return true;
}
