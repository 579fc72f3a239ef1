// The host's image mount roads, as the GUI's mount page drives the image
// mount object (object-type id 8): `mount` names the image, selects a
// version, finds each partition named in the version's stored layout, adds
// one pending mount per partition and letter, runs Execute and lists what
// is mounted; `unmount` takes one letter away, at once or queued (the result
// then comes through the callback). Each step is printed as a line of text
// or, with --json, as one JSON object. Used from the host's main thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HostSession.h"

struct HostMountOptions {
    std::string image;
    bool bVersion = false;
    DWORD dwVersionKey = 0;  // without one, the newest version
    // {disk, partition} and the letter of each mount, in order.
    std::vector<std::pair<std::pair<DWORD, DWORD>, char>> mounts;
    bool bJson = false;
};

struct HostUnmountOptions {
    char cLetter = 0;
    bool bQueued = false;
    bool bJson = false;
};

// Run on the session's root object, started already (Init). The result: 0
// when every step succeeded, else the first failing step's code.
DWORD RunMountRoad(CHostSession& session, const HostMountOptions& options);
DWORD RunUnmountRoad(CHostSession& session, const HostUnmountOptions& options);
