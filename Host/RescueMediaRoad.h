// The host's rescue-media road, as the GUI's rescue-media page drives the
// builder (object-type id 47): the settings with the root object (slot 31),
// Execute, then progress queries (answered through the object's callback)
// until a record says finished. Notices are printed and acknowledged,
// questions answered by the session; Ctrl-C cancels the run (slot 9). The
// package step takes the package mode, file and account of the options,
// the image build the driver folders and the bitness rule; the run leaves
// "image.iso" in the installation folder and writes it to the chosen medium
// (an ISO file, a USB or optical drive of the back end's list), or with the
// pre-OS wizard puts the pre-OS boot entry up on it. --check asks only
// which package this machine needs. Used from the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"

struct HostRescueMediaOptions {
    // The pre-OS wizard (object-type id 52) in place of the builder: the
    // image, then the pre-OS boot entry; no medium.
    bool bPreOs = false;
    bool bNoExport = false;  // build the image only
    std::string iso;         // write the image to this ISO file (a UNC path as it stands)
    // Write the image to boot-media drive N: a USB drive, or an optical one.
    bool bUsb = false;
    bool bCd = false;
    DWORD dwDevice = 0;
    // The account of the ISO file's share (and of the run's shares).
    bool bShareUser = false;
    std::string shareUser;
    std::string sharePassword;  // wiped once handed over
    bool bWaitReader = false;
    bool bJson = false;
    // The package step: 0 download, 1 the package file, 2 none.
    DWORD dwPackageMode = 0;
    std::string packageFile;  // a UNC path as it stands, a Linux path as Z:
    bool bPackageUser = false;
    std::string packageUser;
    std::string packagePassword;  // wiped once handed over
    // Shares of the host's share store: "\\server\share=FOLDER", each
    // taking the package account (any account without one).
    std::vector<std::string> shares;
    // Driver folders for the image (slot 44, driver mode 1 by slot 43): a
    // Linux path as Z:, any other as it stands.
    std::vector<std::string> drivers;
    // The image must have this machine's bitness (slot 34 with 1).
    bool bMatchBitness = false;
    // Only the package checks: slots 29 and 33, and 30 with the name.
    bool bCheck = false;
    bool bCheckName = false;
    std::string checkName;
};

// Runs the road on the session's root object, started already (Init); the
// run's result.
DWORD RunRescueMediaRoad(CHostSession& session, HostRescueMediaOptions& options);
