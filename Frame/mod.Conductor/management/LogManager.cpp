/*
 * Sends log queries to the command pack and turns the replies into GUI records. The page queries
 * share QueryLogs; LoadLogGroups drains them into a cache keyed by task id, which GetGroupLogs and
 * GetGroupSummaries read and DeleteLogs prunes, so those two have nothing to show until a load has
 * run. SetExportTarget builds the export request that Execute later sends. Network paths are
 * reduced to their share root, whose account the command pack supplies for connecting the share or
 * writing a token.
 */
#include "management/LogManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <new>

#include "Platform.h"
#include "base/ZeroedBuffer.h"
#include "frame/EngineLoader.h"
#include "management/NetManagerProcs.h"

namespace {

constexpr DWORD kLoadPage = 300;   // records per page of slot 36
constexpr DWORD kReadPage = 100;   // records of the page of slot 35
constexpr size_t kShareRootChars = 271;

// The sizes of a reply and of a delete request, in 64 bits.
UINT64 ReplySize(DWORD dwCapacity) {
    // Widening before the multiplication keeps a large capacity from wrapping round to a small
    // buffer. For 300 records of 2344 bytes the reply takes 300 * 2344 + 4 = 703204 bytes.
    return UINT64{dwCapacity} * sizeof(_QM_LOG_RECORD) + sizeof(DWORD);
}

// An array of n GUI records, zeroed, or null.
std::unique_ptr<_UI_LOG_RECORD[]> RecordArray(DWORD n) {
    // The size is tested in 64 bits before anything is allocated. A count of 0 still gets one
    // record, so null means failure and nothing else.
    if (UINT64{n} * sizeof(_UI_LOG_RECORD) > kMaxZeroedBuffer) return nullptr;
    std::unique_ptr<_UI_LOG_RECORD[]> p(new (std::nothrow) _UI_LOG_RECORD[n ? n : 1]);
    if (p) std::memset(p.get(), 0, sizeof(_UI_LOG_RECORD) * (n ? n : 1));
    return p;
}

// Copies a text field cut to the destination's field, always terminated.
template <size_t N, size_t M>
void CopyField(WCHAR (&out)[N], const WCHAR (&in)[M]) {
    // At most N - 1 characters are copied over a zeroed field, so the last one stays zero as the
    // terminator.
    const size_t n = std::min(WideLengthBounded(in, M), N - 1);
    std::memset(out, 0, sizeof out);
    std::memcpy(out, in, n * sizeof(WCHAR));
}

// Copies a terminated text of at most N - 1 characters; a longer one is cut.
template <size_t N>
void CopyText(WCHAR (&out)[N], const WCHAR* pIn) {
    // Clearing comes before the null test, so a null text leaves an empty field rather than the
    // old contents.
    std::memset(out, 0, sizeof out);
    if (!pIn) return;
    const size_t n = WideLengthBounded(pIn, N - 1);
    std::memcpy(out, pIn, n * sizeof(WCHAR));
}

void ConvertRecord(_UI_LOG_RECORD& out, const _QM_LOG_RECORD& in) {
    std::memset(&out, 0, sizeof out);
    // Both layouts agree up to the name, so that part moves as one block; the fields after it are
    // copied one by one. A change to either record before szName breaks this.
    std::memcpy(&out, &in, offsetof(_QM_LOG_RECORD, szName));  // offsets 0 to 111
    std::memcpy(out.recordId, in.recordId, sizeof out.recordId);
    CopyField(out.szName, in.szName);
    CopyField(out.szText, in.szText);
    out.cFlag = in.cFlag;
}

// The parts of a selector its kind uses, into a zeroed copy; false for a kind above 3.
bool CopySelector(_UI_LOG_SELECTOR& out, const _UI_LOG_SELECTOR& in) {
    // The copy is zeroed even when the kind is refused. Kind 0 carries nothing but the kind, kinds
    // 1 and 2 add the values, and kind 3 adds the text as well, so stray bytes in the caller's
    // unused fields are never passed on.
    std::memset(&out, 0, sizeof out);
    if (in.dwKind > 3) return false;
    out.dwKind = in.dwKind;
    if (in.dwKind >= 1) std::memcpy(out.cValues, in.cValues, sizeof out.cValues);
    if (in.dwKind == 3) CopyField(out.szText, in.szText);
    return true;
}

bool HasError(DWORD dwCode) {
    return QMErrorNumber(dwCode) != 0;
}

bool IsPageResult(DWORD dwCode) {
    // The page-end code counts as a good result because its reply is still read for records.
    const DWORD n = QMErrorNumber(dwCode);
    return n == 0 || n == QM_LOG_PAGE_END;
}

bool AllZero(const BYTE* p, size_t n) {
    return std::all_of(p, p + n, [](BYTE b) { return b == 0; });
}

_UI_LOG_STAMP StampOf(const BYTE* p) {
    _UI_LOG_STAMP s;
    // Copying the bytes lets p point anywhere, with no alignment needed; MatchDateFilter passes
    // addresses inside a byte array.
    std::memcpy(&s, p, sizeof s);
    return s;
}

bool IsZeroStamp(const _UI_LOG_STAMP& s) {
    return AllZero(reinterpret_cast<const BYTE*>(&s), sizeof s);
}

// The network manager's exports (NetManagerProcs.h).
typedef int (*PFN_HAVE_SERVER_TOKEN)(BYTE);
typedef void (*PFN_WRITE_TOKEN)(const WCHAR*, const WCHAR*, const WCHAR*, BYTE);

std::atomic<PFN_HAVE_SERVER_TOKEN> g_pfnHaveServerToken{nullptr};
std::atomic<PFN_WRITE_TOKEN> g_pfnWriteTokenAgent{nullptr};
std::atomic<PFN_WRITE_TOKEN> g_pfnWriteToken{nullptr};

}  // namespace

