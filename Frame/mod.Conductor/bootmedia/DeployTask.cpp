/*
 * Spreads the free space at the end of a destination disk over the restored partitions that can
 * grow. AutoFillDstDisk reads the adjusted layout, FillLayout packs the partitions towards the
 * front, grows them from the back and then closes the gaps from the front, and the result is read
 * back into m_finalLayout. Each new start or size is put to the restore object through
 * AdjustPartition, and the local layout records follow its answer. SetRestoreObject has to come
 * first, since the layout calls go through the m_pTarget it creates. Starts, gaps and limits
 * inside the steps count sectors, while partition sizes are bytes.
 */
#include "bootmedia/DeployTask.h"

#include <algorithm>

#include "ICommandPack.h"
#include "IUIDiskRestore.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "frame/CodeLog.h"

namespace {

// These five are sector counts. The two starts are upper bounds: a first partition that already
// begins lower keeps its own start.
constexpr UINT64 kPackStart = 2048;
constexpr UINT64 kPlaceStart = 1024;
constexpr UINT64 kEndReserve = 1024;
constexpr UINT64 kGapExtra = 63;
constexpr UINT64 kMinGap = 32;

// The restore object's own interfaces behind the target.
class CRestoreTarget : public IDeployRestoreTarget {
public:
    // The pointer is borrowed and is not released here, so the restore object must outlive this
    // target.
    explicit CRestoreTarget(IUIDiskRestore* pRestore) : m_pRestore(pRestore) {}
    DWORD CheckPartitionPosition(_UI_PARTITION_INFO* pInfo) override {
        return Adjust()->CheckPartitionPosition(pInfo);
    }
    DWORD ModifyPartition(const _UI_PARTITION_INFO* pInfo) override {
        return Adjust()->ModifyPartition(pInfo);
    }
    DWORD GetFirstAdjustPartition(_UI_PARTITION_INFO* pOut) override {
        return Adjust()->GetFirstAdjustPartition(pOut);
    }
    DWORD GetNextAdjustPartition(_UI_PARTITION_INFO* pOut) override {
        return Adjust()->GetNextAdjustPartition(pOut);
    }
    DWORD GetFreeSpaceInfo(_UI_PARTITION_INFO* pOut) override {
        return Adjust()->GetFreeSpaceInfo(pOut);
    }
    DWORD GetImageDiskInfo(DWORD dwDiskPos, _UI_DISK_INFO* pOut) override {
        return static_cast<IUIImageDiskInfo*>(m_pRestore)->GetImageDiskInfo(dwDiskPos, pOut);
    }
    DWORD GetDestDisk(DWORD* pDiskNo) override {
        return static_cast<IUIDiskOperation*>(m_pRestore)->GetDestDisk(pDiskNo);
    }
    DWORD GetDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut) override {
        return static_cast<IUIDiskInfo*>(m_pRestore)
            ->GetDiskInfo(dwDiskNo, pOut, QM_VERSION_STAMP, 0, nullptr);
    }

private:
    IUIDiskAdjust* Adjust() { return m_pRestore; }
    IUIDiskRestore* m_pRestore;
};

UINT64 SectorSize(const _UI_PARTITION_INFO& rec) {
    // A record without a sector size gets the default, which keeps the division in EndOf from
    // dividing by zero.
    return rec.dwBytesPerSector ? rec.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
}

UINT64 SaturatingAdd(UINT64 a, UINT64 b) {
    UINT64 sum = 0;
    // A sum that would wrap becomes the largest UINT64. A wrapped end would look like a low sector
    // and pass the limit comparisons.
    return __builtin_add_overflow(a, b, &sum) ? ~UINT64{0} : sum;
}

// The sector behind the partition, no further than the last sector number.
UINT64 EndOf(const _UI_PARTITION_INFO& rec) {
    // A start of 2048 and 1048576 bytes in 512-byte sectors give 2048 + 2048 = 4096, the first
    // sector after the partition. A partial last sector is not counted.
    return SaturatingAdd(rec.u64StartSector, rec.u64TotalBytes / SectorSize(rec));
}

