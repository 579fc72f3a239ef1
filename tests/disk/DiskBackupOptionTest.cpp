// The backup option mixin over the backup source selection level, as in the
// disk backup and its schedule editor: the destination check refuses, when
// the backup is sector by sector, a destination on a selected partition.
#include <string>
#include <vector>

#include "DiskFeatureFixture.h"
#include "IUIBackup.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "disk/CUIBackupDiskOperationImpl.h"
#include "disk/CUIDiskInfoImpl.h"

namespace {

using namespace disk_test;

class ITestDiskBackupFeature : public IUICommon,
                               public IUIDiskInfo,
                               public IUIBackupDiskOperation,
                               public IUIBackup {
public:
    static constexpr DWORD kTypeId = 64;
};

// The nesting order matters: the option level is outermost because its destination check relies on
// the selection and mode set through the disk operation level inside it.
class CTestDiskBackup : public CUIBackupImpl<CUIBackupDiskOperationImpl<
                            CUIDiskInfoImpl<CUICommonImpl<ITestDiskBackupFeature>>, false>> {
public:
    DWORD GetType() override { return ITestDiskBackupFeature::kTypeId; }
};

// Stops the build if the option level cannot find the source selection beneath it.
static_assert(HasBackupSourceSelection<CTestDiskBackup>);

// The letter is what the destination check compares.
_UI_PARTITION_INFO OnDrive(BYTE cLetter) {
    _UI_PARTITION_INFO r{};
    r.cDriveLetter = cLetter;
    r.cFileSystem = FS_NTFS;
    return r;
}

class DiskBackupOption : public DiskFeatureTest {};

TEST_F(DiskBackupOption, ASectorBySectorBackupMayNotLandOnItsSource) {
    struct Row {
        DWORD dwSectorBySector;
        std::vector<BYTE> letters;  // of the selected partitions
        std::u16string destination;
        DWORD dwError;
    };
    // Letters match regardless of case, and one match among the selected partitions is enough for
    // 120. The range 'A' to 'z' takes in '[', which lies between 'Z' and 'a'. An empty path gives
    // 581 in sector-by-sector mode but passes without it.
    const Row rows[] = {
        {1, {'C'}, u"c:\\b", 120},    {0, {'C'}, u"c:\\b", 0},
        {1, {}, u"c:\\b", 0},         {1, {'D', 'E', 'C'}, u"C:\\b", 120},
        {1, {'D', 'E'}, u"c:\\b", 0}, {1, {'*'}, u"*:\\b", 0},  // outside 'A'..'z': never the same
        {1, {'['}, u"[:\\b", 120},    {1, {'C'}, u"\\\\srv\\share", 0},
        {1, {'C'}, u"", 581},         {0, {'C'}, u"", 0},  // the back end's turn; its check accepts
        {1, {'C'}, u"\u00C7:\\b", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.dwSectorBySector << " " << std::string(r.letters.begin(), r.letters.end())
                     << " " << r.destination.size());
        auto f = Make<CTestDiskBackup>();
        f->SetSelectionMode(r.dwSectorBySector);
        for (BYTE c : r.letters) {
            const _UI_PARTITION_INFO p = OnDrive(c);
            ASSERT_EQ(f->SelectPartition(&p), 0u);
        }
        // Drops calls recorded during selection, so the count below belongs to the check.
        Ctl()->ClearJournal();
        EXPECT_EQ(QMErrorNumber(f->CheckDestination(r.destination.c_str(), u"Nightly")), r.dwError);
        const auto calls = Ctl()->CallsOf(76);
        // A refusal must come before call 76 is made, and an accepted destination makes it once.
        // Asserting here also keeps calls[0] from being read on an empty list.
        ASSERT_EQ(calls.size(), r.dwError ? 0u : 1u);
        if (!r.dwError) {
            EXPECT_EQ(calls[0].bytes.size(), 688u);
        }
    }
}

TEST_F(DiskBackupOption, ANullDestinationIsRefusedByTheHook) {
    auto f = Make<CTestDiskBackup>();
    // No mode is set and nothing is selected, yet null gets the same 581 as an empty path in
    // sector-by-sector mode.
    EXPECT_EQ(QMErrorNumber(f->CheckDestination(nullptr, u"n")), 581u);
    EXPECT_EQ(Ctl()->CountOf(76), 0u);
}

TEST_F(DiskBackupOption, TheDiskChainSubmitsItsTaskRecord) {
    auto f = Make<CTestDiskBackup>();
    std::vector<uint8_t> task(QM_TASK_RECORD_MIN_BYTES, 0);
    // Gives the record a non-empty image path; the rest stays zero.
    task[QM_TASK_IMAGE_PATH_AT] = 'D';
    DWORD dwParts = 0;
    EXPECT_EQ(f->SubmitTaskRecord(task.data(), static_cast<DWORD>(task.size()),
                                  [&](ICommandPack*, DWORD, const void* p, DWORD cb) -> DWORD {
                                      CMultiPartBlob container;
                                      container.Load(p, cb);
                                      DWORD n = 0;
                                      // Adds up the tags of the parts found. From 1, 2 and 3, a
                                      // sum of 4 needs parts 1 and 3 without part 2, and if the
                                      // callback never ran the sum would stay 0.
                                      for (DWORD tag = 1; tag <= 3; ++tag)
                                          dwParts += container.GetPart(tag, nullptr, &n) ? tag : 0;
                                      return 0;
                                  }),
              0u);
    EXPECT_EQ(dwParts, 1u + 3u);
}

}  // namespace
