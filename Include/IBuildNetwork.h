// IBuildNetwork: the network data of a task, kept by the back end under the
// task's GUID. The GUI stores it with slot 2 and reads it back with slot 1;
// the backup objects have it written out for a task with slot 3, the
// scheduled-task manager calls slot 4 for a task it deleted. The data's
// format is the GUI's and the back end's. A second interface of the backup
// features; every slot answers error 10 when the object has no back end.
#pragma once

#include "QMTypes.h"

class QM_API IBuildNetwork {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IBuildNetwork() {}

public:
    // slot 1: the task's data into `pBuffer` (room for *pSize bytes) or, with
    // no buffer, only its size; *pSize becomes the size the back end reports,
    // which may exceed the room. Error 581 for a null GUID or size pointer.
    virtual DWORD GetBuildNetworkData(const GUID* pTaskId, BYTE* pBuffer, DWORD* pSize) = 0;
    // slot 2: hands the back end `dwSize` bytes of data. Error 581 for null
    // data of a non-zero size, or a size of 4 GiB - 4 bytes or more.
    virtual DWORD SetBuildNetworkData(const void* pData, DWORD dwSize) = 0;
    // slot 3: has the back end write the task's network data out.
    virtual DWORD FlushData2XmlFile(const GUID* pTaskId) = 0;
    // slot 4: tells the back end of a task deleted.
    virtual DWORD BuildNetworkSlot4(const GUID* pTaskId) = 0;
};
