// The deploy-task document at its largest accepted size (1 Mi characters of
// UTF-16: load, a read under "//xml/task", the whole text back), and the
// fill of a larger destination over a scripted restore object whose adjusted
// layout holds 1024 entries (the walk's bound); the client's receive path
// for a task message carrying that largest document, and for an answer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bootmedia/DeployTask.h"
#include "ITransmit.h"
#include "bootmedia/TaskXML.h"

namespace {

// Built on the first call and kept for the rest of the run, so the load and receive benchmarks
// share one text and neither builds it inside its timed loop.
const std::u16string& LargeTask() {
    static const std::u16string text = [] {
        std::u16string t = u"<xml><task name=\"bench\"><computerName>PC</computerName>";
        // One note adds 44 characters and the closing tags 13, so a margin of 64 covers both: the
        // last pass starts at the limit less 65 at most, ends at the limit less 21, and the
        // finished text stays at least 8 characters below the limit.
        while (t.size() + 64 < DEPLOY_TASK_XML_MAX_CHARS)
            t += u"<note at=\"x\">deployment server note \u00e9</note>";
        return t + u"</task></xml>";
    }();
    return text;
}

void BM_TaskXmlLoadLargest(benchmark::State& state) {
    const std::u16string& text = LargeTask();
    for (auto _ : state) {
        CTaskXML* t = new CTaskXML;
        benchmark::DoNotOptimize(t->LoadXml(0xFFFFFFFFu, 1, text.c_str()));
        WCHAR name[DEPLOY_COMPUTER_NAME_CHARS];
        benchmark::DoNotOptimize(t->GetComputerName(name));
        benchmark::DoNotOptimize(t->GetXml());
        t->Release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size() * sizeof(WCHAR)));
}
BENCHMARK(BM_TaskXmlLoadLargest)->Unit(benchmark::kMillisecond);

