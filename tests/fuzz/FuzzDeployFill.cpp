// libFuzzer harness for the fill of a larger destination on arbitrary
// records: the input gives the image and destination disk records, then the
// walk's answers (a code kind and a partition record each) of a scripted
// restore object whose slot 4 accepts or refuses by the input. No record
// may divide by zero, wrap a sector sum or walk without end. Built by
// scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bootmedia/DeployTask.h"
#include "frame/CodeLog.h"

// No logger in the harness: the fill's log lines are dropped.
ILog* GetCodeLog() {
    return nullptr;
}
void BuildLogRecord(WCHAR* pRecord, const WCHAR*) {
    pRecord[0] = 0;
}

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <class T>
    T Take() {
        T value{};
        const size_t n = std::min(sizeof value, m_size - m_at);
        std::memcpy(&value, m_data + m_at, n);
        m_at += n;
        return value;
    }
    bool Done() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

constexpr DWORD kCodes[] = {0, 0x328, 0x30D, 0x31D, 0x17009};

class FuzzTarget : public IDeployRestoreTarget {
public:
    FuzzTarget(const uint8_t* data, size_t size) : m_in(data, size) {
        m_image = m_in.Take<_UI_DISK_INFO>();
        m_dest = m_in.Take<_UI_DISK_INFO>();
        m_refuse = m_in.Take<uint32_t>();
    }
    DWORD CheckPartitionPosition(_UI_PARTITION_INFO* p) override {
        if (++m_calls > 100000) std::abort();  // the fill must end
        return (m_refuse >> (m_calls % 32)) & 1 ? 0x1731E : 0;
    }
    DWORD ModifyPartition(const _UI_PARTITION_INFO*) override { return 0; }
    DWORD GetFirstAdjustPartition(_UI_PARTITION_INFO* p) override { return Step(p); }
    DWORD GetNextAdjustPartition(_UI_PARTITION_INFO* p) override { return Step(p); }
    DWORD GetFreeSpaceInfo(_UI_PARTITION_INFO* p) override { return Step(p); }
    DWORD GetImageDiskInfo(DWORD, _UI_DISK_INFO* p) override {
        *p = m_image;
        return 0;
    }
    DWORD GetDestDisk(DWORD* p) override {
        *p = 1;
        return 0;
    }
    DWORD GetDiskInfo(DWORD, _UI_DISK_INFO* p) override {
        *p = m_dest;
        return 0;
    }

private:
    // The next answer of the walk; once the input is used up, the end region
    // over and over (a walk that ignored it would not end).
    DWORD Step(_UI_PARTITION_INFO* p) {
        if (++m_steps > 5000) std::abort();
        if (m_in.Done()) return 0x30D;
        const uint8_t kind = m_in.Take<uint8_t>();
        *p = m_in.Take<_UI_PARTITION_INFO>();
        return kCodes[kind % std::size(kCodes)];
    }

    Reader m_in;
    _UI_DISK_INFO m_image{}, m_dest{};
    uint32_t m_refuse = 0;
    size_t m_calls = 0, m_steps = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDeployTask task;
    task.SetRestoreTarget(std::make_unique<FuzzTarget>(data, size));
    task.AutoFillDstDisk();
    if (task.FinalLayout().size() > DEPLOY_MAX_LAYOUT_ENTRIES) std::abort();
    return 0;
}
