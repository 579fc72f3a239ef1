/*
 * Reads the machine's disks and their partition entries through an IUIDiskInfo object and renders
 * the rows as aligned text or as one line of JSON. ReadDisks fills the row vector and stops at the
 * first failing query; the two formatters work on those rows alone and make no queries, so both
 * can show the same snapshot. The style, flag, letter and label helpers serve both formatters, so
 * changing one of their words changes the JSON as well as the table.
 */
#include "DiskTable.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "HostJson.h"
#include "Platform.h"
#include "QMResult.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;
// Disk and partition numbers are bytes in the GUI's records.
constexpr DWORD kMaxEntries = 256;

// A terminated UTF-16 field as UTF-8, read no further than the field.
template <size_t N>
std::string FieldText(const WCHAR (&field)[N]) {
    return WideToUtf8(std::u16string_view(field, WideLengthBounded(field, N)));
}

// The format attribute lets the compiler check the arguments against the format. It sits on a
// separate declaration because GCC does not accept it in this place on a definition.
std::string Printf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* pszFormat, ...) {
    // Text past 127 characters is cut, so only numbers and short fixed words go through here;
    // strings read from a device, such as the model, are appended as std::string.
    char buf[128];
    va_list ap;
    va_start(ap, pszFormat);
    std::vsnprintf(buf, sizeof buf, pszFormat, ap);
    va_end(ap);
    return buf;
}

// Divides by 1024 until the value is below 1024 or the last unit is reached: 1536 gives "1.5 KiB"
// and 500107862016 gives "465.8 GiB". The largest UINT64 is just under 16 EiB, so the unit list
// covers the whole range.
std::string HumanSize(UINT64 u64Bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(u64Bytes);
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) return Printf("%llu B", static_cast<unsigned long long>(u64Bytes));
    return Printf("%.1f %s", value, kUnits[unit]);
}

// The uninitialised state is tested first, so cGpt decides only for a disk that has been
// initialised.
const char* DiskStyle(const _UI_DISK_INFO& d) {
    if (d.cNotInitialised) return "raw";
    return d.cGpt ? "GPT" : "MBR";
}

// The vector holds pointers to string literals, which live as long as the program, so it can be
// returned and copied freely. Keep it to literals.
std::vector<const char*> DiskFlags(const _UI_DISK_INFO& d) {
    std::vector<const char*> flags;
    if (d.cDynamic) flags.push_back("dynamic");
    if (d.cOffline) flags.push_back("offline");
    if (d.cReadOnly) flags.push_back("read-only");
    if (d.cProtected) flags.push_back("protected");
    if (d.cBad) flags.push_back("bad");
    if (d.cNotInitialised) flags.push_back("not-initialised");
    return flags;
}

// Allocation is tested first: for free space the GPT and primary fields are not looked at.
const char* PartitionStyle(const _UI_PARTITION_INFO& p) {
    if (!p.cAllocated) return "free";
    if (p.cGpt) return "GPT";
    return p.dwPrimary ? "primary" : "logical";
}

std::vector<const char*> PartitionFlags(const _UI_PARTITION_INFO& p) {
    std::vector<const char*> flags;
    if (!p.cAllocated) return flags;
    if (p.cActive) flags.push_back("active");
    if (p.dwBoot) flags.push_back("boot");
    if (p.dwSystem) flags.push_back("system");
    if (p.dwHidden) flags.push_back("hidden");
    if (p.dwReadOnly) flags.push_back("read-only");
    if (p.dwEncrypted) flags.push_back("encrypted");
    if (p.dwSectorBySector) flags.push_back("sector-by-sector");
    return flags;
}

// The drive letter as text, "" for none.
std::string LetterOf(const _UI_PARTITION_INFO& p) {
    // Lower case is folded, so 'c' gives "C". Any other byte, zero included, gives the empty
    // string, which the table shows as "-" and the JSON as null.
    const BYTE c = p.cDriveLetter;
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c));
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    return std::string();
}

std::string LabelOf(const _UI_PARTITION_INFO& p) {
    return p.cAllocated ? FieldText(p.szLabel) : std::string();
}

