// The plain work of the backup option mixin (CUIBackupImpl): the defaults of
// a new task taken from the common context, the comparison of an option
// record with those defaults, and the destination check request. Plain
// functions, safe for concurrent use on separate records.
#pragma once

#include "BackupRecords.h"
#include "QMTypes.h"

// Fills the fields of the option record that the defaults name from a
// 4716-byte common context (the other fields keep their values). Every text
// is read within its field of the context and cut to its field of the
// record, so an unterminated context text ends at the field's end.
void FillDefaultBackupOption(_UI_BACKUP_OPTION& option, const BYTE* pContext);

// Writes the change record entries of the values in which `current` differs
// from `defaults` (the others keep what the caller put there).
void CompareBackupOptions(const _UI_BACKUP_OPTION& current, const _UI_BACKUP_OPTION& defaults,
                          DWORD* pChanges);

// The check request of a destination and a task name: 0, or error 581 for a
// null argument, a destination of 260 characters or more or a task name of
// 84 or more (a cut text would check another destination).
DWORD BuildDestinationCheck(const WCHAR* pszDestination, const WCHAR* pszTaskName,
                            _QM_DESTINATION_CHECK* pRequest);
