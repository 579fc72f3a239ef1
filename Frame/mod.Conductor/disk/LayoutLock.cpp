/*
 * Binds the shared lock to a heap object during static initialisation.
 */
#include "disk/LayoutLock.h"

CCritSec& g_layoutClassesLock = *new CCritSec;