DWORD CUILogManager::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // There is nothing to send until SetExportTarget has succeeded. The three arguments are
    // ignored, and the request stays stored after the call.
    if (!m_pExport) return QM_ERROR(QMERR_INVALID);
    return m_lpCommandPack->LogExecute(QM_VERSION_STAMP, m_pExport.get(), 0);
}

DWORD CUILogManager::QueryLogs(bool bFirst, _UI_LOG_RECORD* pOut, DWORD* pCount,
                               const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp) {
    // pCount is the capacity on entry and the number of records on return. On every failure it
    // keeps the caller's value and pOut is not written.
    if (!pOut || !pCount || !pSelector || *pCount == 0) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD dwCapacity = *pCount;
    const UINT64 cbReply = ReplySize(dwCapacity);
    const CommandHeader header{dwStamp, cbReply};
    _QM_LOG_QUERY_REQUEST request{};
    request.dwCapacity = dwCapacity;
    if (!CopySelector(request.selector, *pSelector)) return QM_ERROR(QMERR_INVALID);
    // The buffer has exactly the size announced in the header, which is how much room the reply
    // has.
    auto pReply = ZeroedBuffer(cbReply);
    if (!pReply) return QM_ERROR(QMERR_ALLOC);
    const DWORD dwCode =
        bFirst ? m_lpCommandPack->LogQuery138(&header, &request, pReply.get(), 0)
               : m_lpCommandPack->LogQuery139(&header, &request, pReply.get(), 0);
    if (!IsPageResult(dwCode)) return dwCode;
    DWORD n = 0;
    std::memcpy(&n, pReply.get(), sizeof n);
    // The count comes from the reply, so it is held to the capacity; a larger one would make the
    // loop read past the reply and write past pOut.
    n = std::min(n, dwCapacity);
    *pCount = n;
    const BYTE* pIn = pReply.get() + sizeof(DWORD);
    _QM_LOG_RECORD record;
    for (DWORD i = 0; i < n; ++i) {
        // Records follow a 4-byte count and so may be misaligned for their type; each is copied to
        // a local before use. Record 2, for example, starts at 4 + 2 * 2344 = 4692.
        std::memcpy(&record, pIn + size_t{i} * sizeof record, sizeof record);
        ConvertRecord(pOut[i], record);
    }
    // The page-end code is handed on, so a caller can tell the last page from one with more to
    // follow.
    return dwCode;
}