// Partitions of 1 GiB and more, back to back, and the free end of a 64 TiB
// GPT disk; every check and change accepted.
class CBenchTarget : public IDeployRestoreTarget {
public:
    // Makes n - 1 partitions and one closing free entry, n in all. The test i + 1 < n keeps n = 0
    // from wrapping round; the free entry is added even then, so the layout is never empty.
    explicit CBenchTarget(size_t n) {
        UINT64 start = 2048;
        for (size_t i = 0; i + 1 < n; ++i) {
            _UI_PARTITION_INFO p{};
            p.cPartNo = static_cast<BYTE>(i);
            p.cAllocated = 1;
            p.cFileSystem = i % 3 ? FS_NTFS : FS_FAT16;
            p.dwBytesPerSector = 512;
            p.u64StartSector = start;
            // Sizes run 1, 2, 3, 4 GiB and start over. Partition 0 takes 2097152 sectors from
            // sector 2048, so partition 1 starts at 2099200, with no gap and no overlap.
            p.u64TotalBytes = (UINT64{1} << 30) * (1 + i % 4);
            start += p.u64TotalBytes / 512;
            m_layout.push_back(p);
        }
        _UI_PARTITION_INFO end{};
        // The free entry takes what is left up to the disk's end. With n = 1024 the 1023
        // partitions fill 2556 of 65536 GiB; an n large enough to pass the disk size would make
        // the unsigned subtraction wrap.
        end.u64StartSector = start;
        end.u64TotalBytes = m_dest.u64Size - start * 512;
        m_layout.push_back(end);
    }
    DWORD CheckPartitionPosition(_UI_PARTITION_INFO*) override { return 0; }
    DWORD ModifyPartition(const _UI_PARTITION_INFO*) override { return 0; }
    // Rewinds the walk, so one target can serve every round.
    DWORD GetFirstAdjustPartition(_UI_PARTITION_INFO* p) override {
        m_at = 0;
        *p = m_layout[m_at++];
        return 0;
    }
    // The last entry comes together with 0x30D, not before it; a call past the end gets 0x31D and
    // leaves the record untouched. With three entries the walk answers 0, 0, 0x30D, then 0x31D.
    DWORD GetNextAdjustPartition(_UI_PARTITION_INFO* p) override {
        if (m_at >= m_layout.size()) return 0x31D;
        *p = m_layout[m_at++];
        return m_at == m_layout.size() ? 0x30D : 0;
    }
    DWORD GetFreeSpaceInfo(_UI_PARTITION_INFO*) override { return 0x30D; }
    DWORD GetImageDiskInfo(DWORD, _UI_DISK_INFO* p) override {
        *p = m_dest;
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
    // Set by a member initialiser and so ready before the constructor body, which takes the disk
    // size from it.
    _UI_DISK_INFO m_dest = [] {
        _UI_DISK_INFO d{};
        d.u64Size = UINT64{64} << 40;
        d.cGpt = 1;
        d.dwBytesPerSector = 512;
        d.dwSectorsPerCylinder = 16065;
        return d;
    }();
    std::vector<_UI_PARTITION_INFO> m_layout;
    size_t m_at = 0;
};

void BM_AutoFillLargestLayout(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    CDeployTask task;
    task.SetRestoreTarget(std::make_unique<CBenchTarget>(n));
    for (auto _ : state) {
        task.AutoFillDstDisk();
        benchmark::DoNotOptimize(task.FinalLayout().size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AutoFillLargestLayout)->Arg(DEPLOY_MAX_LAYOUT_ENTRIES)->Unit(benchmark::kMicrosecond);

}  // namespace

// A packet as the deployment server delivers it: header, message head, data.
std::vector<BYTE> Packet(DWORD dwCommand, const std::vector<BYTE>& data) {
    std::vector<BYTE> bytes(CMBK_HEADER_SIZE + sizeof(DeployMessageHead) + data.size(), 0);
    QueuedRequestHeader h{};
    h.dwMagic = CMBK_MAGIC;
    h.dwHeaderSize = CMBK_HEADER_SIZE;
    // The total covers the whole packet, header included, while the length in the message head
    // covers the data alone.
    h.dwTotalSize = static_cast<DWORD>(bytes.size());
    std::memcpy(bytes.data(), &h, sizeof h);
    const DeployMessageHead head{dwCommand, static_cast<DWORD>(data.size())};
    std::memcpy(bytes.data() + CMBK_HEADER_SIZE, &head, sizeof head);
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (!data.empty())
        std::memcpy(bytes.data() + CMBK_HEADER_SIZE + sizeof head, data.data(), data.size());
    return bytes;
}

void BM_ReceiveLargestTask(benchmark::State& state) {
    const std::u16string& text = LargeTask();
    // Four zero bytes come first, then the text, and the zero fill leaves its terminator: 3
    // characters make 4 + 4 * 2 = 12 bytes.
    std::vector<BYTE> data(4 + (text.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(data.data() + 4, text.data(), text.size() * sizeof(WCHAR));
    const std::vector<BYTE> packet = Packet(DEPLOY_CMD_TASK, data);
    CDeployTask client;
    for (auto _ : state)
        benchmark::DoNotOptimize(client.OnRecvData(packet.data(), static_cast<DWORD>(packet.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(packet.size()));
}
BENCHMARK(BM_ReceiveLargestTask)->Unit(benchmark::kMillisecond);

void BM_ReceiveAnswer(benchmark::State& state) {
    const std::vector<BYTE> packet =
        Packet(DEPLOY_CMD_CAN_START_ANSWER, std::vector<BYTE>(sizeof(DeployReply), 0));
    CDeployTask client;
    for (auto _ : state)
        benchmark::DoNotOptimize(client.OnRecvData(packet.data(), static_cast<DWORD>(packet.size())));
}
BENCHMARK(BM_ReceiveAnswer);

BENCHMARK_MAIN();
