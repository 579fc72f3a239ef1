// GUIDs for new tasks and objects, from the kernel's random source, and
// the COM set-up of a thread that the library makes around them (nothing to
// set up here: both answer at once).
#pragma once

#include "QMTypes.h"

// 0 on success (S_OK), non-zero when no random bytes could be had.
QM_API DWORD CoCreateGuid(GUID* pGuid);

// Prepares the calling thread for COM; the reserved pointer must be null.
// Answers 0 (S_OK).
QM_API DWORD CoInitialize(void* pReserved);
// Ends what CoInitialize began on the calling thread.
QM_API void CoUninitialize();
