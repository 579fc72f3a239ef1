#include "files/MatchFilterLoader.h"

#include "frame/EngineLoader.h"

DWORD CreateMatchStrObject(const char* pszModuleName, DWORD dwObjectId, IQmCreator** ppCreator) {
    return CallModuleFactory(pszModuleName, dwObjectId, ppCreator);
}

IMatchFilter* LoadMatchFilterObject(const char* pszModuleName) {
    // The same holder as CreateMatchStrObject's: the module is searched once.
    return LoadEngineObject<IMatchFilter>(pszModuleName, QM_MATCHSTR_OBJECT_ID);
}
