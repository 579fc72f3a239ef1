// The one field of the GUI's otherwise opaque selection blob that every
// request reads: its own total length, the u32 at byte 8.
#pragma once

#include <cstddef>

constexpr size_t QM_SELECTION_LENGTH_AT = 8;
