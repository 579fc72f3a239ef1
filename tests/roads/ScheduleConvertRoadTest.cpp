// The conversion of a GUI task record into a scheduled task through the
// loaded library: made by CreateObject(32), it sends slot 208 the record
// built from the GUI's (texts cut and terminated within their fields, the
// flag word from two GUI words, state and container size 0), and the back
// end lists the task afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IConvertTaskToSchedule.h"
#include "IScheduleManager.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using testing_support::TextAt;
using testing_support::U32At;
using testing_support::U64At;

constexpr size_t kHeader = 12;  // the journal keeps the header, then the record

// A GUI record as a GUI could hand it: every text fills its field (the path
// runs 5 characters past the 260 the field holds), the state and the sizes
// set, flag words with more bits than count.
std::unique_ptr<_UI_TASK_INFO> FullRecord() {
    auto u = std::make_unique<_UI_TASK_INFO>();
    std::memset(u.get(), 0, sizeof *u);
    u->taskId = GUID{0x5C4ED, 0x32, 0x1, {1, 2, 3, 4, 5, 6, 7, 8}};
    BYTE* p = reinterpret_cast<BYTE*>(u.get());
    auto fill = [p](size_t at, size_t cch, char16_t c) {
        for (size_t i = 0; i < cch; ++i) std::memcpy(p + at + 2 * i, &c, 2);
    };
    fill(offsetof(_UI_TASK_INFO, szTaskName), 80, u'N');
    // 265 characters: the 260 of the field, then the next field's first 5.
    fill(offsetof(_UI_TASK_INFO, szDestination), 265, u'P');
    fill(offsetof(_UI_TASK_INFO, szComment), 1024, u'C');
    fill(offsetof(_UI_TASK_INFO, account.szUserName), 3, u'u');
    fill(offsetof(_UI_TASK_INFO, account.szPassword), 6, u's');
    u->dwFlags = 3;
    u->dwFlag184 = 1;
    u->dwState = QM_UI_TASK_RUNNING;
    u->dwDisabled = 1;
    u->u64Value196 = 0x1122334455667788ull;
    u->dwLastResult = 0x0571726B;
    u->u64ImageSize = 99;
    u->dwCount = 7;
    const BYTE stamp[8] = {0xEA, 0x07, 12, 27, 16, 30, 0, 0};
    std::memcpy(u->cTimeStamp, stamp, sizeof stamp);
    u->schedule.dwValue0 = 2;
    u->schedule.dwFlags = QM_SCHEDULE_TASK_BIT19 | 0x8;
    u->schedule.dwKind = 4;
    u->cKindCode = 0x21;
    return u;
}

class ScheduleConvertRoad : public road::ObjectRoad<IConvertTaskToSchedule> {
protected:
    std::vector<uint8_t> LastSent() {
        const auto calls = sim_->CallsOf(208);
        return calls.empty() ? std::vector<uint8_t>() : calls.back().bytes;
    }
};

TEST_F(ScheduleConvertRoad, TheRecordSentHoldsTheGuiRecordWithinItsFields) {
    EXPECT_EQ(obj_->GetType(), 32u);
    auto u = FullRecord();
    ASSERT_EQ(obj_->ConvertTaskToSchedule(u.get()), 0u);
    const std::vector<uint8_t> sent = LastSent();
    ASSERT_EQ(sent.size(), kHeader + QM_TASK_INFO_SIZE);
    EXPECT_EQ(U32At(sent, 0), 10000u);
    EXPECT_EQ(U64At(sent, 4), 0u);
    auto at = [](size_t offset) { return kHeader + offset; };
    EXPECT_EQ(std::memcmp(sent.data() + kHeader, &u->taskId, sizeof(GUID)), 0);
    EXPECT_EQ(TextAt(sent, at(16), 80), std::u16string(79, u'N'));
    EXPECT_EQ(TextAt(sent, at(1004), 272), std::u16string(259, u'P'));
    for (size_t i = 259; i < 272; ++i) EXPECT_EQ(U32At(sent, at(1004 + 2 * i)) & 0xFFFF, 0u) << i;
    EXPECT_EQ(TextAt(sent, at(2263), 1024), std::u16string(1023, u'C'));
    EXPECT_EQ(TextAt(sent, at(1548), 32), u"uuu");
    EXPECT_EQ(TextAt(sent, at(1612), 260), u"ssssss");
    EXPECT_EQ(U32At(sent, at(336)), 0x80000003u);  // bits 0, 1 and 31 only
    EXPECT_EQ(std::memcmp(sent.data() + at(340), u->cTimeStamp, 8), 0);
    // The schedule block whole, bit 19 included.
    EXPECT_EQ(std::memcmp(sent.data() + at(348), &u->schedule, sizeof(ScheduleBlock)), 0);
    EXPECT_EQ(U32At(sent, at(964)), 0x0571726Bu);
    EXPECT_EQ(U32At(sent, at(968)), 0u);  // state
    EXPECT_EQ(U64At(sent, at(972)), 0x1122334455667788ull);
    EXPECT_EQ(U64At(sent, at(980)), 0u);
    EXPECT_EQ(U32At(sent, at(992)), 0u);  // container size
    EXPECT_EQ(sent[at(2132)], 0x21);
    EXPECT_EQ(sent[at(2134)], 0);  // category
    EXPECT_EQ(TextAt(sent, at(2135), 64), u"");  // no image password
}