bool IsFreeRegion(const _UI_PARTITION_INFO& rec) {
    return rec.cAllocated == 0;
}

}  // namespace

std::unique_ptr<IDeployRestoreTarget> MakeDeployRestoreTarget(IUIDiskRestore* pRestore) {
    if (!pRestore) return nullptr;
    return std::make_unique<CRestoreTarget>(pRestore);
}

void CDeployTask::SetRestoreObject(IUIDiskRestore* pRestore) {
    m_pRestore = pRestore;
    // Both members change together, so the layout steps work on the same object as the restore. A
    // null object gives a null target, which the methods using it test for.
    m_pTarget = MakeDeployRestoreTarget(pRestore);
}

UINT64 CDeployTask::GetLayoutGap(const _UI_DISK_INFO& disk) {
    // The callers add kGapExtra: 16065 sectors per cylinder give 16128, and a disk that reports 0
    // gives 32 + 63 = 95.
    return std::max<UINT64>(disk.dwSectorsPerCylinder, kMinGap);
}

// SumExpandableSpace and DistributeFreeSpace must share this test, because each partition's share
// is its size divided by the sum over the same partitions.
bool CDeployTask::IsExpandablePartition(const _UI_PARTITION_INFO& rec) {
    return rec.cAllocated && !rec.dwSectorBySector &&
           rec.u64TotalBytes >= DEPLOY_MIN_EXPANDABLE_BYTES &&
           (rec.cFileSystem == FS_FAT32 || rec.cFileSystem == FS_NTFS ||
            rec.cFileSystem == FS_REFS);
}

// The check gets a writable record, so ModifyPartition receives whatever the check left in it. A
// failure does not restore the record; a caller that needs the old values must keep them.
DWORD CDeployTask::AdjustPartition(_UI_PARTITION_INFO& rec) {
    if (!m_pTarget) return QM_ERROR(QMERR_BAD_ARGUMENT);
    DWORD code = m_pTarget->CheckPartitionPosition(&rec);
    if (!QMSucceeded(code)) {
        QM_LOG(1, "%S CheckPartitionPosition nRet = 0x%x, DiskNo = %d, PtNo = %d\n",
               "AdjustPartition", code, rec.cDiskNo, rec.cPartNo);
        return code;
    }
    code = m_pTarget->ModifyPartition(&rec);
    if (!QMSucceeded(code)) {
        QM_LOG(1, "%S ModifyPartition nRet = 0x%x, DiskNo = %d, PtNo = %d\n", "AdjustPartition",
               code, rec.cDiskNo, rec.cPartNo);
        return code;
    }
    return 0;
}

void CDeployTask::CollectAdjustLayout(Layout& out) {
    out.clear();
    if (!m_pTarget) return;
    // A free region that comes next is read with slot 8 and kept as such.
    auto addFreeRegion = [&]() {
        _UI_PARTITION_INFO region{};
        const DWORD code = m_pTarget->GetFreeSpaceInfo(&region);
        // QMERR_UNALLOCATED is a valid answer here, as the record describes free space. The
        // cleared cAllocated is what IsFreeRegion later goes by.
        if (!QMSucceeded(code) && QMErrorNumber(code) != QMERR_UNALLOCATED) return false;
        region.cAllocated = 0;
        out.push_back(region);
        return true;
    };
    _UI_PARTITION_INFO rec{};
    DWORD code = m_pTarget->GetFirstAdjustPartition(&rec);
    // This code says that a free region lies in front of the first partition. The region is stored
    // first to keep disk order, then the first partition is asked for again.
    if (QMErrorNumber(code) == QMERR_LAYOUT_FREE_FIRST) {
        if (!addFreeRegion()) return;
        rec = {};
        code = m_pTarget->GetFirstAdjustPartition(&rec);
    }
    if (!QMSucceeded(code)) return;
    out.push_back(rec);
    // Each turn adds an entry or returns, so the cap ends the walk even if the object never
    // reports the end. After an error the entries read so far remain.
    while (out.size() < DEPLOY_MAX_LAYOUT_ENTRIES) {
        rec = {};
        code = m_pTarget->GetNextAdjustPartition(&rec);
        if (QMSucceeded(code)) {
            out.push_back(rec);
        } else if (QMErrorNumber(code) == QMERR_LAYOUT_FREE_FIRST) {
            if (!addFreeRegion()) return;
        } else if (QMErrorNumber(code) == QMERR_UNALLOCATED) {
            // The region at the end: nothing follows it.
            rec.cAllocated = 0;
            out.push_back(rec);
            return;
        } else {
            return;
        }
    }
}

