// CImageDisk: the disk and partition layout stored in one version of a backup
// image, read once from the back end (command-pack slots 219, 59 and 220),
// kept sorted by partition number and grouped by disk, and queried by
// position, disk number, partition number and drive letter; the cluster
// bounds of a stored partition are asked of the back end (slot 82) and kept.
//
// No lock: the object belongs to one feature object, and its calls come one
// at a time (Load may run on a worker while the GUI waits for its answer).
// Every query before a Load, or after a failed one, answers error 776.
#pragma once

#include <string>
#include <vector>

#include "DiskRecords.h"
#include "ICommandPack.h"
#include "ImageRecords.h"
#include "QMResult.h"

// True when the path begins with "\\.\Tape" (case kept); false for null.
bool IsTapePath(const WCHAR* pszPath);

class CImageDisk {
public:
    // The command pack is borrowed: it must outlive the object.
    explicit CImageDisk(ICommandPack* pCommandPack);
    virtual ~CImageDisk();

    // Reads the layout of a version. The table request carries the caller's
    // header word, or 1800000 for a tape path. A path of 260 characters or
    // more, or a password of 64 or more, is refused (581) rather than cut.
    DWORD Load(const WCHAR* pszImagePath, const _QM_VERSION& version, const WCHAR* pszPassword,
               DWORD dwHeaderWord, const GUID& imageGuid);

    // --- Disks and partitions by position, over the disk list that
    // GetDiskCount builds (ascending disk numbers; each disk's records in
    // partition-number order). Ask GetDiskCount first after each Load.
    DWORD GetDiskCount(DWORD* pCount);
    DWORD GetDiskInfo(DWORD dwDiskPos, _UI_DISK_INFO* pOut);
    // Also the disk signature (a GPT disk without one: the checksum of its
    // GUID text) and the back end's disk value (pExtra may be null).
    DWORD GetDiskInfoByNumber(DWORD dwDiskNo, _UI_DISK_INFO* pOut, WORD* pExtra);
    DWORD GetPartitionCount(DWORD dwDiskPos, DWORD* pCount);
    DWORD GetPartitionInfo(DWORD dwDiskPos, DWORD dwPartPos, _UI_PARTITION_INFO* pOut);
    DWORD GetPartitionRecord(DWORD dwDiskPos, DWORD dwPartPos, _PT_INFO* pOut);
    DWORD GetPartitionRecordByDisk(DWORD dwDiskNo, DWORD dwPartPos, _PT_INFO* pOut);
    DWORD GetPartitionRecordByNumber(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut);
    bool IsSystemPartition(DWORD dwDiskNo, DWORD dwPartNo);
    bool IsSystemDisk(DWORD dwDiskNo);

    // --- Over the sorted records, without the disk list.
    // The first record carrying the letter (0 matches none).
    virtual DWORD GetPartitionInfoByLetter(BYTE cLetter, _UI_PARTITION_INFO* pOut);
    DWORD FindPartitionRecord(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut);
    // The n-th record of the disk (from 0).
    DWORD FindPartitionRecordByIndex(DWORD dwDiskNo, DWORD n, _PT_INFO* pOut);
    DWORD CountDiskPartitions(DWORD dwDiskNo, DWORD* pCount);

    // The partition's record at a sector size and its two bound tables of
    // 8 rows (FAT16: its own rows, then the FAT32 rows; FAT32: its rows,
    // then an empty table; other file systems: empty tables). Asked of the
    // back end once per disk, partition and sector size.
    DWORD GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwSectorSize,
                                    _PT_INFO* pRecord, _CLUSTER_BOUND* pFirst,
                                    _CLUSTER_BOUND* pSecond);
    // Bit 0 of the value into the sector-by-sector marks of one partition,
    // or of every partition of the disk (0xFFFFFFFF), in the records and
    // the kept bounds; a whole disk leaves a system partition that is not a
    // boot partition and is already marked as it is.
    DWORD SetPartitionAttrBits(DWORD dwValue, DWORD dwDiskNo, DWORD dwPartNo);
    // The marks back as the back end gave them.
    void ResetPartitionAttrBits(DWORD dwDiskNo, DWORD dwPartNo);

    static constexpr DWORD kWholeDisk = 0xFFFFFFFF;
    // Disk and partition numbers are bytes: no layout holds more records.
    static constexpr DWORD kMaxRecords = 256 * 256;

    CImageDisk(const CImageDisk&) = delete;
    CImageDisk& operator=(const CImageDisk&) = delete;

private:
    struct DiskEntry {
        DWORD dwDiskNo;
        std::vector<size_t> records;  // positions in m_records
    };
    struct BoundsEntry {
        DWORD dwDiskNo;  // as asked
        DWORD dwPartNo;
        DWORD dwSectorSize;
        _PT_INFO record;
        _CLUSTER_BOUND first[8];
        _CLUSTER_BOUND second[8];
    };

    DWORD BuildDiskList();
    DWORD ReadTable(const _IMAGE_PT_TABLE_REQUEST& request, DWORD dwHeaderWord,
                    std::vector<BYTE>& reply, DWORD* pCount);
    void TakeRecords(const BYTE* pRecords, DWORD dwCount);
    void LogRecords() const;
    const DiskEntry* DiskAt(DWORD dwDiskPos) const;
    const DiskEntry* DiskByNumber(DWORD dwDiskNo) const;
    // Null for a null disk or one without that record.
    const _PT_INFO* RecordOf(const DiskEntry* disk, DWORD dwPartPos) const;
    const _PT_INFO* PartitionOf(const DiskEntry* disk, DWORD dwPartNo) const;
    template <class Find>
    DWORD LocateRecord(const void* pOut, Find find, const _PT_INFO** ppFound) const;
    const _PT_INFO* FindRecord(DWORD dwDiskNo, DWORD dwPartNo) const;
    DWORD FillDiskInfo(const DiskEntry& disk, _UI_DISK_INFO* pOut, bool bByNumber, WORD* pExtra);
    DWORD HeaderWord(DWORD dwDefault) const;

    ICommandPack* m_lpCommandPack;  // borrowed
    std::u16string m_strImagePath;
    std::u16string m_strPassword;
    _QM_VERSION m_version{};
    GUID m_imageGuid{};
    bool m_bLoaded = false;                  // the records below are a layout
    std::vector<_IMAGE_PT_INFO> m_records;   // by partition number
    std::vector<_IMAGE_PT_INFO> m_received;  // in the back end's order
    std::vector<DiskEntry> m_diskList;
    std::vector<BoundsEntry> m_boundsCache;
};
