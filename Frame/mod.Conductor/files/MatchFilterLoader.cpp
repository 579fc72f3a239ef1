#include "files/MatchFilterLoader.h"

#include "frame/EngineLoader.h"

IMatchFilter* LoadMatchFilterObject(const char* pszModuleName) {
    return LoadEngineObject<IMatchFilter>(pszModuleName, QM_MATCHSTR_OBJECT_ID);
}
