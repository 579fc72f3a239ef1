// The continuous file backup editor's own steps: its block and the blobs of
// a stored task read within the task's size, the record it saves, and the
// end of a save over the simulated back end (slots 287 and 284, then the
// manager).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "FileBackupRecords.h"
#include "IModifyFileNoStopBackupSchedule.h"
#include "IUINSBackup.h"
#include "ProgressInfo.h"
#include "ScheduleTestSupport.h"
#include "base/ScopedObject.h"
#include "disk/DiskListFixture.h"
#include "schedules/NoStopTaskRecord.h"
#include "schedules/ScheduleManager.h"
#include "schedules/ScheduleManagerLink.h"

namespace {

using namespace disk_test;
using Bytes = std::vector<uint8_t>;

// Offset of the flag DWORD. It lies past kHead, in the part that a save writes anew.
constexpr size_t kFlags = 9120;
constexpr size_t kHead = 5720;  // taken from the loaded block as it is

// Reads without a bounds check; callers make sure that the record reaches at + 4.
DWORD U32(const BYTE* p, size_t at) {
    DWORD v;
    std::memcpy(&v, p + at, 4);
    return v;
}
void Put32(BYTE* p, size_t at, DWORD v) { std::memcpy(p + at, &v, 4); }

// A selection blob of n bytes (its length at 8) carrying `filter` at 20.
Bytes Selection(DWORD n, DWORD filter) {
    // A filler other than zero, so that bytes left out of a copy would show. n must be at least 24
    // to hold the field at 20.
    Bytes b(n, 0x5E);
    Put32(b.data(), 8, n);
    Put32(b.data(), 20, filter);
    return b;
}

// A stored continuous task: its block (junk in the tail), the blobs.
Bytes Task(const Bytes& selection, const Bytes& filter) {
    // The block is followed at once by the selection and the filter, without padding. The reader
    // finds the filter by adding the selection's own length to the block size.
    Bytes t(QM_NOSTOP_TASK_BLOCK_SIZE, 0);
    std::memcpy(t.data(), &QM_NS_BACKUP_TASK_ID, sizeof(GUID));
    // The junk in the tail lets the record test show that a save writes zeros there instead of
    // carrying the stored bytes along.
    std::memset(t.data() + QM_NOSTOP_TASK_TAIL_AT, 0xEE,
                QM_NOSTOP_TASK_BLOCK_SIZE - QM_NOSTOP_TASK_TAIL_AT);
    t.insert(t.end(), selection.begin(), selection.end());
    t.insert(t.end(), filter.begin(), filter.end());
    return t;
}

// A selection that does not fit makes the whole call fail with 581. A filter that does not fit is
// merely left out, and the selection is still given.
TEST(NoStopTaskRecord, TheBlobsAreTakenOnlyWithinTheTask) {
    struct Case {
        const char* what;
        // cbSelection and cbFilter are the bytes really present, the two claimed values what the
        // blob says. With 30 bytes of filter, a claim of 30 is taken and one of 31 is not.
        DWORD cbSelection, dwClaimed, dwFilterClaimed, cbFilter;
        DWORD dwCode;  // error number
        bool bFilter;
    } cases[] = {
        {"whole", 40, 40, 30, 30, 0, true},
        {"no filter", 40, 40, 0, 0, 0, false},
        {"filter past the task", 40, 40, 31, 30, 0, false},
        {"selection past the task", 40, 41, 0, 0, 581, false},
        {"selection below its fields", 40, 23, 0, 0, 581, false},
        {"selection of 4 GiB", 40, 0xFFFFFFFF, 0, 0, 581, false},
    };
    for (const Case& c : cases) {
        Bytes selection = Selection(c.cbSelection, c.dwFilterClaimed);
        // Overwrites the true length that Selection() wrote; 41 reaches one byte past a task that
        // ends after 40.
        Put32(selection.data(), 8, c.dwClaimed);
        const Bytes task = Task(selection, Bytes(c.cbFilter, 0x46));
        NoStopTaskBlobs blobs;
        EXPECT_EQ(QMErrorNumber(NoStopTaskSelectionBlob(task.data(),
                                                        static_cast<DWORD>(task.size()), &blobs)),
                  c.dwCode)
            << c.what;
        EXPECT_EQ(blobs.pFilter != nullptr, c.bFilter) << c.what;
        if (c.dwCode == 0) {
            // The pointers lead into the task's own bytes, so the task must outlive the blobs
            // structure.
            EXPECT_EQ(blobs.pSelection, task.data() + QM_NOSTOP_TASK_BLOCK_SIZE) << c.what;
            EXPECT_EQ(blobs.cbSelection, c.cbSelection) << c.what;
            EXPECT_EQ(blobs.cbFilter, c.bFilter ? c.cbFilter : 0) << c.what;
        }
    }
    const Bytes bare = Task({}, {});
    NoStopTaskBlobs blobs;
    // 12390 is the block and nothing more, so there is no selection whose length could be read.
    EXPECT_EQ(QMErrorNumber(NoStopTaskSelectionBlob(bare.data(), 12390, &blobs)), 581u);
    EXPECT_EQ(QMErrorNumber(NoStopTaskSelectionBlob(nullptr, 20000, &blobs)), 581u);
}

// The record is built from two sources: the loaded block gives the head up to 5720, the current
// blobs give the end. What lies between is zero except for one flag.
TEST(NoStopTaskRecord, TheSavedRecordKeepsTheHeadZeroesTheRestSetsBit10AndCarriesTheBlobs) {
    const Bytes task = Task(Selection(40, 0), {});
    auto block = std::make_unique<BYTE[]>(QM_NOSTOP_TASK_BLOCK_SIZE);
    CopyNoStopTaskBlock(block.get(), task.data());
    EXPECT_EQ(std::memcmp(block.get(), task.data(), QM_NOSTOP_TASK_BLOCK_SIZE), 0);
    // Two fill patterns: 0x11 must come through in the head, while 0xAB must be gone from the part
    // behind it.
    std::memset(block.get() + 100, 0x11, kHead - 100);
    std::memset(block.get() + kHead, 0xAB, QM_NOSTOP_TASK_TAIL_AT - kHead);
    // Bit 8 is set in the loaded block, yet the saved word must equal the continuous flag exactly,
    // so stored flags do not carry over.
    Put32(block.get(), kFlags, QM_FB_FLAG_NO_FILE_OPTION_A);

    // The blob says 7 while the filter passed along has 30 bytes. The builder must write 30 into
    // the record at offset 20 of the selection.
    const Bytes selection = Selection(40, 7);  // a stale filter size
    const Bytes filter(30, 0x46);
    CBackupRequest record;
    ASSERT_EQ(BuildNoStopTaskRecord(block.get(), selection.data(), 40, filter.data(), 30, &record),
              0u);
    ASSERT_EQ(record.Size(), QM_NOSTOP_TASK_BLOCK_SIZE + 40 + 30);
    const BYTE* p = record.Data();
    // The head as loaded; past it only the fields the editor writes, so
    // nothing of the stored block but bit 10 of the flag word.
    EXPECT_EQ(std::memcmp(p, block.get(), kHead), 0);
    // Goes over every byte between the head and the blobs, the old junk tail included, and skips
    // the four bytes of the flag word.
    for (size_t i = kHead; i < QM_NOSTOP_TASK_BLOCK_SIZE; ++i) {
        if (i < kFlags || i >= kFlags + 4) {
            ASSERT_EQ(p[i], 0) << i;
        }
    }
    EXPECT_EQ(U32(p, kFlags), QM_FB_FLAG_CONTINUOUS);
    EXPECT_EQ(U32(p, QM_NOSTOP_TASK_BLOCK_SIZE + 8), 40u);
    EXPECT_EQ(U32(p, QM_NOSTOP_TASK_BLOCK_SIZE + 20), 30u);
    EXPECT_EQ(std::memcmp(p + QM_NOSTOP_TASK_BLOCK_SIZE + 40, filter.data(), 30), 0);

    // A selection claiming more than it was stored with: nothing built.
    EXPECT_EQ(QMErrorNumber(BuildNoStopTaskRecord(block.get(), selection.data(), 39, nullptr, 0,
                                                  &record)),
              581u);
    // The same request object held a good record a moment ago. A failed build empties it, so the
    // older record cannot be sent by mistake.
    EXPECT_EQ(record.Data(), nullptr);
    EXPECT_EQ(QMErrorNumber(BuildNoStopTaskRecord(block.get(), nullptr, 0, nullptr, 0, &record)),
              581u);
    EXPECT_EQ(QMErrorNumber(BuildNoStopTaskRecord(nullptr, selection.data(), 40, nullptr, 0,
                                                  &record)),
              581u);
}

// A manager that has already listed the continuous task, and the link through which a save reaches
// it.
class NoStopTaskSaveTest : public DiskListTest {
protected:
    void SetUp() override {
        DiskListTest::SetUp();
        // The continuous task as slot 283 stored it.
        ASSERT_EQ(pack_->StartNSBackup(QM_VERSION_STAMP, Task(Selection(40, 0), {}).data(),
                                       QM_NOSTOP_TASK_BLOCK_SIZE + 40, nullptr),
                  0u);
        ASSERT_EQ(manager_.Init(pack_, nullptr), 0u);
        DWORD dwCount = 0;
        // Listed before the save, so the changed name found later must have come through the link.
        manager_.GetTaskList(nullptr, &dwCount, 0);
        link_ = std::make_shared<CScheduleManagerLink>(&manager_);
        Ctl()->ClearJournal();
    }
    void TearDown() override {
        // The link holds a plain pointer to the manager, so it is cut off before the manager is
        // destroyed.
        link_->Clear();
        DiskListTest::TearDown();
    }
    // A record in the state a finished build leaves it: zeroed tail, a new name at 16 and the
    // flags the test asks for.
    Bytes Built(DWORD dwFlags) {
        Bytes r = Task(Selection(40, 0), {});
        std::memset(r.data() + QM_NOSTOP_TASK_TAIL_AT, 0,
                    QM_NOSTOP_TASK_BLOCK_SIZE - QM_NOSTOP_TASK_TAIL_AT);
        // Sixteen bytes are the seven letters and the closing null.
        std::memcpy(r.data() + 16, u"Changed", 16);
        Put32(r.data(), kFlags, dwFlags);
        return r;
    }
    CScopedObject<CScheduleManager> manager_;
    std::shared_ptr<CScheduleManagerLink> link_;
};

// A save has three steps: slot 287 takes the record, slot 284 gives the stored one back, and the
// manager is told. The callback runs once along the way.
TEST_F(NoStopTaskSaveTest, OnePlainRecordGoesTo287ThenTheRecordIsReadBackThrough284) {
    Bytes record = Built(QM_FB_FLAG_NO_FILE_OPTION_A | QM_FB_FLAG_CONTINUOUS);
    int flushed = 0;
    EXPECT_EQ(SubmitNoStopTask(pack_, link_.get(), record.data(),
                               static_cast<DWORD>(record.size()), [&](BYTE*) { ++flushed; }),
              0u);
    EXPECT_EQ(flushed, 1);
    std::vector<DWORD> slots;
    for (const SimCall& c : Ctl()->Journal()) slots.push_back(c.dwSlot);
    // The full journal is compared, not selected slots, so an additional call of any kind fails
    // the test.
    EXPECT_EQ(slots, (std::vector<DWORD>{287, 284}));
    const auto saved = Ctl()->CallsOf(287);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].args, (std::vector<UINT64>{6000000, record.size(), 0}));
    // Sent with bit 8 as built; the record handed to the manager has it clear.
    EXPECT_EQ(U32(saved[0].bytes.data(), kFlags) & QM_FB_FLAG_NO_FILE_OPTION_A,
              QM_FB_FLAG_NO_FILE_OPTION_A);
    // The save changes the caller's own buffer by clearing bit 8 after sending, so the buffer must
    // be writable.
    EXPECT_EQ(U32(record.data(), kFlags), QM_FB_FLAG_CONTINUOUS);
    EXPECT_EQ(Ctl()->CallsOf(284)[0].args, (std::vector<UINT64>{30000, 0}));
    // The back end keeps the saved record, which the manager now lists.
    _UI_TASK_INFO task{};
    ASSERT_EQ(manager_.GetTask(&QM_CONTINUOUS_BACKUP_TASK_ID, &task), 0u);
    EXPECT_EQ(std::memcmp(task.szTaskName, u"Changed", 16), 0);
}

