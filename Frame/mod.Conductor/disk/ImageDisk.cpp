/*
 * Holds the partition layout of one disk image and answers questions about its disks and
 * partitions. Load fetches the table through the command pack, and TakeRecords keeps it twice:
 * m_received as it came, and m_records sorted by partition number, which the queries read and the
 * mark changes edit. Queries by disk position or through DiskByNumber need the disk list, which
 * GetDiskCount builds from m_records; the others walk m_records directly. Cluster bounds are
 * fetched on demand and kept in m_boundsCache. The sector-by-sector marks are changed in both the
 * records and that cache, and are restored from m_received.
 */
#include "disk/ImageDisk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>

#include "StringUtil.h"
#include "disk/Crc16Ccitt.h"
#include "disk/DiskConvert.h"
#include "disk/LayoutUnit.h"
#include "disk/PartitionSizeRules.h"
#include "frame/CodeLog.h"

namespace {

// Bits of the attribute word (`_PT_INFO::wFlags2`) as this layout reads them.
constexpr WORD kAttrBad = 1u << 1;
constexpr WORD kAttrDynamic = IMAGE_PT_FLAG2_DYNAMIC;
constexpr WORD kAttrGpt = PT_FLAG2_GPT;
constexpr WORD kAttrOffline = 1u << 4;
constexpr WORD kAttrSectorBySector = 1u << 5;
constexpr WORD kAttrDiskMounted = 1u << 7;
constexpr WORD kAttrBootSource = PT_FLAG2_ACTIVE;
// The two marks of a partition treated sector by sector: set, cleared and
// restored together.
constexpr WORD kSectorMarks = kAttrBad | kAttrSectorBySector;

// Room for ten records in the first request; ReadTable asks again when the back end names more.
constexpr DWORD kFirstTableCount = 10;
// How often the table is asked again for a larger count.
constexpr DWORD kMaxTableRepeats = 3;
constexpr DWORD kBoundsRows = 8;
// The formatted disk GUID whose checksum stands in for a missing signature.
constexpr size_t kGuidTextChars = 34;

// FAT12, FAT16, FAT32, NTFS and ReFS: the file systems a system can be on.
bool IsSystemFileSystem(BYTE cFileSystem) {
    // exFAT is not in the list, so such a partition does not count for IsSystemPartition or
    // IsSystemDisk, whatever its flags.
    return cFileSystem == FS_FAT12 || cFileSystem == FS_FAT16 || cFileSystem == FS_FAT32 ||
           cFileSystem == FS_NTFS || cFileSystem == FS_REFS;
}

bool Is(const _PT_INFO& pt, DWORD dwDiskNo, DWORD dwPartNo) {
    return pt.cDiskNo == dwDiskNo && pt.cPartNo == dwPartNo;
}

void SetMarks(WORD& wFlags2, WORD wMarks) {
    // Only bits 1 and 5 (mask 0x22) are replaced; the other attributes stay. With wFlags2 0xA8 and
    // wMarks 0x02, clearing gives 0x88 and the result is 0x8A. Masking wMarks lets callers pass a
    // whole attribute word of another record.
    wFlags2 = static_cast<WORD>((wFlags2 & ~kSectorMarks) | (wMarks & kSectorMarks));
}

// A whole-disk change leaves a system partition that is not a boot
// partition and is already marked as it is.
bool KeepsItsMarks(const _PT_INFO& pt) {
    return (pt.wFlags2 & kAttrSectorBySector) && (pt.cFlags & PT_FLAG_SYSTEM) &&
           !(pt.cFlags & PT_FLAG_BOOT);
}

// The signature of a GPT disk that has none: the checksum of its GUID as
// lower-case hexadecimal in braces, without dashes.
DWORD GuidSignature(const GUID& g) {
    // 32 hexadecimal digits and two braces make the 34 characters; the extra element is for the
    // terminator, which the checksum leaves out. Another letter case or length would give the same
    // disk a different signature.
    char text[kGuidTextChars + 1];
    std::snprintf(text, sizeof text, "{%.8x%.4x%.4x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    DWORD v = 0;
    CalcCrc16Ccitt(reinterpret_cast<const BYTE*>(text), kGuidTextChars, &v);
    return v;
}

int Bit(DWORD value, DWORD mask) {
    return (value & mask) ? 1 : 0;
}

}  // namespace

bool IsTapePath(const WCHAR* pszPath) {
    if (!pszPath) return false;
    // A path shorter than the prefix differs at its own terminator, so the loop stops there and
    // does not read past its end.
    for (size_t i = 0; QM_TAPE_PATH_PREFIX[i]; ++i)
        if (pszPath[i] != QM_TAPE_PATH_PREFIX[i]) return false;
    return true;
}

CImageDisk::CImageDisk(ICommandPack* pCommandPack) : m_lpCommandPack(pCommandPack) {}

CImageDisk::~CImageDisk() = default;

DWORD CImageDisk::HeaderWord(DWORD dwDefault) const {
    // An image path with the tape prefix overrides the caller's header word, for the table request
    // as well as for the bounds request.
    return IsTapePath(m_strImagePath.c_str()) ? QM_TAPE_VERSION_STAMP : dwDefault;
}

// --- Load.

DWORD CImageDisk::Load(const WCHAR* pszImagePath, const _QM_VERSION& version,
                       const WCHAR* pszPassword, DWORD dwHeaderWord, const GUID& imageGuid) {
    // The steps are: drop the old layout, copy path and password, open a session, read the table,
    // close the session, then take over the records. The disk list is not built here, so
    // GetDiskCount has to run before the queries by disk position.
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // Whatever happens now, the layout of an earlier Load is gone, and with
    // it the disk list that points into it and the bounds of its version.
    m_bLoaded = false;
    m_records.clear();
    m_received.clear();
    m_diskList.clear();
    m_boundsCache.clear();
    // Checked before anything is copied or sent, so an overlong text is refused instead of being
    // cut to a different path or password.
    if (!pszImagePath || !WStrFits(pszImagePath, QM_IMAGE_OPEN_PATH_CHARS) ||
        !WStrFits(pszPassword, QM_IMAGE_PASSWORD_CHARS))
        return QM_ERROR(QMERR_INVALID);
    try {
        // Own copies are kept because GetPartitionClusterBounds sends path and password again long
        // after this call has returned.
        m_strImagePath = pszImagePath;
        m_strPassword = WStringOrEmpty(pszPassword);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    m_version = version;
    m_imageGuid = imageGuid;

    _IMAGE_OPEN_REQUEST open{};
    WStrCopyN(open.szImagePath, QM_IMAGE_OPEN_PATH_CHARS, pszImagePath);
    const _QM_REQ_HEADER sessionHeader{QM_VERSION_STAMP, 0};
    m_lpCommandPack->OpenImageSession(&sessionHeader, &open, 0);  // its answer is not looked at

    _IMAGE_PT_TABLE_REQUEST request{};
    WStrCopyN(request.szImagePath, QM_IMAGE_PATH_FIELD_CHARS, m_strImagePath.c_str());
    WStrCopyN(request.szPassword, QM_IMAGE_PASSWORD_CHARS, m_strPassword.c_str());
    request.imageGuid = m_imageGuid;
    request.version = m_version;
    std::vector<BYTE> reply;
    DWORD dwCount = 0;
    DWORD code = ReadTable(request, HeaderWord(dwHeaderWord), reply, &dwCount);

    // Closed before the table's result is looked at, so a failed read does not leave the session
    // open.
    m_lpCommandPack->CloseImageSession(&sessionHeader, &open, 0);
    if (!QMSucceeded(code)) return code;
    try {
        // The reply starts with the record count as a DWORD and the records follow it. dwCount was
        // already limited by ReadTable to what the buffer holds.
        TakeRecords(reply.data() + sizeof(DWORD), dwCount);
    } catch (const std::bad_alloc&) {
        // Sorting may run out of memory halfway, so both copies are emptied rather than left out
        // of step with each other.
        m_records.clear();
        m_received.clear();
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // Set last: the queries that test this flag refuse until the records are complete.
    m_bLoaded = true;
    LogRecords();
    return 0;
}

// Asks for the table, again with room for the count the back end names
// while that count grows, at most kMaxTableRepeats times. The count handed
// back is what the reply's records can be: never more than its buffer held.
DWORD CImageDisk::ReadTable(const _IMAGE_PT_TABLE_REQUEST& first, DWORD dwHeaderWord,
                            std::vector<BYTE>& reply, DWORD* pCount) {
    _IMAGE_PT_TABLE_REQUEST request = first;
    DWORD dwCount = kFirstTableCount;
    // One first request and up to three repeats, four in all. If the first asks for 10 records and
    // the back end fails for lack of room while naming 25, the second asks for 25.
    for (DWORD dwRepeats = 0;; ++dwRepeats) {
        const UINT64 u64Size = ImagePtTableReplySize(dwCount);
        try {
            // The buffer is zeroed for every attempt, so a back end that writes nothing leaves a
            // count of 0 and not the one of the attempt before.
            reply.assign(static_cast<size_t>(u64Size), 0);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        request.dwCount = dwCount;
        const _QM_REQ_HEADER header{dwHeaderWord, static_cast<DWORD>(u64Size)};
        const DWORD code =
            m_lpCommandPack->GetImagePartitionTable(&header, &request, reply.data(), 0);
        DWORD dwNamed = 0;
        std::memcpy(&dwNamed, reply.data(), sizeof dwNamed);
        if (QMSucceeded(code)) {
            // The named count is not taken at its word: a successful reply naming 12 records in a
            // buffer made for 10 yields 10, so TakeRecords cannot read past the buffer.
            const UINT64 u64Held = (u64Size - sizeof(DWORD)) / sizeof(_IMAGE_PT_INFO);
            *pCount = static_cast<DWORD>(std::min<UINT64>(dwNamed, u64Held));
            return 0;
        }
        const DWORD n = QMErrorNumber(code);
        // Only the two errors that speak of too little room are worth another attempt; any other
        // is handed back as it is.
        if (n != QMERR_NO_MEMORY && n != QMERR_BACK_END_ROOM) return code;
        // A count that does not grow would only repeat the same answer.
        if (dwNamed <= dwCount) return code;
        // kMaxRecords limits how much memory a count from the back end can make this loop request.
        if (dwRepeats == kMaxTableRepeats || dwNamed > kMaxRecords)
            return QM_ERROR(QMERR_NO_MEMORY);
        dwCount = dwNamed;
    }
}

void CImageDisk::TakeRecords(const BYTE* pRecords, DWORD dwCount) {
    // m_received keeps the order and the marks as delivered. ResetPartitionAttrBits reads it
    // later, so nothing else may edit it.
    m_received.resize(dwCount);
    if (dwCount) std::memcpy(m_received.data(), pRecords, dwCount * sizeof(_IMAGE_PT_INFO));
    // By partition number: each position takes the smallest number behind
    // it, swapping as it meets one, so records of equal numbers keep the
    // order this walk gives them.
    // The walk runs over the numbers (one byte each, beside the positions)
    // rather than over the 380-byte records.
    std::vector<size_t> order(dwCount);
    std::vector<BYTE> keys(dwCount);
    std::iota(order.begin(), order.end(), size_t(0));
    for (size_t k = 0; k < dwCount; ++k) keys[k] = m_received[k].ptInfo.cPartNo;
    // Equal numbers can change places. For records 2a, 2b, 1 the 1 swaps with 2a, which gives 1,
    // 2b, 2a. A stable sort would give 1, 2a, 2b, and lookups that return the first match would
    // then find another record.
    for (size_t i = 0; i + 1 < order.size(); ++i)
        for (size_t j = i + 1; j < order.size(); ++j)
            if (keys[j] < keys[i]) {
                std::swap(keys[i], keys[j]);
                std::swap(order[i], order[j]);
            }
    m_records.clear();
    m_records.reserve(dwCount);
    for (size_t k : order) m_records.push_back(m_received[k]);

    // The boot flag belongs to the partition the back end marks as the boot
    // source (the last such mark counts), wherever else the records put it.
    const _IMAGE_PT_INFO* pMarked = nullptr;
    // The walk follows the sorted order, so of several marks the one with the highest partition
    // number wins, not the one delivered last.
    for (const _IMAGE_PT_INFO& r : m_records)
        if (r.ptInfo.wFlags2 & kAttrBootSource) pMarked = &r;
    // Without a mark the boot flags stay as the back end set them.
    if (!pMarked) return;
    const DWORD dwDisk = pMarked->ptInfo.cDiskNo, dwPart = pMarked->ptInfo.cPartNo;
    for (_IMAGE_PT_INFO& r : m_records) {
        // The flag is cleared on all disks of the image, not only on the marked one, so the boot
        // flag is left on no partition but the marked one.
        r.ptInfo.cFlags &= static_cast<BYTE>(~PT_FLAG_BOOT);
        if (Is(r.ptInfo, dwDisk, dwPart)) r.ptInfo.cFlags |= PT_FLAG_BOOT;
    }
}

// The records as loaded, three lines each. No text of the records (labels
// may lack their terminator) and nothing of the image's password.
void CImageDisk::LogRecords() const {
    for (const _IMAGE_PT_INFO& r : m_records) {
        const _PT_INFO& p = r.ptInfo;
        // A value outside the range, such as the 0 of a partition without a letter, is logged as
        // '*', which keeps control characters out of the log.
        const int letter = p.cDriveLetter >= 'A' && p.cDriveLetter <= 'z' ? p.cDriveLetter : '*';
        const UINT64 start = p.u64StartSector, hidden = p.u64HiddenSectors;
        const UINT64 used = p.u64UsedSectors, total = p.u64TotalSectors, fs = p.u64FsSectors;
        const DWORD flags = p.cFlags, attr = p.wFlags2;
        QM_LOG(1,
               "[Conductor] Image partition: disk = %d, signature = 0x%x, pt = %d, start = %I64d, "
               "hidden sectors = %I64d, used = %I64d, total = %I64d, fs total = %I64d, "
               "letter = %c",
               p.cDiskNo, static_cast<DWORD>(p.dwDiskSignature), p.cPartNo, start, hidden, used,
               total, fs, letter);
        QM_LOG(1,
               "[Conductor] Image partition flags: active = %d, type = %d, system = %d, "
               "boot = %d, logical = %d, primary = %d, fs = %d, read-only = %d, hidden = %d, "
               "cluster = %d",
               Bit(flags, PT_FLAG_STATE0), p.cAllocated, Bit(flags, PT_FLAG_SYSTEM),
               Bit(flags, PT_FLAG_BOOT), Bit(flags, PT_FLAG_LOGICAL), Bit(flags, PT_FLAG_PRIMARY),
               p.cFileSystem, Bit(flags, PT_FLAG_READ_ONLY), Bit(attr, PT_FLAG2_HIDDEN),
               static_cast<DWORD>(p.dwClusterSize));
        QM_LOG(1,
               "[Conductor] Image partition state: dynamic = %d, bad = %d, offline = %d, "
               "gpt = %d, sector size = %d, sector by sector = %d, dynamic kind = %d, "
               "disk mounted = %d",
               Bit(attr, kAttrDynamic), Bit(attr, kAttrBad), Bit(attr, kAttrOffline),
               Bit(attr, kAttrGpt), static_cast<DWORD>(p.dwSectorWord & PT_SECTOR_SIZE_MASK),
               Bit(attr, kAttrSectorBySector), (attr & PT_FLAG2_TYPE_MASK) >> PT_FLAG2_TYPE_SHIFT,
               Bit(attr, kAttrDiskMounted));
    }
}

// --- The disk list.

DWORD CImageDisk::BuildDiskList() {
    // Groups the records by disk. Records of the disks 2, 0, 2 give two entries: disk 0 with
    // record 1 and disk 2 with records 0 and 2. Position 0 then means disk 0 and position 1 means
    // disk 2, so a position is not a disk number.
    if (m_records.empty()) return QM_ERROR(QMERR_INVALID);
    m_diskList.clear();
    try {
        for (size_t i = 0; i < m_records.size(); ++i) {
            _PT_INFO& p = m_records[i].ptInfo;
            // The primary flag is set in m_records itself, so queries that bypass the disk list,
            // such as FindPartitionRecord, show it only after the list was built once.
            if (p.wFlags2 & kAttrGpt) p.cFlags |= PT_FLAG_PRIMARY;
            auto it = std::find_if(m_diskList.begin(), m_diskList.end(),
                                   [&](const DiskEntry& d) { return d.dwDiskNo == p.cDiskNo; });
            if (it == m_diskList.end()) {
                m_diskList.push_back(DiskEntry{p.cDiskNo, {}});
                it = m_diskList.end() - 1;
            }
            // Indices into m_records are stored, in ascending order, so each disk's partitions
            // keep the sorting by number. They are meaningless once m_records is replaced, which
            // is why Load clears the list.
            it->records.push_back(i);
        }
    } catch (const std::bad_alloc&) {
        // A partly built list would hide disks, so it is emptied and position queries find nothing
        // until a later build succeeds.
        m_diskList.clear();
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    std::stable_sort(
        m_diskList.begin(), m_diskList.end(),
        [](const DiskEntry& a, const DiskEntry& b) { return a.dwDiskNo < b.dwDiskNo; });
    return 0;
}

const CImageDisk::DiskEntry* CImageDisk::DiskAt(DWORD dwDiskPos) const {
    return dwDiskPos < m_diskList.size() ? &m_diskList[dwDiskPos] : nullptr;
}

const CImageDisk::DiskEntry* CImageDisk::DiskByNumber(DWORD dwDiskNo) const {
    for (const DiskEntry& d : m_diskList)
        if (d.dwDiskNo == dwDiskNo) return &d;
    return nullptr;
}

const _PT_INFO* CImageDisk::RecordOf(const DiskEntry* disk, DWORD dwPartPos) const {
    // A null disk is accepted, so the result of DiskAt or DiskByNumber can be passed on without a
    // test in between.
    if (!disk || dwPartPos >= disk->records.size()) return nullptr;
    return &m_records[disk->records[dwPartPos]].ptInfo;
}

const _PT_INFO* CImageDisk::PartitionOf(const DiskEntry* disk, DWORD dwPartNo) const {
    if (!disk) return nullptr;
    for (size_t i : disk->records)
        if (m_records[i].ptInfo.cPartNo == dwPartNo) return &m_records[i].ptInfo;
    return nullptr;
}

const _PT_INFO* CImageDisk::FindRecord(DWORD dwDiskNo, DWORD dwPartNo) const {
    for (const _IMAGE_PT_INFO& r : m_records)
        if (Is(r.ptInfo, dwDiskNo, dwPartNo)) return &r.ptInfo;
    return nullptr;
}

DWORD CImageDisk::GetDiskCount(DWORD* pCount) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    // The list is rebuilt on every call. Callers go through here first, since the position queries
    // only read the list and find no disk while it is empty.
    if (DWORD code = BuildDiskList()) {
        *pCount = 0;
        return code;
    }
    if (m_diskList.empty()) return QM_ERROR(QMERR_NO_DISK);
    *pCount = static_cast<DWORD>(m_diskList.size());
    return 0;
}

// The disk's size is the sum of its partitions', unless a record names the
// disk's own total, which ends the walk.
DWORD CImageDisk::FillDiskInfo(const DiskEntry& disk, _UI_DISK_INFO* pOut, bool bByNumber,
                               WORD* pExtra) {
    pOut->cDiskNo = static_cast<BYTE>(disk.dwDiskNo);
    DWORD dwSectorSize = 0;
    UINT64 u64Sectors = 0;
    // Two partitions of 1000 and 2000 sectors of 512 bytes give 3000 sectors, or 1,536,000 bytes.
    // If the second record names a disk total of 5000, that replaces the sum and the size is
    // 2,560,000 bytes. Sector size, track value and GPT flag come from the last record visited.
    for (size_t i : disk.records) {
        const _IMAGE_PT_INFO& r = m_records[i];
        const _PT_INFO& p = r.ptInfo;
        dwSectorSize = p.dwSectorWord & PT_SECTOR_SIZE_MASK;
        pOut->dwSectorsPerTrack = r.dwDiskField;
        u64Sectors = SaturatingAdd(u64Sectors, p.u64TotalSectors);
        pOut->cGpt = (p.wFlags2 & kAttrGpt) ? 1 : 0;
        if (bByNumber) {
            const GUID diskGuid = p.id.diskGuid;
            // The substitute is used only for a GPT disk whose signature is 0; an existing
            // signature is passed on unchanged.
            pOut->dwSignature = (p.wFlags2 & kAttrGpt) && p.dwDiskSignature == 0
                                    ? GuidSignature(diskGuid)
                                    : static_cast<DWORD>(p.dwDiskSignature);
            if (pExtra) *pExtra = r.wDiskValue;
        } else {
            pOut->cDynamic = (p.wFlags2 & kAttrDynamic) ? 1 : 0;
        }
        if (r.u64DiskTotalSectors != 0) {
            u64Sectors = r.u64DiskTotalSectors;
            break;
        }
    }
    // Without this a record with no sector size would make the disk's size 0.
    if (dwSectorSize == 0) dwSectorSize = PT_DEFAULT_SECTOR_SIZE;
    pOut->dwBytesPerSector = dwSectorSize;
    // Both the sum and the product stop at the largest value, so absurd sector counts give a huge
    // size and not a small wrapped one.
    pOut->u64Size = SaturatingMul(u64Sectors, dwSectorSize);
    return 0;
}

DWORD CImageDisk::GetDiskInfo(DWORD dwDiskPos, _UI_DISK_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    // Cleared before the remaining checks, so on a later refusal the caller finds zeros and not an
    // earlier disk's data.
    std::memset(pOut, 0, sizeof *pOut);
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    const DiskEntry* d = DiskAt(dwDiskPos);
    if (!d) return QM_ERROR(QMERR_NO_DISK);
    return FillDiskInfo(*d, pOut, false, nullptr);
}

DWORD CImageDisk::GetDiskInfoByNumber(DWORD dwDiskNo, _UI_DISK_INFO* pOut, WORD* pExtra) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    std::memset(pOut, 0, sizeof *pOut);
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    const DiskEntry* d = DiskByNumber(dwDiskNo);
    if (!d) return QM_ERROR(QMERR_NO_DISK);
    return FillDiskInfo(*d, pOut, true, pExtra);
}

DWORD CImageDisk::GetPartitionCount(DWORD dwDiskPos, DWORD* pCount) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    *pCount = 0;
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    const DiskEntry* d = DiskAt(dwDiskPos);
    if (!d) return QM_ERROR(QMERR_NO_PARTITION_AT);
    *pCount = static_cast<DWORD>(d->records.size());
    return 0;
}

// The checks every record query makes, then the record `find` names.
template <class Find>
DWORD CImageDisk::LocateRecord(const void* pOut, Find find, const _PT_INFO** ppFound) const {
    // The order matters: find runs only once the output pointer and the loaded state are known to
    // be good, and a null from it becomes QMERR_NO_PARTITION_AT. Callers write to their output
    // only after this returns 0.
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    *ppFound = find();
    return *ppFound ? 0 : QM_ERROR(QMERR_NO_PARTITION_AT);
}

DWORD CImageDisk::GetPartitionInfo(DWORD dwDiskPos, DWORD dwPartPos, _UI_PARTITION_INFO* pOut) {
    const _PT_INFO* p = nullptr;
    if (DWORD code = LocateRecord(
            pOut, [&] { return RecordOf(DiskAt(dwDiskPos), dwPartPos); }, &p))
        return code;
    return ConvertPtInfoToUI(p, pOut);
}

DWORD CImageDisk::GetPartitionRecord(DWORD dwDiskPos, DWORD dwPartPos, _PT_INFO* pOut) {
    const _PT_INFO* p = nullptr;
    if (DWORD code = LocateRecord(
            pOut, [&] { return RecordOf(DiskAt(dwDiskPos), dwPartPos); }, &p))
        return code;
    *pOut = *p;
    return 0;
}

DWORD CImageDisk::GetPartitionRecordByDisk(DWORD dwDiskNo, DWORD dwPartPos, _PT_INFO* pOut) {
    const _PT_INFO* p = nullptr;
    if (DWORD code = LocateRecord(
            pOut, [&] { return RecordOf(DiskByNumber(dwDiskNo), dwPartPos); }, &p))
        return code;
    *pOut = *p;
    return 0;
}

DWORD CImageDisk::GetPartitionRecordByNumber(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut) {
    const _PT_INFO* p = nullptr;
    if (DWORD code = LocateRecord(
            pOut, [&] { return PartitionOf(DiskByNumber(dwDiskNo), dwPartNo); }, &p))
        return code;
    *pOut = *p;
    return 0;
}

// These two read the records themselves, not the disk list, so that they
// answer before the list is built (GetDiskCount).
bool CImageDisk::IsSystemPartition(DWORD dwDiskNo, DWORD dwPartNo) {
    if (!m_bLoaded) return false;
    for (const _IMAGE_PT_INFO& r : m_records) {
        const _PT_INFO& p = r.ptInfo;
        // Both flags must be on this one partition. IsSystemDisk is looser.
        if (p.cDiskNo == dwDiskNo && p.cPartNo == dwPartNo && (p.cFlags & PT_FLAG_BOOT) &&
            (p.cFlags & PT_FLAG_SYSTEM) && IsSystemFileSystem(p.cFileSystem))
            return true;
    }
    return false;
}

bool CImageDisk::IsSystemDisk(DWORD dwDiskNo) {
    if (!m_bLoaded) return false;
    bool bBoot = false, bSystem = false;
    for (const _IMAGE_PT_INFO& r : m_records) {
        const _PT_INFO& p = r.ptInfo;
        if (p.cDiskNo != dwDiskNo || !IsSystemFileSystem(p.cFileSystem)) continue;
        // The two flags may come from different partitions. With the system flag on partition 1
        // and the boot flag on partition 2, both NTFS, the disk is a system disk although
        // IsSystemPartition denies it for each of them.
        bBoot = bBoot || (p.cFlags & PT_FLAG_BOOT);
        bSystem = bSystem || (p.cFlags & PT_FLAG_SYSTEM);
    }
    return bBoot && bSystem;
}

// --- Over the sorted records.

DWORD CImageDisk::GetPartitionInfoByLetter(BYTE cLetter, _UI_PARTITION_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    // 0 is what a record without a letter holds: no partition carries it.
    if (cLetter != 0)
        for (const _IMAGE_PT_INFO& r : m_records)
            if (r.ptInfo.cDriveLetter == cLetter) return ConvertPtInfoToUI(&r.ptInfo, pOut);
    return QM_ERROR(QMERR_NO_MATCHING_PARTITION);
}

DWORD CImageDisk::FindPartitionRecord(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut) {
    const _PT_INFO* p = nullptr;
    if (DWORD code = LocateRecord(
            pOut, [&] { return FindRecord(dwDiskNo, dwPartNo); }, &p))
        return code;
    *pOut = *p;
    return 0;
}

DWORD CImageDisk::FindPartitionRecordByIndex(DWORD dwDiskNo, DWORD n, _PT_INFO* pOut) {
    auto nth = [&]() -> const _PT_INFO* {
        // The disk test comes first, so n counts down only on records of that disk. With n = 1 the
        // first match lowers it to 0 and the second match is returned; n therefore counts from 0,
        // in partition-number order.
        for (const _IMAGE_PT_INFO& r : m_records)
            if (r.ptInfo.cDiskNo == dwDiskNo && n-- == 0) return &r.ptInfo;
        return nullptr;
    };
    const _PT_INFO* p = nullptr;
    if (DWORD code = LocateRecord(pOut, nth, &p)) return code;
    *pOut = *p;
    return 0;
}

DWORD CImageDisk::CountDiskPartitions(DWORD dwDiskNo, DWORD* pCount) {
    // A disk the image does not hold is no error: the count is 0 and so is the result.
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    *pCount = static_cast<DWORD>(
        std::count_if(m_records.begin(), m_records.end(),
                      [&](const _IMAGE_PT_INFO& r) { return r.ptInfo.cDiskNo == dwDiskNo; }));
    return 0;
}

// --- Cluster bounds and the sector-by-sector marks.

// Every caller gets the tables as kept: rows the answer leaves empty (other
// file systems, cluster sizes the bound tables lack, the rest of a FAT32
// partition's second table) are zeros, never what an earlier caller's
// buffers held.
DWORD CImageDisk::GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwSectorSize,
                                            _PT_INFO* pRecord, _CLUSTER_BOUND* pFirst,
                                            _CLUSTER_BOUND* pSecond) {
    // Answers from the cache when it can; otherwise asks the back end, adjusts the record, keeps
    // the answer and copies it out. The outputs are written only on success.
    if (!pRecord || !pFirst || !pSecond) return QM_ERROR(QMERR_INVALID);
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    auto copyOut = [&](const BoundsEntry& e) {
        *pRecord = e.record;
        std::memcpy(pFirst, e.first, sizeof e.first);
        std::memcpy(pSecond, e.second, sizeof e.second);
        return DWORD(0);
    };
    // The sector size is part of the key: the same partition asked for with 512 and with 4096
    // bytes needs two requests and gets two entries.
    for (const BoundsEntry& e : m_boundsCache)
        if (e.dwDiskNo == dwDiskNo && e.dwPartNo == dwPartNo && e.dwSectorSize == dwSectorSize)
            return copyOut(e);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);

