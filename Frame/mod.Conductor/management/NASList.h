// CUINASList: the feature object of object-type id 33, the NAS devices the
// back end keeps as destinations (command-pack slots 209 to 213), as
// CDestinationList does it. No state beyond the common mixin.
#pragma once

#include "INASList.h"
#include "management/DestinationList.h"

inline constexpr DestinationSlots kNasSlots{&ICommandPack::NasOp209, &ICommandPack::NasOp210,
                                            &ICommandPack::NasOp211, &ICommandPack::NasOp212,
                                            &ICommandPack::NasOp213};

class CUINASList : public CDestinationList<INASList, sizeof(_QM_NAS_INFO), kNasSlots> {
public:
    CUINASList() = default;

    DWORD GetType() override { return INASList::kTypeId; }  // slot 6

    DWORD CreateNasEntry(GUID* pGuid) override { return CreateEntry(pGuid); }  // slot 29
    DWORD ForwardSlot210(void* pArg) override { return ForwardA(pArg); }      // slot 30
    DWORD ForwardSlot211(void* pArg) override { return ForwardB(pArg); }      // slot 31
    DWORD GetNasList(_QM_NAS_INFO* pRecords, DWORD* pCount) override {        // slot 32
        return GetList(pRecords, pCount);
    }

protected:
    ~CUINASList() override = default;
};
