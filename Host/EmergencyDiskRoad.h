// The host's emergency-disk road, as the GUI's emergency-disk page drives
// the object of type id 21: the drives that can take a boot medium (slot
// 29, asked once for the count and once for the records), then with a
// medium chosen (slot 30) the write by the back end (slot 7), which reports
// its result when it returns. Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostEmergencyDiskOptions {
    bool bList = false;  // print the drives (also when no medium is given)
    bool bUsb = false;
    bool bCd = false;
    DWORD dwDevice = 0;
    std::string iso;  // an ISO file: a Linux path, or a UNC path as it stands
    bool bShareUser = false;
    std::string shareUser;
    std::string sharePassword;  // wiped once handed over
    bool bJson = false;
};

DWORD RunEmergencyDiskRoad(CHostSession& session, HostEmergencyDiskOptions& options);
