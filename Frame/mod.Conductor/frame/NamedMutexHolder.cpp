#include "frame/NamedMutexHolder.h"

CNamedMutexHolder& CreateNamedMutex(CNamedMutexHolder& holder, const WCHAR* pszName) {
    // The platform's CreateMutex opens the existing mutex of a name itself,
    // so no second, opening call is needed when one exists.
    holder.Reset(pszName ? CreateMutex(nullptr, FALSE, pszName) : nullptr);
    return holder;
}
