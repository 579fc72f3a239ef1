// libFuzzer harness for the queued restore requests: what slot 85 receives,
// read as a batch or a bare body, and the predicted layout of a queued task
// computed from a saved disk entry (partitions and layout blob of any size
// and content) and a request body from the input. Built by scripts/fuzz,
// not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DiskRestoreRecords.h"
#include "QueuedRequestHeader.h"
#include "clone/QueuedLayout.h"

namespace {

constexpr QueuedRequestLayout kLayout{9028, 9356, 8696, 985, 6884};

struct Reader {
    const uint8_t* p;
    size_t n;
    size_t Take(void* out, size_t want) {
        const size_t k = want < n ? want : n;
        if (want) std::memset(out, 0, want);
        if (k) std::memcpy(out, p, k);
        p += k;
        n -= k;
        return k;
    }
    uint32_t Number() {
        uint32_t v = 0;
        Take(&v, 2);
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole input in an allocation of its own, read as the back end reads it.
    std::vector<uint8_t> whole(data, data + size);
    std::vector<QueuedRequestView> views;
    if (ReadQueuedRequestBatch(whole.empty() ? nullptr : whole.data(), whole.size(), views)) {
        for (const QueuedRequestView& v : views) {
            if (v.pBody < whole.data() || v.pBody + v.cbBody > whole.data() + whole.size())
                std::abort();
            volatile uint8_t last = v.pBody[v.cbBody - 1];
            (void)last;
        }
    }

    Reader in{data, size};
    VirtualDiskEntry saved;
    in.Take(&saved.diskInfo, sizeof saved.diskInfo);
    const uint32_t parts = in.Number() % 40;
    for (uint32_t i = 0; i < parts; ++i) {
        _PT_INFO pt;
        in.Take(&pt, sizeof pt);
        saved.partitions.push_back(pt);
    }
    saved.nPartitionCount = static_cast<int32_t>(parts);
    saved.layoutBlob.resize(in.Number() % 2000);
    in.Take(saved.layoutBlob.data(), saved.layoutBlob.size());
    std::vector<uint8_t> body(in.Number() % (DiskRestoreRequestSize(3) + 1));
    in.Take(body.data(), body.size());
    const DWORD mode = in.Number() % 3;
    VirtualDiskEntry out;
    ApplyQueuedLayout(body.empty() ? nullptr : body.data(), body.size(), kLayout, mode, saved, out);
    if (out.layoutBlob.size() >= sizeof(_DISK_LAYOUT)) {
        DWORD count = 0;
        std::memcpy(&count, out.layoutBlob.data(), sizeof count);
        if (mode == 1 && !(saved.diskInfo.wFlags & DISK_FLAG_DYNAMIC) &&
            out.layoutBlob.size() != count * sizeof(_DISK_LAYOUT_ENTRY) + 172)
            std::abort();
    }
    return 0;
}
