// IUISQLBackupEx: the SQL Server backup object of object-type id 49. The GUI
// browses the SQL Server instances and databases of this machine through
// IBrowseSQLNodeEx, hands over its selection (a JSON text) through
// ISQLFilterEx, sets the task name first, then the destination folder
// through IUIImageOperation (the image file is FOLDER\NAME.kri), the
// options, comment and schedule through IUIBackup, calls Execute (IUICommon
// slot 7) and follows the backup with slot 15 (operation type 49) until
// state 5.
//
// Every slot runs at once on the caller's thread, except IUIBackup slot 9
// with a message id (the name check runs on the shared pool and posts
// {u32 result, u32 0}). One GUI thread drives an object at a time.
#pragma once

#include "IBrowseSQLNodeEx.h"
#include "ISQLFilterEx.h"
#include "IUIBackup.h"
#include "IUICommon.h"
#include "IUIImageOperation.h"
#include "SqlBackupRecords.h"

class QM_API IUISQLBackupEx : public IUICommon,
                              public IUIImageOperation,
                              public IUIBackup,
                              public IBrowseSQLNodeEx,
                              public ISQLFilterEx {
public:
    static constexpr DWORD kTypeId = 49;

    // slot 29: the 2,828-byte SQL_BACKUP_TASK_VIEW of the task (a stored
    // one read from the back end, slot 103). Error 595 before a task mode
    // is chosen, 588 with 2,828 in *pSize for a null or short buffer, 581
    // for a null size.
    virtual DWORD GetTaskInfo(void* pView, DWORD* pSize) = 0;
};
