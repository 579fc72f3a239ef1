// Records the schedule editors send to the back end besides their task
// records: the change of a stored task's destination (command-pack slot 69)
// and the operation type under which the back end reports and stops an
// editor's work. The rename request is the 160-byte TaskNameCheckRequest of
// DiskBackupRecords.h; it names no task. Plain data; little-endian.
#pragma once

#include "QMTypes.h"
#include "UICommonRecords.h"

// The operation type of an editor's work in progress queries and stops
// (command-pack slots 96 and 97).
constexpr DWORD QM_OPTYPE_SCHEDULE_EDITOR = 20;

#pragma pack(push, 1)

// Moves a stored task's images to a new destination (command-pack slot 69).
// Zero where nothing is said; the texts come from the task as it was
// loaded, the new location from the editor's destination.
struct DestinationUpdateRequest {
    GUID taskId;
    BYTE cTaskName[160];    // the loaded name field, as it stands
    BYTE cSecondText[160];  // the loaded second text field, as it stands
    BYTE cReserved336[5384];
    _UI_NET_PATH oldLocation;  // the loaded image-location block
    BYTE cReserved6848[8];
    _UI_NET_PATH newLocation;  // folder\name.kri with the account held
};

#pragma pack(pop)

static_assert(sizeof(DestinationUpdateRequest) == 7984);
static_assert(offsetof(DestinationUpdateRequest, cTaskName) == 16);
static_assert(offsetof(DestinationUpdateRequest, cSecondText) == 176);
static_assert(offsetof(DestinationUpdateRequest, oldLocation) == QM_TASK_IMAGE_PATH_OFFSET);
static_assert(offsetof(DestinationUpdateRequest, newLocation) == QM_TASK_SECOND_PATH_OFFSET);
static_assert(offsetof(DestinationUpdateRequest, newLocation.szUserName) == 7400);
static_assert(offsetof(DestinationUpdateRequest, newLocation.szPassword) == 7464);
