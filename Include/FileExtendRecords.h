// Records of the file-type groups: a group (a named set of file extensions
// with an icon), one extension of a group (its name without the leading
// dot), and the group entry the GUI's arrays and the group lists hold.
// UTF-16 text, terminated within its field. Plain data, shared by the
// library and the GUI.
#pragma once

#include "QMTypes.h"

// Field widths in characters, the terminator included.
constexpr size_t FILE_EXT_GROUP_NAME_CHARS = 51;
constexpr size_t FILE_EXT_ITEM_NAME_CHARS = 52;
constexpr size_t FILE_EXT_COMMENT_CHARS = 512;
constexpr size_t FILE_EXT_ICON_CHARS = 260;

#pragma pack(push, 1)

// One group of the group file.
struct FILE_EXT_GROUP {
    DWORD dwDefault;  // 1 for a group of the shipped default set
    WCHAR szName[FILE_EXT_GROUP_NAME_CHARS];
    WCHAR szIcon[FILE_EXT_ICON_CHARS];
};

// One extension of a group.
struct FILE_EXT_ITEM {
    DWORD dwDefault;                         // 1 for an extension of the shipped default set
    WCHAR szName[FILE_EXT_ITEM_NAME_CHARS];  // the extension
    WCHAR szComment[FILE_EXT_COMMENT_CHARS];
    WCHAR szIcon[FILE_EXT_ICON_CHARS];
};

// A group as the GUI's arrays and the group lists hold it: the group record,
// then room for a container of the GUI's own, which the library never reads;
// in the library's own lists it stays zero.
struct FILE_EXT_GROUP_ENTRY {
    FILE_EXT_GROUP group;
    BYTE reserved[2];
    BYTE callerContainer[24];
};

#pragma pack(pop)

static_assert(sizeof(FILE_EXT_GROUP) == 626);
static_assert(offsetof(FILE_EXT_GROUP, szName) == 4);
static_assert(offsetof(FILE_EXT_GROUP, szIcon) == 106);
static_assert(sizeof(FILE_EXT_ITEM) == 1652);
static_assert(offsetof(FILE_EXT_ITEM, szName) == 4);
static_assert(offsetof(FILE_EXT_ITEM, szComment) == 108);
static_assert(offsetof(FILE_EXT_ITEM, szIcon) == 1132);
static_assert(sizeof(FILE_EXT_GROUP_ENTRY) == 652);
static_assert(offsetof(FILE_EXT_GROUP_ENTRY, callerContainer) == 628);
