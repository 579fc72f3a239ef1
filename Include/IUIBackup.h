// IUIBackup: the options, name, comment and schedule of a backup task as the
// GUI sets them before it calls the object's Execute. A second interface of
// every backup feature and of the schedule editors of backups, beside their
// IUICommon part.
//
// Slot 1 follows the asynchronous convention in part: message id 0 answers
// at once; any other id queues the query and returns 0, and the queued query
// later fills the caller's record, which must stay alive until then; no GUI
// message follows it. Every other slot runs at once on the caller's thread.
#pragma once

#include <string>

#include "BackupRecords.h"
#include "QMTypes.h"

class IJSONBuf;

class QM_API IUIBackup {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIBackup() {}

public:
    // slot 1: the defaults of a new task from the back end's common
    // context into the caller's record (the fields the defaults name; the
    // others keep their values). Error 773 without a command pack; a failed
    // query leaves the record as it was.
    virtual DWORD GetDefaultBackupOption(_UI_BACKUP_OPTION& option, DWORD dwVersion, DWORD dwMsgId,
                                         void* lpContext) = 0;
    virtual DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) = 0;  // slot 2
    virtual DWORD GetBackupOption(_UI_BACKUP_OPTION* pOption) = 0;        // slot 3
    // slots 4 and 5: bit 3 of the option record's flag byte.
    virtual DWORD SetOptionFlag3(BYTE cFlag) = 0;
    virtual DWORD GetOptionFlag3() = 0;
    // slot 6: a comment of fewer than 1024 characters; error 581 otherwise.
    virtual DWORD SetComment(const WCHAR* pszComment) = 0;
    // slot 7: the comment with its terminator into a buffer of dwSize
    // characters (the rest zero-filled); error 9 when it does not fit.
    virtual DWORD GetComment(WCHAR* pBuffer, DWORD dwSize) = 0;
    virtual DWORD GetCommentString(std::u16string& comment) = 0;  // slot 8
    // slot 9: the task's name (null keeps the old one; 80 characters or more
    // are refused with error 581 and nothing changes) and its two values:
    // the first (value A) is the task mode of the backup objects (0 a new
    // task, 1 or 2 the stored task of the id), the second (the level's
    // "mode") their run type. The level keeps the name and the values; the
    // backup objects use the task id, the version stamp of their name check
    // and the asynchronous convention's message id and context.
    virtual DWORD SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId, DWORD dwValueA,
                                     DWORD dwMode, DWORD dwVersion, DWORD dwMsgId,
                                     void* lpContext) = 0;
    // slot 10: the name with its terminator (at most 80 characters in all)
    // and value A.
    virtual DWORD GetTaskName(WCHAR* pBuffer, DWORD* pValueA) = 0;
    virtual DWORD GetTaskMode(DWORD* pMode) = 0;                      // slot 11
    virtual DWORD SetScheduleBlock(const ScheduleBlock* pBlock) = 0;  // slot 12
    virtual DWORD GetScheduleBlock(ScheduleBlock* pBlock) = 0;        // slot 13
    // slot 14: checks a destination of fewer than 260 characters for a task
    // name of fewer than 84 (error 581 otherwise) with the back end.
    virtual DWORD CheckDestination(const WCHAR* pszDestination, const WCHAR* pszTaskName) = 0;
    virtual DWORD CommandSlot105(DWORD dwUnused1, DWORD dwUnused2, void* pReply) = 0;  // slot 15
    // slot 16: 64 bytes from the back end into the buffer.
    virtual DWORD QueryBlock64(void* pReply, DWORD dwHeaderValue, DWORD dwUnused) = 0;
    virtual void SetScheduleExtra(const ScheduleExtra* pExtra) = 0;      // slot 17
    virtual ScheduleExtra* GetScheduleExtra(ScheduleExtra* pExtra) = 0;  // slot 18
    // slot 19: the default exclusion list blob of the file and disk backups.
    virtual DWORD GetDefaultExcludeList(void** ppBlob) = 0;
    // slot 20: a copy of the caller's schedule JSON text (with its
    // terminator); null drops the text held and answers error 581.
    virtual DWORD SetScheduleJson(IJSONBuf* pJson) = 0;
    // slot 21: the held text into a buffer of its length; a size probe
    // (error 8 with the length in *pSize) when *pSize is short.
    virtual DWORD GetScheduleJson(IJSONBuf* pJson, DWORD* pSize) = 0;
};
