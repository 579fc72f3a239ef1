// CUIDiskBackup: the feature object of object-type id 1, disk, partition and
// system backup. It keeps the fixed part of its request (a template of 12164
// bytes) inside itself; the GUI's choices land there through the overrides
// of the image, option, comment, name and schedule slots, and Execute turns
// the template and the partition selection into a DiskBackupRequest, packs
// it with the device-trigger record and the schedule JSON and sends it to
// command-pack slot 83, or runs the stored task the GUI chose (slot 113).
//
// Chain: CUIBackupImpl < CUIBackupDiskOperationImpl < CUIImageImpl <
// CUIDiskInfoImpl < CUICommonImpl < CInterfaceImpl < IUIDiskBackup.
//
// Slot 31 prepares a whole new task in one call: the back end's default
// options passed through the task-description converter ("JsonRelay.dll")
// with the default exclusion list (narrowed for a system backup), the
// default schedule, every stored task deleted, a name no stored task has,
// the destination connected (five tries) and the partitions selected.
//
// Thread promises: one GUI thread drives the object at a time; the template
// and the last request have no lock. The queued name check of IUIBackup
// slot 9 runs on the shared pool, touches neither, and only posts its
// result (the name was stored by the slot itself); it is a tracked call, so
// WaitForAllThreadExit waits for it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DiskBackupRecords.h"
#include "IUIDiskBackup.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImageImpl.h"
#include "base/ExcludeFilter.h"
#include "imaging/BackupSetupSteps.h"
#include "disk/CUIBackupDiskOperationImpl.h"
#include "disk/CUIDiskInfoImpl.h"

class IJsonRelay;
class JsonDocument;

using CUIDiskBackupBase = CUIBackupImpl<
    CUIBackupDiskOperationImpl<CUIImageImpl<CUIDiskInfoImpl<CUICommonImpl<IUIDiskBackup>>>, false>>;

class CUIDiskBackup : public CUIDiskBackupBase {
public:
    CUIDiskBackup();

    // --- IUICommon.
    DWORD GetType() override { return IUIDiskBackup::kTypeId; }  // slot 6
    // slot 7: ExecuteTask; the arguments are not used.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 8: the summary of the request the last Execute built; error 1
    // when none was built, 581 for a null record.
    DWORD FillTaskInfo(void* pTaskRecord) override;

    // --- IUIDiskBackup.
    DWORD GetTaskInfo(void* pRecord, DWORD* pSize) override;  // slot 29
    DWORD GetSystemBackupSize(UINT64* pBytes) override;       // slot 30
    // slot 31: the target's folder and file name (without its extension,
    // cut to 40 characters), its account and the location kind, the
    // selection mode (option byte 16 bit 5), the system flag and the
    // partitions to select (unallocated entries are passed over). Error 9
    // for a target without a folder or a file name and for an empty (or
    // null) list, 581 for a null target or kind, a text unterminated in its
    // field, a name holding ':' or an image path that would not fit: all
    // before anything changes. Then 8, 272 (no converter), the converter's
    // or a slot's own failure, or 581 for a list from the converter whose
    // size, magic and count disagree; the stored tasks are gone from the
    // name step on, whatever follows.
    DWORD CreateDiskBackupObject(const _UI_NET_PATH* pTarget, const DWORD* pLocationKind,
                                 BYTE cSelectionMode, BYTE cSystemBackup,
                                 const std::vector<_UI_PARTITION_INFO>& partitions) override;

    // An exclusion list blob of the one-call setup, owned once.
    using ExcludeBlob = ::ExcludeBlob;
    // The system backup's narrowing of a list (BackupSetupSteps.h) over
    // this object's default list; the list given stays the caller's.
    ExcludeBlob BuildSystemExcludeList(const ExcludeBlob& list) {
        return ::BuildSystemExcludeList(*this, list);
    }
    // Deletes every task the back end stores, through a scheduled-task
    // manager of the object's own; the answers do not matter.
    void DeleteAllStoredTasks();
    // Slot 9 with the name as a new task (run type 1), then, while the back
    // end reports the name taken, with "name(2)" up to "name(100)", each in
    // a buffer of 40 characters whose name part is cut so that the number
    // fits whole. The last answer.
    DWORD MakeUniqueTaskName(const std::u16string& name);

