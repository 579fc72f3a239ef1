// IEnumFolder: the object of the engine module "CmdManager" (object id
// 0x21000) that lists folders of this machine from "CMBK" command packets
// (QueuedRequestHeader.h). Each object belongs to the one caller that made
// it, on one thread, and is given back through its slot 0.
#pragma once

#include "IQMCommon.h"

constexpr DWORD QM_CMDMANAGER_OBJECT_ID = 0x21000;
constexpr char QM_CMDMANAGER_MODULE[] = "CmdManager";

// The commands: the first batch of a path (payload the 1216-byte
// FOLDER_OPEN_REQUEST), the next one (the 568-byte FOLDER_NEXT_REQUEST) and
// the end of a listing (the 544-byte path record); the batches come back as
// the batch reply {u32 count, find-data records} of FolderTreeRecords.h.
constexpr DWORD QM_ENUM_FOLDER_OPEN = 0x20006;
constexpr DWORD QM_ENUM_FOLDER_NEXT = 0x20007;
constexpr DWORD QM_ENUM_FOLDER_CLOSE = 0x20008;
// The word the library puts at byte 28 of a reply header before the call.
constexpr DWORD QM_ENUM_REPLY_MARK = 0x0511725B;

class QM_API IEnumFolder : public IQMCommon {
public:
    virtual DWORD Reserved4() = 0;  // slot 4
    virtual DWORD Reserved5() = 0;  // slot 5
    virtual DWORD Reserved6() = 0;  // slot 6
    // slot 7: runs the request packet and fills the reply packet of
    // *pcbReply bytes, whose header then gives the payload by its header
    // size (offset 8) and total size (offset 12).
    virtual DWORD SendPacket(const BYTE* pRequest, DWORD cbRequest, BYTE* pReply,
                             DWORD* pcbReply) = 0;
};