DWORD CDeployTask::PackPartitions(const Layout& in, Layout& out, UINT64 u64DestBytes) {
    out.clear();
    UINT64 previousEnd = kPackStart;
    DWORD result = 0;
    for (const _UI_PARTITION_INFO& rec : in) {
        if (IsFreeRegion(rec)) continue;
        _UI_PARTITION_INFO copy = rec;
        const UINT64 ownStart = rec.u64StartSector;  // the record is packed: no reference
        // A partition moves towards the front or stays, never back. With own starts 4096 and 10000
        // and a first length of 1000 sectors, the first goes to 2048 and ends at 3048, where the
        // second then starts.
        copy.u64StartSector = std::min(previousEnd, ownStart);
        result = AdjustPartition(copy);
        // After a refusal the unmoved record is kept, and the next partition is packed against its
        // real end.
        _UI_PARTITION_INFO entry = QMSucceeded(result) ? copy : rec;
        if (!entry.dwBytesPerSector) entry.dwBytesPerSector = PT_DEFAULT_SECTOR_SIZE;
        out.push_back(entry);
        previousEnd = EndOf(entry);
    }
    if (out.empty() || !out.back().dwBytesPerSector) return result;
    const _UI_PARTITION_INFO& last = out.back();
    // The free regions dropped above are replaced by one at the end, copied from the last
    // partition for its disk fields and sector size.
    _UI_PARTITION_INFO region = last;
    region.cAllocated = 0;
    region.cDriveLetter = '*';
    region.u64UsedBytes = 0;
    WStrCopyField(region.szFileSystem, std::size(region.szFileSystem), u"Unallocated");
    region.u64StartSector = SaturatingAdd(EndOf(last), 1);
    const UINT64 bps = region.dwBytesPerSector;
    UINT64 startBytes = 0;
    // If the start overflows in bytes or lies at or past the end of the disk, no region is added.
    // FillLayout then finds no free entry at the back and stops.
    if (!__builtin_mul_overflow(region.u64StartSector, bps, &startBytes) &&
        u64DestBytes > startBytes) {
        region.u64TotalBytes = u64DestBytes - startBytes;
        out.push_back(region);
    }
    return result;
}

void CDeployTask::SumExpandableSpace(UINT64& u64Total, std::vector<size_t>& freeIndexes,
                                     const Layout& layout) {
    u64Total = 0;
    freeIndexes.clear();
    for (size_t i = layout.size(); i-- > 0;) {
        if (IsFreeRegion(layout[i]))
            freeIndexes.push_back(i);
        else if (IsExpandablePartition(layout[i]))
            u64Total = SaturatingAdd(u64Total, layout[i].u64TotalBytes);
    }
}

void CDeployTask::ClampPartitionEnd(_UI_PARTITION_INFO& rec, UINT64 u64Limit) {
    if (!rec.dwBytesPerSector) rec.dwBytesPerSector = PT_DEFAULT_SECTOR_SIZE;
    const UINT64 length = rec.u64TotalBytes / rec.dwBytesPerSector;
    // A partition longer than the space below the limit stays where it is.
    if (u64Limit && EndOf(rec) >= u64Limit && length <= u64Limit)
        rec.u64StartSector = u64Limit - length;
}

