// libFuzzer harness for the back-end replies the conversion into
// virtual-disk files reads: the live disk list (slots 34-36, 40-42, 45, 46),
// the virtual-machine slots (257, 263-265, 267) and the send of slot 87,
// each answered with a result code and reply bytes from the input. Virtual
// disks are chosen from what the list answers, their layouts walked and
// edited with records from the input, then Execute runs mode 3; every body
// built must hold the blocks it counts. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "VirtualDiskConversionRecords.h"
#include "clone/DiskClone.h"

namespace {

using fuzz_backend::CheckRoom;
using fuzz_backend::TheInput;

DWORD OnPost(void*, DWORD, const void* pData, DWORD dwSize) {
    CheckRoom(pData, dwSize);
    return 0;
}

void CheckBody(const CUIDiskClone& obj) {
    const std::vector<BYTE>& body = obj.LastConversionRequest();
    if (body.empty()) return;
    if (body.size() < sizeof(VirtualDiskConversionRequest)) std::abort();
    DWORD n = 0;
    std::memcpy(&n, body.data() + offsetof(VirtualDiskConversionRequest, dwBlockCount), sizeof n);
    if (VirtualDiskConversionRequestSize(n) > body.size()) std::abort();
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
    IUIVMConfig& vm = *obj;
    IUIVMDiskAdjust& layout = *obj;
    DWORD dwDisks = 0;
    info.GetDiskNum(&dwDisks, QM_VERSION_STAMP, 0, nullptr);
    for (int round = 0; round < 2; ++round) {
        const DWORD n = 1 + TheInput().Number(1) % 3;
        std::vector<std::vector<_UI_PARTITION_INFO>> parts(n);
        std::vector<VMDiskArrayElement> elements(n);
        for (DWORD i = 0; i < n; ++i) {
            elements[i].diskInfo.cDiskNo = static_cast<BYTE>(TheInput().Number(1) % 4);
            elements[i].diskInfo.cGpt = static_cast<BYTE>(TheInput().Number(1) & 1);
            const DWORD k = TheInput().Number(1) % 4;
            for (DWORD j = 0; j < k; ++j) {
                _UI_PARTITION_INFO p{};
                info.GetPartitionInfo(elements[i].diskInfo.cDiskNo, TheInput().Number(1) % 8, &p,
                                      QM_VERSION_STAMP, 0, nullptr);
                parts[i].push_back(p);
            }
            elements[i].pPartitions = parts[i].empty() ? nullptr : parts[i].data();
            elements[i].dwPartitionCount = k;
        }
        vm.SelectVMDiskPartition(TheInput().Number(1) & 1, TheInput().Number(1), elements.data(), n,
                                 TheInput().Number(1));
        vm.SetVMName(TheInput().Number(1) & 1 ? u"VM1" : u"a..b");
        vm.SetVMTargetAccount(u"D:\\out", nullptr);
        // The layouts, walked and edited with records from the input.
        for (DWORD i = 0; i < n + 1; ++i) {
            _UI_PARTITION_INFO rec{};
            layout.GetFirstVMPartition(i, &rec);
            for (int j = 0; j < 4; ++j) {
                layout.GetNextVMPartition(&rec);
                layout.GetVMFreeRegion(&rec);
            }
            TheInput().Bytes(&rec, sizeof rec);
            rec.cDiskNo = static_cast<BYTE>(i);
            layout.CheckVMPartitionPosition(&rec);
            layout.ModifyVMPartition(&rec);
        }
        vm.UpdateVMDiskAllocations();
        obj->Execute(QM_VERSION_STAMP, 0, nullptr);
        CheckBody(*obj);
    }
    obj->WaitForAllThreadExit();
    obj->Release();
    return 0;
}
