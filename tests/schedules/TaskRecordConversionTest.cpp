// The back end's task record turned into the GUI's copy: the state table,
// the flag words and the texts cut within their fields; and the GUI's record
// turned back, as the conversion object sends it.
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

namespace {

// The GUI's record turned back into the back end's, as the conversion
// object sends it: the flag word from two GUI words, and texts that fill
// their fields without a terminator arrive cut and terminated.
TEST(ScheduleTaskRecord, FlagWordFromTheGuiWords) {
    const struct {
        DWORD flags180, flag184, sent;
    } cases[] = {
        {3, 1, 0x80000003},          {0xFFFFFFFF, 0xFFFFFFFF, 0x80000003},
        {1, 0, 0x00000001},          {2, 0, 0x80000000},
        {0, 2, 0},  // only bit 0 of 184 counts
        {0xFFFFFFFC, 0xFFFFFFFE, 0},
    };
    for (const auto& c : cases) {
        auto u = std::make_unique<_UI_TASK_INFO>();
        std::memset(u.get(), 0, sizeof *u);
        u->dwFlags = c.flags180;
        u->dwFlag184 = c.flag184;
        auto q = std::make_unique<_QM_TASK_INFO_>();
        std::memset(q.get(), 0xAB, sizeof *q);
        BuildScheduleTaskRecord(*u, q.get());
        EXPECT_EQ(DWORD{q->dwFlags}, c.sent) << c.flags180 << " " << c.flag184;
        EXPECT_EQ(DWORD{q->dwState}, 0u);
        EXPECT_EQ(DWORD{q->dwContainerSize}, 0u);
    }
}

TEST(ScheduleTaskRecord, UnterminatedTextsStayInTheirFields) {
    auto u = std::make_unique<_UI_TASK_INFO>();
    // Every byte set: no text of the record has a terminator.
    std::memset(u.get(), 0x41, sizeof *u);
    auto q = std::make_unique<_QM_TASK_INFO_>();
    BuildScheduleTaskRecord(*u, q.get());
    const BYTE* p = reinterpret_cast<const BYTE*>(q.get());
    auto length = [p](size_t at, size_t cch) {
        size_t n = 0;
        while (n < cch && (p[at + 2 * n] || p[at + 2 * n + 1])) ++n;
        return n;
    };
    EXPECT_EQ(length(offsetof(_QM_TASK_INFO_, szTaskName), 80), 79u);
    EXPECT_EQ(length(offsetof(_QM_TASK_INFO_, imageLocation.szPath), 272), 259u);
    EXPECT_EQ(length(offsetof(_QM_TASK_INFO_, imageLocation.szUserName), 32), 31u);
    EXPECT_EQ(length(offsetof(_QM_TASK_INFO_, imageLocation.szPassword), 260), 259u);
    EXPECT_EQ(length(offsetof(_QM_TASK_INFO_, szComment), 1024), 1023u);
    // The fields not mapped stay 0, the path's last 12 characters included.
    for (size_t at : {offsetof(_QM_TASK_INFO_, cReserved176), offsetof(_QM_TASK_INFO_, dwState),
                      offsetof(_QM_TASK_INFO_, u64Value980), offsetof(_QM_TASK_INFO_, dwContainerSize),
                      offsetof(_QM_TASK_INFO_, imageLocation.szPath) + 260 * 2,
                      offsetof(_QM_TASK_INFO_, cCategory),
                      offsetof(_QM_TASK_INFO_, szImagePassword),
                      offsetof(_QM_TASK_INFO_, dwReserved4311)})
        EXPECT_EQ(p[at], 0) << at;
    EXPECT_EQ(p[offsetof(_QM_TASK_INFO_, cKindCode)], 0x41);
    EXPECT_EQ(p[offsetof(_QM_TASK_INFO_, cScheduleClass)], 0);
}

}  // namespace
