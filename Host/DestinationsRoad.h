// The host's destination roads, as the GUI drives them: `email settings`
// and `email send` hand the mail notification settings and a mail request
// to the back end through the e-mail object (object-type id 23); `nas` and
// `cloud` list the NAS devices (id 33) and cloud destinations (id 40) the
// back end keeps, adding a new entry first with --add. Used from the host's
// main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostEmailOptions {
    bool bSettings = false;  // settings, else send
    std::string text1;       // settings: the first text; send: the first of three
    std::string text2;
    std::string text3;
    bool bText3 = false;
    DWORD dwMode = 0;    // settings
    DWORD dwNumber = 0;  // send
    DWORD dwMsgId = 0;
    DWORD dwCode = 6000000;
    bool bJson = false;
};

struct HostDestinationOptions {
    bool bCloud = false;  // cloud destinations, else NAS devices
    bool bAdd = false;
    bool bJson = false;
};

DWORD RunEmailRoad(CHostSession& session, const HostEmailOptions& options);
DWORD RunDestinationListRoad(CHostSession& session, const HostDestinationOptions& options);
