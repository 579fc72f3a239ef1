// CCloud: the feature object of object-type id 40, the cloud destinations
// the back end keeps (command-pack slots 222 to 226), as CDestinationList
// does it. No state beyond the common mixin.
#pragma once

#include "ICloud.h"
#include "management/DestinationList.h"

inline constexpr DestinationSlots kCloudSlots{
    &ICommandPack::CreateCloudTask, &ICommandPack::CloudOp223, &ICommandPack::CloudOp224,
    &ICommandPack::GetCloudCount, &ICommandPack::GetCloudList};

class CCloud : public CDestinationList<ICloud, sizeof(_QM_CLOUD_INFO), kCloudSlots> {
public:
    CCloud() = default;

    DWORD GetType() override { return ICloud::kTypeId; }  // slot 6

    DWORD CreateCloudTask(GUID* pGuid) override { return CreateEntry(pGuid); }  // slot 29
    DWORD ForwardSlot223(void* pArg) override { return ForwardA(pArg); }       // slot 30
    DWORD ForwardSlot224(void* pArg) override { return ForwardB(pArg); }       // slot 31
    DWORD GetCloudList(_QM_CLOUD_INFO* pRecords, DWORD* pCount) override {     // slot 32
        return GetList(pRecords, pCount);
    }

protected:
    ~CCloud() override = default;
};
