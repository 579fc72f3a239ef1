// Small utilities shared by the schedule editors, the backup option mixin and
// the device-trigger builders: the device name behind a drive letter, the
// drive-letter comparison, the location record put back into the option
// record, and the partition count of a disk task. Plain functions, safe for
// concurrent use on separate records.
#pragma once

#include "BackupRecords.h"
#include "DiskBackupRecords.h"
#include "QMTypes.h"

// The vendor and product name of the removable or USB device behind a drive
// letter ('a' to 'z' taken as upper case) into a field of 40 characters:
// at most 20 characters of the vendor id, then at most 20 of the product id
// ("(NULL)" for one the device lacks), cut to 39 and terminated, trailing
// blanks removed. FALSE for a letter outside A-Z, a floppy drive, a volume
// that cannot be opened, a drive that is neither removable nor on the USB
// bus, a device with neither id, or a null field; the field is never written
// beyond its 40 characters, and ids are read only within the device's
// answer.
BOOL GetUsbDriveDeviceName(WCHAR cLetter, WCHAR* pszName);

// True when both lie in 'A'..'z' and name the same letter in either case;
// the six characters between 'Z' and 'a' match only themselves.
bool IsSameDriveLetter(signed char a, signed char b);

// The location record back into the option record: bits 0 to 2 of the
// location flags, the location value, and the path, second path, user name
// and password, each cut to its field and terminated. Nothing for a null
// record.
void LocationRecordToBackupOption(_UI_BACKUP_OPTION* pOption,
                                  const BACKUP_LOCATION_RECORD* pLocation);

// The partition count of a disk task's request (byte 11832); 0 for null.
DWORD GetDiskTaskPartitionCount(const DiskBackupRequest* pRequest);
