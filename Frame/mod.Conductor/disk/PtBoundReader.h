// CPtBoundReader: fetches the layout blob (per-partition cluster bounds) of a
// disk, for a partition bounder: a disk stored in an image through
// command-pack slot 79, or a live disk from the process-wide disk list. The
// blob handed out points into the reader's own buffer and stays valid until
// its next fetch or its destruction.
//
// Not thread-safe: a reader belongs to one call on one thread (an inner disk,
// the disk-adjust level, the restore object).
#pragma once

#include <memory>
#include <string>

#include "DiskRecords.h"
#include "ICommandPack.h"
#include "LayoutRecords.h"
#include "disk/IBoundReader.h"

// The live list's first count of entries.
constexpr DWORD BOUND_READER_FIRST_ENTRIES = 16;

class CPtBoundReader : public IBoundReader {
public:
    // pImageId: 16 bytes copied (null: sixteen zero bytes). The pack is
    // borrowed; a null pack makes every image fetch answer null.
    CPtBoundReader(ICommandPack* pCommandPack, const BYTE* pImageId);
    ~CPtBoundReader() override;  // slot 0

    // slot 1: the blob of disk dwDiskNo of the image (header word 1800000
    // for a path beginning "\\.\Tape", IsTapePath), asked once with room
    // for 1812 bytes and, when the back end names more (8 or 619 with the
    // capacity needed, above the room and within a full 256-entry blob),
    // once more with that room. Null for an empty path, a path over 271 or
    // a password over 95 characters (never cut), a null version record, a
    // failed call, or a blob that claims more entries than its room.
    const _DISK_LAYOUT* GetDiskAdjustSize(DWORD dwDiskNo, std::u16string strImagePath,
                                          std::u16string strPassword,
                                          const void* pVersion) override;
    // slot 2: the blob of a live disk, asked of the live list with room for
    // 16 entries and again while the list names a larger count, up to 256.
    const _DISK_LAYOUT* GetLocalDiskAdjustSize(DWORD dwDiskNo) override;
    // slot 3: deletes a reader made with new.
    void Release() override;

    // Bytes of the buffer the last fetch allocated (0 before any).
    DWORD GetBufferSize() const { return m_dwBufferSize; }

    CPtBoundReader(const CPtBoundReader&) = delete;
    CPtBoundReader& operator=(const CPtBoundReader&) = delete;

private:
    // Replaces the buffer with a zeroed one of cb bytes; false when it cannot
    // be had (the buffer is then empty).
    bool Allocate(size_t cb);

    std::unique_ptr<BYTE[]> m_pReply;
    DWORD m_dwBufferSize = 0;
    ICommandPack* m_lpCommandPack;  // not owned
    BYTE m_cImageId[16] = {};
};