DWORD CDeployTask::DistributeFreeSpace(const _UI_DISK_INFO& image, _UI_DISK_INFO& dest,
                                       Layout& layout, UINT64 u64Total, UINT64 u64LimitBytes,
                                       bool& bChanged) {
    bChanged = false;
    if (layout.empty()) return 0;
    if (!u64Total || layout.size() < 2) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!dest.dwBytesPerSector) dest.dwBytesPerSector = PT_DEFAULT_SECTOR_SIZE;
    const UINT64 bps = dest.dwBytesPerSector;
    const UINT64 gap = GetLayoutGap(image) + kGapExtra;

    // The last entry must be the free region, which FillLayout checks before the call. It is taken
    // off so that the loop sees the partitions and any free regions between them.
    const UINT64 freeSectors = layout.back().u64TotalBytes / bps;
    layout.pop_back();
    UINT64 reserved = 0;
    // One gap is held back per remaining entry. With 1000000 free sectors, a gap of 126 and two
    // entries, 252 are reserved and 999748 can be handed out.
    if (__builtin_mul_overflow(gap, static_cast<UINT64>(layout.size()), &reserved) ||
        freeSectors < reserved)
        return 0;
    const UINT64 available = freeSectors - reserved;
    UINT64 remaining = available;
    UINT64 limit = u64LimitBytes / bps;
    DWORD result = 0;

    // The walk goes from the back, and limit is the start of the partition last placed, so a
    // partition in front is fitted below it.
    for (size_t i = layout.size(); i-- > 0;) {
        _UI_PARTITION_INFO& entry = layout[i];
        if (IsFreeRegion(entry)) continue;
        if (remaining == 0) break;
        const _UI_PARTITION_INFO before = entry;
        if (IsExpandablePartition(entry)) {
            const double share = static_cast<double>(entry.u64TotalBytes) / u64Total;
            const double wanted = static_cast<double>(available) * share;
            // Rounding in double can reach or pass the available count, so the value is capped
            // before it is converted back.
            UINT64 grow =
                wanted >= static_cast<double>(available) ? available : static_cast<UINT64>(wanted);
            // Half of 999748 is 499874; less two gaps of 126 the partition grows by 499622
            // sectors. A share below two gaps gives no growth.
            grow = grow >= 2 * gap ? grow - 2 * gap : 0;
            remaining = remaining > grow ? remaining - grow : 0;
            const UINT64 length = entry.u64TotalBytes / bps;
            const UINT64 end = SaturatingAdd(SaturatingAdd(entry.u64StartSector, length), grow);
            UINT64 grownBytes = 0;
            if (end < limit) {
                if (__builtin_mul_overflow(grow, bps, &grownBytes) ||
                    __builtin_add_overflow(entry.u64TotalBytes, grownBytes, &grownBytes))
                    continue;  // a size past the sector numbers: this entry stays
                entry.u64TotalBytes = grownBytes;
                // The grown partition is set to end exactly at the limit. The subtraction cannot
                // wrap, because start, length and growth together were below the limit.
                entry.u64StartSector = limit - length - grow;
            } else {
                // A partition that starts past the limit stays as it is.
                if (limit < entry.u64StartSector ||
                    __builtin_mul_overflow(limit - entry.u64StartSector, bps, &grownBytes))
                    continue;
                entry.u64TotalBytes = grownBytes;
            }
            result = AdjustPartition(entry);
            if (!QMSucceeded(result)) {
                // A refused size is tried as DEPLOY_MBR_LIMIT_BYTES and then as the former size.
                // Only the size is reset between tries, so the new start is kept.
                entry.u64TotalBytes = DEPLOY_MBR_LIMIT_BYTES;
                result = AdjustPartition(entry);
                if (!QMSucceeded(result)) {
                    entry.u64TotalBytes = before.u64TotalBytes;
                    result = AdjustPartition(entry);
                    if (!QMSucceeded(result)) return result;
                }
            }
            limit = entry.u64StartSector;
            bChanged = true;
        } else {
            UINT64 moved = 0;
            if (__builtin_add_overflow(entry.u64StartSector, remaining, &moved)) continue;
            // A partition that cannot grow moves back by the space not yet handed out, leaving
            // that room to the partitions in front of it.
            entry.u64StartSector = moved;
            const UINT64 remembered = moved;
            ClampPartitionEnd(entry, limit);
            result = AdjustPartition(entry);
            if (!QMSucceeded(result)) {
                // With a gap of 126, a remembered start of 50 falls back to 32 and one of 5000 to
                // 4874. A start of 100 fits neither case.
                if (gap >= SaturatingAdd(remembered, 32)) {
                    entry.u64StartSector = 32;
                } else if (remembered >= gap) {
                    entry.u64StartSector = remembered - gap;
                } else {
                    // No start below the remembered one is left: the entry stays.
                    entry = before;
                    return result;
                }
                result = AdjustPartition(entry);
            }
            limit = entry.u64StartSector;
            // Set before the failure return, because FillLayout decides by this flag, not by the
            // result, whether the placement is redone.
            bChanged = true;
            if (!QMSucceeded(result)) return result;
        }
    }
    return result;
}

