// Records of the network data of a task (command-pack slots 190 and 193),
// shared by the library and the back end.
#pragma once

#include "QMTypes.h"

#pragma pack(push, 1)
// Request of slot 190: the task and the room the caller has for its data.
struct _NETWORK_DATA_REQUEST {
    GUID taskId;
    DWORD dwCapacity;
};
#pragma pack(pop)
static_assert(sizeof(_NETWORK_DATA_REQUEST) == 20);

// The reply of slot 190 and the block of slot 193 both start with a u32
// byte count, followed by that many bytes of data.
constexpr DWORD QM_NETWORK_DATA_HEAD = 4;
