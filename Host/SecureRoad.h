// The host's secure backup partition road: the images the back end keeps
// in the secure partition, listed through the secure partition object
// (object-type id 54) as its GUI page does, the count first, then the
// records with their display paths. Used from the host's main thread.
#pragma once

#include "HostSession.h"

// Runs `secure list` on the session's root object, started already (Init).
// The result: 0, or the first failing step's code.
DWORD RunSecureListRoad(CHostSession& session, bool bJson);
