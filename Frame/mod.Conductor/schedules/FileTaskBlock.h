// Two small helpers on the 11,832-byte file task block: its copy into an
// editor's own buffer and the place where a stored file task's selection
// blob begins. Plain functions over bytes.
#pragma once

#include <cstring>

#include "FileBackupRecords.h"

// Copies the 11,832 bytes of a block when both pointers are set.
inline void CopyBackupRequestBlock(void* pDestination, const void* pSource) {
    if (pDestination && pSource) std::memcpy(pDestination, pSource, QM_FILE_BACKUP_SIZE);
}

// The selection blob of a stored file task: 11,832 bytes past its start.
inline const BYTE* FileTaskSelectionBlob(const void* pTaskBlock) {
    return static_cast<const BYTE*>(pTaskBlock) + QM_FILE_BACKUP_SIZE;
}