std::string Joined(const std::vector<const char*>& words, const char* pszSeparator) {
    std::string out;
    for (const char* w : words) {
        if (!out.empty()) out += pszSeparator;
        out += w;
    }
    return out;
}

// Characters on the screen: UTF-8 bytes that begin a character.
size_t Width(const std::string& s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is the two bytes C3 A9
    // and counts as one. Padding by size() would shift the columns after such a label.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string JsonFlags(const std::vector<const char*>& flags) {
    std::string out = "[";
    for (size_t i = 0; i < flags.size(); ++i) out += (i ? "," : "") + JsonString(flags[i]);
    return out + "]";
}

}  // namespace

DWORD ReadDisks(IUIDiskInfo* pDisks, std::vector<HostDiskRow>& disks, std::string& failed) {
    // A disk is appended only once all its entries are read, so after a failure the vector holds
    // just the complete disks before it.
    disks.clear();
    DWORD dwCount = 0;
    DWORD code = pDisks->GetDiskNum(&dwCount, kVersionStamp, 0, nullptr);
    if (!QMSucceeded(code)) {
        failed = "GetDiskNum";
        return code;
    }
    // No disks is a success with an empty list, and the record query is not made with an empty
    // buffer.
    if (dwCount == 0) return 0;
    if (dwCount > kMaxEntries) dwCount = kMaxEntries;
    std::vector<_UI_DISK_INFO> infos(dwCount);
    code = pDisks->GetAllDiskInfos(infos.data(), dwCount);
    if (!QMSucceeded(code)) {
        failed = "GetAllDiskInfos";
        return code;
    }
    for (const _UI_DISK_INFO& info : infos) {
        HostDiskRow disk{info, {}};
        DWORD dwParts = 0;
        // The disk is named by the number in its record, not by its position in the list, so the
        // two may differ.
        code = pDisks->GetPartitionNum(&dwParts, info.cDiskNo, kVersionStamp, 0, nullptr);
        if (!QMSucceeded(code)) {
            failed = Printf("GetPartitionNum(%u)", info.cDiskNo);
            return code;
        }
        if (dwParts > kMaxEntries) dwParts = kMaxEntries;
        for (DWORD i = 0; i < dwParts; ++i) {
            // Zeroed afresh for each entry, so a field the query leaves alone reads as 0 and not
            // as the previous entry's value.
            _UI_PARTITION_INFO part{};
            code = pDisks->GetPartitionInfo(info.cDiskNo, i, &part, kVersionStamp, 0, nullptr);
            // QMERR_UNALLOCATED marks a stretch of free space, not a failure; its record is kept
            // so that the gap appears as a row. Any other failing code ends the whole read.
            if (!QMSucceeded(code) && QMErrorNumber(code) != QMERR_UNALLOCATED) {
                failed = Printf("GetPartitionInfo(%u, %u)", info.cDiskNo, i);
                return code;
            }
            disk.partitions.push_back(part);
        }
        disks.push_back(std::move(disk));
    }
    return 0;
}

