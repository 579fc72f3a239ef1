// Conversions between the back end's disk and partition records and the
// GUI's, and the display names of file systems and bus types. Pure
// functions over caller buffers: safe for concurrent use.
#pragma once

#include "DiskRecords.h"
#include "QMResult.h"
#include "frame/ModuleGlobals.h"

// Fills the GUI disk record from the back end's. The destination is not
// cleared first (callers hand in zeroed buffers). Null pointers: error 0x245.
DWORD ConvertDiskInfoToUI(const _DISK_INFO* pInfo, _UI_DISK_INFO* pOut);
// Clears and fills the GUI partition record; error 0x30D for an unallocated
// region, whose record is filled all the same.
DWORD ConvertPtInfoToUI(const _PT_INFO* pInfo, _UI_PARTITION_INFO* pOut);
// The reverse, used to build requests from the GUI's selections; error 0x30D
// for an unallocated region, whose record is filled all the same.
DWORD ConvertUIToPtInfo(const _UI_PARTITION_INFO* pInfo, _PT_INFO* pOut);

// "NTFS", "FAT32", ..., "Other" for a code without a name.
const WCHAR* GetFileSystemName(DWORD dwCode);
// GetBusTypeName ("Sata Bus", ..., "Unknown") lives with the module's tables.
