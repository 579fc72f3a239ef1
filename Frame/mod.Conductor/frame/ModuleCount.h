// The module-wide count of live references: every reference the library
// hands out counts once, from the object's construction or AddRef to its
// Release. QMCanUnloadNow answers true exactly when it is zero.
#pragma once

#include <atomic>

#include "QMTypes.h"

void ModuleAddRef();
void ModuleRelease();
DWORD GetModuleRefCount();