// Works in two passes, because a column's width is known only after the rows of all disks have
// been seen: the first builds and measures the cells, the second pads and joins them.
std::string FormatDiskTable(const std::vector<HostDiskRow>& disks) {
    // Each disk is a heading line of its own (model, style, size, bus and
    // flags); its entries follow as a table whose columns line up across all
    // disks.
    typedef std::vector<std::string> Row;
    const Row heading = {"#", "Style", "Size", "File system", "Letter", "Label", "Flags"};
    std::vector<size_t> widths(heading.size(), 0);
    auto measure = [&widths](const Row& row) {
        // widths has one slot per heading cell, so a row must not have more cells than the
        // heading. A new column needs both.
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    };
    measure(heading);
    std::vector<std::vector<Row>> tables;
    for (const HostDiskRow& disk : disks) {
        // A table is added even for a disk without entries, which keeps tables[n] in step with
        // disks[n].
        std::vector<Row>& rows = tables.emplace_back();
        for (const _UI_PARTITION_INFO& p : disk.partitions) {
            std::string letter = LetterOf(p);
            rows.push_back({Printf("%u:%u", p.cDiskNo, p.cPartNo), PartitionStyle(p),
                            HumanSize(p.u64TotalBytes),
                            p.cAllocated ? FieldText(p.szFileSystem) : "unallocated",
                            letter.empty() ? "-" : letter + ":", LabelOf(p),
                            Joined(PartitionFlags(p), ", ")});
            measure(rows.back());
        }
    }
    auto line = [&widths](const Row& row) {
        std::string out = "  ";
        for (size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            // Each printed row was measured before, so the subtraction cannot go below zero. In a
            // column 9 wide, a cell of 4 characters gets 5 + 2 spaces.
            if (i + 1 < row.size()) out += std::string(widths[i] - Width(row[i]) + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };

    std::string out;
    for (size_t n = 0; n < disks.size(); ++n) {
        const _UI_DISK_INFO& d = disks[n].info;
        std::vector<const char*> facts = {DiskStyle(d)};
        // facts keeps bare pointers, so size and bus must be named locals that live until Joined
        // has run; c_str() of a temporary would dangle.
        const std::string size = HumanSize(d.u64Size);
        const std::string bus = FieldText(d.szBusType);
        facts.push_back(size.c_str());
        if (!bus.empty()) facts.push_back(bus.c_str());
        for (const char* flag : DiskFlags(d)) facts.push_back(flag);
        // An empty model or bus is left out with its punctuation: an uninitialised disk of size 0
        // with neither and no other flags reads "Disk 1 (raw, 0 B, not-initialised)".
        const std::string model = FieldText(d.szModel);
        if (n) out += "\n";
        out += Printf("Disk %u", d.cDiskNo) + (model.empty() ? "" : ": " + model) + " (" +
               Joined(facts, ", ") + ")\n";
        if (tables[n].empty()) {
            out += "  (no partitions)\n";
            continue;
        }
        out += line(heading);
        for (const Row& row : tables[n]) out += line(row);
    }
    if (disks.empty()) out += "(no disks)\n";
    return out;
}

std::string FormatDiskJson(const std::vector<HostDiskRow>& disks) {
    std::string out = "{\"disks\":[";
    for (size_t i = 0; i < disks.size(); ++i) {
        const _UI_DISK_INFO& d = disks[i].info;
        out += i ? "," : "";
        out += Printf("{\"number\":%u,\"style\":", d.cDiskNo) + JsonString(DiskStyle(d));
        out +=
            Printf(",\"size\":%llu,\"bytesPerSector\":%u,\"signature\":%u",
                   static_cast<unsigned long long>(d.u64Size), d.dwBytesPerSector, d.dwSignature);
        out += ",\"model\":" + JsonString(FieldText(d.szModel));
        out += ",\"bus\":" + JsonString(FieldText(d.szBusType));
        out += ",\"flags\":" + JsonFlags(DiskFlags(d)) + ",\"partitions\":[";
        for (size_t j = 0; j < disks[i].partitions.size(); ++j) {
            const _UI_PARTITION_INFO& p = disks[i].partitions[j];
            const std::string letter = LetterOf(p);
            out += j ? "," : "";
            out += Printf("{\"number\":%u,\"style\":", p.cPartNo) + JsonString(PartitionStyle(p));
            // Sizes stay plain byte counts here, unlike the table's rounded ones. Free space
            // reports 0 used bytes, whatever its record holds.
            out += Printf(",\"size\":%llu,\"used\":%llu,\"startSector\":%llu",
                          static_cast<unsigned long long>(p.u64TotalBytes),
                          static_cast<unsigned long long>(p.cAllocated ? p.u64UsedBytes : 0),
                          static_cast<unsigned long long>(p.u64StartSector));
            // Free space has a null file system, where the table prints "unallocated". An
            // allocated partition whose field is empty gives an empty string, so a reader can tell
            // the two apart.
            out += ",\"fileSystem\":" +
                   (p.cAllocated ? JsonString(FieldText(p.szFileSystem)) : std::string("null"));
            out += ",\"letter\":" + (letter.empty() ? std::string("null") : JsonString(letter));
            out += ",\"label\":" + JsonString(LabelOf(p));
            out += ",\"flags\":" + JsonFlags(PartitionFlags(p)) + "}";
        }
        out += "]}";
    }
    return out + "]}";
}