DWORD CDeployTask::FixupPlacement(const _UI_DISK_INFO& dest, Layout& layout, UINT64 u64LimitBytes) {
    if (!dest.dwBytesPerSector) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const UINT64 destBps = dest.dwBytesPerSector;
    const UINT64 gap = GetLayoutGap(dest) + kGapExtra;
    UINT64 previousEnd = 0;
    size_t last = layout.size(), lastNtfs = layout.size();
    bool bFirst = true;
    DWORD result = 0;

    for (size_t i = 0; i < layout.size(); ++i) {
        _UI_PARTITION_INFO& entry = layout[i];
        if (IsFreeRegion(entry)) continue;
        last = i;
        if (IsExpandablePartition(entry) && entry.cFileSystem == FS_NTFS) lastNtfs = i;
        const UINT64 ownStart = entry.u64StartSector;
        // Partitions are joined end to end, which gathers the gaps left by the distribution behind
        // the last one. If a place is refused, one more try is made a gap further on.
        const UINT64 start = bFirst ? std::min(ownStart, kPlaceStart) : previousEnd;
        bFirst = false;
        entry.u64StartSector = start;
        result = AdjustPartition(entry);
        if (!QMSucceeded(result)) {
            entry.u64StartSector = SaturatingAdd(start, gap);
            result = AdjustPartition(entry);
        }
        if (!entry.dwBytesPerSector) entry.dwBytesPerSector = PT_DEFAULT_SECTOR_SIZE;
        previousEnd = EndOf(entry);
    }

    // An index equal to the layout size means none was found. Without an expandable NTFS partition
    // nothing can take the space at the end.
    if (last == layout.size() || lastNtfs == layout.size()) return result;
    const UINT64 limit = u64LimitBytes / destBps;
    const UINT64 lastEnd = EndOf(layout[last]);
    // A layout that already reaches past the limit gets no more space.
    if (limit <= lastEnd) return result;
    const UINT64 tail = limit - lastEnd;
    // With a limit of 2000000 and a last end of 1900000 the tail is 100000 sectors, of which 98976
    // are used. A tail of 1024 or less leaves nothing to do.
    const UINT64 rest = tail - std::min(tail, kEndReserve);
    UINT64 restBytes = 0;
    if (!rest || __builtin_mul_overflow(rest, destBps, &restBytes)) return result;
    // The partitions behind the NTFS one move from the last forward, so each enters space that is
    // already free. This must precede the growth, which fills the room they leave.
    for (size_t i = last; i > lastNtfs; --i) {
        _UI_PARTITION_INFO& entry = layout[i];
        if (IsFreeRegion(entry)) continue;
        const UINT64 oldStart = entry.u64StartSector;
        entry.u64StartSector = SaturatingAdd(oldStart, rest);
        const DWORD code = AdjustPartition(entry);
        if (!QMSucceeded(code)) {
            // The partition did not move: the one in front of it may not
            // grow into its place.
            entry.u64StartSector = oldStart;
            return code;
        }
    }
    _UI_PARTITION_INFO& ntfs = layout[lastNtfs];
    const UINT64 oldSize = ntfs.u64TotalBytes;
    UINT64 grown = 0;
    if (__builtin_add_overflow(oldSize, restBytes, &grown)) return result;
    ntfs.u64TotalBytes = grown;
    result = AdjustPartition(ntfs);
    if (!QMSucceeded(result)) {
        // The growth is optional: the record gets its old size back and the refusal is not
        // reported as a failure.
        ntfs.u64TotalBytes = oldSize;
        result = 0;
    }
    return result;
}

