// libFuzzer harness for what the disk manager reads: the back end's disk
// and partition records (through the live disk list, every disk slot
// answering a result code and reply bytes from the input), the GUI's
// partition records with any file system and flag bits, disk and partition
// numbers that need not exist, the context text unterminated. Each run
// selects, checks a deletion, picks a source disk and runs the actions that
// reach the back end; the requests are read whole by the command pack, so a
// request shorter than the size it is sent with is caught. The panel action
// is left out (it loads a library). Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzBackEnd.h"
#include "disk/DiskManager.h"

namespace {

using fuzz_backend::TheInput;

// An action from the input: the three back-end ones, or one Execute only
// logs.
DWORD Action() {
    const DWORD v = TheInput().Number(1) % 4;
    return v == DISK_MANAGER_ISCSI ? DISK_MANAGER_NONE : v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CUIDiskManager* obj = new CUIDiskManager;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0xFF, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    if (TheInput().Number(1) & 1) obj->CreateDiskAgent();
    obj->SetManagerType(Action());
    obj->SetRequestValue(TheInput().Number(4));
    obj->SetRequestFlag(TheInput().Number(4));

    // Up to 6 selections: a record the list gives, or one from the input.
    const DWORD nSelect = TheInput().Number(1) % 7;
    for (DWORD i = 0; i < nSelect; ++i) {
        _UI_PARTITION_INFO record{};
        const DWORD dwDisk = TheInput().Number(1), dwPart = TheInput().Number(1);
        if (TheInput().Number(1) & 1)
            TheInput().Bytes(&record, sizeof record);
        else
            obj->GetPartitionInfo(dwDisk, dwPart, &record, QM_VERSION_STAMP, 0, nullptr);
        obj->SelectPartition(&record);
        if (TheInput().Number(1) & 1) obj->SetManagerType(Action());
    }
    obj->SaveSelectSourceDisk(TheInput().Number(1));
    obj->CheckPartitionAttributeDeletion();
    // A held deletion request is always as large as its count says.
    if (const BYTE* p = obj->DeletionRequest()) {
        DWORD dwCount = 0;
        std::memcpy(&dwCount, p + offsetof(DiskManagerDeleteRequest, dwCount), sizeof dwCount);
        if (DiskManagerDeleteRequestSize(dwCount) != obj->DeletionRequestSize()) std::abort();
    }
    for (int i = 0; i < 2; ++i) {
        obj->SetManagerType(Action());
        obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    }
    obj->Release();
    return 0;
}
