// The host's road that edits a stored task through the schedule editor of
// its kind: the scheduled-task manager opens the editor (disk 37, file 38 for
// a task it lists as a file backup task, Exchange 39 and 40, Outlook mail
// 41, phone 42, the continuous file backup task 43 by its fixed id), the
// name, comment, schedule (not for phone tasks or the continuous task),
// content types and phone (phone tasks), groups (file tasks), size (file,
// Exchange and Outlook tasks), mail client kind, Express and mail options
// (Outlook tasks) and destination change, the task is saved
// and, with a new destination, moved there while its progress is shown; then
// the task as the manager lists it. Used from the host's main thread.
#pragma once

#include <string>

#include "HostSession.h"

struct HostTaskEditOptions {
    std::string task;  // a GUID or a row of `tasks` (from 1)
    std::string name, comment, schedule, dest, user, password;
    bool bName = false, bComment = false, bSchedule = false, bDest = false, bUser = false;
    bool bCheck = false;  // the destination is checked before the save
    DWORD dwContentTypes = 0;  // phone tasks: the content-type flags (0 keeps them)
    bool bContentTypes = false;
    std::string phone;  // phone tasks: the serial of a phone of the back end's list
    bool bPhone = false;
    bool bGroups = false;  // a file task's file-type groups are listed
    bool bSize = false;    // a file, Exchange or Outlook task's size is computed first
    // Outlook mail tasks: the mail client kind (QM_MAIL_CLIENT_*), the
    // Express option and the mail option.
    DWORD dwMailType = 0;
    bool bMailType = false;
    bool bExpress = false, bExpressOn = false;
    bool bMailOption = false, bMailOptionOn = false;
    DWORD dwIntervalMs = 500;
    bool bJson = false;
};

// 0, or the first failing step's code; with a destination the move's result.
DWORD RunTaskEditRoad(CHostSession& session, const HostTaskEditOptions& o);
