// IUINSBackup: the feature object of object-type id 46, the continuous
// (no-stop) file backup: one standing task of the machine under the fixed
// id QM_NS_BACKUP_TASK_ID. Its tables are those of IUIFileBackup, slot for
// slot (the same five bases and own slots 29 to 33); only the type id and
// what the slots do differ: Execute always sends a new request under the
// fixed id, progress and cancel use operation type 46.
#pragma once

#include "IUIFileBackup.h"

class QM_API IUINSBackup : public IUIFileBackup {
public:
    static constexpr DWORD kTypeId = 46;
};

// {324207F3-87D6-420C-BCEF-4456CF8E8BEC}, the continuous task's id.
constexpr GUID QM_NS_BACKUP_TASK_ID = {
    0x324207F3, 0x87D6, 0x420C, {0xBC, 0xEF, 0x44, 0x56, 0xCF, 0x8E, 0x8B, 0xEC}};
// The request: the common task block, then reserved bytes (zero), then the
// selection and filter blobs.
constexpr DWORD QM_NS_BACKUP_HELD_SIZE = 12390;
constexpr DWORD QM_NS_BACKUP_SCHEDULE_KIND = 7;
constexpr DWORD QM_NS_BACKUP_KIND = 37;
constexpr BYTE QM_NS_BACKUP_COMPRESSION = 5;
constexpr DWORD QM_NS_BACKUP_CLOUD_SPLIT = 50;  // the split size of a "Cloud\" image path