    // --- IUIImageOperation.

    // slot 1: the destination folder (under 260 characters) with its account
    // and the location kind. The image file is folder\task name.kri, so the
    // task name is set first; a name holding '\', '/' or ':', or a file path
    // that does not fit 260 characters with its terminator, is refused with
    // 581 before anything changes.
    DWORD SetImageLocation(const WCHAR* pFolder, const WCHAR* pUser, const WCHAR* pPassword,
                           DWORD dwLocationKind) override;
    // slot 2: the image file path (260 characters).
    DWORD GetImagePath(WCHAR* pOut) override;

    // --- IUIBackup.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;  // slot 2
    DWORD GetBackupOption(_UI_BACKUP_OPTION* pOption) override;        // slot 3
    DWORD SetComment(const WCHAR* pszComment) override;                // slot 6
    // slot 9: mode 0 a new task, whose name the back end checks (slot 101;
    // 642 when a stored task has it), at once or, with a message id, on the
    // shared pool, posting {u32 result, u32 0}; mode 1 or 2 the stored task
    // of the id. Another mode: 780; a null name: 581.
    DWORD SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId, DWORD dwMode,
                             DWORD dwRunType, DWORD dwVersion, DWORD dwMsgId,
                             void* lpContext) override;
    // slot 12: the section, with the schedule extra block folded into its
    // flag word.
    DWORD SetScheduleBlock(const ScheduleBlock* pBlock) override;
    // slot 19: the filter's default exclusion list; 9 for a null pointer.
    DWORD GetDefaultExcludeList(void** ppBlob) override;

    // --- Own virtual operation: the comment into the caller's string.
    virtual DWORD GetCommentText(std::u16string& comment);

    // IUICommon slot 7 as the design names it.
    DWORD ExecuteTask();

    // The request template, as the slots left it.
    const DiskBackupRequest& RequestTemplate() const {
        return *reinterpret_cast<const DiskBackupRequest*>(m_Template);
    }

    CUIDiskBackup(const CUIDiskBackup&) = delete;
    CUIDiskBackup& operator=(const CUIDiskBackup&) = delete;

protected:
    ~CUIDiskBackup() override;

private:
    // The first value of slot 9 is the task mode, the second the run type.
    DWORD TaskMode() const { return m_dwTaskValueA; }
    DWORD RunType() const { return m_dwTaskMode; }

    DiskBackupRequest& Template() { return *reinterpret_cast<DiskBackupRequest*>(m_Template); }
    // A text field of the template by its offset (always an even one).
    WCHAR* TemplateText(size_t at) { return reinterpret_cast<WCHAR*>(m_Template + at); }

    // The target of slot 31, read within its fields.
    struct OneCallTarget {
        std::u16string folder, name, user, password;
        ~OneCallTarget() { std::fill(password.begin(), password.end(), u'\0'); }
    };
    static DWORD SplitOneCallTarget(const _UI_NET_PATH& target, OneCallTarget& out);

    DWORD RunStoredTask();
    DWORD FetchPartitions(BYTE* pRequest, DWORD dwCount);
    DWORD CheckTaskName(const WCHAR* pszName, DWORD dwVersion);
    DWORD CheckTaskNameInThread(std::u16string name, DWORD dwVersion, DWORD dwMsgId,
                                void* lpContext, HANDLE hEvent);
    DWORD TakeDefaultGroup(const _UI_BACKUP_OPTION& option);
    DWORD FillNewTaskInfo(DiskBackupTaskInfo* pInfo, DWORD dwCount);
    DWORD FillStoredTaskInfo(DiskBackupTaskInfo* pInfo);

    std::unique_ptr<BYTE[]> m_pLastRequest;  // what the last Execute built
    DWORD m_cbLastRequest = 0;
    alignas(8) BYTE m_Template[DBR_TEMPLATE_SIZE] = {};
    CExcludeFilter m_ExcludeFilter;
};
