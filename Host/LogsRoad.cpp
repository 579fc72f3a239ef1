/*
 * Drives the log manager through one of four actions and reports each call through a StepPrinter.
 * RunLogsRoad obtains the manager, dispatches on the action, releases the manager and prints the
 * final result. Pages and Summary also build a JSON fragment with a leading comma, which goes into
 * that final result. SelectorOf copies the byte arrays of the options into the selector unchanged,
 * so they must already have the layout that ParseLogId and ParseLogDate produce.
 */
#include "LogsRoad.h"

#include <cstring>

#include "IUILogManager.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

// Takes the array by reference so that N comes from its type; the length is bounded by N, so a
// name that fills the whole field needs no terminator.
template <size_t N>
std::string FieldText(const WCHAR (&field)[N]) {
    return WideToUtf8(std::u16string_view(field, WideLengthBounded(field, N)));
}

// Prints the 16 bytes in memory order as 32 lowercase digits, without the field swapping of the
// usual GUID notation. ParseLogId reads the same order, so a printed id can be passed back in.
std::string IdText(const BYTE* p) {
    std::string s;
    for (size_t i = 0; i < 16; ++i) s += FormatNarrowString("%02x", p[i]);
    return s;
}

// A zero year marks a stamp that is not set and gives "-" instead of a date of zeros.
std::string StampText(const _UI_LOG_STAMP& s) {
    if (s.wYear == 0) return "-";
    return FormatNarrowString("%04u-%02u-%02u %02u:%02u:%02u", s.wYear, s.cMonth, s.cDay, s.cHour,
                              s.cMinute, s.cSecond);
}

// Compares the error number taken out of the code, not the whole code, which can carry other parts
// as well.
bool LastPage(DWORD code) {
    return QMErrorNumber(code) == QM_LOG_PAGE_END;
}

// A page step: a last page is no failure.
DWORD PageStep(StepPrinter& out, const char* step, DWORD code) {
    if (LastPage(code)) {
        out.Info(std::string(step) + ": last page");
        return 0;
    }
    return out.Step(step, code);
}

// The value bytes depend on the kind: kind 1 fills all 16 with the task id, kind 2 puts the start
// stamp in bytes 0 to 7 and the end stamp in bytes 8 to 15. For kind 0 they stay zero.
_UI_LOG_SELECTOR SelectorOf(const HostLogsOptions& o) {
    _UI_LOG_SELECTOR sel{};
    sel.dwKind = o.dwKind;
    if (o.dwKind == 1) std::memcpy(sel.cValues, o.task.data(), 16);
    if (o.dwKind == 2) {
        std::memcpy(sel.cValues, o.from.data(), 8);
        std::memcpy(sel.cValues + 8, o.to.data(), 8);
    }
    return sel;
}

// One line per record (no record text), with the running count.
void ShowRecord(StepPrinter& out, const _UI_LOG_RECORD& r, size_t nSeen, std::string& json) {
    const std::string name = FieldText(r.szName);
    out.Info(FormatNarrowString("%zu: record %s task %s %s state %u result 0x%08X ", nSeen,
                                IdText(r.recordId).c_str(), IdText(r.taskId).c_str(),
                                StampText(r.stamp).c_str(), r.dwState, r.dwResult) +
             JsonString(name));
    // nSeen counts from 1 across all pages, so the comma is left out only before the very first
    // record, not at the start of each page.
    json += std::string(nSeen > 1 ? "," : "") + "{\"record\":" + JsonString(IdText(r.recordId)) +
            ",\"task\":" + JsonString(IdText(r.taskId)) + ",\"stamp\":" +
            JsonString(StampText(r.stamp)) + ",\"state\":" + std::to_string(r.dwState) +
            ",\"result\":" + std::to_string(r.dwResult) + ",\"name\":" + JsonString(name) + "}";
}

