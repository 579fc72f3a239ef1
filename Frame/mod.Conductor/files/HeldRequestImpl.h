// CHeldRequestImpl: the name and location slots of the backups that hold
// their request from construction on (the file and the phone backups); the
// object names the held request's fields and its own location codes once at
// construction.
//
// IUIBackup slot 9: mode 0 is a new task whose name the back end checks
// (command-pack slot 101, renameArg its first value), at once or, with a
// message id, on the shared pool, which posts {u32 result, u32 0}; mode 1
// or 2 is the stored task of the GUID; another mode is 780. On success the
// task-name string is copied into the held name field.
//
// IUIImageOperation slot 1: the image file is folder\task name.kri, so the
// task name is set first; a name that would move the image elsewhere, or a
// file path that does not fit 260 characters, is refused whole before
// anything changes. Kind 3 or 4 makes the next Execute build a new task,
// where the object asks for it.
//
// Threads: the queued check works on its own copy of the name (the GUI's
// text may be gone before it runs) and stores the task-name string under the
// name lock, which GetTaskName and this slot take too; a leaf lock. The held
// request is written on the GUI's thread only.
#pragma once

#include <new>
#include <string>
#include <utility>

#include "QMResult.h"
#include "UICommonRecords.h"
#include "StringUtil.h"
#include "files/FileBackupSteps.h"

template <class Base>
class CHeldRequestImpl : public Base {
public:
    // The held request's fields these slots write, and the location codes.
    struct HeldFields {
        WCHAR* pszTaskName = nullptr;            // 80 characters
        _UI_NET_PATH* pImageLocation = nullptr;  // the image file path and its account
        DWORD dwLocationNull = 0;                // SetImageLocation with a null folder
        DWORD dwLocationBad = 0;                 // an empty, long or moving path
        DWORD dwImagePathNull = 0;               // GetImagePath with a null buffer
        // Whether location kinds 3 and 4 make the next Execute build a new
        // task (the file and phone backups).
        bool bKindStartsNewTask = true;
        // Whether the queued name check stores the name once more after the
        // back end took it (the slot itself has stored it already).
        bool bQueuedCheckStoresName = true;
    };

    // IUIImageOperation slot 1.
    DWORD SetImageLocation(const WCHAR* pFolder, const WCHAR* pUser, const WCHAR* pPassword,
                           DWORD dwLocationKind) override {
        if (!pFolder) return m_held.dwLocationNull;
        WCHAR szImagePath[MAX_PATH];
        if (!ComposeImageFilePath(pFolder, m_held.pszTaskName, szImagePath))
            return m_held.dwLocationBad;
        // The level below connects the folders above the path it is given:
        // given the image file, the destination folder itself comes first.
        if (DWORD dwCode = Base::SetImageLocation(szImagePath, pUser, pPassword, dwLocationKind))
            return dwCode;
        if (m_held.bKindStartsNewTask &&
            (dwLocationKind == kKindNewTaskA || dwLocationKind == kKindNewTaskB)) {
            this->m_dwTaskValueA = 0;
            this->m_dwTaskMode = 0;
        }
        _UI_NET_PATH* pOut = m_held.pImageLocation;
        WStrCopyField(pOut->szPath, QM_NET_PATH_FIELD_CHARS, szImagePath);
        if (pUser) WStrCopyField(pOut->szUserName, QM_NET_USER_CHARS, pUser);
        if (pPassword) WStrCopyField(pOut->szPassword, QM_NET_PASSWORD_CHARS, pPassword);
        return 0;
    }
    // IUIImageOperation slot 2: the held image file path.
    DWORD GetImagePath(WCHAR* pOut) override {
        if (!pOut) return m_held.dwImagePathNull;
        WStrCopyN(pOut, MAX_PATH, m_held.pImageLocation->szPath);
        return 0;
    }

