// The back end's task record turned into the GUI's copy: the state table,
// the flag words and the texts cut within their fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "schedules/TaskRecordConversion.h"

namespace {

struct Records {
    std::unique_ptr<_QM_TASK_INFO_> q = std::make_unique<_QM_TASK_INFO_>();
    std::unique_ptr<_UI_TASK_INFO> u = std::make_unique<_UI_TASK_INFO>();
    Records() {
        std::memset(q.get(), 0, sizeof *q);
        std::memset(u.get(), 0xAB, sizeof *u);  // what the caller's buffer held
    }
};

TEST(TaskRecordConversion, StatesAndThePendingCancel) {
    const struct {
        DWORD state;
        bool cancel;
        DWORD shown;
    } cases[] = {{0, false, 0},          {1, false, 2}, {2, false, 1}, {3, false, 0},
                 {4, false, 0},          {5, false, 0}, {6, false, 3}, {7, false, 0},
                 {0xFFFFFFFF, false, 0}, {2, true, 3},  {0, true, 3}};
    for (const auto& c : cases) {
        Records r;
        r.q->dwState = c.state;
        ConvertTaskRecord(r.q.get(), r.u.get(), c.cancel);
        EXPECT_EQ(DWORD{r.u->dwState}, c.shown) << c.state << " " << c.cancel;
    }
}

TEST(TaskRecordConversion, FlagWordsCountAndMode) {
    const struct {
        DWORD taskFlags, scheduleFlags;
        DWORD disabled, flags180, flag184, count, mode;
        bool bit19;
    } cases[] = {
        // Disabled and mode bits 7: mode 0, count 0.
        {0, (1u << 3) | (7u << 15), 1, 0, 0, 0, 0, false},
        {1u << 0, 0, 0, 1, 0, 0, 0, false},
        {1u << 31, 0, 0, 2, 0, 0, 0, false},
        {1u << 1, 0, 0, 0, 1, 0, 0, false},
        {1u << 2, 0, 0, 0, 0, 0, 0, true},
        {0xFFFFFFFF, (0x3FFu << 4) | (5u << 15) | (1u << 19), 0, 3, 1, 1023, 5, true},
        // Bit 19 of the copy is the task's bit 2, not the schedule's own.
        {0, 1u << 19, 0, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        Records r;
        r.q->dwFlags = c.taskFlags;
        r.q->schedule.dwFlags = c.scheduleFlags;
        ConvertTaskRecord(r.q.get(), r.u.get(), false);
        EXPECT_EQ(DWORD{r.u->dwDisabled}, c.disabled);
        EXPECT_EQ(DWORD{r.u->dwFlags} & 3, c.flags180);
        EXPECT_EQ(DWORD{r.u->dwFlags} & ~3u, 0xABABABABu & ~3u);  // other bits kept
        EXPECT_EQ(DWORD{r.u->dwFlag184}, c.flag184);
        EXPECT_EQ(DWORD{r.u->dwCount}, c.count);
        EXPECT_EQ(DWORD{r.u->dwMode}, c.mode);
        EXPECT_EQ((DWORD{r.u->schedule.dwFlags} >> 19) & 1, c.bit19 ? 1u : 0u);
        EXPECT_EQ(DWORD{r.u->schedule.dwFlags} & ~(1u << 19), c.scheduleFlags & ~(1u << 19));
    }
}

TEST(TaskRecordConversion, ValuesAndTextsCutWithinTheirFields) {
    Records r;
    r.q->taskId.Data1 = 0x1234;
    r.q->u64Value980 = 0x1122334455667788ull;
    r.q->u64Value972 = 7;
    r.q->dwLastResult = 0x0571726B;
    r.q->schedule.dwKind = 9;
    r.q->schedule.dwValue0 = 4;
    r.q->cKindCode = 0x40;
    const BYTE stamp[8] = {0xEA, 0x07, 12, 26, 17, 5, 0, 6};
    std::memcpy(r.q->cTimeStamp, stamp, 8);
    // Every text fills its field without a terminator; the path has 271
    // characters and its terminator.
    // The fields are filled as bytes: the comment lies at an odd offset.
    auto fill = [&](size_t offset, size_t chars, char16_t c) {
        const std::u16string text(chars, c);
        std::memcpy(reinterpret_cast<BYTE*>(r.q.get()) + offset, text.data(), chars * 2);
    };
    fill(offsetof(_QM_TASK_INFO_, szTaskName), 80, u'n');
    fill(offsetof(_QM_TASK_INFO_, imageLocation.szPath), 271, u'p');
    fill(offsetof(_QM_TASK_INFO_, imageLocation.szUserName), 32, u'u');
    fill(offsetof(_QM_TASK_INFO_, imageLocation.szPassword), 260, u'w');
    fill(offsetof(_QM_TASK_INFO_, szComment), 1024, u'c');
    ConvertTaskRecord(r.q.get(), r.u.get(), false);
    const _UI_TASK_INFO& u = *r.u;
    EXPECT_EQ(DWORD{u.taskId.Data1}, 0x1234u);
    EXPECT_EQ(UINT64{u.u64Value196}, 0x1122334455667788ull);
    EXPECT_EQ(UINT64{u.u64ImageSize}, 0u);
    EXPECT_EQ(DWORD{u.dwLastResult}, 0x0571726Bu);
    EXPECT_EQ(DWORD{u.dwBackupType}, 9u);
    EXPECT_EQ(DWORD{u.schedule.dwValue0}, 4u);
    EXPECT_EQ(u.cKindCode, 0x40);
    EXPECT_EQ(std::memcmp(u.cTimeStamp, stamp, 8), 0);
    auto text = [](const WCHAR* p, size_t n) {
        WCHAR copy[1024];
        std::memcpy(copy, p, n * sizeof(WCHAR));
        return std::u16string(copy, n);
    };
    const struct {
        const WCHAR* field;
        size_t chars;
        char16_t c;
    } texts[] = {{u.szTaskName, 80, u'n'},
                 {u.szDestination, 260, u'p'},
                 {u.account.szUserName, 32, u'u'},
                 {u.account.szPassword, 260, u'w'},
                 {u.szComment, 1024, u'c'}};
    for (const auto& t : texts)
        EXPECT_EQ(text(t.field, t.chars), std::u16string(t.chars - 1, t.c) + u'\0') << t.chars;
    EXPECT_EQ(u.cReserved745, 0xAB);  // reserved bytes are not written
}

TEST(TaskRecordConversion, NullPointersDoNothing) {
    Records r;
    ConvertTaskRecord(nullptr, r.u.get(), false);
    EXPECT_EQ(DWORD{r.u->dwState}, 0xABABABABu);
    ConvertTaskRecord(r.q.get(), nullptr, true);
}

}  // namespace
