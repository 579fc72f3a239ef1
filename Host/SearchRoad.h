// The host's search road, as the GUI's file search drives the image file
// search object (object-type id 53): prepare, start one search with a
// request of the project's form (FileSearchRecords.h), read and print the
// records one by one until the search ends, close its handle, finish. Each
// record is printed as a line of text or, with --json, as one JSON object.
// Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostSearchOptions {
    std::string pattern;  // '*' and '?'
    std::string image;    // empty: every image the back end knows
    bool bJson = false;
};

// Runs the road on the session's root object, started already (Init): 0
// when the search ran to its end, else the first failing step's code.
DWORD RunSearchRoad(CHostSession& session, const HostSearchOptions& options);
