// libFuzzer harness for the back-end replies the clone object reads: the
// live disk list (slots 34-36, 40-42, 45) and the send of slot 93, each
// answered with a result code and reply bytes from the input. Disk,
// partition and system clones are chosen, laid out and built from what the
// list answers, with options from the input; every body built must hold the
// blocks it counts, and Execute sends the queue or the system clone, whose
// statistics texts are composed from the disk records as the list answers
// them (through a wrapper without a module). Built by scripts/fuzz, not by
// CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "clone/CloneStatistics.h"
#include "clone/DiskClone.h"

namespace {

using fuzz_backend::CheckRoom;
using fuzz_backend::TheInput;

DWORD OnPost(void*, DWORD, const void* pData, DWORD dwSize) {
    CheckRoom(pData, dwSize);
    return 0;
}

// The last body built holds its blocks.
void CheckBody(const CUIDiskClone& obj) {
    const std::vector<BYTE>& body = obj.LastCloneRequest();
    if (body.empty()) return;
    if (body.size() < sizeof(_QM_DISK_CLONE)) std::abort();
    DWORD n = 0;
    std::memcpy(&n, body.data() + offsetof(_QM_DISK_CLONE, dwBlockCount), sizeof n);
    if (DiskCloneRequestSize(n) > body.size()) std::abort();
}

// A wrapper that has tried its load (a null path) and holds no module.
CStatisticsWrapper& Unloaded() {
    static CStatisticsWrapper* p = [] {
        auto* w = new CStatisticsWrapper;
        w->LoadFrom(nullptr);
        return w;
    }();
    return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CUIDiskClone* obj = new CUIDiskClone;
    obj->SetCallBack(&OnPost);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    IUIDiskInfo& info = *obj;
    IUIDiskOperation& operation = *obj;
    IUIDiskAdjust& adjust = *obj;
    IUIMultiDiskTask& tasks = *obj;
    DWORD dwDisks = 0;
    info.GetDiskNum(&dwDisks, QM_VERSION_STAMP, 0, nullptr);
    for (int i = 0; i < 3; ++i) {
        operation.SetOptionByte1(static_cast<BYTE>(TheInput().Number(1) & 1));
        operation.SetOptionByte3(static_cast<BYTE>(TheInput().Number(1) & 1));
        operation.SetSelectionMode(TheInput().Number(1) & 1);
        operation.SetBackupOptionByte(static_cast<BYTE>(TheInput().Number(1)));
        adjust.SetAdjustMode(TheInput().Number(1) & 1);
        const DWORD dwSource = TheInput().Number(1) % 4, dwDest = TheInput().Number(1) % 4;
        const DWORD dwKind = TheInput().Number(1) % 3;
        if (dwKind == 2) {
            std::vector<_UI_PARTITION_INFO> system(1 + TheInput().Number(1) % 3);
            for (_UI_PARTITION_INFO& p : system)
                info.GetPartitionInfo(dwSource, TheInput().Number(1) % 8, &p, QM_VERSION_STAMP, 0,
                                      nullptr);
            if (TheInput().Number(1) & 1)
                operation.InitSystemSource(system);
            else
                operation.InitSystemSourceEx(TheInput().Number(1));
            operation.SetDestDisk(dwDest);
            adjust.ApplyAdjust({});
        } else if (dwKind == 1) {
            operation.SaveSelectSourceDisk(dwSource);
            operation.SaveSelectDestDisk(dwDest, {});
            adjust.ApplyAdjust({});
        } else {
            _UI_PARTITION_INFO source{}, dest{};
            info.GetPartitionInfo(dwSource, TheInput().Number(1) % 8, &source, QM_VERSION_STAMP, 0,
                                  nullptr);
            info.GetPartitionInfo(dwDest, TheInput().Number(1) % 8, &dest, QM_VERSION_STAMP, 0,
                                  nullptr);
            operation.SelectPartition(&source);
            operation.SaveSelectDestPartition(&dest);
            adjust.ApplyAdjust({});
            UINT64 u64Min = 0, u64Max = 0;
            adjust.GetPartitionAdjustInfo(&dest, &u64Min, &u64Max);
        }
        obj->IsOptionalCloneOptionAvailable();
        if (TheInput().Number(1) & 1) {
            tasks.Push();
            CheckBody(*obj);
            DWORD room = TheInput().Number(1) % 3;
            std::vector<_UI_PARTITION_INFO> queued(room);
            tasks.GetQueuedPartitions(room ? queued.data() : nullptr, &room);
        } else {
            obj->Execute(QM_VERSION_STAMP, 0, nullptr);
            CheckBody(*obj);
            ReportSystemCloneStatistics(*obj, 2, Unloaded());
        }
    }
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    CheckBody(*obj);
    obj->WaitForAllThreadExit();
    obj->Release();
    return 0;
}
