// The plain work of a stored task's run history and image files: the events
// kept from the back end's log, their pairing into runs, the kind of an image
// file, the folder of an image path and the name a version file shows.
// Plain functions, safe for concurrent use on separate data.
#pragma once

#include <string>
#include <vector>

#include "TaskHistoryRecords.h"
#include "TaskInfo.h"

// An event of a run as the pairing reads it.
struct RunEvent {
    DWORD dwPhase;  // QM_TASK_EVENT_START or QM_TASK_EVENT_END
    DWORD dwResult;
    UINT64 u64Time;
};

// Whether the back end's event belongs to a run: one of the run codes, of
// phase start or end. Events of other phases are left out before pairing,
// so that they cannot hide a last start.
bool IsKeptRunEvent(const TASK_RUN_EVENT& event);

// The runs of the kept events, in their order: a start opens a run, an end
// closes the open one (success when its result's error number is 0); a
// start while a run is open, or the last event being a start, lists the
// open run with no end (a last start after another open start is not
// listed); an end without a start lists a run that starts at 0.
std::vector<TASK_HISTORY_ENTRY> BuildRunHistory(const std::vector<RunEvent>& events);

// 2 for the flags 0x8000 alone, 1 for other flags with bit 14 or 15, else 0.
DWORD ImageFileKind(DWORD dwFlags);

// The path cut before its last backslash; a path without one as it stands.
std::u16string ImageFolderOf(const std::u16string& path);

// The name a version file shows: under a "Cloud\" image path the text after
// its last colon, when it has one; otherwise as it stands.
std::u16string VersionFileName(const std::u16string& name, bool bCloudImage);
