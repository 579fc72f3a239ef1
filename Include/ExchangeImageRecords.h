// Records of the Exchange tree stored in a backup image, as the back end
// hands them out (command-pack slots 170, 175 and 176) and the GUI reads
// them. The library passes node records on unchanged; it reads only bit 0
// of the flag word of the record slot 170 answers.
#pragma once

#include <cstddef>

#include "QMTypes.h"

constexpr size_t QM_EXCHANGE_NODE_TEXT_CHARS = 260;
// Bit 0 of a node's flag word; the GUI is told kind 3 for such a node, 2
// for any other.
constexpr DWORD QM_EXCHANGE_NODE_FLAG_BIT0 = 0x1;
constexpr DWORD QM_EXCHANGE_NODE_KIND_BIT0 = 3;
constexpr DWORD QM_EXCHANGE_NODE_KIND_OTHER = 2;

#pragma pack(push, 1)
// One node of the tree: its text (not terminated when it fills the field)
// and a flag word whose meaning beyond bit 0 is the back end's.
struct _EXCHANGE_IMAGE_NODE {
    WCHAR szText[QM_EXCHANGE_NODE_TEXT_CHARS];
    DWORD dwFlags;
};
// The children of a node (slot 175): room for how many records, and the
// parent node's key, terminated.
struct _EXCHANGE_CHILD_REQUEST {
    DWORD dwCapacity;
    WCHAR szParentKey[QM_EXCHANGE_NODE_TEXT_CHARS];
};
#pragma pack(pop)
static_assert(sizeof(_EXCHANGE_IMAGE_NODE) == 524);
static_assert(offsetof(_EXCHANGE_IMAGE_NODE, dwFlags) == 520);
static_assert(sizeof(_EXCHANGE_CHILD_REQUEST) == 524);
static_assert(offsetof(_EXCHANGE_CHILD_REQUEST, szParentKey) == 4);

// A node-list reply (slots 175 and 176): {u32 number of nodes, the records}.
constexpr size_t QM_EXCHANGE_LIST_HEAD = 4;
