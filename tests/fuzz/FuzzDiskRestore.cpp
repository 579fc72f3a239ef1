// libFuzzer harness for the back-end replies the disk restore object reads:
// the image layout of a version (slots 59, 82, 79), the device state (195),
// the live disk list (35, 36, 40-42) and the switch and path slots (160, 161,
// 74), each answered with a result code and reply bytes from the input. The
// object then answers its image system queries, its restore description
// into a caller buffer of exactly the room it names, and scripted restores
// with arguments from the input, each queued as a task; Execute then sends
// the queue to slot 85; a system restore and a restore of the image's disks
// into virtual-disk files follow. Built by scripts/fuzz, not by CMake.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "imaging/DiskRestore.h"

namespace {

using fuzz_backend::CheckRoom;
using fuzz_backend::TheInput;

// The image layout's own harness covers how it reads a table of any size;
// here the count a table reply names stays small, so that the time goes to
// the restore level rather than to sorting tens of thousands of records.
class RestoreFuzzPack : public fuzz_backend::FuzzCommandPack {
public:
    DWORD GetImagePartitionTable(const void* h, const void* q, void* r, DWORD dw) override {
        const DWORD code = FuzzCommandPack::GetImagePartitionTable(h, q, r, dw);
        DWORD dwNamed = 0;
        std::memcpy(&dwNamed, r, sizeof dwNamed);
        dwNamed %= kMaxNamed;
        std::memcpy(r, &dwNamed, sizeof dwNamed);
        return code;
    }

private:
    static constexpr DWORD kMaxNamed = 64;
};

DWORD OnPost(void*, DWORD, const void* pData, DWORD dwSize) {
    CheckRoom(pData, dwSize);
    return 0;
}

// The description into a buffer of the size the input names; the size
// written back is the one the record needs.
void Describe(CUIDiskRestore* obj) {
    DWORD size = TheInput().Number(2);
    std::vector<BYTE> buffer(size);
    const DWORD code = obj->ExportRestoreDescription(size ? buffer.data() : nullptr, &size);
    if (QMErrorNumber(code) == QMERR_BUFFER_SMALL && size < RestoreDescriptionSize(1))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RestoreFuzzPack pack;
    TheInput().Reset(data, size);
    CUIDiskRestore* obj = new CUIDiskRestore;
    obj->SetCallBack(&OnPost);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    const DWORD dwMode = TheInput().Number(1) % 3;
    std::memcpy(context.get() + QM_CTX_OPERATING_MODE, &dwMode, sizeof dwMode);
    obj->Init(&pack, context.get());
    obj->SetImageLocation(u"D:\\Images\\img.kri", nullptr, nullptr, 0);

    _QM_VERSION version{};
    TheInput().Bytes(&version, sizeof version);
    obj->SelectVersion(version, QM_VERSION_STAMP, 0, nullptr);
    for (int i = 0; i < 3; ++i) {
        const DWORD disk = TheInput().Number(1) % 4, part = TheInput().Number(1) % 8;
        obj->QueryImageDiskValue(disk);
        obj->QueryImageDiskValue2(disk, part);
    }
    obj->SetFixedRestoreFlag(TheInput().Number(1) % 3);
    Describe(obj);

    for (int i = 0; i < 2; ++i) {
        const DWORD dwDest = TheInput().Number(1) % 4;
        const DWORD dwDestPart = TheInput().Number(1) % 8, dwSourcePart = TheInput().Number(1) % 8;
        const DWORD dwScripted = TheInput().Number(1) % 4;
        obj->SetupScriptedRestore(dwDest, dwDestPart, dwSourcePart, dwScripted,
                                  static_cast<BYTE>(TheInput().Number(1) & 1));
        Describe(obj);
        // Queue the task set up (its request built from what the back end
        // answered) and ask the queue about it.
        IUIMultiDiskTask& tasks = *obj;
        tasks.Push();
        DWORD room = TheInput().Number(1) % 3;
        std::vector<_UI_PARTITION_INFO> queued(room);
        tasks.GetQueuedPartitions(room ? queued.data() : nullptr, &room);
        DWORD involved = 0;
        tasks.CheckSystemPartitionInvolved(&involved);
        if (TheInput().Number(1) & 1) tasks.Pop();
    }
    obj->SetRestoreSwitch(TheInput().Number(1) & 1, TheInput().Number(1), TheInput().Number(1) & 1,
                          0x1234);
    obj->SetRestoreTargetPath(u"E:\\Restore");
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);

    // The system restore from what the back end answered.
    IUIDiskOperation& operation = *obj;
    operation.SetSystemRecoveryFlag(1);
    operation.SetDestDisk(TheInput().Number(1) % 4);
    obj->SetRestoreOption(TheInput().Number(1) & 1);
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);

    // The image's disks into virtual-disk files, slots 264 and 265 answered
    // from the input too.
    IUIImageDiskInfo& stored = *obj;
    DWORD dwDisks = 0;
    stored.GetImageDiskCount(&dwDisks);
    dwDisks = std::min<DWORD>(dwDisks, 4);
    std::vector<VMDiskArrayElement> disks(dwDisks);
    std::vector<std::vector<_UI_PARTITION_INFO>> parts(dwDisks);
    for (DWORD i = 0; i < dwDisks; ++i) {
        stored.GetImageDiskInfo(i, &disks[i].diskInfo);
        DWORD n = 0;
        stored.GetImagePartitionCount(&n, i);
        for (DWORD j = 0; j < std::min<DWORD>(n, 8); ++j) {
            _UI_PARTITION_INFO p{};
            if (stored.GetImagePartitionInfo(i, j, &p) == 0) parts[i].push_back(p);
        }
        disks[i].pPartitions = parts[i].empty() ? nullptr : parts[i].data();
        disks[i].dwPartitionCount = static_cast<DWORD>(parts[i].size());
    }
    IUIVMConfig& vm = *obj;
    vm.SelectVMDiskPartition(TheInput().Number(1) & 1, 13, disks.empty() ? nullptr : disks.data(),
                             dwDisks, 0);
    vm.SetVMName(TheInput().Number(1) & 1 ? u"Server" : u"a..b");
    vm.SetVMTargetAccount(u"D:\\VM\\", nullptr);
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    obj->WaitForAllThreadExit();
    obj->Release();
    return 0;
}
