// The host's disk backup road, as the GUI's backup wizard drives the disk
// backup object (object-type id 1): the task name, the options, the
// comment, the schedule, the destination and the sources, Execute, then the
// progress of the new task until the back end reports it finished. The
// one-call road prepares the whole task with the object's slot 31 instead
// (a target file path, its account, the system flag and the partitions),
// then runs it the same way. Each step is printed as a line of text or,
// with --json, as one JSON object; the image location's password is never
// printed. Used from the host's main thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HostSession.h"

struct HostBackupOptions {
    enum class Source { kNone, kDisk, kPartitions, kSystem };
    Source source = Source::kNone;
    DWORD dwDisk = 0;
    std::vector<std::pair<DWORD, DWORD>> partitions;  // {disk, partition}
    std::string dest;
    std::string name = "Backup";
    bool bComment = false;
    std::string comment;
    bool bSplit = false;
    DWORD dwSplitMb = 0;
    bool bExcludeDefaults = false;
    bool bSchedule = false;
    std::string schedule;  // the schedule JSON text
    bool bUser = false;
    std::string user;
    std::string password;  // read from the standard input, never printed
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
    // The one-call road: the target file path (folder\name.extension) in
    // place of the destination and the name; `partitions` as they are
    // named (unallocated regions included: the object passes over them) and
    // the system flag in place of a source.
    bool bOneCall = false;
    std::string target;
    bool bSystemBackup = false;
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the back end finished the backup with success, else the
// first failing step's code or the backup's own result.
DWORD RunBackupRoad(CHostSession& session, const HostBackupOptions& options);
