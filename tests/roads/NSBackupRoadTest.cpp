// The continuous file backup through the loaded library: made by
// CreateObject(46), every Execute sends a plain request under the fixed
// task id to slot 283 (never a stored-task run), with its own defaults,
// request flags and split size; the back end runs it as operation type 46.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FileSelectionBlob.h"
#include "IUINSBackup.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using testing_support::U32At;
using road::Installed;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kStamp = QM_VERSION_STAMP;
// The id in GUID memory order: its first three parts are little-endian, so F3 07 42 32 reads as
// 324207f3 in the name of the extra-info file below, while the last eight bytes keep their order.
constexpr uint8_t kFixedId[16] = {0xF3, 0x07, 0x42, 0x32, 0xD6, 0x87, 0x0C, 0x42,
                                  0xBC, 0xEF, 0x44, 0x56, 0xCF, 0x8E, 0x8B, 0xEC};


// Tests describe the task with Destination and Select, call Execute, then read what reached the
// back end from the calls sim_ recorded. An ASSERT inside a helper leaves that helper alone, so
// the test itself goes on after it fails.
class NSBackupRoad : public road::ObjectRoad<IUINSBackup> {
protected:
    void SetUp() override {
        ObjectRoad::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be asked
        // for here.
        if (HasFatalFailure()) return;
        // The extra-info file of the fixed id, beside the library.
        const std::string folder = testing_support::BinFolder() + "/Schedule";
        // create_directories answers true only when it made the folder; TearDown relies on this to
        // leave alone a folder that was there before.
        madeFolder_ = std::filesystem::create_directories(folder);
        extraFile_ = folder + "/324207f387d6420cbcef4456cf8e8bec.ext";
        // A file left by an earlier run would spoil the check that a refused start writes none.
        std::filesystem::remove(extraFile_);
    }
    void TearDown() override {
        ObjectRoad::TearDown();
        std::filesystem::remove(extraFile_);
        if (madeFolder_) std::filesystem::remove_all(testing_support::BinFolder() + "/Schedule");
    }
    // blob_ keeps the exact bytes handed over, because the first test compares the request's
    // variable part with them and derives sizes from their count.
    void Select(const std::vector<std::u16string>& paths) {
        blob_ = BuildFileSelectionBlob(paths);
        ASSERT_EQ(obj_->SetSelectionBlob(blob_.data(), static_cast<DWORD>(blob_.size())), 0u);
    }
    void Destination(const char16_t* folder) {
        // The fourth argument is the mode: 1 here, and 0 in the test that names another task.
        ASSERT_EQ(obj_->SetTaskNameAndMode(u"Always", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(obj_->SetImageLocation(folder, nullptr, nullptr, 1), 0u);
    }
    // Once the task is stored its name is taken: a later folder alone.
    void Folder(const char16_t* folder) {
        ASSERT_EQ(obj_->SetImageLocation(folder, nullptr, nullptr, 1), 0u);
    }
    Bytes LastRequest() {
        // Without a recorded call the result is empty, so callers need an Execute that reached
        // slot 283 before they read at fixed offsets.
        const auto calls = sim_->CallsOf(283);
        return calls.empty() ? Bytes() : calls.back().bytes;
    }

    Bytes blob_;
    bool madeFolder_ = false;
    std::string extraFile_;
};

TEST_F(NSBackupRoad, EveryExecuteSendsThePlainRequestUnderTheFixedId) {
    EXPECT_EQ(obj_->GetType(), 46u);
    Destination(u"D:\\Backup");
    Select({u"C:\\Users\\Demo\\Documents"});
    const Bytes filter = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(obj_->SetFilterBlob(filter.data(), static_cast<DWORD>(filter.size())), 0u);
    _QM_TASK_INFO_ none{};
    // No request is held before the first Execute, so there is no task to describe; the same call
    // succeeds after the runs below.
    EXPECT_EQ(QMErrorNumber(obj_->FillTaskInfo(&none)), 1u);

    // The second pass meets a task that is already stored and must still send a whole request,
    // identical in layout, instead of starting the stored one.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
        const auto calls = sim_->CallsOf(283);
        ASSERT_EQ(calls.size(), size_t(i + 1));
        const Bytes request = calls.back().bytes;
        const size_t n = blob_.size(), m = filter.size();
        // The request is a fixed part of 12390 bytes, then the selection, then the filter; with
        // the 7 filter bytes here it is 12397 + n long.
        ASSERT_EQ(request.size(), 12390 + n + m);
        EXPECT_EQ(calls.back().args[0], kStamp);
        EXPECT_EQ(calls.back().args[1], 12390 + n + m);
        EXPECT_EQ(calls.back().args[2], 0u);  // the null fourth argument
        EXPECT_EQ(std::memcmp(request.data(), kFixedId, 16), 0);
        // This zero stretch ends exactly where the selection starts: 11832 + 558 = 12390.
        EXPECT_EQ(Bytes(request.begin() + 11832, request.begin() + 12390), Bytes(558, 0));
        // Only the first 20 bytes can be compared with blob_, since the next four receive the
        // filter's length in the request's copy.
        EXPECT_EQ(Bytes(request.begin() + 12390, request.begin() + 12390 + 20),
                  Bytes(blob_.begin(), blob_.begin() + 20));
        EXPECT_EQ(U32At(request, 12390 + 20), m);  // the filter's length in the copy
        EXPECT_EQ(Bytes(request.end() - m, request.end()), filter);
        // The defaults: level 5 sent as 6, schedule kind 7, backup kind 37 (code 0).
        EXPECT_EQ(request[9118], 6u);
        EXPECT_EQ(U32At(request, 348), 7u);
        EXPECT_EQ(U32At(request, 356), 37u);
        EXPECT_EQ(request[9117], 0u);
        const DWORD flags = U32At(request, 9120);
        // The mask looks at bits 7, 8 and 10 alone: 7 and 10 must be set and 8 clear, whatever the
        // other flags are.
        EXPECT_EQ(flags & ((1u << 7) | (1u << 8) | (1u << 10)), (1u << 7) | (1u << 10));
    }
    EXPECT_EQ(sim_->CountOf(113) + sim_->CountOf(88), 0u);
    // One call of slot 191 follows each accepted start, with the task id at the front of its
    // bytes; after a refused start there is none.
    const auto flushes = sim_->CallsOf(191);
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_EQ(std::memcmp(flushes[1].bytes.data(), kFixedId, 16), 0);

    // One task in the back end, under the fixed id, run as type 46.
    ASSERT_EQ(sim_->Machine().storedTasks.size(), 1u);
    EXPECT_EQ(sim_->Machine().storedTasks[0].dwOperationType, 46u);
    _QM_TASK_INFO_ task{};
    ASSERT_EQ(obj_->FillTaskInfo(&task), 0u);
    EXPECT_EQ(std::memcmp(&task.taskId, kFixedId, 16), 0);
    const DWORD dwRecorded = task.dwContainerSize;
    // The recorded size covers the fixed part and the selection but not the filter's 7 bytes, so
    // it is smaller than the request that was sent.
    EXPECT_EQ(dwRecorded, 12390 + blob_.size());
    _QM_PROGRESS_INFO progress{};
    // The poll is bounded, so a run that does not finish fails the check below instead of hanging
    // the test.
    for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(obj_->GetProgressInfo(task.taskId, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(sim_->CallsOf(96).back().args[0], 46u);
}

TEST_F(NSBackupRoad, AChosenStoredTaskStillSendsANewRequest) {
    Destination(u"D:\\Backup");
    Select({u"C:\\Users"});
    GUID other{};
    other.Data1 = 0x77;
    // This replaces the mode set by Destination and points at a task with a different id; Execute
    // must ignore that id and use the fixed one.
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"x", &other, 1, 0, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_EQ(sim_->CountOf(283), 1u);
    EXPECT_EQ(sim_->CountOf(113), 0u);
    EXPECT_EQ(std::memcmp(LastRequest().data(), kFixedId, 16), 0);
    // The mode is 0 now: the summary is the held task's.
    DWORD dwSize = 0;
    EXPECT_EQ(obj_->GetTaskInfo(nullptr, &dwSize), 0x351724Cu);
}

TEST_F(NSBackupRoad, ACloudPathInAnyCaseSplitsAt50AndOthersKeepTheOption) {
    _UI_BACKUP_OPTION option{};
    ASSERT_EQ(obj_->GetDefaultBackupOption(option, kStamp, 0, nullptr), 0u);
    // The split bit should take effect through dwMaxFileSize, while the exclude-list bit and bit 6
    // must leave no trace in the request's flags.
    option.cFlags |= QM_OPTION_SPLIT_IMAGE | (1u << 6) | QM_OPTION_EXCLUDE_LIST;
    option.dwMaxFileSize = 4096;
    option.pExcludeList = nullptr;
    ASSERT_EQ(obj_->SetBackupOption(&option), 0u);
    EXPECT_EQ(obj_->GetFileOptionA(), 0u);  // not taken from the option here
    Select({u"C:\\Users"});
    Destination(u"D:\\Backup");
    struct Case {
        const char16_t* folder;
        DWORD dwSplit;
    };
    // The plain folder comes last on purpose of the check: after two runs split at 50, the
    // option's 4096 must still be there, so the cloud value may not overwrite the stored option.
    for (const Case& c : {Case{u"Cloud\\store\\files", 50}, Case{u"cloud\\store\\files", 50},
                          Case{u"D:\\Backup", 4096}}) {
        Folder(c.folder);
        ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
        const Bytes request = LastRequest();
        // The failure message narrows the first five characters of the folder, so every folder in
        // the table needs at least that many.
        EXPECT_EQ(U32At(request, 9128), c.dwSplit) << std::string(c.folder, c.folder + 5);
        const DWORD flags = U32At(request, 9120);
        EXPECT_FALSE(flags & (QM_FB_FLAG_EXCLUDE_LIST | QM_FB_FLAG_OPTION_BIT5));
        EXPECT_TRUE(flags & QM_FB_FLAG_FILE_OPTION_A);
    }
    void* pList = nullptr;
    EXPECT_EQ(obj_->GetDefaultExcludeList(&pList), 0u);
    EXPECT_EQ(pList, nullptr);
}

TEST_F(NSBackupRoad, ARefusedStartKeepsTheRequestAndWritesNoExtraFile) {
    Destination(u"D:\\Backup");
    Select({u"C:\\Users"});
    _UI_BACKUP_OPTION option{};
    ASSERT_EQ(obj_->GetDefaultBackupOption(option, kStamp, 0, nullptr), 0u);
    option.pExcludeList = nullptr;
    // Twelve bytes are the five letters and their terminator at two bytes each.
    std::memcpy(option.szExtraText1, u"extra", 12);
    ASSERT_EQ(obj_->SetBackupOption(&option), 0u);
    std::vector<WCHAR> groups(52, 0);
    // The 18 bytes are nine letters without a terminator; the zeroed buffer supplies it.
    std::memcpy(groups.data(), u"Documents", 18);
    ASSERT_EQ(obj_->SetSelectedGroups(groups.data(), 1), 0u);
    SimScript refused;
    refused.dwCode = 0x5717;
    // The script answers one call: the second Execute below succeeds without the script being
    // removed.
    sim_->Script(283, refused);
    // The back end's code comes out of Execute unchanged.
    EXPECT_EQ(obj_->Execute(kStamp, 0, nullptr), 0x5717u);
    EXPECT_EQ(sim_->CountOf(191), 0u);
    EXPECT_FALSE(std::filesystem::exists(extraFile_));
    DWORD dwSize = 5000;
    std::vector<uint8_t> summary(dwSize);
    ASSERT_EQ(obj_->GetTaskInfo(summary.data(), &dwSize), 0u);
    EXPECT_EQ(U32At(summary, 2828), 0u);  // the groups were emptied
    _QM_TASK_INFO_ task{};
    EXPECT_EQ(obj_->FillTaskInfo(&task), 0u);  // the request stays
    // A start the back end takes writes it.
    ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_TRUE(std::filesystem::exists(extraFile_));
}

TEST_F(NSBackupRoad, AMissingOrLyingSelectionIsRefusedBeforeAnythingIsSent) {
    Destination(u"D:\\Backup");
    EXPECT_EQ(obj_->Execute(kStamp, 0, nullptr), 0xA01724Eu);
    Bytes blob = BuildFileSelectionBlob({u"C:\\Users"});
    // Length 23 stops one byte short of the end of the four-byte field at offset 20, size + 1
    // reaches past the blob, and 0xFFFFFFFF would wrap a 32-bit sum: 12390 plus it gives 12389.
    for (DWORD dwLength : {DWORD{0}, DWORD{23}, static_cast<DWORD>(blob.size() + 1), 0xFFFFFFFFu}) {
        std::memcpy(blob.data() + 8, &dwLength, 4);
        // Setting the blob succeeds even with a false length; the refusal comes from Execute.
        ASSERT_EQ(obj_->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
        EXPECT_EQ(obj_->Execute(kStamp, 0, nullptr), 0xA01724Eu) << dwLength;
    }
    EXPECT_EQ(sim_->CountOf(283), 0u);
    // The object's own codes.
    EXPECT_EQ(obj_->SetImageLocation(nullptr, nullptr, nullptr, 1), 0x19217245u);
    EXPECT_EQ(obj_->SetImageLocation(u"", nullptr, nullptr, 1), 0x19617245u);
    EXPECT_EQ(obj_->GetImagePath(nullptr), 0x1C217245u);
}

}  // namespace