    // IUIBackup slot 9.
    DWORD SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId, DWORD dwMode,
                             DWORD dwValue2, DWORD dwRenameArg, DWORD dwMsgId,
                             void* lpContext) override {
        {
            CAutoCriticalSection guard(m_nameLock);
            if (DWORD dwCode = Base::SetTaskNameAndMode(pszName, pTaskId, dwMode, dwValue2,
                                                        dwRenameArg, dwMsgId, lpContext))
                return dwCode;
        }
        if (dwMsgId == 0 && !pszName) return kNameNull;
        DWORD dwCode = 0;
        if (dwMode == 1 || dwMode == 2) {
            if (!pTaskId) return QM_ERROR(QMERR_INVALID);
            this->m_TaskId = *pTaskId;
        } else if (dwMode != 0) {
            return dwMsgId != 0 ? kModeBadQueued : kModeBadNow;
        } else if (dwMsgId != 0) {
            try {
                std::u16string name = pszName ? std::u16string(WideView(pszName)) : u"";
                dwCode = this->QueueTrackedCallOr(
                    typename Base::QueueFailureCodes{kRenameNoMemory, kRenameNoMemory},
                    &CHeldRequestImpl::RenameInThread, std::move(name), dwRenameArg, dwMsgId,
                    lpContext);
            } catch (const std::bad_alloc&) {
                dwCode = kRenameNoMemory;
            }
        } else {
            try {
                dwCode = SendTaskNameCheck(this->m_lpCommandPack, dwRenameArg,
                                           std::u16string(WideView(pszName)), kRenameNoPack);
            } catch (const std::bad_alloc&) {
                return QM_ERROR(QMERR_NO_MEMORY);
            }
        }
        if (QMSucceeded(dwCode)) {
            CAutoCriticalSection guard(m_nameLock);
            WStrCopyField(m_held.pszTaskName, QM_TASK_NAME_CHARS, this->m_strTaskName.c_str());
        }
        return dwCode;
    }

    DWORD GetTaskName(WCHAR* pBuffer, DWORD* pValueA) override {  // slot 10
        CAutoCriticalSection guard(m_nameLock);
        return Base::GetTaskName(pBuffer, pValueA);
    }

protected:
    static constexpr DWORD kRenameNoPack = QMMakeResult(0x261, QMERR_NO_COMMAND_PACK);
    static constexpr DWORD kRenameNoMemory = QMMakeResult(0x287, QMERR_NO_MEMORY);
    static constexpr DWORD kModeBadQueued = QMMakeResult(0x294, QMERR_BAD_TASK_MODE);
    static constexpr DWORD kModeBadNow = QMMakeResult(0x2BB, QMERR_BAD_TASK_MODE);
    static constexpr DWORD kNameNull = QMMakeResult(0x29F, QMERR_INVALID);
    static_assert(kRenameNoPack == 0x26117305 && kRenameNoMemory == 0x28717008 &&
                  kModeBadQueued == 0x2941730C && kModeBadNow == 0x2BB1730C &&
                  kNameNull == 0x29F17245);

    // Named once by the object's constructor, before any slot runs.
    void SetHeldFields(const HeldFields& fields) { m_held = fields; }

    mutable CCritSec m_nameLock;  // the task-name string of CUIBackupImpl; a leaf lock

private:
    // The queued check: the name is the call's own copy.
    DWORD RenameInThread(std::u16string name, DWORD dwRenameArg, DWORD dwMsgId, void* lpContext,
                         HANDLE) {
        const DWORD dwCode =
            SendTaskNameCheck(this->m_lpCommandPack, dwRenameArg, name, kRenameNoPack);
        if (dwCode == 0 && m_held.bQueuedCheckStoresName) StoreTaskName(name);
        const DWORD payload[2] = {dwCode, 0};
        this->m_queuedCalls.AnswerUnderWay();
        return this->NotifyCallback(lpContext, dwMsgId, payload, sizeof payload);
    }
    void StoreTaskName(const std::u16string& name) {
        CAutoCriticalSection guard(m_nameLock);
        try {
            this->m_strTaskName = name;
        } catch (const std::bad_alloc&) {
            // The name stored by the slot itself stays.
        }
    }

    static constexpr DWORD kKindNewTaskA = 3;  // location kinds that start a new task
    static constexpr DWORD kKindNewTaskB = 4;

    HeldFields m_held;
};
