// The steps that prepare a new disk backup in one go, shared by the disk
// backup object's one-call setup and the deployment client's backup
// preparation: the default schedule, the back end's default options taken
// through the task-description converter with the exclusion list (narrowed
// for a system backup), and the destination set with five tries. Each works
// on the object's interfaces only; called on the thread that drives it.
#pragma once

#include <memory>

#include "ExcludeList.h"
#include "IUIBackup.h"
#include "IUIImageOperation.h"
#include "QMTypes.h"

class IJsonRelay;

// An exclusion list blob, owned once.
struct ExcludeBlob {
    std::unique_ptr<BYTE[]> pData;
    DWORD dwSize = 0;
    const _EXCLUDE_LIST* List() const {
        return reinterpret_cast<const _EXCLUDE_LIST*>(pData.get());
    }
};

// The schedule of a prepared task, {"backuptype":1,"executorname":"",
// "executorpassword":"","scheme":[{"scheduletype":6}]}, handed to IUIBackup
// slot 20 in a buffer object; 8 when it cannot be built, else slot 20's.
DWORD SetPreparedSchedule(IUIBackup& backup);

// The back end's defaults (slot 1) with option byte 16 bit 5 set to the
// selection mode, and the default exclusion list (slot 19), written into a
// document by the converter (slot 4, kinds 2 and 3), "performance"
// ."useexcludefilter" set to 1, read back (slot 3) and given to slot 2, the
// list narrowed by BuildSystemExcludeList for a system backup. The
// converter's own non-zero answer is the result; 581 for a record or list
// whose size, magic and count disagree; 8 without memory.
DWORD TakeConvertedOptions(IUIBackup& backup, IJsonRelay* pRelay, bool bSelectionMode,
                           bool bSystemBackup);

// The items of a whole list (its size, magic and count agree) that also
// stand in the object's default list, in their order, each with only its
// path text or, without one, its type text (each logged). The list given
// stays the caller's; an empty blob when there is no list or no default
// list, or memory runs out.
ExcludeBlob BuildSystemExcludeList(IUIBackup& backup, const ExcludeBlob& list);

// IUIImageOperation slot 1 with the folder, account and kind, up to five
// times, 5000 ms apart on the platform clock; each try logged as
// "[Conductor] <operation> <label> : <folder>, userName: <user>, retry: n,
// nRslt: 0x.." at the level given (never the password). The last answer.
DWORD SetImageLocationTries(IUIImageOperation& location, const WCHAR* pszFolder,
                            const WCHAR* pszUser, const WCHAR* pszPassword, DWORD dwKind,
                            const char* pszOperation, const char* pszLabel, int nLogLevel);

// Tries of SetImageLocationTries and the sleep between two of them.
constexpr int BACKUP_SETUP_LOCATION_TRIES = 5;
constexpr DWORD BACKUP_SETUP_RETRY_MS = 5000;
