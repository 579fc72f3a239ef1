// The command pack (the back end) is an object of an engine module, made
// through the engine-object loader. Safe to call from any thread.
#pragma once

#include "ICommandPack.h"

// A new command-pack object from the engine module `pszModuleName` (callers
// pass "CmdPack"), or null; a module that cannot be loaded is logged by the
// loader. The caller owns the object and releases it through its slot 0.
ICommandPack* CreateCommandPackObject(const char* pszModuleName);
