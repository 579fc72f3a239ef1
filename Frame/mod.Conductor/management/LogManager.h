// CUILogManager: the feature object of object-type id 16, the log and task
// history page. Pages of the back end's 2344-byte log records become
// 2336-byte GUI records; the last full load (slot 36) is kept grouped by
// task id, the greatest id first, for the summaries (slot 38), the records
// of one task (slot 37) and the deletions (slot 39). The export request
// lives from slot 34 to the next slot 34 and can be sent by Execute any
// number of times.
//
// Thread promises: one GUI thread calls the log slots at a time; the cache
// and the export request have no lock. The network manager's exports are
// resolved once per process (atomics; a failed look-up is tried again).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IUILogManager.h"
#include "UICommonRecords.h"
#include "base/CUICommonImpl.h"

class CUILogManager : public CUICommonImpl<IUILogManager> {
public:
    using TaskKey = std::array<BYTE, 16>;
    // Keys compare as raw bytes, the greatest first.
    struct GreaterKey {
        bool operator()(const TaskKey& a, const TaskKey& b) const { return a > b; }
    };
    using GroupCache = std::map<TaskKey, std::vector<_UI_LOG_RECORD>, GreaterKey>;

    CUILogManager() = default;

    // --- IUICommon.
    DWORD GetType() override { return IUILogManager::kTypeId; }  // slot 6
    // slot 7: sends the stored export request.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;

    // --- IUILogManager.
    DWORD QueryFirstLogs(_UI_LOG_RECORD* pOut, DWORD* pCount, const _UI_LOG_SELECTOR* pSelector,
                         DWORD dwStamp) override;  // slot 29
    DWORD QueryNextLogs(_UI_LOG_RECORD* pOut, DWORD* pCount, const _UI_LOG_SELECTOR* pSelector,
                        DWORD dwStamp) override;                                  // slot 30
    DWORD CloseLogQuery(const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp) override;  // slot 31
    DWORD ForwardSlot135(DWORD dwStamp) override;                                    // slot 32
    DWORD QueryValue136(DWORD* pOut, DWORD dwStamp) override;                        // slot 33
    DWORD SetExportTarget(const WCHAR* pFolder, DWORD dwMode, const WCHAR* pUser,
                          const WCHAR* pPassword) override;  // slot 34
    DWORD ReadLogs(_UI_LOG_RECORD* pOut, DWORD* pCount, const _UI_LOG_SELECTOR* pSelector,
                   DWORD dwStamp) override;  // slot 35
    DWORD LoadLogGroups(DWORD* pRecordCount, DWORD* pTaskCount,
                        const _UI_LOG_SELECTOR* pSelector) override;  // slot 36
    DWORD GetGroupLogs(const BYTE* pTaskId, const _UI_LOG_SELECTOR* pFilter, DWORD* pCount,
                       _UI_LOG_RECORD* pOut) override;                               // slot 37
    DWORD GetGroupSummaries(DWORD* pCount, _UI_LOG_SUMMARY* pOut) override;          // slot 38
    DWORD DeleteLogs(const _UI_LOG_RECORD* pRecords, DWORD dwCount, DWORD dwStamp) override;  // 39
    DWORD WriteShareToken(const WCHAR* pPath, BYTE cTokenFlag) override;             // slot 40

    // --- Helpers, public for the tests.
    // The category of a record's operation code (248 for a flagged 240).
    static DWORD GetCategory(const _UI_LOG_RECORD& record);
    // Kind 2 passes records within its two stamps; any other kind passes all.
    static bool MatchDateFilter(const _UI_LOG_SELECTOR& filter, const _UI_LOG_STAMP& stamp);
    // Seconds of a local stamp (year clamped to 1900..2099); 0 for none.
    static UINT64 StampToTime(const _UI_LOG_STAMP& stamp);
    // The "\\server\share" root of a path ("\\server" with bServerOnly).
    static std::u16string GetShareRoot(const WCHAR* pPath, bool bServerOnly);
    // The saved account of a network path's share; nothing filled for a local path.
    DWORD GetShareAccount(const WCHAR* pPath, _UI_NET_ACCOUNT& account, std::u16string& shareRoot);
    // Connects the share of the export folder through command-pack slot 26.
    DWORD ConnectExportShare(const WCHAR* pPath);

    const GroupCache& Cache() const { return m_cache; }
    const _QM_LOG_EXPORT* ExportRequest() const { return m_pExport.get(); }

protected:
    ~CUILogManager() override = default;

private:
    DWORD QueryLogs(bool bFirst, _UI_LOG_RECORD* pOut, DWORD* pCount,
                    const _UI_LOG_SELECTOR* pSelector, DWORD dwStamp);

    std::unique_ptr<_QM_LOG_EXPORT> m_pExport;
    GroupCache m_cache;
};
