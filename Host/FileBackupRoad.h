// The host's file backup road, as the GUI's file backup wizard drives the
// file backup object (object-type id 2): the task name, the back end's
// default options, the destination and the selection of files and folders
// (a selection blob of the project's form, FileSelectionBlob.h), with
// --size first the size the back end computes for it (message 4672), then
// Execute and the progress of the task until the back end reports it
// finished. With a stored task's id the road runs that task again. Each
// step is printed as a line of text or, with --json, as one JSON object.
// Used from the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"

struct HostFileBackupOptions {
    std::vector<std::string> sources;  // files and folders, Windows paths
    std::string dest;
    std::string name;
    bool bSize = false;
    bool bTask = false;
    std::string task;  // a stored task's id, as "{...}" or without braces
    bool bJson = false;
    DWORD dwIntervalMs = 500;  // between two progress queries
    // The object the road drives: the file backup, or the continuous file
    // backup (id 46, whose tables are the file backup's), and the road's name.
    DWORD dwObjectType = 2;
    std::string road = "file-backup";
};

// A task id as the host prints it ({8-4-4-4-12} hexadecimal digits, the
// braces optional); false for anything else.
bool ParseHostGuid(const std::string& text, GUID& out);

class IUIBackup;
class IUICommon;
class StepPrinter;

// The steps every backup road shares, on the object's two interfaces. A
// stored task given as text run again (IUIBackup slot 9 in mode 1, then
// Execute): 0 with taskId set when the back end took it, else the failing
// step's code.
DWORD RunStoredTaskSteps(IUICommon* pObject, IUIBackup* pBackup, const std::string& task,
                         StepPrinter& out, GUID& taskId);
// The id of the new task the object just started, from its summary
// (IUICommon slot 8); the summary, which holds passwords, stays here.
DWORD NewTaskIdStep(IUICommon* pObject, StepPrinter& out, GUID& taskId);
// The comment (when given) and the schedule JSON text (when given), as the
// disk and SQL Server backup roads hand them over: 0, or the failing step's
// code.
DWORD CommentAndScheduleSteps(IUIBackup* pBackup, const std::string* pComment,
                              const std::string* pSchedule, StepPrinter& out);

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the back end finished the backup with success, else the
// first failing step's code or the backup's own result.
DWORD RunFileBackupRoad(CHostSession& session, const HostFileBackupOptions& options);
