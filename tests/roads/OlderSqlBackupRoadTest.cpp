// The older SQL Server backup object through the loaded library: made by
// CreateObject(25), it hands the GUI's blocks to slots 164 and 165 byte
// for byte, deletes a stored task with only bit 0 of its flag, refuses
// what it cannot pass on before anything is sent, and follows its
// progress as operation type 25.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "IUISQLBackup.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using testing_support::U32At;

using OlderSqlBackupRoad = road::ObjectRoad<IUISQLBackup>;

// Both slots take the smallest possible block and a 6 MiB one. The journal is cleared for each
// case, so the counts below belong to that case's single call.
TEST_F(OlderSqlBackupRoad, BlocksReachTheirSlotsByteForByte) {
    EXPECT_EQ(obj_->GetType(), 25u);
    // One byte, and a block of many MiB.
    std::vector<BYTE> big(6u << 20);
    // i * 31 alone repeats every 256 bytes, so pieces sent in the wrong order could still compare
    // equal. The shifted term adds 1 for each further 4096 bytes: byte 0 is 0 and byte 4096 is 1,
    // which makes neighbouring 4 KiB pieces differ.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 31 + (i >> 12));
    const BYTE one = 0x5A;
    const struct {
        DWORD slot;
        const BYTE* p;
        DWORD cb;
    } cases[] = {{164, &one, 1}, {165, &one, 1}, {164, big.data(), DWORD(big.size())},
                 {165, big.data(), DWORD(big.size())}};
    for (const auto& c : cases) {
        sim_->ClearJournal();
        const DWORD code = c.slot == 164 ? obj_->ForwardSlot164(c.p, c.cb)
                                         : obj_->ForwardSlot165(c.p, c.cb);
        EXPECT_EQ(code, 0u) << c.slot;
        const auto calls = sim_->CallsOf(c.slot);
        ASSERT_EQ(calls.size(), 1u) << c.slot;
        EXPECT_EQ(calls[0].args, (std::vector<UINT64>{6000000, c.cb, 0})) << c.slot;
        ASSERT_EQ(calls[0].bytes.size(), c.cb) << c.slot;
        EXPECT_EQ(std::memcmp(calls[0].bytes.data(), c.p, c.cb), 0) << c.slot;
        // The whole journal is counted here, not just this slot, so an extra call to another slot
        // fails the case too.
        EXPECT_EQ(sim_->Journal().size(), 1u) << c.slot;
    }
    // The back end's answer comes back unchanged.
    SimScript refuse;
    // A nonzero code is compared whole, without QMErrorNumber, so a change to any of its bits
    // would show.
    refuse.dwCode = 0x0042F00D;
    sim_->Script(165, refuse);
    EXPECT_EQ(obj_->ForwardSlot165(&one, 1), 0x0042F00Du);
}

TEST_F(OlderSqlBackupRoad, WhatCannotBePassedOnIsRefusedBeforeAnythingIsSent) {
    const BYTE block[8] = {};
    EXPECT_EQ(QMErrorNumber(obj_->ForwardSlot164(block, 0)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->ForwardSlot164(nullptr, 8)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->ForwardSlot165(block, 0)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->ForwardSlot165(nullptr, 8)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->DeleteSqlTask(nullptr, 1)), 581u);
    EXPECT_EQ(sim_->Journal().size(), 0u);
}

TEST_F(OlderSqlBackupRoad, DeletionSendsOnlyBitZeroOfTheFlag) {
    SimStoredTask stored;
    // The stored record is all zero except for the task id in its first 16 bytes, which is where
    // the id of the deletion must match.
    stored.record.assign(QM_TASK_INFO_SIZE, 0);
    const GUID id{0x5A1, 0x25, 0, {9, 8, 7, 6, 5, 4, 3, 2}};
    std::memcpy(stored.record.data(), &id, sizeof id);
    sim_->Machine().storedTasks.push_back(stored);
    const struct {
        DWORD flag, sent, result;
    } cases[] = {{3, 1, 0}, {0xFFFFFFFE, 0, 657}, {0, 0, 657}};
    // The order of the cases matters. Flag 3 goes out as 1 and is the one deletion that succeeds;
    // 0xFFFFFFFE and 0 both go out as 0 and give 657.
    for (const auto& c : cases) {
        sim_->ClearJournal();
        EXPECT_EQ(QMErrorNumber(obj_->DeleteSqlTask(&id, c.flag)), c.result) << c.flag;
        const auto calls = sim_->CallsOf(112);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, (std::vector<UINT64>{6000000, 0}));
        // The request is 24 bytes: a DWORD 1 at 0, the 16-byte id at 4 and the masked flag at 20.
        ASSERT_EQ(calls[0].bytes.size(), 24u);
        EXPECT_EQ(U32At(calls[0].bytes, 0), 1u);
        EXPECT_EQ(std::memcmp(calls[0].bytes.data() + 4, &id, sizeof id), 0);
        EXPECT_EQ(U32At(calls[0].bytes, 20), c.sent) << c.flag;
    }
    EXPECT_TRUE(sim_->Machine().storedTasks.empty());
}

TEST_F(OlderSqlBackupRoad, ProgressAndCancelNameOperationType25) {
    _QM_PROGRESS_INFO info{};
    // The results of both calls are ignored, because only the request counts. The type is argument
    // 0 of slot 96 but argument 1 of slot 97.
    obj_->GetProgressInfo(GUID{}, info, 6000000, 0, nullptr);
    const auto asked = sim_->CallsOf(96);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].args.at(0), 25u);
    const GUID none{};
    obj_->CancelTask(&none, 6000000, 0, nullptr);
    const auto stopped = sim_->CallsOf(97);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].args.at(1), 25u);
}

}  // namespace
