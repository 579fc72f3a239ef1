// libFuzzer harness for the pending data of a pre-OS task: the input's
// first part is the head of the data the data-swap module hands over (a restore request
// or a batch of queued ones, walked as the root object walks it), the rest
// answers the live disk list of the drive-letter search (disk and partition
// counts and records of any content). Every request is read for its image
// fields and corrected in place. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bootmedia/PreOSTaskData.h"

namespace {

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
    uint32_t Number(size_t cb = 4) {
        uint32_t v = 0;
        Take(&v, cb);
        return v;
    }
};

// The disk list of the search, answered from the input.
class InputDisks final : public IUIDiskInfo {
public:
    explicit InputDisks(Reader& in) : m_in(in) {}
    DWORD GetAllDiskInfos(_UI_DISK_INFO*, DWORD) override { return 778; }
    DWORD GetDiskNum(DWORD* pCount, DWORD, DWORD, void*) override {
        *pCount = m_in.Number(1);
        return 0;
    }
    DWORD GetPartitionNum(DWORD* pCount, DWORD, DWORD, DWORD, void*) override {
        *pCount = m_in.Number(1);
        return m_in.Number(1) & 1;
    }
    DWORD GetDiskInfo(DWORD, _UI_DISK_INFO* pOut, DWORD, DWORD, void*) override {
        m_in.Take(pOut, sizeof *pOut);
        return m_in.Number(1) & 1;
    }
    DWORD GetPtInfo(DWORD, DWORD, _PT_INFO* pOut) override {
        m_in.Take(pOut, sizeof *pOut);
        return m_in.Number(1) % 3 == 0 ? 0x30D : 0;
    }
    DWORD GetPartitionInfo(DWORD, DWORD, _UI_PARTITION_INFO*, DWORD, DWORD, void*) override {
        return 778;
    }
    DWORD RefreshDiskAsync() override { return 778; }
    DWORD CreateDiskAgent() override { return 778; }

private:
    Reader& m_in;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    // The pending data in an allocation of its own, of the size the module
    // reports: its first bytes from the input, zeros after them, so that a
    // short input makes whole packets and still answers the disk list.
    std::vector<uint8_t> pending(in.Number(3) % (4 * PREOS_REQUEST_SIZE));
    const size_t head = in.Number(2);
    in.Take(pending.data(), head < pending.size() ? head : pending.size());
    InputDisks disks(in);
    auto visit = [&](BYTE* pRequest, DWORD) -> DWORD {
        if (pRequest < pending.data() ||
            pRequest + PREOS_REQUEST_SIZE > pending.data() + pending.size())
            std::abort();
        PreOSImageFields fields;
        ReadPreOSImageFields(pRequest, fields);
        if (fields.szPath[PREOS_IMAGE_PATH_CHARS] != 0 ||
            fields.szPassword[PREOS_IMAGE_PASSWORD_CHARS] != 0)
            std::abort();
        DWORD dwDisks = 0;
        disks.GetDiskNum(&dwDisks, 0, 0, nullptr);
        CorrectPreOSImageLetter(pRequest, disks, dwDisks);
        return in.Number(1) == 0xFF ? 1 : 0;
    };
    BYTE* p = pending.empty() ? nullptr : pending.data();
    const DWORD cb = static_cast<DWORD>(pending.size());
    if (IsPreOSBatch(p, cb))
        WalkPreOSBatch(p, cb, visit);
    else if (cb >= PREOS_REQUEST_SIZE)
        visit(p, 0);
    return 0;
}
