// IUIEnumTapes: the feature object of object-type id 28, the tape devices
// the back end sees, for the GUI to pick a tape as a backup destination.
// Its one slot is a synchronous back-end call on the caller's thread.
#pragma once

#include <cstddef>

#include "IUICommon.h"

constexpr size_t QM_TAPE_INFO_SIZE = 3668;
constexpr size_t UI_TAPE_INFO_SIZE = 288;
constexpr size_t QM_TAPE_NAME_CHARS = 260;   // the back end's name field
constexpr size_t QM_TAPE_PATH_CHARS = 520;   // the back end's path field, to the record's end
constexpr size_t UI_TAPE_NAME_CHARS = 128;   // at most 127 and a terminator
constexpr size_t UI_TAPE_PATH_CHARS = 260;   // a path is read to at most 259 characters
constexpr DWORD UI_TAPE_DEVICE_KIND = 6;
constexpr UINT64 QM_TAPE_NO_FIGURE = ~UINT64{0};  // a remaining figure the back end does not give

#pragma pack(push, 1)
// One tape device as the back end reports it (command-pack slot 181). The
// library reads the two figures, the name and the path; the rest is the
// back end's.
struct _QM_TAPE_INFO {
    UINT64 u64Capacity;   // 0
    UINT64 u64Remaining;  // 8: QM_TAPE_NO_FIGURE when not given
    BYTE cReserved1[2092];
    WCHAR szName[QM_TAPE_NAME_CHARS];  // 2108
    WCHAR szPath[QM_TAPE_PATH_CHARS];  // 2628: ends with the tape number in decimal
};
// One tape device for the GUI.
struct _UI_TAPE_INFO {
    BYTE cTapeNumber;                    // 0: the path's trailing digits, low 8 bits
    BYTE cReserved1;                     // 1: not written
    WCHAR szName[UI_TAPE_NAME_CHARS];    // 2
    BYTE cReserved2[2];                  // 258: not written
    UINT64 u64Capacity;                  // 260
    UINT64 u64Used;                      // 268: capacity - remaining, all ones without a figure
    BYTE cReserved3[8];                  // 276: not written
    DWORD dwDeviceKind;                  // 284: UI_TAPE_DEVICE_KIND
};
#pragma pack(pop)
static_assert(sizeof(_QM_TAPE_INFO) == QM_TAPE_INFO_SIZE);
static_assert(offsetof(_QM_TAPE_INFO, u64Remaining) == 8);
static_assert(offsetof(_QM_TAPE_INFO, szName) == 2108);
static_assert(offsetof(_QM_TAPE_INFO, szPath) == 2628);
static_assert(sizeof(_UI_TAPE_INFO) == UI_TAPE_INFO_SIZE);
static_assert(offsetof(_UI_TAPE_INFO, szName) == 2);
static_assert(offsetof(_UI_TAPE_INFO, u64Capacity) == 260);
static_assert(offsetof(_UI_TAPE_INFO, u64Used) == 268);
static_assert(offsetof(_UI_TAPE_INFO, dwDeviceKind) == 284);

class QM_API IUIEnumTapes : public IUICommon {
public:
    static constexpr DWORD kTypeId = 28;

    // slot 29: the tape devices into pTapes, *pCount its room (at least 1)
    // on entry and the number of devices on return. More devices than the
    // room: the room's worth written, their number in *pCount, error 8
    // (as the back end answers it). Error 581 for a null array or count or a
    // count of 0 or one whose reply would pass 32 bits, 773 before Init, 626
    // when the reply cannot be had; another failure of the back end is
    // returned as it came, the array and count untouched.
    virtual DWORD EnumTapes(_UI_TAPE_INFO* pTapes, DWORD* pCount) = 0;
};