void CDeployTask::AutoFillDstDisk() {
    Layout current;
    CollectAdjustLayout(current);
    FillLayout(current);
    // Read again from the object, even when FillLayout returned early, so the stored layout is
    // what the object holds rather than the working copy.
    CollectAdjustLayout(m_finalLayout);
}

void CDeployTask::FillLayout(const Layout& current) {
    if (!m_pTarget) return;
    _UI_DISK_INFO image{};
    DWORD code = m_pTarget->GetImageDiskInfo(0, &image);
    if (!QMSucceeded(code)) {
        QM_LOG(1, "%S GetImageDiskInfomation nRet = 0x%x, DiskIndex = 0\n", "AutoFillDstDisk",
               code);
        return;
    }
    DWORD dwDestDisk = 0;
    code = m_pTarget->GetDestDisk(&dwDestDisk);
    if (!QMSucceeded(code)) {
        QM_LOG(1, "%S GetSelectedDestDisk nRet = 0x%x\n", "AutoFillDstDisk", code);
        return;
    }
    _UI_DISK_INFO dest{};
    code = m_pTarget->GetDiskInfo(dwDestDisk, &dest);
    if (!QMSucceeded(code)) {
        QM_LOG(1, "%S GetDiskInfomation nRet = 0x%x, DiskNo = %d\n", "AutoFillDstDisk", code,
               dwDestDisk);
        return;
    }
    UINT64 limit = dest.u64Size;
    // The cap applies when both disks are MBR; with GPT on either side the whole destination size
    // counts.
    if (!image.cGpt && !dest.cGpt) limit = std::min(limit, DEPLOY_MBR_LIMIT_BYTES);

    // Without room at the end or a partition that can take it, the layout
    // stays as the adjustment made it: nothing is packed either.
    UINT64 total = 0;
    std::vector<size_t> freeIndexes;
    SumExpandableSpace(total, freeIndexes, current);
    if (!total || current.empty() || !IsFreeRegion(current.back()) || !current.back().u64TotalBytes)
        return;

    Layout packed;
    // The unpacked layout serves as well, since the test above showed that it ends in a free
    // region.
    if (!QMSucceeded(PackPartitions(current, packed, limit))) packed = current;
    // Summed again because packing can change the records, and the shares must refer to the layout
    // handed on. A nonzero total also means packed has an entry, so back() is valid.
    SumExpandableSpace(total, freeIndexes, packed);
    if (!total || freeIndexes.empty() || !IsFreeRegion(packed.back())) return;
    bool bChanged = false;
    DistributeFreeSpace(image, dest, packed, total, limit, bChanged);
    if (bChanged) FixupPlacement(dest, packed, limit);
}
