// GUIDs for new tasks and objects, from the kernel's random source.
#pragma once

#include "QMTypes.h"

// 0 on success (S_OK), non-zero when no random bytes could be had.
QM_API DWORD CoCreateGuid(GUID* pGuid);
