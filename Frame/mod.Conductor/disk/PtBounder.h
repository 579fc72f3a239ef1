// CPtBounder: the per-disk cache of the per-cluster-size bounds that the back
// end computes for each FAT partition, read through an IBoundReader once per
// disk and handed out as the two 192-byte bound blocks the layouts take.
//
// Not thread-safe: a bounder belongs to one call chain on one thread (the
// inner disk or the disk-adjust level that made it).
#pragma once

#include <list>
#include <string>
#include <vector>

#include "LayoutRecords.h"
#include "QMResult.h"
#include "disk/IBoundReader.h"

class CPtBounder {
public:
    // The mode is kept for the bounder's users; no operation here reads it.
    explicit CPtBounder(DWORD dwMode);

    // Attaches the reader (not owned; 0x245 when null). With a blob, the set
    // of the blob's own disk is built and cached at once (0x245 when that
    // cannot be done).
    DWORD SetReader(IBoundReader* pReader, const _DISK_LAYOUT* pBlob);

    // The bound blocks of a partition of a live disk: block A of the
    // partition's own FAT type (FAT16 rows for code 2, FAT32 rows for any
    // other code), block B of the other. A partition missing from the disk's
    // set gets both blocks zeroed and 0. 0x305 without a reader, 0x327 when
    // the reader has no blob, 0x245 for a missing block.
    DWORD GetPartitionBound(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwFileSystem,
                            _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows);
    // The same for a disk stored in an image, read with the image's path,
    // password and version record when the disk is not cached yet.
    DWORD GetImagePartitionBound(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwFileSystem,
                                 const std::u16string& strImagePath,
                                 const std::u16string& strPassword, const void* pVersion,
                                 _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows);

    // Logs the 8 row pairs of a record (level 2).
    void LogBoundInfo(const _PT_BOUND_INFO& info) const;

    DWORD GetMode() const { return m_dwMode; }

private:
    struct DiskBoundSet {
        DWORD dwDiskNo = 0;
        std::vector<_PT_BOUND_INFO> partitions;  // in blob order
    };

    const DiskBoundSet* FindSet(DWORD dwDiskNo) const;
    // The cached set of the disk, else one built from the blob and cached;
    // null for a null blob or when memory runs out (*pdwError says which).
    const DiskBoundSet* CacheSet(DWORD dwDiskNo, const _DISK_LAYOUT* pBlob, DWORD* pdwError);
    static DWORD CopyRows(const DiskBoundSet& set, DWORD dwPartNo, DWORD dwFileSystem,
                          _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows);

    IBoundReader* m_pReader = nullptr;  // borrowed
    std::list<DiskBoundSet> m_sets;     // one per disk, loaded at most once
    DWORD m_dwMode;
};
