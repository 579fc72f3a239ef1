// libFuzzer harness for what the deployment client's restore preparation
// reads: the task document's image record (its bytes from the input, so
// its texts may be unterminated), destination disk and flags, the image
// layout, the live disk list and the destination's partitions, each back-end
// reply answered from the input by FuzzBackEnd's command pack. The image's
// five tries sleep on a fake clock. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstring>
#include <memory>

#include "Clock.h"
#include "FuzzBackEnd.h"
#include "ProgressInfo.h"
#include "bootmedia/DeployTask.h"
#include "bootmedia/TaskXML.h"
#include "imaging/DiskRestore.h"

namespace {

using fuzz_backend::TheInput;

// A task document whose answers come from the input.
class FuzzTask : public CTaskXML {
public:
    BOOL GetImageFile(_UI_NET_PATH* pOut) override {
        TheInput().Bytes(pOut, sizeof *pOut);
        return TheInput().Number(1) & 1;
    }
    DWORD GetDestinationDiskNo() override { return TheInput().Number(1) % 6; }
    BOOL GetOverwrittenFlag() override { return TheInput().Number(1) & 1; }
    BOOL GetChangeSID() override { return TheInput().Number(1) & 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    static FakeClock clock;
    static IClock* const previous = SetClock(&clock);
    (void)previous;
    TheInput().Reset(data, size);
    CUIDiskRestore* obj = new CUIDiskRestore;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    auto* task = new FuzzTask;
    {
        CDeployTask deploy;
        deploy.SetRestoreObject(obj);
        deploy.CreateDeployObject(task);
        _UI_DISK_INFO dest{};
        TheInput().Bytes(&dest, sizeof dest);
        deploy.HandleIfOverwritten(obj, dest, TheInput().Number(1) & 1);
        _QM_PROGRESS_INFO progress{};
        CDeployTask::CopyRestoreProgress(obj, &progress);
    }
    task->Release();
    obj->WaitForAllThreadExit();
    obj->Release();
    return 0;
}
