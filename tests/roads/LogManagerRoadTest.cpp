// The log manager through the loaded library, as the GUI's log page drives
// it: made by CreateObject(16), pages read and converted, the group cache
// built, summarised, filtered and trimmed, an export prepared and sent, and
// a share's account written into the network token.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "IUILogManager.h"
#include "KRNetManager/KRNetManagerControl.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

// Calls that take a stamp are given this one, and the tests then look for it in the command header
// or in the first argument of slots 134, 135 and 140.
constexpr DWORD kStamp = 0x00ABCDEF;  // a caller's stamp value

// Builds a record as the back end would send it. Everything not set here stays zero, including
// dwState, dwResult and the other 15 bytes of the record id, so a test sets only the fields it is
// about.
_QM_LOG_RECORD BackEndRecord(BYTE task, BYTE id, DWORD op, uint64_t stamp, const char16_t* name) {
    _QM_LOG_RECORD r{};
    r.dwOperation = op;
    r.dwValue4 = 0x44;
    // The stamp is a structure, so the number goes in as raw bytes. Most callers pass 0 and some
    // then assign a stamp made by StampOf.
    std::memcpy(&r.stamp, &stamp, sizeof stamp);
    std::memset(r.taskId, task, sizeof r.taskId);
    r.recordId[0] = id;
    // The loop has no bound and writes no terminator: the name must be shorter than the field,
    // whose zeroed rest ends it.
    for (size_t i = 0; name[i]; ++i) r.szName[i] = name[i];
    r.szText[0] = u'T';
    return r;
}

// A page reply {count, records}.
std::vector<uint8_t> Page(DWORD count, const std::vector<_QM_LOG_RECORD>& records) {
    // The count is written separately from the records, so a reply can claim more than it carries,
    // such as 99 with only three records behind it.
    std::vector<uint8_t> out(sizeof(DWORD) + records.size() * sizeof(_QM_LOG_RECORD));
    std::memcpy(out.data(), &count, sizeof count);
    // An empty vector may have a null data pointer, which must not be given to memcpy.
    if (!records.empty())
        std::memcpy(out.data() + sizeof count, records.data(), records.size() * sizeof records[0]);
    return out;
}

// Only year, month, day and hour can vary; the remaining fields are zero, so two stamps of the
// same date and hour are equal.
_UI_LOG_STAMP StampOf(int y, int mo, int d, int h = 0) {
    return _UI_LOG_STAMP{static_cast<WORD>(y), static_cast<BYTE>(mo), static_cast<BYTE>(d),
                         static_cast<BYTE>(h), 0, 0, 0};
}

// Looks up the control export of the network library and returns null when the export is not
// found, which is why callers test the result before using it.
IKRNetManagerControl* Net() {
    auto fn = road::ExportOf<PFN_KRNetManagerControl>(testing_support::BinFolder(),
                                                       "KRNetManager.so", "KRNetManagerControl");
    return fn ? fn() : nullptr;
}

// Adds to the common object fixture a fake clock, scripted log pages and a clean network library.
// After each test the network control is reset too, so token writes do not carry over into the
// next one.
class LogManagerRoad : public road::ObjectRoad<IUILogManager> {
protected:
    void TearDown() override {
        ObjectRoad::TearDown();
        if (Net()) Net()->Reset();
    }
    // Queues one reply for a slot. Slot 138 answers the first page of a query and slot 139 the
    // following ones. Replies queued for the same slot are used in order, and once they are used
    // up the simulated machine answers from its own model.
    void ScriptPage(DWORD slot, DWORD code, DWORD count, const std::vector<_QM_LOG_RECORD>& recs) {
        SimScript s;
        s.dwCode = code;
        s.reply = Page(count, recs);
        sim_->Script(slot, s);
    }
    // Pages of n records each, of tasks 1 and 2 in turn, ids counting up.
    std::vector<_QM_LOG_RECORD> Records(size_t n, BYTE first) {
        // Even positions belong to task 1 and odd ones to task 2, so 300 records give 150 to each.
        // The id is a single byte and wraps: with first 0, record 256 has id 0 again.
        std::vector<_QM_LOG_RECORD> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(BackEndRecord(static_cast<BYTE>(1 + i % 2), static_cast<BYTE>(first + i),
                                        1, 0, u"job"));
        return out;
    }

