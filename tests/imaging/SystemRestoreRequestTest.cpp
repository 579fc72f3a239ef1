// The system request of the disk restore object with records of the adjust
// partition list behind its blocks: no operation of the library fills that
// list, so a subclass of the tests' own does, over the default machine and
// its demo image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/DiskFeatureFixture.h"
#include "imaging/DiskRestore.h"

namespace {

using namespace disk_test;

const std::u16string kDemo = u"D:\\Backups\\Demo.kri";
constexpr DWORD kStamp = 6000000;

class CTestRestore : public CUIDiskRestore {
public:
    // n adjust records, numbered from 100.
    void SetAdjustRecords(size_t n) {
        m_sourcePartitions.assign(n, _PT_INFO{});
        for (size_t i = 0; i < n; ++i) m_sourcePartitions[i].cPartNo = static_cast<BYTE>(100 + i);
    }
};

class SystemRestoreRequest : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        Ctl()->Reset();  // the default machine and its demo image
        ASSERT_EQ(list_->ReloadDisks(0), 0u);
    }
};

TEST_F(SystemRestoreRequest, AdjustRecordsFollowTheBlocksCountedInBits13To20) {
    auto f = Make<CTestRestore>();
    ASSERT_EQ(f->CreateDiskAgent(), 0u);
    ASSERT_EQ(f->SetImageLocation(kDemo.c_str(), nullptr, nullptr, 0), 0u);
    const _QM_VERSION version = Ctl()->Machine().images.at(kDemo).versions.at(0).version;
    ASSERT_EQ(f->SelectVersion(version, kStamp, 0, nullptr), 0u);
    DWORD n = 0;
    ASSERT_EQ(f->GetImageDiskCount(&n), 0u);
    ASSERT_EQ(f->GetImagePartitionCount(&n, 0), 0u);
    std::vector<_UI_PARTITION_INFO> parts;
    for (DWORD i = 0; i < n; ++i) {
        _UI_PARTITION_INFO p{};
        if (f->GetImagePartitionInfo(0, i, &p) == 0 && p.cAllocated) parts.push_back(p);
    }
    ASSERT_GE(parts.size(), 2u);
    // The system fitted onto disk 1, then three entries and two records.
    f->InitSystemSource({parts[0], parts[1]});
    f->SetDestDisk(1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    f->InitSystemSource({parts[0], parts[1], parts[1]});
    f->SetAdjustRecords(2);
    Ctl()->ClearJournal();
    ASSERT_EQ(f->Execute(kStamp, 0, nullptr), 0u);
    const std::vector<SimCall> calls = Ctl()->CallsOf(85);
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<uint8_t>& r = calls[0].bytes;
    ASSERT_EQ(r.size(), 12311u);
    DWORD dw = 0;
    std::memcpy(&dw, r.data() + 8696, 4);
    EXPECT_EQ(dw, 3u);
    std::memcpy(&dw, r.data() + 6884, 4);
    EXPECT_EQ((dw >> 13) & 0xFF, 2u);
    EXPECT_EQ((dw >> 3) & 3, 3u);  // the restore kind without the restore option
    EXPECT_EQ(r[11655 + 6], 100u);  // partition byte of the first extra record
    EXPECT_EQ(r[11655 + 328 + 6], 101u);

    // More than bits 13-20 carry: refused, nothing sent.
    f->SetAdjustRecords(256);
    Ctl()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(f->Execute(kStamp, 0, nullptr)), 0x245u);
    EXPECT_EQ(Ctl()->CountOf(85), 0u);
}

}  // namespace
