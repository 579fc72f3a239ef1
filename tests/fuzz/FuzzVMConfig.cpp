// libFuzzer harness for the back-end replies the virtual-machine settings
// level reads: the entry list (slots 255, 256), the guest type and its text
// (258, 261), the value list (259, 260), the disk types and maximum sizes
// (267, 257), the hardware and check answers (263, 262) and the controller
// list (264, 265), each answered with a result code and reply bytes from the
// input, over a disk array whose sizes come from the input too. Every caller
// array is exactly as large as the room given. Built by scripts/fuzz, not by
// CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "base/CUICommonImpl.h"
#include "clone/CUIVMDiskOperationImpl.h"
#include "disk/CUIDiskInfoImpl.h"

namespace {

using fuzz_backend::CheckTerminated;
using fuzz_backend::TheInput;

class IFuzzVMFeature : public IUICommon,
                       public IUIDiskInfo,
                       public IUIDiskOperation,
                       public IUIDiskAdjust,
                       public IUIVMConfig,
                       public IUIVMDiskAdjust {};

class CFuzzVM
    : public CUIVMDiskOperationImpl<
          CUIDiskAdjust<
              CUIDiskOperationImpl<
                  CUIBackupDiskOperationImpl<CUIDiskInfoImpl<CUICommonImpl<IFuzzVMFeature>>, true>,
                  CloneDiskOperationSwitches>,
              1>,
          1> {
public:
    CFuzzVM() { this->GetCurrentOSVersion(); }
    DWORD GetType() override { return 5; }
    void SetRawCopy(DWORD v) { this->m_dwSectorBySector = v; }
};

UINT64 U64() {
    const UINT64 lo = TheInput().Number(4);
    return lo | (UINT64{TheInput().Number(4)} << 32);
}

// A room from the input, up to a little more than the level's limit.
DWORD Room() {
    return TheInput().Number(2) % (VM_BACKEND_LIST_LIMIT + 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CFuzzVM* obj = new CFuzzVM;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    obj->SetRawCopy(TheInput().Number(1) & 1);

    // Up to 4 virtual disks of up to 4 partitions, sizes from the input.
    const DWORD nDisks = TheInput().Number(1) % 5;
    std::vector<std::vector<_UI_PARTITION_INFO>> parts(nDisks);
    std::vector<VMDiskArrayElement> disks(nDisks);
    for (DWORD i = 0; i < nDisks; ++i) {
        parts[i].resize(TheInput().Number(1) % 5);
        for (auto& p : parts[i]) {
            p.u64TotalBytes = U64();
            p.u64UsedBytes = U64();
        }
        disks[i].diskInfo.cDiskNo = static_cast<BYTE>(i);
        disks[i].diskInfo.cGpt = TheInput().Number(1) & 1;
        disks[i].pPartitions = parts[i].empty() ? nullptr : parts[i].data();
        disks[i].dwPartitionCount = static_cast<DWORD>(parts[i].size());
    }
    obj->SelectVMDiskPartition(0, 13, disks.data(), nDisks, 0);

    DWORD room = Room();
    std::vector<VMEntryRecord> entries(room);
    DWORD n = room;
    if (obj->GetVMEntryList(entries.data(), &n) == 0) {
        if (n > room) std::abort();
        for (DWORD i = 0; i < n; ++i) CheckTerminated(entries[i].szName);
    }

    room = 1 + TheInput().Number(2) % 64;
    std::vector<WCHAR> text(room);
    DWORD id = 0;
    obj->GetVMGuestType(&id, text.data(), room);
    if (WideLengthBounded(text.data(), room) >= room) std::abort();

    room = Room();
    std::vector<VMValueListRecord> values(room);
    n = room;
    obj->GetVMValueList(TheInput().Number(1), values.data(), &n);

    for (DWORD i = 0; i <= nDisks; ++i) {
        DWORD out = 0;
        obj->GetVMDiskTypeLimits(13, i, U64(), &out, 0, 1);
        UINT64 lo = 0, hi = 0, rec = 0;
        obj->GetVMDiskSizeRange(13, out, i, &lo, &hi, &rec, 0);
        room = Room();
        std::vector<VMControllerRecord> controllers(room);
        n = room;
        if (obj->GetVMControllerList(1, 2, i, controllers.data(), &n) == 0 && n > room)
            std::abort();
        obj->SetVMDiskSize(i, U64());
    }
    VMConfigBlock config = obj->GetVMConfigBlock();
    BYTE reply[VM_CHECK_REPLY_BYTES] = {};
    obj->CheckVMConfig(&config, reply);
    UINT64 bytes = 0;
    obj->GetVMImageSize(&bytes);
    BYTE small[VM_SMALL_REPLY_BYTES] = {};
    obj->SendVMDiskBytes(1, U64(), small, 2, 3);
    obj->SendVMValuePair(1, 2, small);
    obj->Release();
    return 0;
}