    // The clock is declared before the scope that holds its address, so it is built first and
    // destroyed last.
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

TEST_F(LogManagerRoad, RefusesBadSelectorsAndConvertsAPageWithinTheCapacity) {
    EXPECT_EQ(obj_->GetType(), 16u);
    _UI_LOG_SELECTOR sel{};
    // Kind 5 is refused by all three query calls, and so is a capacity of zero with a valid kind.
    // The empty journal shows that nothing was sent for any of them.
    sel.dwKind = 5;
    std::vector<_UI_LOG_RECORD> out(10);
    DWORD n = 10;
    EXPECT_EQ(QMErrorNumber(obj_->QueryFirstLogs(out.data(), &n, &sel, kStamp)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->QueryNextLogs(out.data(), &n, &sel, kStamp)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->CloseLogQuery(&sel, kStamp)), 0x245u);
    n = 0;
    sel.dwKind = 0;
    EXPECT_EQ(QMErrorNumber(obj_->QueryFirstLogs(out.data(), &n, &sel, kStamp)), 0x245u);
    EXPECT_TRUE(sim_->Journal().empty());

    // The reply claims 99 records and brings 4: the capacity bounds what is read.
    std::vector<_QM_LOG_RECORD> recs = Records(4, 1);
    // The name fills all 80 characters and the text all 1023 it is given, leaving no terminator.
    // The conversion must give up the last character of each: index 78 is still 'n' and 79 is
    // zero, index 1021 is still 'x' and 1022 is zero.
    for (size_t i = 0; i < 80; ++i) recs[0].szName[i] = u'n';  // unterminated name
    for (size_t i = 0; i < 1023; ++i) recs[0].szText[i] = u'x';  // unterminated text
    recs[1].cFlag = 7;
    // Here count and records agree at 4, below the capacity of 10, so n comes back as 4. The
    // last-page code is returned along with the converted records.
    ScriptPage(138, QM_LOG_PAGE_END, 4, recs);
    n = 10;
    sel.dwKind = 1;
    std::memset(sel.cValues, 0x5A, 16);
    sel.szText[0] = u'z';  // not copied for kind 1
    EXPECT_EQ(QMErrorNumber(obj_->QueryFirstLogs(out.data(), &n, &sel, kStamp)), QM_LOG_PAGE_END);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(out[0].recordId[0], 1);
    EXPECT_EQ(out[3].recordId[0], 4);
    EXPECT_EQ(out[0].dwValue4, 0x44u);
    EXPECT_EQ(out[0].szName[78], u'n');
    EXPECT_EQ(out[0].szName[79], 0);
    EXPECT_EQ(out[0].szText[1021], u'x');
    EXPECT_EQ(out[0].szText[1022], 0);
    EXPECT_EQ(out[1].cFlag, 7);
    EXPECT_EQ(out[1].szName[0], u'j');

    const auto calls = sim_->CallsOf(138);
    ASSERT_EQ(calls.size(), 1u);
    // A 12-byte command header is followed by the 184-byte query request.
    ASSERT_EQ(calls[0].bytes.size(), 12u + 184u);
    CommandHeader h;
    std::memcpy(&h, calls[0].bytes.data(), sizeof h);
    EXPECT_EQ(DWORD{h.dwVersion}, kStamp);
    // The header states the room for the reply: ten records of 2344 bytes plus the 4-byte count,
    // 23444 in all.
    EXPECT_EQ(UINT64{h.u64Size}, 10u * 2344 + 4);
    _QM_LOG_QUERY_REQUEST q;
    std::memcpy(&q, calls[0].bytes.data() + 12, sizeof q);
    EXPECT_EQ(q.dwCapacity, 10u);
    EXPECT_EQ(q.selector.dwKind, 1u);
    EXPECT_EQ(q.selector.cValues[15], 0x5A);
    EXPECT_EQ(q.selector.szText[0], 0);

    // A count above the capacity: the capacity is converted.
    ScriptPage(139, 0, 99, Records(3, 9));
    // Room for three against a claimed 99: n stays 3, which is also just what the reply holds.
    n = 3;
    EXPECT_EQ(obj_->QueryNextLogs(out.data(), &n, &sel, kStamp), 0u);
    EXPECT_EQ(n, 3u);
}

TEST_F(LogManagerRoad, PagesTheModelToTheEndAndClosesTheQuery) {
    _UI_LOG_SELECTOR sel{};
    std::vector<_UI_LOG_RECORD> out(3);
    DWORD n = 3;
    size_t total = 0;
    DWORD code = obj_->QueryFirstLogs(out.data(), &n, &sel, kStamp);
    total += n;
    // Goes on only while pages are full and carry no error number. The last page must bring the
    // end code, which is checked after the loop, and the sum of the page counts must match the
    // model.
    while (QMErrorNumber(code) == 0 && n == 3) {
        code = obj_->QueryNextLogs(out.data(), &n, &sel, kStamp);
        total += n;
    }
    EXPECT_EQ(QMErrorNumber(code), QM_LOG_PAGE_END);
    EXPECT_EQ(total, sim_->Machine().logs.records.size());
    EXPECT_EQ(obj_->CloseLogQuery(&sel, kStamp), 0u);
    // Closing the query must also drop the cursor that the simulated machine kept for it.
    EXPECT_TRUE(sim_->Machine().logs.cursors.empty());
    EXPECT_EQ(sim_->CallsOf(134)[0].args[0], kStamp);

    DWORD v = 0;
    EXPECT_EQ(obj_->QueryValue136(&v, kStamp), 0u);
    EXPECT_EQ(v, 0x136u);
    EXPECT_EQ(obj_->ForwardSlot135(kStamp), 0u);
    EXPECT_EQ(sim_->CallsOf(135)[0].args[0], kStamp);
}

TEST_F(LogManagerRoad, ReadLogsClosesItsQueryAndTellsTheRoomNeeded) {
    _UI_LOG_SELECTOR sel{};
    DWORD n = 2;
    std::vector<_UI_LOG_RECORD> out(10);
    // Room for two of the model's seven records: the call fails but n returns the number needed.
    // The query is closed on this path as well, as the count of slot 134 shows.
    EXPECT_EQ(QMErrorNumber(obj_->ReadLogs(out.data(), &n, &sel, kStamp)), 0x24Cu);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(sim_->CountOf(134), 1u);
    n = 10;
    EXPECT_EQ(QMErrorNumber(obj_->ReadLogs(out.data(), &n, &sel, kStamp)), QM_LOG_PAGE_END);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(sim_->CountOf(134), 2u);
    // A refused first page leaves the query as it is.
    SimScript refuse;
    refuse.dwCode = 0x1702A;
    // With the first page refused, the code is passed on unchanged and slot 134 is not called
    // again.
    sim_->Script(138, refuse);
    EXPECT_EQ(obj_->ReadLogs(out.data(), &n, &sel, kStamp), 0x1702Au);
    EXPECT_EQ(sim_->CountOf(134), 2u);
}

// Three pages of 300, 300 and 120 records give 720 in two tasks, 360 each. The marks sit on the
// last three records, since the newest-first order must bring them to the front of their tasks.
TEST_F(LogManagerRoad, LoadsAllPagesNewestFirstAndRewritesStateOne) {
    ScriptPage(138, 0, 300, Records(300, 0));
    ScriptPage(139, 0, 300, Records(300, 0));
    std::vector<_QM_LOG_RECORD> last = Records(120, 0);
    // Record 119 is the last of task 2 and has state 1 with an error number, which becomes 3.
    // Record 118 is the last of task 1 and has state 1 with result 0, which becomes 0. Record 117
    // carries 0xEE to show it comes second in task 2.
    last[119].dwState = 1;
    last[119].dwResult = 0x17026;
    last[118].dwState = 1;
    last[117].recordId[1] = 0xEE;
    ScriptPage(139, QM_LOG_PAGE_END, 120, last);
    _UI_LOG_SELECTOR sel{};
    DWORD records = 0, tasks = 0;
    EXPECT_EQ(obj_->LoadLogGroups(&records, &tasks, &sel), 0u);
    EXPECT_EQ(records, 720u);
    EXPECT_EQ(tasks, 2u);
    const auto next = sim_->CallsOf(139);
    ASSERT_EQ(next.size(), 2u);
    for (const auto& c : next) {
        CommandHeader h;
        std::memcpy(&h, c.bytes.data(), sizeof h);
        EXPECT_EQ(DWORD{h.dwVersion}, QM_VERSION_STAMP);
        DWORD cap = 0;
        // The capacity is the first field after the 12-byte header; every following page asks for
        // 300 records.
        std::memcpy(&cap, c.bytes.data() + 12, sizeof cap);
        EXPECT_EQ(cap, 300u);
    }
    EXPECT_EQ(sim_->CountOf(134), 1u);

    // The record delivered last comes first in its task.
    _UI_LOG_SELECTOR all{};
    BYTE task2[16];
    std::memset(task2, 2, sizeof task2);
    std::vector<_UI_LOG_RECORD> out(400);
    DWORD n = 400;
    EXPECT_EQ(obj_->GetGroupLogs(task2, &all, &n, out.data()), 0u);
    EXPECT_EQ(n, 360u);
    EXPECT_EQ(out[0].dwState, 3u);  // state 1 with an error number
    EXPECT_EQ(out[1].recordId[1], 0xEE);
    BYTE task1[16];
    std::memset(task1, 1, sizeof task1);
    n = 400;
    EXPECT_EQ(obj_->GetGroupLogs(task1, &all, &n, out.data()), 0u);
    EXPECT_EQ(out[0].dwState, 0u);  // state 1 without one
}

TEST_F(LogManagerRoad, LoadAsksARefusedFirstPageOnceMoreOnlyForErrorEight) {
    _UI_LOG_SELECTOR sel{};
    // The values of 9 show that a failed load writes zero to both counts rather than leaving them
    // alone.
    DWORD records = 9, tasks = 9;
    SimScript refuse;
    refuse.dwCode = 0x1702A;
    sim_->Script(138, refuse);
    SimScript close;
    close.dwCode = 0x17033;
    sim_->Script(134, close);
    // The query is closed even though its first page was refused, and the code of that close is
    // what the caller gets, not 0x1702A.
    EXPECT_EQ(obj_->LoadLogGroups(&records, &tasks, &sel), 0x17033u);
    EXPECT_EQ(records, 0u);
    EXPECT_EQ(tasks, 0u);
    EXPECT_EQ(sim_->CountOf(138), 1u);
    EXPECT_EQ(sim_->CountOf(139), 0u);

    SimScript eight;
    eight.dwCode = 8;
    // Only the first ask is scripted to fail with 8. The repeated one is answered by the model, so
    // slot 138 stands at three calls: one from the load above and two from this one.
    sim_->Script(138, eight);
    EXPECT_EQ(obj_->LoadLogGroups(&records, &tasks, &sel), 0u);
    EXPECT_EQ(sim_->CountOf(138), 3u);
    EXPECT_EQ(records, 7u);
    EXPECT_EQ(tasks, 5u);
}

// A back end that keeps sending full pages without the last-page code: the
// load stops at its bound of records, closes the query and keeps nothing.
TEST_F(LogManagerRoad, LoadStopsABackEndThatNeverEndsItsPagesAndKeepsNothing) {
    _UI_LOG_SELECTOR sel{};
    DWORD records = 0, tasks = 0;
    // A small load fills the cache with two tasks first, so that the empty summary list at the end
    // proves the failed load also threw away the older content.
    ScriptPage(138, QM_LOG_PAGE_END, 2, Records(2, 0));
    ASSERT_EQ(obj_->LoadLogGroups(&records, &tasks, &sel), 0u);
    ASSERT_EQ(tasks, 2u);

    sim_->ClearJournal();
    SimScript full;
    full.dwCode = 0;
    full.reply = Page(300, Records(300, 0));
    sim_->Script(138, full);
    // A fault, unlike a script, keeps answering until it is cleared, so each following page is
    // full and none carries the end code.
    sim_->SetFault(139, full);
    records = tasks = 9;
    const DWORD dwCode = obj_->LoadLogGroups(&records, &tasks, &sel);
    sim_->ClearFault(139);
    EXPECT_EQ(QMErrorNumber(dwCode), 0x109u);
    EXPECT_EQ(records, 0u);
    EXPECT_EQ(tasks, 0u);
    const size_t pages = sim_->CountOf(139);
    // Counting the first page, the load must have reached the bound, and it may overshoot only by
    // about a page.
    EXPECT_GE((pages + 1) * 300, QM_LOG_MAX_LOADED_RECORDS);
    EXPECT_LE(pages * 300, QM_LOG_MAX_LOADED_RECORDS + 300);
    EXPECT_EQ(sim_->CountOf(134), 1u);
    DWORD n = 4;
    std::vector<_UI_LOG_SUMMARY> sums(4);
    EXPECT_EQ(obj_->GetGroupSummaries(&n, sums.data()), 0u);
    EXPECT_EQ(n, 0u);
}

TEST_F(LogManagerRoad, SummariesGoNewestFirstAndSkipTasksEmptiedByDeletion) {
    // Task 0x44's id is the greatest but its records are the oldest.
    std::vector<_QM_LOG_RECORD> recs = {BackEndRecord(0x44, 1, 56, 0, u"old"),
                                        BackEndRecord(0x44, 2, 56, 0, u"old"),
                                        BackEndRecord(0x11, 3, 2, 0, u"new"),
                                        BackEndRecord(0x00, 4, 30, 0, u"none")};
    // The newest record of each task decides the order: 2025 for 0x11, 2022 for the zero id,
    // February 2020 for 0x44. Sorting by task id would give another order.
    recs[0].stamp = StampOf(2020, 1, 1);
    recs[1].stamp = StampOf(2020, 2, 1);
    recs[2].stamp = StampOf(2025, 1, 1);
    recs[2].cFlag = 1;
    recs[3].stamp = StampOf(2022, 1, 1);
    ScriptPage(138, QM_LOG_PAGE_END, 4, recs);
    _UI_LOG_SELECTOR sel{};
    DWORD records = 0, tasks = 0;
    ASSERT_EQ(obj_->LoadLogGroups(&records, &tasks, &sel), 0u);
    ASSERT_EQ(tasks, 3u);

    std::vector<_UI_LOG_SUMMARY> sums(3);
    DWORD n = 2;
    // Room for two of three tasks: error 8, and n is set to 3, which the next call uses as its
    // capacity.
    EXPECT_EQ(QMErrorNumber(obj_->GetGroupSummaries(&n, sums.data())), 8u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(obj_->GetGroupSummaries(&n, sums.data()), 0u);
    EXPECT_EQ(sums[0].taskId[0], 0x11);
    EXPECT_EQ(sums[0].dwCategory, 248u);
    EXPECT_EQ(sums[1].taskId[0], 0x00);
    EXPECT_EQ(sums[1].szName[0], 0);  // an all-zero id has no name
    EXPECT_EQ(sums[2].taskId[0], 0x44);
    EXPECT_EQ(sums[2].dwCategory, 244u);
    EXPECT_EQ(sums[2].newest.cMonth, 2);
    EXPECT_EQ(sums[2].oldest.cMonth, 1);
    EXPECT_EQ(sums[2].szName[0], u'o');

    // Both records of task 0x44 go: one request, the cache trimmed.
    std::vector<_UI_LOG_RECORD> got(2);
    BYTE key[16];
    std::memset(key, 0x44, sizeof key);
    _UI_LOG_SELECTOR all{};
    DWORD m = 2;
    ASSERT_EQ(obj_->GetGroupLogs(key, &all, &m, got.data()), 0u);
    SimScript refuse;
    refuse.dwCode = 0x1702A;
    sim_->Script(140, refuse);
    // The refusal is returned to the caller, yet the records leave the cache.
    EXPECT_EQ(obj_->DeleteLogs(got.data(), 2, kStamp), 0x1702Au);  // trimmed all the same
    const auto del = sim_->CallsOf(140);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].args[0], kStamp);
    // A 4-byte count and two 16-byte record ids make 36 bytes, so the ids start at offsets 4 and
    // 20.
    ASSERT_EQ(del[0].bytes.size(), 36u);
    DWORD count = 0;
    std::memcpy(&count, del[0].bytes.data(), 4);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(del[0].bytes[4], got[0].recordId[0]);
    EXPECT_EQ(del[0].bytes[20], got[1].recordId[0]);
    m = 2;
    // The emptied task is still found and gives zero records with code 0, while the summaries
    // leave it out and drop from three to two.
    EXPECT_EQ(obj_->GetGroupLogs(key, &all, &m, got.data()), 0u);
    EXPECT_EQ(m, 0u);
    n = 3;
    EXPECT_EQ(obj_->GetGroupSummaries(&n, sums.data()), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(QMErrorNumber(obj_->DeleteLogs(got.data(), 0, kStamp)), 9u);
}

// Six records fall on 10 to 15 January and the range runs from the 11th to the 15th. Both ends
// count, so five remain.
TEST_F(LogManagerRoad, GroupLogsFilterByDateAndWriteTheNumberCopied) {
    std::vector<_QM_LOG_RECORD> recs;
    for (BYTE i = 0; i < 6; ++i) {
        recs.push_back(BackEndRecord(0x21, i, 1, 0, u"t"));
        recs.back().stamp = StampOf(2024, 1, 10 + i);
    }
    ScriptPage(138, QM_LOG_PAGE_END, 6, recs);
    _UI_LOG_SELECTOR sel{};
    DWORD records = 0, tasks = 0;
    ASSERT_EQ(obj_->LoadLogGroups(&records, &tasks, &sel), 0u);
    _UI_LOG_SELECTOR range{};
    range.dwKind = 2;
    const _UI_LOG_STAMP from = StampOf(2024, 1, 11), to = StampOf(2024, 1, 15);
    // For kind 2 the 16 selector bytes hold two stamps of 8 bytes each, start first and end
    // second.
    std::memcpy(range.cValues, &from, 8);
    std::memcpy(range.cValues + 8, &to, 8);
    BYTE key[16];
    std::memset(key, 0x21, sizeof key);
    DWORD n = 0;
    // Without a buffer and with n at 0 the call only tells the room needed: error 8 and n set to
    // 5.
    EXPECT_EQ(QMErrorNumber(obj_->GetGroupLogs(key, &range, &n, nullptr)), 8u);
    EXPECT_EQ(n, 5u);
    std::vector<_UI_LOG_RECORD> out(8);
    n = 8;
    EXPECT_EQ(obj_->GetGroupLogs(key, &range, &n, out.data()), 0u);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(out[0].stamp.cDay, 15);  // newest first
    BYTE other[16] = {};
    other[0] = 9;
    // A task id that was never loaded gives 0x37, unlike a known task with no records left; a
    // missing selector gives 0x245.
    EXPECT_EQ(QMErrorNumber(obj_->GetGroupLogs(other, &range, &n, out.data())), 0x37u);
    EXPECT_EQ(QMErrorNumber(obj_->GetGroupLogs(key, nullptr, &n, out.data())), 0x245u);
}

TEST_F(LogManagerRoad, ExportRequestIsBuiltRefusedWhenTooLongAndSentTwice) {
    // Clears the log so that the search for names further down covers only lines written during
    // this test.
    if (ICodeLogControl* log = Installed().Log()) log->Clear();
    // Sending before a target has been set is refused.
    EXPECT_EQ(QMErrorNumber(obj_->Execute(QM_VERSION_STAMP, 0, nullptr)), 0x245u);
    sim_->Machine().pathAccounts[u"\\\\srv\\share"] = {u"backup", u"secret"};
    ASSERT_EQ(obj_->SetExportTarget(u"\\\\srv\\share\\logs", 3, u"exporter", u"pw"), 0u);
    const auto asked = sim_->CallsOf(77);
    ASSERT_EQ(asked.size(), 1u);
    // The back end journals the header's first 8 bytes {6000000, 584}, then the path.
    ASSERT_EQ(asked[0].bytes.size(), 8u + 544u);
    DWORD room = 0;
    std::memcpy(&room, asked[0].bytes.data() + 4, 4);
    EXPECT_EQ(room, 584u);
    // The account is asked for by the share root alone, without the logs folder below it.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(asked[0].bytes.data() + 8)),
              u"\\\\srv\\share");
    const auto conn = sim_->CallsOf(26);
    ASSERT_EQ(conn.size(), 1u);

