// Drive letters, mounted images, the back end's OS version and the system
// drive's usage: the parts of the common feature mixin that need no object.
// Plain functions over caller buffers, safe for concurrent use; the one
// process-wide copy of the back end's OS version is kept under a lock.
#pragma once

#include "ICommandPack.h"
#include "UICommonRecords.h"

constexpr DWORD QM_DRIVE_LETTER_COUNT = 26;
using DriveLetterList = WCHAR[QM_DRIVE_LETTER_COUNT];

// A list holds up to 26 distinct letters 'A' to 'Z'; `dwCount` of them are
// valid (a larger count is read as 26).
bool HasDriveLetter(const DriveLetterList& list, DWORD dwCount, WCHAR cLetter);
// Appends `cLetter` when it is a letter 'A' to 'Z' not yet in the list and
// the list has room; true when it was appended.
bool AddDriveLetter(DriveLetterList& list, DWORD& dwCount, WCHAR cLetter);

// The mounted images of the back end (command-pack slot 55): room is offered
// for *pCount records (at most QM_MOUNT_ROOM_LIMIT), and when the back end
// answers 0, as many records as it reports, but never more than the room,
// are converted into pOut; *pConverted (optional) tells how many. *pCount
// becomes the number of mounted images the back end reports, which may
// exceed the records converted, whatever its answer. Error 9 for a null
// count, or a null pOut with room asked for; 773 without a command pack
// (*pCount unchanged); 8 out of memory; else the back end's code.
DWORD QueryMountedImages(ICommandPack* pPack, DWORD dwVersion, _UI_MOUNT_INFO* pOut, DWORD* pCount,
                         DWORD* pConverted);
// The GUI's record of a back-end record: the partition converted, its drive
// letter 'A' + the letter index ('*' for an index beyond Z), the texts read
// no further than their fields and always terminated.
void ConvertMountedImage(const _MOUNTED_IMAGE_INFO& image, _UI_MOUNT_INFO* pOut);

// The back end's OS version (command-pack slot 186), asked while the kept
// copy's major version is 0 and kept for the process once it is not. 0 and
// the record, 773 without a command pack, or the back end's code (nothing
// kept, *pOut zeroed).
DWORD QueryBackEndOSVersion(ICommandPack* pPack, OSVERSIONINFOEXW* pOut);
// Forgets the kept copy; for tests.
void ForgetBackEndOSVersion();
// True where drive letters A and B may go to other drives when the machine
// has no floppy drives: an NT system of version 6 or later, or a 5.2 one that
// is not a workstation.
bool MayOfferFloppyLetters(const OSVERSIONINFOEXW& version);

// The system information record: the OS version (size field 284), the root
// of the system folder's drive ("C:\") and that drive's used bytes, counted
// in 64 bits. Without a system folder the root is empty and the bytes 0;
// a drive whose sizes cannot be had counts 0 used bytes.
void FillSystemInfo(_UI_SYSTEM_INFO* pOut);