    _IMAGE_PT_BOUNDS_REQUEST request{};
    request.dwDiskNo = dwDiskNo;
    request.dwPartNo = dwPartNo;
    request.dwSectorSize = dwSectorSize;
    WStrCopyN(request.szImagePath, QM_IMAGE_PATH_FIELD_CHARS, m_strImagePath.c_str());
    WStrCopyN(request.szPassword, QM_IMAGE_PASSWORD_CHARS, m_strPassword.c_str());
    request.imageGuid = m_imageGuid;
    request.version = m_version;
    const _QM_REQ_HEADER header{HeaderWord(QM_VERSION_STAMP), sizeof(_PT_CLUSTER_BOUNDS_REPLY)};
    _PT_CLUSTER_BOUNDS_REPLY reply{};
    const DWORD code = m_lpCommandPack->GetImagePartitionBounds(&header, &request, &reply, 0);
    if (!QMSucceeded(code)) return code;

    BoundsEntry e{dwDiskNo, dwPartNo, dwSectorSize, reply.ptInfo, {}, {}};
    // The back end knows nothing of marks changed here since Load, so the current ones from
    // m_records replace those of its reply. Otherwise a partition set by SetPartitionAttrBits
    // would look unmarked in its bounds record.
    if (const _PT_INFO* p = FindRecord(dwDiskNo, dwPartNo)) SetMarks(e.record.wFlags2, p->wFlags2);
    TakeClusterBoundRows(reply, kBoundsRows, e.first, e.second);
    // A GPT partition is reported as primary and not logical, in line with what BuildDiskList does
    // to the records.
    if (e.record.wFlags2 & kAttrGpt) {
        e.record.cFlags |= PT_FLAG_PRIMARY;
        e.record.cFlags &= static_cast<BYTE>(~PT_FLAG_LOGICAL);
    }
    try {
        m_boundsCache.push_back(e);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return copyOut(e);
}

DWORD CImageDisk::SetPartitionAttrBits(DWORD dwValue, DWORD dwDiskNo, DWORD dwPartNo) {
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    // Only bit 0 of the value is read; it sets or clears both marks as a pair.
    const WORD wMarks = (dwValue & 1) ? kSectorMarks : 0;
    if (dwPartNo == kWholeDisk) {
        // Partitions that KeepsItsMarks names are skipped in the records and in the cache alike.
        // Naming such a partition by its number, further down, does change it.
        for (_IMAGE_PT_INFO& r : m_records)
            if (r.ptInfo.cDiskNo == dwDiskNo && !KeepsItsMarks(r.ptInfo))
                SetMarks(r.ptInfo.wFlags2, wMarks);
        for (BoundsEntry& e : m_boundsCache)
            if (e.dwDiskNo == dwDiskNo && !KeepsItsMarks(e.record))
                SetMarks(e.record.wFlags2, wMarks);
        return 0;
    }
    auto r = std::find_if(m_records.begin(), m_records.end(), [&](const _IMAGE_PT_INFO& x) {
        return Is(x.ptInfo, dwDiskNo, dwPartNo);
    });
    // An unknown partition is passed over silently, and the call still answers 0.
    if (r != m_records.end()) SetMarks(r->ptInfo.wFlags2, wMarks);
    auto e = std::find_if(m_boundsCache.begin(), m_boundsCache.end(), [&](const BoundsEntry& x) {
        return x.dwDiskNo == dwDiskNo && x.dwPartNo == dwPartNo;
    });
    if (e != m_boundsCache.end()) SetMarks(e->record.wFlags2, wMarks);
    return 0;
}

void CImageDisk::ResetPartitionAttrBits(DWORD dwDiskNo, DWORD dwPartNo) {
    if (!m_bLoaded || m_records.empty() || m_received.empty()) return;
    // Writes the marks of one received record to each record and each cache entry of that
    // partition, whatever sector size the entry was fetched for.
    auto restore = [&](const _PT_INFO& from) {
        for (_IMAGE_PT_INFO& r : m_records)
            if (Is(r.ptInfo, from.cDiskNo, from.cPartNo)) SetMarks(r.ptInfo.wFlags2, from.wFlags2);
        for (BoundsEntry& e : m_boundsCache)
            if (e.dwDiskNo == from.cDiskNo && e.dwPartNo == from.cPartNo)
                SetMarks(e.record.wFlags2, from.wFlags2);
    };
    // The exception of KeepsItsMarks does not apply to a reset: every partition gets back what was
    // delivered, in either branch.
    if (dwPartNo != kWholeDisk) {
        for (const _IMAGE_PT_INFO& r : m_received)
            if (Is(r.ptInfo, dwDiskNo, dwPartNo)) return restore(r.ptInfo);
        return;
    }
    // The whole disk in one pass over each list: the marks each partition
    // number last received, so a layout of many records costs no more than
    // a few walks.
    bool bReceived[256] = {};
    // Partition numbers are one byte, so 256 places cover them all. bReceived tells a partition
    // delivered with no marks from one that was not delivered.
    WORD wReceived[256] = {};
    for (const _IMAGE_PT_INFO& r : m_received) {
        if (r.ptInfo.cDiskNo != dwDiskNo) continue;
        bReceived[r.ptInfo.cPartNo] = true;
        wReceived[r.ptInfo.cPartNo] = r.ptInfo.wFlags2;
    }
    for (_IMAGE_PT_INFO& r : m_records)
        if (r.ptInfo.cDiskNo == dwDiskNo && bReceived[r.ptInfo.cPartNo])
            SetMarks(r.ptInfo.wFlags2, wReceived[r.ptInfo.cPartNo]);
    // The cache keeps the partition number as the caller's DWORD, so it is tested against 256
    // before it is used as an index.
    for (BoundsEntry& e : m_boundsCache)
        if (e.dwDiskNo == dwDiskNo && e.dwPartNo < 256 && bReceived[e.dwPartNo])
            SetMarks(e.record.wFlags2, wReceived[e.dwPartNo]);
}