    // Too long or missing: refused, the request kept.
    std::u16string user(32, u'u'), password(260, u'p'), folder(260, u'f');
    // Each text is one character too long for its limit with a terminator. The user name, for
    // example, has 64 bytes between offsets 6276 and 6340, which is 31 characters and the
    // terminator.
    EXPECT_EQ(QMErrorNumber(obj_->SetExportTarget(u"D:\\L", 1, user.c_str(), nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->SetExportTarget(u"D:\\L", 1, nullptr, password.c_str())), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->SetExportTarget(folder.c_str(), 1, nullptr, nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->SetExportTarget(nullptr, 1, nullptr, nullptr)), 0x245u);

    // The refused calls must not have touched the request, and sending must not use it up: both
    // sends succeed, and the bytes checked below are those of the first target.
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto sent = sim_->CallsOf(137);
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].bytes.size(), 6860u);
    const uint8_t* b = sent[0].bytes.data();
    DWORD mode = 0;
    std::memcpy(&mode, b + 5720, 4);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b + 5732)), u"\\\\srv\\share\\logs");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b + 6276)), u"exporter");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b + 6340)), u"pw");
    for (size_t i = 0; i < 5720; ++i) ASSERT_EQ(b[i], 0) << i;

    // An account without a user name: the target is set all the same.
    sim_->Machine().pathAccounts[u"\\\\srv\\share"] = {u"", u"secret"};
    // An empty user name is accepted here, while WriteShareToken answers the same kind of account
    // with 1.
    EXPECT_EQ(obj_->SetExportTarget(u"\\\\srv\\share\\logs", 3, u"exporter", u"pw"), 0u);
    // No user name, password or folder reaches the library's log.
    if (ICodeLogControl* log = Installed().Log()) {
        for (const CodeLogLine& line : log->Lines())
            for (const char* secret : {"exporter", "secret", "srv\\share"})
                EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }

    // A local folder: slot 26 gets an empty record.
    sim_->ClearJournal();
    // A local folder has no share account to ask for, so slot 77 stays unused, but slot 26 is
    // still called once with all bytes zero.
    ASSERT_EQ(obj_->SetExportTarget(u"D:\\Logs", 1, nullptr, nullptr), 0u);
    const auto local = sim_->CallsOf(26);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(sim_->CountOf(77), 0u);
    for (uint8_t c : local[0].bytes) ASSERT_EQ(c, 0);
}

