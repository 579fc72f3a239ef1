// Result codes: bits 0-11 the error number (0 = success), bits 12-19 the
// module number (0x17 for this library), bits 20-31 the producing line.
#pragma once

#include "QMTypes.h"

constexpr uint32_t QM_MODULE_NUMBER = 0x17;

constexpr uint32_t QMMakeResult(uint32_t line, uint32_t errorNumber) {
    return ((line & 0xFFFu) << 20) | (QM_MODULE_NUMBER << 12) | (errorNumber & 0xFFFu);
}

// The error number of a code: what every caller inside the library tests.
constexpr uint32_t QMErrorNumber(uint32_t code) { return code & 0xFFFu; }
constexpr bool QMSucceeded(uint32_t code) { return QMErrorNumber(code) == 0; }

// A code carrying the line of the statement that produces it.
#define QM_ERROR(n) QMMakeResult(__LINE__, (n))

// Error numbers the library produces for its own checks.
enum : uint32_t {
    QM_OK = 0,
    QMERR_NOT_FOUND = 2,          // module or export missing, bad version
    QMERR_NO_CMDPACK_MODULE = 5,  // "CmdPack" could not be loaded
    QMERR_UNSUPPORTED_ID = 6,     // unknown object id / interface
    QMERR_NO_MEMORY = 8,
    QMERR_BAD_ARGUMENT = 9,       // bad buffer, size, index or null out pointer
    QMERR_NULL_OUT = 10,
    QMERR_NOTHING_HELD = 12,
    QMERR_TOO_LONG = 13,
    QMERR_CANCELLED = 26,
    QMERR_BAD_MODE = 522,
    QMERR_INVALID = 581,          // a null, empty or too long argument
    QMERR_BUFFER_SMALL = 588,
    QMERR_ALLOC = 626,
    QMERR_NO_COMMAND_PACK = 773,
    QMERR_NO_CONTEXT = 774,       // a back-end question without the root object
    QMERR_REGISTER = 790,
    QMERR_NO_CREATOR = 791,
    QMERR_CLOSING = 793,
    QMERR_NOT_SUPPORTED = 778,    // a slot or mode the object does not support
    QMERR_REFRESH_UNSUPPORTED = 797,
};
