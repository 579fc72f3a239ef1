// The host's tape and prompt roads, as the GUI drives them: `tapes` lists
// the tape devices the back end sees through the tape object (object-type
// id 28), asking again with room for all of them when the first room of one
// is too small; `prompt` opens a command prompt through the prompt object
// (id 22). Used from the host's main thread.
#pragma once

#include "HostSession.h"

struct HostTapesOptions {
    bool bJson = false;
};

DWORD RunTapesRoad(CHostSession& session, const HostTapesOptions& options);
DWORD RunPromptRoad(CHostSession& session, bool bJson);