DWORD CUILogManager::QueryFirstLogs(_UI_LOG_RECORD* pOut, DWORD* pCount,
                                    const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp) {
    return QueryLogs(true, pOut, pCount, pSelector, dwStamp);
}

DWORD CUILogManager::QueryNextLogs(_UI_LOG_RECORD* pOut, DWORD* pCount,
                                   const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp) {
    return QueryLogs(false, pOut, pCount, pSelector, dwStamp);
}

DWORD CUILogManager::CloseLogQuery(const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    _UI_LOG_SELECTOR copy;
    // The selector goes through the same copy as in the queries, so a kind above 3 is refused here
    // too.
    if (!pSelector || !CopySelector(copy, *pSelector)) return QM_ERROR(QMERR_INVALID);
    return m_lpCommandPack->LogQuery134(dwStamp, &copy, 0);
}

DWORD CUILogManager::ForwardSlot135(DWORD dwStamp) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    return m_lpCommandPack->LogQuery135(dwStamp, 0);
}

DWORD CUILogManager::QueryValue136(DWORD* pOut, DWORD dwStamp) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{dwStamp, sizeof(DWORD)};
    return m_lpCommandPack->LogQuery136(&header, pOut, 0);
}

DWORD CUILogManager::SetExportTarget(const WCHAR* pFolder, DWORD dwMode, const WCHAR* pUser,
                                     const WCHAR* pPassword) {
    // Texts that do not fit their fields are refused, never cut.
    if (!pFolder || WideLengthBounded(pFolder, MAX_PATH) >= MAX_PATH ||
        (pUser && WideLengthBounded(pUser, QM_LOG_USER_CHARS) >= QM_LOG_USER_CHARS) ||
        (pPassword &&
         WideLengthBounded(pPassword, QM_LOG_PASSWORD_CHARS) >= QM_LOG_PASSWORD_CHARS))
        return QM_ERROR(QMERR_INVALID);
    // The old request goes before the new one is built. Refused arguments return above and leave
    // it in place, but a failed allocation leaves none, and Execute then fails.
    m_pExport.reset();
    std::unique_ptr<_QM_LOG_EXPORT> pExport(new (std::nothrow) _QM_LOG_EXPORT);
    if (!pExport) return QM_ERROR(QMERR_ALLOC);
    std::memset(pExport.get(), 0, sizeof *pExport);
    pExport->dwMode = dwMode;
    CopyText(pExport->szFolder, pFolder);
    // The answer is not looked at: the request is stored even if the share could not be connected.
    // A folder that is not a network path also passes through here.
    ConnectExportShare(pExport->szFolder);
    if (pUser) CopyText(pExport->szUserName, pUser);
    if (pPassword) CopyText(pExport->szPassword, pPassword);
    // Both values are taken from the common context now; later changes to the context do not reach
    // the stored request.
    std::memcpy(&pExport->wContext3548, m_CommonContext + 3548, sizeof(WORD));
    std::memcpy(&pExport->wContext3550, m_CommonContext + 3550, sizeof(WORD));
    // The member is set last, so Execute finds a completely filled request or none.
    m_pExport = std::move(pExport);
    return 0;
}

