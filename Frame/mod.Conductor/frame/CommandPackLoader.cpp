/*
 * Gets the command pack from the engine-object loader by its id.
 */
#include "frame/CommandPackLoader.h"

#include "frame/EngineLoader.h"

ICommandPack* CreateCommandPackObject(const char* pszModuleName) {
    return LoadEngineObject<ICommandPack>(pszModuleName, CMDPACK_OBJECT_ID);
}
