// INASList: the feature object of object-type id 33, the NAS devices the
// back end keeps as backup destinations: their list, a new entry under a
// fresh GUID, and two requests about entries passed through. Every slot is
// one synchronous back-end call on the caller's thread.
#pragma once

#include <cstddef>

#include "IUICommon.h"

constexpr size_t QM_NAS_INFO_SIZE = 1408;

#pragma pack(push, 1)
// One NAS device as the back end lists it; the library copies it unread.
struct _QM_NAS_INFO {
    BYTE cData[QM_NAS_INFO_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(_QM_NAS_INFO) == QM_NAS_INFO_SIZE);

class QM_API INASList : public IUICommon {
public:
    static constexpr DWORD kTypeId = 33;

    // slot 29: a new GUID into *pGuid, sent to the back end as the id of a
    // new entry; error 1 when no GUID can be made (a null pointer), nothing
    // sent.
    virtual DWORD CreateNasEntry(GUID* pGuid) = 0;
    virtual DWORD ForwardSlot210(void* pArg) = 0;  // slot 30: back-end slot 210
    virtual DWORD ForwardSlot211(void* pArg) = 0;  // slot 31: back-end slot 211
    // slot 32: with no array, the number of entries into *pCount; with an
    // array of *pCount records, the records and their number. More entries
    // than the room: the room's worth copied, their number in *pCount, error
    // 588. Error 581 for a null count, 626 when the reply cannot be had; a
    // failure of the back end is returned as it came, array and count
    // untouched.
    virtual DWORD GetNasList(_QM_NAS_INFO* pRecords, DWORD* pCount) = 0;
};
