#include "frame/NamedMutexHolder.h"

CNamedMutexHolder& CreateNamedMutex(CNamedMutexHolder& holder, const WCHAR* pszName) {
    HANDLE h = CreateGlobalMutex(pszName);
    // A lock file of the name that cannot be made may still be opened.
    if (!h) h = OpenGlobalMutex(pszName);
    holder.Reset(h);
    return holder;
}
