// The schedule JSON of a backup task as the backup option mixin holds it (an
// IJSONBuf with the UTF-16 text and its terminator): the default schedule,
// the run options and run-as account read into the schedule section of the
// task record, the event test and the device-trigger record. Plain functions
// over a holder that the caller owns; none of them changes the holder except
// where it says so. A holder is used by one thread at a time.
#pragma once

#include "BackupRecords.h"
#include "IJSONBuf.h"
#include "QMTypes.h"

// Releases *ppHolder (it then holds null) and puts in its place a new holder
// with the default document {"scheme":[{"scheduletype":6}]}; error 626 when
// it cannot be made (none is held then), else 0.
DWORD ResetScheduleJsonHolder(IJSONBuf** ppHolder);
// IUIBackup slot 20: releases *ppHolder, then a copy of the caller's text
// in a new holder. Error 581 for null (no text held then), 8 when the holder
// cannot be made, 1 for a short copy (the new holder stays), else 0.
DWORD SetScheduleJsonHolder(IJSONBuf** ppHolder, IJSONBuf* pJson);
// IUIBackup slot 21: the held text into the caller's buffer (see IUIBackup.h).
DWORD GetScheduleJsonHolder(IJSONBuf* pHolder, IJSONBuf* pJson, DWORD* pSize);

// The run options and the run-as account of the held text into a schedule
// section: "runmissedbackup " (with its blank) into bit 0, "wakepcforbackup"
// and "prevent2sleeporhibernate" inverted into bits 21 and 22 (a value that
// is not a boolean counts as false), and "executorname" and
// "executorpassword" only when both are strings that fit their fields.
// Members that are absent change nothing; so does a text that does not parse.
void ReadScheduleJsonOptionsFrom(IJSONBuf* pHolder, ScheduleBlock* pBlock);
// True when an entry of "scheme" is an event entry (kind 5) of that event.
bool HasEventScheduleIn(IJSONBuf* pHolder, DWORD dwEventType);
// The extra values into bits 15-17, 4-13, 18 and 20 of the flag word.
void PackScheduleExtraInto(const ScheduleExtra& extra, ScheduleBlock* pBlock);
// Fills the record (zeroed, the magic set): 1 when the schedule has an event
// entry of event 32 and the drive's device name was read into it; 0 without
// such an entry (the out code untouched); 0 with *pOutCode = 8 when the name
// cannot be read. A null record answers 0.
DWORD BuildDeviceTriggerRecordFrom(IJSONBuf* pHolder, WCHAR cDriveLetter, DWORD* pOutCode,
                                   DeviceTriggerRecord* pRecord);
