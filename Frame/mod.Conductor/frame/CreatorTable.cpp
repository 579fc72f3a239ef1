// The object-type ids the root object registers, in the order of
// registration. When a feature class lands, its row changes from
// PendingRow(id) to RowOf<IInterface, CClass>() (RowByType for a second id
// of an interface), and its header is included here.
#include "frame/CreatorTable.h"

#include "apps/ExchangeBackup.h"
#include "apps/ExchangeMailBackup.h"
#include "apps/ExchangeMailRestore.h"
#include "apps/ExchangeRestore.h"
#include "apps/OutlookMailBackup.h"
#include "apps/OutlookMailRestore.h"
#include "apps/SQLBackup.h"
#include "apps/SQLRestore.h"
#include "apps/UISQLBackup.h"
#include "bootmedia/EmergencyDisk.h"
#include "bootmedia/EmergencyWinPE.h"
#include "bootmedia/PXEControl.h"
#include "bootmedia/PreOsWizard.h"
#include "clone/DiskClone.h"
#include "disk/DiskManager.h"
#include "disk/HardwareManager.h"
#include "files/AndroidBackup.h"
#include "files/AndroidManager.h"
#include "files/AndroidRestore.h"
#include "files/FileBackup.h"
#include "files/FileRestore.h"
#include "files/Win32LocalEnumFolder.h"
#include "files/FileSearch.h"
#include "files/NSBackup.h"
#include "imaging/DiskBackup.h"
#include "imaging/DiskRestore.h"
#include "imaging/ImageCheck.h"
#include "imaging/ImageMount.h"
#include "imaging/ImageMerge.h"
#include "imaging/SecurePartition.h"
#include "imaging/SysSnapshot.h"
#include "management/NetworkManager.h"
#include "management/LogManager.h"
#include "schedules/ConvertTaskToSchedule.h"
#include "schedules/ScheduleManager.h"
#include "management/Cloud.h"
#include "management/Email.h"
#include "management/Ftp.h"
#include "management/NASList.h"
#include "management/LoginAndLogout.h"
#include "management/CallConsole.h"
#include "management/TapeDevice.h"

namespace {

// An id may stand in one row only: Register refuses a taken id, and RegisterCreators stops at the
// first refusal, leaving the later rows and the test rows unregistered. RowOf takes its id from
// the interface, so a second class for the same interface needs RowByType with an id of its own,
// as CUIPreOsWizard has beside CUIEmergencyWinPE. That id must not be 0, which FindCreator reads
// as the interface's own id. Row 31 keeps its id taken in the map; CreateObject answers 31 before
// it looks for a row.
const CreatorRow kCreatorRows[] = {
    RowOf<IUIDiskBackup, CUIDiskBackup>(),
    RowOf<IUIImageCheck, CImageCheck>(),
    RowOf<IFolderTree, CWin32LocalEnumFolder>(),
    RowOf<IUIImageMount, CUIImageMount>(),
    RowOf<IUIClone, CUIDiskClone>(),
    RowOf<IUIFileBackup, CUIFileBackup>(),
    RowOf<IUIFileRestore, CUIFileRestore>(),
    RowOf<IScheduleManager, CScheduleManager>(),
    RowOf<IUIDiskRestore, CUIDiskRestore>(),
    RowOf<IUIDiskManager, CUIDiskManager>(),
    RowOf<IUIHardwareManager, CHardwareManager>(),
    RowOf<IUINetworkManager, CNetworkManager>(),
    RowOf<IUICallConsole, CUICallConsole>(),
    RowOf<IUIEmergencyDisk, CUIEmergencyDisk>(),
    RowOf<IUIEmergencyWinPE, CUIEmergencyWinPE>(),
    RowOf<IUIEmail, CUIEmail>(),
    RowOf<IUIFtp, CUIFtp>(),
    RowOf<IUISQLBackup, CUISQLBackup>(),
    RowOf<IUISQLBackupEx, CUISQLBackupEx>(),
    RowOf<IUISQLRestoreEx, CUISQLRestoreEx>(),
    RowOf<IUIExchangeBackup, CUIExchangeBackup>(),
    RowOf<IUIExchangeRestore, CUIExchangeRestore>(),
    RowOf<IUIEnumTapes, CUITapeDevice>(),
    RowOf<INASList, CUINASList>(),
    RowOf<ISecurePartition, CUISecurePartition>(),
    RowOf<IUIExchangeMailBackup, CUIExchangeMailBackup>(),
    RowOf<IUIExchangeMailRestore, CUIExchangeMailRestore>(),
    RowOf<IUIOutlookMailBackup, CUIOutlookMailBackup>(),
    RowOf<IUIOutlookMailRestore, CUIOutlookMailRestore>(),
    RowOf<ICloud, CCloud>(),
    RowOf<IUIAndroidDevManager, CUIAndroidManager>(),
    RowOf<IUIAndroidBackup, CUIAndroidBackup>(),
    RowOf<IUIAndroidRestore, CUIAndroidRestore>(),
    RowOf<IUINSBackup, CUINSBackup>(),
    RowOf<IUILogManager, CUILogManager>(),
    RowOf<IUISysSnapshot, CUISysSnapshot>(),
    RowOf<IUILoginAndLogout, CUILoginAndLogout>(),
    PendingRow(31),  // IPolicyManager, CPolicyManager (made directly by CreateObject)
    RowOf<IConvertTaskToSchedule, CConvertTaskToSchedule>(),
    RowOf<IUIPXEControl, CUIPXEControl>(),
    RowOf<IUIImageMerge, CImageMerge>(),
    RowByType<IUIEmergencyWinPE, CUIPreOsWizard, QM_PREOS_WIZARD_TYPE_ID>(),
    RowOf<IUIFileSearch, CUIFileSearch>(),
};
// Adding or dropping a row stops the build until this count is changed too. Turning a PendingRow
// into a RowOf keeps it at 43. A repeated id or a changed order passes unnoticed here.
static_assert(sizeof(kCreatorRows) / sizeof(kCreatorRows[0]) == 43);

}  // namespace

// The caller gets a pointer to the static rows, valid for the whole run and not to be freed.
CreatorTable GetCreatorTable() {
    return {kCreatorRows, sizeof(kCreatorRows) / sizeof(kCreatorRows[0])};
}

// Searches the constant rows, not the creator map, so a row is found even before its creator is
// registered; pfnCreate then yields a null object. A found row may also have a null pfnCreate,
// which the caller must check.
const CreatorRow* FindCreatorRow(DWORD dwTypeId) {
    // The loop variable must stay a reference: the address returned is that of the table's row,
    // and a copy would be gone on return.
    for (const CreatorRow& row : kCreatorRows)
        if (row.dwTypeId == dwTypeId) return &row;
    // On null, FindRow goes on to the test rows.
    return nullptr;
}