// The object writes tokens into the network library and the test reads them back through that
// library's control. The two writes differ in the server token setting, which decides whether the
// agent form is used.
TEST_F(LogManagerRoad, WritesTheShareTokenInTheFormTheServerTokenAsks) {
    IKRNetManagerControl* net = Net();
    ASSERT_NE(net, nullptr);
    net->Reset();
    sim_->Machine().pathAccounts[u"\\\\srv"] = {u"admin", u"pw"};
    EXPECT_EQ(obj_->WriteShareToken(u"\\\\srv", 1), 0u);
    net->SetServerToken(true);
    EXPECT_EQ(obj_->WriteShareToken(u"\\\\srv", 2), 0u);
    auto writes = net->TokenWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_FALSE(writes[0].bAgent);
    EXPECT_TRUE(writes[1].bAgent);
    EXPECT_EQ(writes[1].shareRoot, "\\\\srv");
    EXPECT_EQ(writes[1].userName, "admin");
    EXPECT_EQ(writes[1].cFlag, 2);

    // An account with an empty user name: 1, no token written.
    sim_->Machine().pathAccounts[u"\\\\srv"] = {u"", u"pw"};
    // That no token was written shows at the end, where the list holds three entries and not four.
    EXPECT_EQ(QMErrorNumber(obj_->WriteShareToken(u"\\\\srv", 1)), 1u);
    // A share root longer than its field: refused, nothing asked.
    sim_->ClearJournal();
    // The root alone is 284 characters long. It must be refused before slot 77 is called, which
    // the cleared journal makes visible.
    const std::u16string longPath = u"\\\\" + std::u16string(280, u's') + u"\\x";
    EXPECT_EQ(QMErrorNumber(obj_->WriteShareToken(longPath.c_str(), 1)), 0x245u);
    EXPECT_EQ(sim_->CountOf(77), 0u);
    // A local path writes an empty account.
    EXPECT_EQ(obj_->WriteShareToken(u"D:\\Logs", 1), 0u);
    // The list fetched earlier is a copy, so it is read again to include the write for the local
    // path.
    writes = net->TokenWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].shareRoot, "");
    EXPECT_EQ(writes[2].userName, "");
}

}  // namespace
