// The host's rescue-media road, as the GUI's rescue-media page drives the
// builder (object-type id 47): the settings with the root object (slot 31),
// Execute, then progress queries (answered through the object's callback)
// until a record says finished. Notices are printed and acknowledged,
// questions answered by the session; Ctrl-C cancels the run (slot 9). Used
// from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostRescueMediaOptions {
    bool bNoExport = false;  // build the image only
    std::string iso;         // write the image to this ISO file
    bool bWaitReader = false;
    bool bJson = false;
};

// Runs the road on the session's root object, started already (Init); the
// run's result.
DWORD RunRescueMediaRoad(CHostSession& session, const HostRescueMediaOptions& options);
