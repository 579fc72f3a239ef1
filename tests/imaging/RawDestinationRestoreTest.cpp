// A whole-disk restore onto a disk without a partition style yet: the
// request tells the back end so (option bit 12), whatever the partition
// style of the image disk, and only for such a destination.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/DiskFeatureFixture.h"
#include "imaging/DiskRestore.h"

namespace {

using namespace disk_test;

// Image disk 0 is MBR, image disk 1 GPT.
constexpr char kImageDisks[] = R"(
disk 0 mbr sectors=8388608
part sectors=2097152 fs=ntfs used=500000 letter=C label="System" flags=boot,active,system
free sectors=rest
disk 1 gpt sectors=8388608
part sectors=204800 fs=fat32 used=20000 label="EFI" type=2
part sectors=2097152 fs=ntfs used=500000 letter=C label="System" flags=system
free sectors=rest
)";
// Live disk 2 has no partition style, live disk 3 is an empty MBR disk.
constexpr char kLiveDisks[] = R"(
disk 2 raw sectors=41943040
disk 3 mbr sectors=41943040
free sectors=rest
)";
const std::u16string kPath = u"D:\\Images\\Raw.kri";
constexpr DWORD kStamp = 6000000;
constexpr DWORD kNotInitialisedBit = 1u << 12;

class CRestoreOnto : public CUIDiskRestore {
public:
    void WholeDisk(DWORD source, DWORD dest) {
        m_dwSourceDisk = source;
        m_dwDestDisk = dest;
        m_dwOperationMode = RESTORE_TYPE_DISK;
    }
};

class RawDestinationRestore : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        version_ = UseStoredImage(kImageDisks, kLiveDisks, kPath,
                                  GUID{0x52415721, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}});
    }
    _QM_VERSION version_{};
};

TEST_F(RawDestinationRestore, TheRequestSaysWhenTheDestinationHasNoPartitionStyle) {
    struct Case {
        DWORD dwImageDisk, dwDest, dwBit;
    } cases[] = {
        {0, 2, kNotInitialisedBit},  // MBR image disk onto the raw disk
        {1, 2, kNotInitialisedBit},  // GPT image disk onto the raw disk
        {0, 3, 0},                   // onto an initialised disk
        {1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "image disk " << c.dwImageDisk << " onto " << c.dwDest);
        auto f = Make<CRestoreOnto>();
        ASSERT_EQ(f->CreateDiskAgent(), 0u);
        ASSERT_EQ(f->SetImageLocation(kPath.c_str(), nullptr, nullptr, 0), 0u);
        ASSERT_EQ(f->SelectVersion(version_, kStamp, 0, nullptr), 0u);
        f->WholeDisk(c.dwImageDisk, c.dwDest);
        ASSERT_EQ(f->ApplyAdjust({}), 0u);
        Ctl()->ClearJournal();
        ASSERT_EQ(f->Execute(kStamp, 0, nullptr), 0u);
        const std::vector<SimCall> calls = Ctl()->CallsOf(85);
        ASSERT_EQ(calls.size(), 1u);
        DWORD dwOptions = 0;
        std::memcpy(&dwOptions, calls[0].bytes.data() + 6884, sizeof dwOptions);
        EXPECT_EQ(dwOptions & kNotInitialisedBit, c.dwBit);
    }
}

}  // namespace
