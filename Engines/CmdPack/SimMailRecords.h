// The bytes of a mail folder item as this back end lists them (command-pack
// slot 238): the 1052-byte MailItemRecord that the library carries whole,
// laid out here for the back end and the host that shows the items.
#pragma once

#include <cstddef>

#include "MailBrowseRecords.h"
#include "QMTypes.h"

constexpr DWORD SIM_MAIL_ITEM_FOLDER = 1;   // a folder: its id is the one to list
constexpr DWORD SIM_MAIL_ITEM_MESSAGE = 2;  // a message of the folder listed
constexpr size_t SIM_MAIL_ITEM_NAME_CHARS = 518;

#pragma pack(push, 1)
struct SimMailItemRecord {
    DWORD dwFolderId;  // a folder's own id; for a message, the folder holding it
    DWORD dwKind;      // SIM_MAIL_ITEM_*
    UINT64 u64Size;    // bytes of the message, or of every message of the folder
    WCHAR szName[SIM_MAIL_ITEM_NAME_CHARS];  // terminated
};
#pragma pack(pop)

static_assert(sizeof(SimMailItemRecord) == QM_MAIL_ITEM_RECORD_SIZE);
static_assert(offsetof(SimMailItemRecord, dwKind) == 4);
static_assert(offsetof(SimMailItemRecord, u64Size) == 8);
static_assert(offsetof(SimMailItemRecord, szName) == 16);