// Slot 29, then slot 30 while a full page comes, then slot 31.
DWORD Pages(IUILogManager* p, const HostLogsOptions& o, StepPrinter& out, std::string& json) {
    const _UI_LOG_SELECTOR sel = SelectorOf(o);
    std::vector<_UI_LOG_RECORD> page(o.dwPage);
    size_t nSeen = 0;
    json = ",\"records\":[";
    // n goes in as the room in the page and comes back as the number of records delivered, so it
    // has to be set again before every query.
    DWORD n = o.dwPage;
    DWORD code = p->QueryFirstLogs(page.data(), &n, &sel, kVersionStamp);
    DWORD dwResult = PageStep(out, "QueryFirstLogs", code);
    while (dwResult == 0) {
        for (DWORD i = 0; i < n; ++i) ShowRecord(out, page[i], ++nSeen, json);
        // The records are shown before this test because a last page can still carry some. A short
        // page ends the loop too: with 100 per page and 250 records the pages hold 100, 100 and
        // 50, and the third stops it.
        if (LastPage(code) || n < o.dwPage) break;
        n = o.dwPage;
        code = p->QueryNextLogs(page.data(), &n, &sel, kVersionStamp);
        dwResult = PageStep(out, "QueryNextLogs", code);
    }
    // Reached after a failed page as well, so the array is closed and holds the records seen until
    // then.
    json += "],\"count\":" + std::to_string(nSeen);
    const DWORD dwClose = out.Step("CloseLogQuery", p->CloseLogQuery(&sel, kVersionStamp));
    // The query is closed whatever the pages gave; a page failure takes precedence over a failure
    // to close.
    return dwResult ? dwResult : dwClose;
}

// Slot 36, then slot 38 with room for every task.
DWORD Summary(IUILogManager* p, const HostLogsOptions& o, StepPrinter& out, std::string& json) {
    const _UI_LOG_SELECTOR sel = SelectorOf(o);
    DWORD nRecords = 0, nTasks = 0;
    // The counts from this call size the array for the next one, so the groups have to be loaded
    // first. On failure json stays empty.
    if (DWORD c = out.Step("LoadLogGroups", p->LoadLogGroups(&nRecords, &nTasks, &sel))) return c;
    out.Info(std::to_string(nRecords) + " records of " + std::to_string(nTasks) + " tasks");
    // Room for one at least: no tasks is an empty summary, not a missing array.
    std::vector<_UI_LOG_SUMMARY> sums(std::max<DWORD>(nTasks, 1));
    DWORD n = nTasks;
    if (DWORD c = out.Step("GetGroupSummaries", p->GetGroupSummaries(&n, sums.data()))) return c;
    json = ",\"records\":" + std::to_string(nRecords) + ",\"tasks\":[";
    // Bounded by the array as well as by the returned count: with no tasks there is one blank
    // element, and n decides whether it is shown.
    for (DWORD i = 0; i < n && i < sums.size(); ++i) {
        const _UI_LOG_SUMMARY& s = sums[i];
        const std::string name = FieldText(s.szName);
        out.Info(FormatNarrowString("task %s newest %s oldest %s state %u category %u result "
                                    "0x%08X ",
                                    IdText(s.taskId).c_str(), StampText(s.newest).c_str(),
                                    StampText(s.oldest).c_str(), s.dwState, s.dwCategory,
                                    s.dwResult) +
                 JsonString(name));
        json += std::string(i ? "," : "") + "{\"task\":" + JsonString(IdText(s.taskId)) +
                ",\"name\":" + JsonString(name) + ",\"newest\":" + JsonString(StampText(s.newest)) +
                ",\"oldest\":" + JsonString(StampText(s.oldest)) +
                ",\"state\":" + std::to_string(s.dwState) +
                ",\"category\":" + std::to_string(s.dwCategory) +
                ",\"result\":" + std::to_string(s.dwResult) + "}";
    }
    json += "]";
    return 0;
}

