// The file-match engine's objects: each call makes one of its own from the
// module "MatchStr" (the module's factory is looked up once per process and
// kept, also when it is missing). May be called from any thread.
#pragma once

#include "IMatchFilter.h"

// A new match engine object, owned by the caller (given back through its
// slot 0); null, with the loader's line in the log, when the module cannot
// give one.
IMatchFilter* LoadMatchFilterObject(const char* pszModuleName);
