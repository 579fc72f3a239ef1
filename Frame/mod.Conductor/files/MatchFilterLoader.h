// The file-match engine's objects: each call makes one of its own from the
// module "MatchStr" (the module's factory is looked up once per process and
// module name and kept, also when it is missing). May be called from any
// thread.
#pragma once

#include "IMatchFilter.h"

// The module's creator for an object id: 2 when the module or its factory
// is missing, else the factory's answer. The caller releases the creator.
DWORD CreateMatchStrObject(const char* pszModuleName, DWORD dwObjectId, IQmCreator** ppCreator);

// A new match engine object, owned by the caller (given back through its
// slot 0); null, with the loader's line in the log, when the module cannot
// give one; null without a line when its creator is of another kind.
IMatchFilter* LoadMatchFilterObject(const char* pszModuleName);

// Gives back the engine object a holder owns (its slot 0) and empties the
// holder; an empty holder stays empty.
template <class T>
void ReleaseEngineObjectHolder(T*& pHolder) {
    T* pObject = pHolder;
    pHolder = nullptr;
    if (pObject) pObject->Release();
}
