// Records the root object's service slots send to the command pack
// (IConductor slots 19, 20, 37 and 38). Zero-filled before use; texts are
// UTF-16 with their terminator and are refused, never cut, when they do not
// fit.
#pragma once

#include <cstddef>

#include "QMTypes.h"

constexpr size_t QM_ROOT_PATH_CHARS = 260;
constexpr size_t QM_NAMED_REQUEST_CHARS = 282;
constexpr size_t QM_NAMED_FLAG_REQUEST_CHARS = 272;

#pragma pack(push, 1)
// Slot 19 -> command-pack slot 188.
struct _QM_PATH_OPTION_REQUEST {
    WCHAR szPath[QM_ROOT_PATH_CHARS];
    DWORD dwOption;
};
// Slot 20 -> command-pack slot 189.
struct _QM_PATH_REQUEST {
    WCHAR szPath[QM_ROOT_PATH_CHARS];
};
// Slot 37 -> command-pack slot 20.
struct _QM_NAMED_REQUEST {
    WCHAR szText[QM_NAMED_REQUEST_CHARS];
};
// Slot 38 -> command-pack slot 21: bit 0 of the flag word is the flag, the
// other bits are 0.
struct _QM_NAMED_FLAG_REQUEST {
    WCHAR szText[QM_NAMED_FLAG_REQUEST_CHARS];
    DWORD dwFlags;
};
#pragma pack(pop)
static_assert(sizeof(_QM_PATH_OPTION_REQUEST) == 524);
static_assert(offsetof(_QM_PATH_OPTION_REQUEST, dwOption) == 520);
static_assert(sizeof(_QM_PATH_REQUEST) == 520);
static_assert(sizeof(_QM_NAMED_REQUEST) == 564);
static_assert(sizeof(_QM_NAMED_FLAG_REQUEST) == 548);
static_assert(offsetof(_QM_NAMED_FLAG_REQUEST, dwFlags) == 544);
