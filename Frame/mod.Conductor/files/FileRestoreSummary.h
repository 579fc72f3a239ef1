// What the two file restores (out of a file backup image and out of a disk
// image) share: the summary page they hand the GUI and the check of the
// selection blob they send. Plain functions, safe for concurrent use on
// separate buffers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "FileRestoreRecords.h"

// Writes the summary (_UI_DISK_FILE_RESTORE_INFO and one entry per group,
// DiskFileRestoreInfoSize(groups.size()) bytes, zeroed first) into pOut:
// the image path's file name with its extension, the version's date, the
// target (empty to leave it out), option B and the group names, each cut
// to 51 characters.
void WriteFileRestoreSummary(BYTE* pOut, std::u16string_view imagePath, const _QM_VERSION& version,
                             std::u16string_view target, bool bOptionB,
                             const std::vector<std::u16string>& groups);

// The length a selection blob of cbHeld bytes names for itself (its u32 at
// byte 8), when it may be believed: the blob holds at least 12 bytes and
// the length lies from 12 up to cbHeld. False otherwise.
bool SelectionBlobLength(const BYTE* pBlob, DWORD cbHeld, DWORD* pcbLength);