TEST_F(ScheduleConvertRoad, TheBackEndListsTheTaskAndAnswersAsIs) {
    // A task the back end stores already, with its data: the record
    // replaces its own and its container size stays.
    SimStoredTask stored;
    stored.record.assign(QM_TASK_INFO_SIZE, 0);
    const GUID kept{0x77, 0, 0, {}};
    std::memcpy(stored.record.data(), &kept, sizeof kept);
    const DWORD dwSize = 4000, dwRunning = QM_TASK_RUNNING;
    std::memcpy(stored.record.data() + 992, &dwSize, 4);
    std::memcpy(stored.record.data() + 968, &dwRunning, 4);
    stored.data.assign(dwSize - 184, 1);
    sim_->Machine().storedTasks.push_back(stored);

    auto u = FullRecord();
    ASSERT_EQ(obj_->ConvertTaskToSchedule(u.get()), 0u);
    u->taskId = kept;
    ASSERT_EQ(obj_->ConvertTaskToSchedule(u.get()), 0u);
    auto* manager = Make<IScheduleManager>();
    ASSERT_NE(manager, nullptr);
    DWORD dwCount = 0;
    EXPECT_EQ(QMErrorNumber(manager->GetTaskList(nullptr, &dwCount, 0)), 619u);
    ASSERT_EQ(dwCount, 2u);
    std::vector<_UI_TASK_INFO> tasks(dwCount);
    ASSERT_EQ(manager->GetTaskList(tasks.data(), &dwCount, 0), 0u);
    EXPECT_EQ(DWORD{tasks[0].taskId.Data1}, 0x77u);
    EXPECT_EQ(DWORD{tasks[0].dwState}, QM_UI_TASK_IDLE);
    EXPECT_EQ(DWORD{tasks[1].taskId.Data1}, 0x5C4EDu);
    const auto* pListed = reinterpret_cast<const uint8_t*>(&tasks[1]);
    const std::vector<uint8_t> listed(pListed, pListed + sizeof(_UI_TASK_INFO));
    EXPECT_EQ(TextAt(listed, 16, 80), std::u16string(79, u'N'));
    EXPECT_EQ(DWORD{tasks[1].dwFlags} & 3, 3u);
    EXPECT_EQ(DWORD{tasks[1].dwFlag184}, 1u);
    Drop(manager);
    for (const SimStoredTask& t : sim_->Machine().storedTasks) {
        if (t.record[0] != 0x77) continue;
        EXPECT_EQ(U32At(t.record, 992), dwSize);
    }

    // The back end's answer comes back unchanged; a null record is refused
    // before anything is sent.
    SimScript refuse;
    refuse.dwCode = 0x00B1C2D3;
    sim_->Script(208, refuse);
    EXPECT_EQ(obj_->ConvertTaskToSchedule(u.get()), 0x00B1C2D3u);
    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(obj_->ConvertTaskToSchedule(nullptr)), 581u);
    EXPECT_EQ(sim_->Journal().size(), 0u);
}

}  // namespace
