// libFuzzer harness for the continuous backup's stored task as the back end
// hands it to its schedule editor: the blobs behind the 12,390-byte block
// (taken within the task's size) and the record a save builds from them.
// The input is what follows the block. FuzzBackEnd.h brings the logger the
// file backups' request logs through. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzBackEnd.h"
#include "schedules/NoStopTaskRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu - QM_NOSTOP_TASK_BLOCK_SIZE) return 0;
    const size_t cbTask = QM_NOSTOP_TASK_BLOCK_SIZE + size;
    // The task in an allocation of its own, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> task(new uint8_t[cbTask]());
    if (size) std::memcpy(task.get() + QM_NOSTOP_TASK_BLOCK_SIZE, data, size);
    NoStopTaskBlobs blobs;
    if (NoStopTaskSelectionBlob(task.get(), static_cast<DWORD>(cbTask), &blobs) != 0) return 0;
    const uint8_t* pEnd = task.get() + cbTask;
    if (blobs.pSelection + blobs.cbSelection > pEnd) std::abort();
    if (blobs.pFilter && blobs.pFilter + blobs.cbFilter > pEnd) std::abort();

    auto block = std::make_unique<uint8_t[]>(QM_NOSTOP_TASK_BLOCK_SIZE);
    CopyNoStopTaskBlock(block.get(), task.get());
    CBackupRequest record;
    if (BuildNoStopTaskRecord(block.get(), blobs.pSelection, blobs.cbSelection, blobs.pFilter,
                              blobs.cbFilter, &record) != 0)
        std::abort();  // blobs taken within the task always build
    if (record.Size() != QM_NOSTOP_TASK_BLOCK_SIZE + blobs.cbSelection + blobs.cbFilter)
        std::abort();
    return 0;
}