// An error in either step comes back unchanged and stops what follows it.
TEST_F(NoStopTaskSaveTest, AnErrorOf287Or284EndsTheSave) {
    Bytes record = Built(0);
    Ctl()->Script(287, schedule_test::Answer(0x00517021));
    EXPECT_EQ(SubmitNoStopTask(pack_, link_.get(), record.data(),
                               static_cast<DWORD>(record.size()), [](BYTE*) {}),
              0x00517021u);
    // After the failed 287 nothing is read back. The scripted answer serves one call, so the next
    // save gets past 287 and fails at 284 instead.
    EXPECT_EQ(Ctl()->CountOf(284), 0u);
    Ctl()->Script(284, schedule_test::Answer(0x00617022));
    int flushed = 0;
    EXPECT_EQ(SubmitNoStopTask(pack_, link_.get(), record.data(),
                               static_cast<DWORD>(record.size()), [&](BYTE*) { ++flushed; }),
              0x00617022u);
    // The callback has already run when 284 fails, so a failed save can still have flushed.
    EXPECT_EQ(flushed, 1);
    EXPECT_EQ(U32(record.data(), kFlags), 0u);  // not marked
    // Nothing sent without a pack, a link or a whole block.
    Ctl()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(SubmitNoStopTask(nullptr, link_.get(), record.data(), 12390,
                                             [](BYTE*) {})),
              678u);
    EXPECT_EQ(QMErrorNumber(SubmitNoStopTask(pack_, nullptr, record.data(), 12390, [](BYTE*) {})),
              678u);
    // One byte less than a whole block of 12390 is refused in the same way as a null pack or link.
    EXPECT_EQ(QMErrorNumber(SubmitNoStopTask(pack_, link_.get(), record.data(), 12389,
                                             [](BYTE*) {})),
              678u);
    EXPECT_TRUE(Ctl()->Journal().empty());
    // Left unset on purpose: both calls must refuse their null argument before any result is
    // needed.
    _QM_TASK_INFO_ engine;
    EXPECT_EQ(QMErrorNumber(QueryNoStopTaskRecord(nullptr, &engine)), 581u);
    EXPECT_EQ(QMErrorNumber(QueryNoStopTaskRecord(pack_, nullptr)), 581u);
}

}  // namespace