DWORD CUILogManager::ReadLogs(_UI_LOG_RECORD* pOut, DWORD* pCount,
                              const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    // The page is read into a work array of its own, because the caller's room can be judged only
    // once the number of records is known.
    auto pWork = RecordArray(kReadPage);
    if (!pWork) return QM_ERROR(QMERR_ALLOC);
    DWORD n = kReadPage;
    const DWORD dwCode = QueryFirstLogs(pWork.get(), &n, pSelector, dwStamp);
    if (!IsPageResult(dwCode)) return dwCode;
    // Too little room copies nothing and reports the need: with 40 records found and room for 25,
    // pCount becomes 40. A null pOut is answered the same way, even for 0 records.
    if (!pOut || *pCount < n) {
        *pCount = n;
        CloseLogQuery(pSelector, dwStamp);
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    CloseLogQuery(pSelector, dwStamp);
    *pCount = n;
    std::memcpy(pOut, pWork.get(), size_t{n} * sizeof(_UI_LOG_RECORD));
    // This is the page's own code, not that of the close, so it may be the page-end code.
    return dwCode;
}

DWORD CUILogManager::LoadLogGroups(DWORD* pRecordCount, DWORD* pTaskCount,
                                   const _UI_LOG_SELECTOR* pSelector) {
    if (!pRecordCount || !pTaskCount) return QM_ERROR(QMERR_INVALID);
    // The cache is emptied before anything can fail, so a failed load never leaves groups of an
    // earlier one behind.
    m_cache.clear();
    auto pPage = RecordArray(kLoadPage);
    if (!pPage) return QM_ERROR(QMERR_ALLOC);
    std::vector<_UI_LOG_RECORD> all;
    DWORD dwStop = 0;  // why the load keeps nothing of what it read
    try {
        DWORD n = kLoadPage;
        DWORD dwCode = QueryFirstLogs(pPage.get(), &n, pSelector, QM_VERSION_STAMP);
        // A first query that reports no memory is tried once more, with the capacity set again
        // because n is also an output.
        if (QMErrorNumber(dwCode) == QMERR_NO_MEMORY) {
            n = kLoadPage;
            dwCode = QueryFirstLogs(pPage.get(), &n, pSelector, QM_VERSION_STAMP);
        }
        if (IsPageResult(dwCode)) all.assign(pPage.get(), pPage.get() + n);
        // A first page that already carries the page-end code is kept by the line above, and no
        // further page is asked for.
        if (!HasError(dwCode)) {
            DWORD dwCapacity = n;
            for (;;) {
                DWORD m = dwCapacity;
                const DWORD dwPage = QueryNextLogs(pPage.get(), &m, pSelector, QM_VERSION_STAMP);
                // After a failure m still holds the capacity rather than a count, so it is used
                // only for a page result.
                const DWORD got = IsPageResult(dwPage) ? m : 0;
                // An error without records ends the load. A page end that does bring records is
                // appended first and leaves the loop further down.
                if (HasError(dwPage) && got == 0) break;
                all.insert(all.end(), pPage.get(), pPage.get() + got);
                // Pages that never end would hold the caller and the memory for ever.
                if (all.size() > QM_LOG_MAX_LOADED_RECORDS) {
                    dwStop = QM_ERROR(QMERR_LOG_PAGES_UNENDING);
                    break;
                }
                if (HasError(dwPage)) break;
                // Each page is asked for with the size of the one before: after pages of 300 and
                // 120, the third has room for 120. After an empty page the capacity is 0, which
                // QueryLogs refuses, and that ends the loop.
                dwCapacity = got;
            }
        }
        if (!dwStop) {
            // Reversing puts the record received last at the front of its group. GetGroupSummaries
            // starts from that front record, so the order matters there.
            std::reverse(all.begin(), all.end());
            for (_UI_LOG_RECORD& r : all) {
                // State 1 is settled from the result, 3 with an error and 0 without; other states
                // stay as they came.
                if (r.dwState == 1) r.dwState = HasError(r.dwResult) ? 3 : 0;
                TaskKey key;
                std::memcpy(key.data(), r.taskId, key.size());
                m_cache[key].push_back(r);
            }
        }
    } catch (const std::bad_alloc&) {
        dwStop = QM_ERROR(QMERR_NO_MEMORY);
    }
    if (dwStop) {
        m_cache.clear();
        // Swapping with an empty vector frees the memory at once, which clear() would not do, and
        // makes the record count below 0.
        std::vector<_UI_LOG_RECORD>().swap(all);
    }
    // Failed, stopped and complete loads all come through here, so the query is closed in each
    // case.
    const DWORD dwResult = CloseLogQuery(pSelector, QM_VERSION_STAMP);
    *pRecordCount = static_cast<DWORD>(all.size());
    *pTaskCount = static_cast<DWORD>(m_cache.size());
    return dwStop ? dwStop : dwResult;
}

DWORD CUILogManager::GetGroupLogs(const BYTE* pTaskId, const _UI_LOG_SELECTOR* pFilter,
                                  DWORD* pCount, _UI_LOG_RECORD* pOut) {
    if (!pCount || !pTaskId || !pFilter) return QM_ERROR(QMERR_INVALID);
    TaskKey key;
    std::memcpy(key.data(), pTaskId, key.size());
    const auto it = m_cache.find(key);
    if (it == m_cache.end()) return QM_ERROR(QMERR_LOG_TASK_NOT_CACHED);
    // A null pOut makes the capacity 0, which turns the call into a pure count.
    const DWORD dwCapacity = pOut ? *pCount : 0;
    DWORD nMatches = 0;
    for (const _UI_LOG_RECORD& r : it->second) {
        if (!MatchDateFilter(*pFilter, r.stamp)) continue;
        // Counting goes on after the room is used up. With 5 matches and room for 3, three records
        // are written, pCount becomes 5 and the call answers QMERR_NO_MEMORY.
        if (nMatches < dwCapacity) pOut[nMatches] = r;
        ++nMatches;
    }
    // The count tells how many were written, or how many are needed.
    *pCount = nMatches;
    return nMatches > dwCapacity ? QM_ERROR(QMERR_NO_MEMORY) : 0;
}

DWORD CUILogManager::GetGroupSummaries(DWORD* pCount, _UI_LOG_SUMMARY* pOut) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    // A task whose records were all deleted has nothing to summarise.
    const DWORD nTasks = static_cast<DWORD>(std::count_if(
        m_cache.begin(), m_cache.end(), [](const auto& entry) { return !entry.second.empty(); }));
    // The caller can ask with a null pOut first to learn the count, then call again with that much
    // room.
    if (!pOut || *pCount < nTasks) {
        *pCount = nTasks;
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    std::vector<std::pair<UINT64, _UI_LOG_SUMMARY>> summaries;
    summaries.reserve(nTasks);
    for (const auto& [key, records] : m_cache) {
        if (records.empty()) continue;
        _UI_LOG_SUMMARY s{};
        // A group whose task id is all zero bytes keeps an empty name, both here and in the loop
        // below.
        const bool bNamed = !AllZero(key.data(), key.size());
        const _UI_LOG_RECORD& first = records.front();
        if (bNamed) CopyField(s.szName, first.szName);
        s.dwCategory = GetCategory(first);
        std::memcpy(s.taskId, key.data(), key.size());
        s.oldest = first.stamp;
        UINT64 newest = 0;
        UINT64 oldest = StampToTime(s.oldest);
        for (const _UI_LOG_RECORD& r : records) {
            const UINT64 t = StampToTime(r.stamp);
            // State, result and name follow the latest record. Of equal times the first in the
            // list wins, and a stamp that converts to 0 never counts as newest.
            if (t > newest) {
                newest = t;
                s.newest = r.stamp;
                s.dwState = r.dwState;
                s.dwResult = r.dwResult;
                if (HasError(r.dwResult)) s.dwState = 3;
                // A latest record without a name leaves the name found so far.
                if (r.szName[0] && bNamed) CopyField(s.szName, r.szName);
            }
            // 247 is GetCategory's answer for an operation it does not place, so later records are
            // tried until one gives another category.
            if (s.dwCategory == 247) s.dwCategory = GetCategory(r);
            // A zero stamp converts to time 0, and no time is below that. Without the separate
            // test, a zero stamp on the front record would stay as the oldest for good.
            if (!IsZeroStamp(r.stamp) && (IsZeroStamp(s.oldest) || t < oldest)) {
                s.oldest = r.stamp;
                oldest = t;
            }
        }
        summaries.emplace_back(newest, s);
    }
    *pCount = nTasks;
    // The latest task comes first; tasks with equal times have no fixed order, since std::sort is
    // not stable.
    std::sort(summaries.begin(), summaries.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < summaries.size(); ++i) pOut[i] = summaries[i].second;
    return 0;
}

DWORD CUILogManager::DeleteLogs(const _UI_LOG_RECORD* pRecords, DWORD dwCount, DWORD dwStamp) {
    if (!pRecords || dwCount == 0) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // The request is a count followed by the record ids packed without gaps, so id i starts at 4 +
    // i * QM_LOG_ID_SIZE.
    auto pRequest = ZeroedBuffer(sizeof(DWORD) + UINT64{dwCount} * QM_LOG_ID_SIZE);
    if (!pRequest) return QM_ERROR(QMERR_ALLOC);
    std::memcpy(pRequest.get(), &dwCount, sizeof dwCount);
    for (DWORD i = 0; i < dwCount; ++i) {
        const _UI_LOG_RECORD& r = pRecords[i];
        std::memcpy(pRequest.get() + sizeof(DWORD) + size_t{i} * QM_LOG_ID_SIZE, r.recordId,
                    QM_LOG_ID_SIZE);
        TaskKey key;
        std::memcpy(key.data(), r.taskId, key.size());
        const auto it = m_cache.find(key);
        // A record that is not cached is still in the request; the cache only follows along.
        if (it == m_cache.end()) continue;
        auto& list = it->second;
        const auto found = std::find_if(list.begin(), list.end(), [&](const _UI_LOG_RECORD& c) {
            return std::memcmp(c.recordId, r.recordId, QM_LOG_ID_SIZE) == 0;
        });
        // An emptied list keeps its place in the map. GetGroupSummaries skips it, and GetGroupLogs
        // answers 0 matches instead of "not cached".
        if (found != list.end()) list.erase(found);
    }
    return m_lpCommandPack->LogQuery140(dwStamp, pRequest.get(), 0);
}

DWORD CUILogManager::WriteShareToken(const WCHAR* pPath, BYTE cTokenFlag) {
    _UI_NET_ACCOUNT account{};
    std::u16string root;
    const DWORD dwCode = GetShareAccount(pPath, account, root);
    if (HasError(dwCode)) return dwCode;
    auto pfnHave = NetManagerProc(g_pfnHaveServerToken, "NetHaveNetServerToken");
    // If the export cannot be found, this counts as having no server token and the plain writer is
    // chosen.
    const bool bServer = pfnHave && pfnHave(cTokenFlag) != 0;
    auto pfnWrite = bServer
                        ? NetManagerProc(g_pfnWriteTokenAgent,
                                         "NetWriteAccountAndImpersonateToken_Agent")
                        : NetManagerProc(g_pfnWriteToken, "NetWriteAccountAndImpersonateToken");
    if (pfnWrite) pfnWrite(root.c_str(), account.szUserName, account.szPassword, cTokenFlag);
    return dwCode;
}

// Operations in no list or range fall through to 247, for example 0, 23 to 33, 69 to 71, 90 and
// 91. The lists and ranges do not overlap, so the order of the tests does not matter. Operation 2
// gives 240, or 248 when cFlag is set.
DWORD CUILogManager::GetCategory(const _UI_LOG_RECORD& record) {
    const DWORD op = record.dwOperation;
    static constexpr DWORD k241[] = {1,  3,  4,  7,  8,  11, 12, 15, 16, 19, 22, 34,
                                     36, 37, 40, 41, 44, 45, 48, 49, 52, 54, 106};
    static constexpr DWORD k240[] = {2,  5,  6,  9,  10, 13, 14, 17, 18, 20, 21, 35,
                                     38, 39, 42, 43, 46, 47, 50, 51, 53, 55, 92};
    if (std::find(std::begin(k241), std::end(k241), op) != std::end(k241)) return 241;
    if (std::find(std::begin(k240), std::end(k240), op) != std::end(k240))
        return record.cFlag ? 248 : 240;
    // 88 and 89 lie outside their neighbours' pattern: 88 belongs here, 89 to the next group.
    if ((op >= 56 && op <= 68) || (op >= 72 && op <= 75) || op == 88) return 244;
    if ((op >= 76 && op <= 87) || op == 89) return 243;
    if (op >= 93 && op <= 102) return 242;
    if (op == 103 || op == 104 || op == 105 || (op >= 107 && op <= 111)) return 246;
    return 247;
}

bool CUILogManager::MatchDateFilter(const _UI_LOG_SELECTOR& filter, const _UI_LOG_STAMP& stamp) {
    if (filter.dwKind != 2) return true;
    const UINT64 t = StampToTime(stamp);
    // The values hold two stamps, the start at byte 0 and the end at byte 8. Both ends are
    // included; a start later than the end passes nothing.
    return StampToTime(StampOf(filter.cValues)) <= t && t <= StampToTime(StampOf(filter.cValues + 8));
}

UINT64 CUILogManager::StampToTime(const _UI_LOG_STAMP& stamp) {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    t.tm_year = std::clamp<int>(stamp.wYear, 1900, 2099) - 1900;
    t.tm_mon = int{stamp.cMonth} - 1;
    t.tm_mday = stamp.cDay;
    t.tm_hour = stamp.cHour;
    t.tm_min = stamp.cMinute;
    t.tm_sec = stamp.cSecond;
    // A negative value lets the C library work out whether daylight saving time applied at that
    // local time.
    t.tm_isdst = -1;
    const INT64 v = _mktime64(&t);
    // _mktime64 answers -1 for a time it cannot represent, such as one before 1970; that becomes
    // 0, the lowest time in the comparisons.
    return v < 0 ? 0 : static_cast<UINT64>(v);
}

std::u16string CUILogManager::GetShareRoot(const WCHAR* pPath, bool bServerOnly) {
    const std::u16string_view path = WideView(pPath);
    // At least one character must follow the two backslashes, and a dot there marks a device path
    // such as \\.\pipe, which has no share.
    if (path.size() < 3 || path[0] != u'\\' || path[1] != u'\\' || path[2] == u'.') return {};
    const std::u16string_view rest = path.substr(2);
    const size_t cut = rest.find(u'\\');
    if (cut == std::u16string_view::npos) return u"\\\\" + std::u16string(rest);
    std::u16string result = u"\\\\" + std::u16string(rest.substr(0, cut));
    if (bServerOnly) return result;
    const std::u16string_view share = rest.substr(cut + 1);
    const size_t cut2 = share.find(u'\\');
    if (cut2 != std::u16string_view::npos)
        return result + u"\\" + std::u16string(share.substr(0, cut2));
    if (!share.empty()) return std::u16string(path);
    return result;
}

DWORD CUILogManager::GetShareAccount(const WCHAR* pPath, _UI_NET_ACCOUNT& account,
                                     std::u16string& shareRoot) {
    if (!m_lpCommandPack || !pPath) return QM_ERROR(QMERR_INVALID);
    // A path that is not on the network succeeds without touching account or shareRoot, so callers
    // pass them in empty.
    if (!IsNetworkPath(pPath)) return 0;
    std::u16string root = GetShareRoot(pPath, false);
    if (root.empty()) return 0;
    // A root that does not fit the request is refused, never cut.
    if (root.size() > kShareRootChars) return QM_ERROR(QMERR_INVALID);
    WCHAR request[QM_NET_PATH_FIELD_CHARS] = {};
    std::memcpy(request, root.data(), root.size() * sizeof(WCHAR));
    _UI_NET_ACCOUNT reply{};
    const CommandHeader header{QM_VERSION_STAMP, sizeof reply};
    const DWORD dwCode = m_lpCommandPack->GetPathAccount(&header, request, &reply, 0);
    if (HasError(dwCode)) return dwCode;
    if (reply.szUserName[0] == 0) return QM_ERROR(QMERR_SHARE_NO_ACCOUNT);
    CopyField(account.szUserName, reply.szUserName);
    CopyField(account.szPassword, reply.szPassword);
    // The outputs are filled only after every check has passed; on an error they keep what the
    // caller put there.
    shareRoot = std::move(root);
    return 0;
}

DWORD CUILogManager::ConnectExportShare(const WCHAR* pPath) {
    _UI_NET_CONNECT_REQUEST record{};
    _UI_NET_ACCOUNT account{};
    std::u16string root;
    const DWORD dwCode = GetShareAccount(pPath, account, root);
    if (HasError(dwCode)) return dwCode;
    std::memcpy(record.netPath.szUserName, account.szUserName, sizeof account.szUserName);
    std::memcpy(record.netPath.szPassword, account.szPassword, sizeof account.szPassword);
    std::memcpy(record.netPath.szPath, root.data(),
                std::min(root.size(), kShareRootChars) * sizeof(WCHAR));
    // The pointer needs no test here, because GetShareAccount has already refused a null command
    // pack with an error.
    return m_lpCommandPack->ConnectNetworkPath(QM_VERSION_STAMP, &record, 0, 0);
}
