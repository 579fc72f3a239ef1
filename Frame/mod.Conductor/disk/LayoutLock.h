// The process-wide lock of the layout classes. Their cluster-size correction
// reads a process-wide switch (SetKeepSourceClusterSize) that a placement sets
// for its own run, so two feature objects running layouts at the same time
// would see each other's setting. Every slot of the adjustment level that
// runs the layout classes holds this lock for its whole run. It is recursive
// (a slot may call another), and it is taken before the disk agent's and the
// live list's locks, never under them.
#pragma once

#include "frame/Thread.h"

// Never destroyed, so a late caller at exit still finds it.
extern CCritSec& g_layoutClassesLock;