// Slot 39 with the given record ids (their task ids are not needed by the back end).
DWORD Delete(IUILogManager* p, const HostLogsOptions& o, StepPrinter& out) {
    // The vector zeroes its records, so everything but the record id goes to the manager as zero.
    std::vector<_UI_LOG_RECORD> records(o.deletes.size());
    for (size_t i = 0; i < records.size(); ++i) {
        std::memcpy(records[i].recordId, o.deletes[i].data(), 16);
        out.Info("delete " + IdText(records[i].recordId));
    }
    return out.Step("DeleteLogs", p->DeleteLogs(records.data(), static_cast<DWORD>(records.size()),
                                                kVersionStamp));
}

// Slot 34, then Execute.
DWORD Export(IUILogManager* p, const HostLogsOptions& o, StepPrinter& out) {
    const std::u16string folder = Utf8ToWide(o.folder), user = Utf8ToWide(o.user);
    std::u16string password = Utf8ToWide(o.password);
    out.Info("export to " + o.folder + (o.bUser ? " as " + o.user : ""));
    DWORD c = out.Step("SetExportTarget",
                       p->SetExportTarget(folder.c_str(), o.dwMode, o.bUser ? user.c_str() : nullptr,
                                          o.bUser ? password.c_str() : nullptr));
    // Stands before the check of c so that the wide copy of the password is overwritten whether or
    // not the target was accepted.
    std::fill(password.begin(), password.end(), u'\0');
    if (c) return c;
    return out.Step("Execute", p->Execute(kVersionStamp, 0, nullptr));
}

// Returns -1 for a character that is no hexadecimal digit, which ParseLogId uses as its validity
// test.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Collects the digits first and converts them afterwards, so `out` is untouched when the text is
// refused. The pair "3f" becomes 3 * 16 + 15 = 63.
bool ParseLogId(const std::string& text, std::array<BYTE, 16>& out) {
    std::string digits;
    for (char c : text) {
        if (c == '-' || c == '{' || c == '}') continue;
        if (HexDigit(c) < 0) return false;
        digits.push_back(c);
    }
    if (digits.size() != 32) return false;
    for (size_t i = 0; i < 16; ++i)
        out[i] = static_cast<BYTE>(HexDigit(digits[2 * i]) * 16 + HexDigit(digits[2 * i + 1]));
    return true;
}

bool ParseLogDate(const std::string& text, bool bEnd, std::array<BYTE, 8>& out) {
    unsigned y = 0, m = 0, d = 0;
    char tail = 0;
    // The extra %c catches trailing text: "2024-05-01" converts three values, while "2024-05-01x"
    // converts four and is refused.
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3) return false;
    if (y < 1900 || y > 2099 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    // With bEnd the stamp is 23:59:59, so a range ending on that day includes its last second;
    // otherwise it is 00:00:00.
    const _UI_LOG_STAMP s{static_cast<WORD>(y), static_cast<BYTE>(m), static_cast<BYTE>(d),
                          static_cast<BYTE>(bEnd ? 23 : 0), static_cast<BYTE>(bEnd ? 59 : 0),
                          static_cast<BYTE>(bEnd ? 59 : 0), 0};
    std::memcpy(out.data(), &s, sizeof s);
    return true;
}

DWORD RunLogsRoad(CHostSession& session, const HostLogsOptions& o) {
    StepPrinter out(session, "logs", o.bJson);
    DWORD dwResult = 0;
    IUILogManager* p = MakeFeature<IUILogManager>(session, out, dwResult);
    if (!p) return dwResult;
    std::string json;
    switch (o.action) {
        case HostLogsOptions::Action::kPages: dwResult = Pages(p, o, out, json); break;
        case HostLogsOptions::Action::kSummary: dwResult = Summary(p, o, out, json); break;
        case HostLogsOptions::Action::kDelete: dwResult = Delete(p, o, out); break;
        case HostLogsOptions::Action::kExport: dwResult = Export(p, o, out); break;
    }
    p->Release();
    out.FinalResult(dwResult, json);
    return dwResult;
}
