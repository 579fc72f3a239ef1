/*
 * Keeps one process-wide record of the boot drives behind a lock and copies images onto the file
 * or device that backs a drive. Readers take a copy of the record, so path lookup, checks and the
 * long copy run without the lock. A drive write goes from number to path, creates an unmapped
 * backing file if needed, passes the target check, opens the target and streams the source into
 * it. Writing to a plain file shares the copy loop but has its own, shorter checks.
 */
#include "BootMediaDevices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "Paths.h"

namespace {

std::mutex g_lock;
BootMediaDeviceFacts g_facts;

constexpr DWORD kNotFound = 2;
constexpr DWORD kBadArgument = 87;
constexpr DWORD kWriteFault = 29;
constexpr DWORD kReadFault = 30;

std::string DefaultFolder() {
    std::string host;
    if (!WindowsToLinuxPath(GetHostExecutablePath(), host)) return "devices";
    const size_t slash = host.rfind('/');
    return (slash == std::string::npos ? std::string(".") : host.substr(0, slash)) + "/devices";
}

// "maj:min" of a device number.
std::string DevText(dev_t d) {
    return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

// The whole disk of a partition (itself for a whole disk), through sysfs.
dev_t WholeDiskOf(dev_t d) {
    std::error_code ec;
    const std::filesystem::path link = "/sys/dev/block/" + DevText(d);
    const std::filesystem::path real = std::filesystem::canonical(link, ec);
    // The sysfs link of 8:1 resolves to a folder such as .../sda/sda1. Only a partition's folder
    // holds a "partition" entry; its parent is the disk, whose "dev" file reads 8:0. On failure
    // the number comes back unchanged.
    if (ec || !std::filesystem::exists(real / "partition", ec)) return d;
    std::ifstream in(real.parent_path() / "dev");
    unsigned ma = 0, mi = 0;
    char colon = 0;
    if (!(in >> ma >> colon >> mi) || colon != ':') return d;
    return makedev(ma, mi);
}

// One mount of the mount table: its device and its source.
struct Mount {
    dev_t dev;
    std::string mountPoint;
    std::string source;
};

// A row such as "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" yields device 8:1, mount point
// /mnt and source /dev/sda1. Rows with fewer than five words or without a numeric pair are
// skipped.
std::vector<Mount> ReadMounts(const std::string& file) {
    std::vector<Mount> mounts;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string id, parent, devText, root, point;
        if (!(words >> id >> parent >> devText >> root >> point)) continue;
        // The optional fields end at " - ", then the type and the source.
        std::string w;
        while (words >> w && w != "-") {
        }
        std::string type, source;
        words >> type >> source;
        unsigned ma = 0, mi = 0;
        if (std::sscanf(devText.c_str(), "%u:%u", &ma, &mi) != 2) continue;
        mounts.push_back({makedev(ma, mi), point, source});
    }
    return mounts;
}

// A path that cannot be resolved comes back as given, so it can still be compared as text.
std::string RealPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

DWORD ErrnoCode(int e) {
    switch (e) {
        case ENOENT:
            return kNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EBUSY:
            return ERROR_BUSY;
        default:
            return kWriteFault;
    }
}

// Copies `source` into the open descriptor in chunks, with the hooks.
DWORD CopyInto(int fd, const std::string& source, const BootMediaWriteHooks& hooks) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return ErrnoCode(errno) == kNotFound ? kNotFound : kReadFault;
    struct stat st {};
    const UINT64 total = fstat(in, &st) == 0 && st.st_size > 0 ? UINT64(st.st_size) : 0;
    // With a chunk size of 0 a read would return 0 and look like the end of the source, hence the
    // default.
    std::vector<char> buf(hooks.cbChunk ? hooks.cbChunk : 64 * 1024);
    UINT64 done = 0;
    DWORD r = 0;
    for (;;) {
        if (hooks.stopped && hooks.stopped()) {
            r = ERROR_OPERATION_ABORTED;
            break;
        }
        const ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            r = kReadFault;
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than offered, so the rest is offered again. The break below
        // leaves only this inner loop; the test of r after it ends the copy.
        for (ssize_t at = 0; at < n;) {
            const ssize_t w = write(fd, buf.data() + at, static_cast<size_t>(n - at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                r = kWriteFault;
                break;
            }
            at += w;
        }
        if (r) break;
        // Progress counts whole chunks: a 256 KiB source in 64 KiB chunks reports 25, 50, 75 and
        // 100. The cap covers a source that grows meanwhile; one of unknown size reports 100
        // throughout.
        done += static_cast<UINT64>(n);
        if (hooks.onProgress)
            hooks.onProgress(total ? static_cast<DWORD>(std::min<UINT64>(done * 100 / total, 100))
                                   : 100);
    }
    close(in);
    // Flushed before success is reported, as write errors may surface only here. EINVAL means the
    // target does not support syncing and is no failure.
    if (r == 0 && fsync(fd) != 0 && errno != EINVAL) r = kWriteFault;
    return r;
}

}  // namespace

BootMediaDeviceFacts GetBootMediaDeviceFacts() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_facts;
}

void SetBootMediaDeviceFacts(const BootMediaDeviceFacts& facts) {
    std::lock_guard<std::mutex> g(g_lock);
    g_facts = facts;
}

void SetBootMediaDrives(const std::vector<BootMediaDriveFact>& drives) {
    std::lock_guard<std::mutex> g(g_lock);
    g_facts.drives = drives;
}

// A mapping for a number not in the drive list is stored too; BootMediaDevicePath ignores it until
// that drive is published.
void MapBootMediaDevice(DWORD dwDevice, const std::string& path) {
    std::lock_guard<std::mutex> g(g_lock);
    g_facts.mapped[dwDevice] = path;
}

bool BootMediaDevicePath(DWORD dwDevice, std::string& path) {
    BootMediaDeviceFacts facts = GetBootMediaDeviceFacts();
    bool bKnown = false;
    for (const BootMediaDriveFact& d : facts.drives) bKnown = bKnown || d.dwDevice == dwDevice;
    if (!bKnown) return false;
    auto it = facts.mapped.find(dwDevice);
    if (it != facts.mapped.end()) {
        path = it->second;
        return true;
    }
    // Drive 3 with folder /srv/dev and no mapping gives /srv/dev/drive3.img.
    path = (facts.folder.empty() ? DefaultFolder() : facts.folder) + "/drive" +
           std::to_string(dwDevice) + ".img";
    return true;
}

DWORD CheckBootMediaTarget(const std::string& path, bool bSystemDisk) {
    if (bSystemDisk) return ERROR_ACCESS_DENIED;
    if (path.empty()) return kBadArgument;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return ErrnoCode(errno);
    const bool bBlock = S_ISBLK(st.st_mode);
    if (!bBlock && !S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    const std::string real = RealPath(path);
    struct stat rootSt {};
    // st_dev is the device a file lives on, st_rdev the device a node stands for, so the root's
    // st_dev is compared with the target's st_rdev.
    const bool bRoot = stat("/", &rootSt) == 0;
    // The root file system's device, or the disk that holds it.
    if (bBlock && bRoot &&
        (rootSt.st_dev == st.st_rdev || WholeDiskOf(rootSt.st_dev) == st.st_rdev))
        return ERROR_ACCESS_DENIED;
    // Mounted: as the root file system refused, elsewhere busy.
    DWORD dwMounted = 0;
    const dev_t disk = bBlock ? WholeDiskOf(st.st_rdev) : 0;
    for (const Mount& m : ReadMounts(GetBootMediaDeviceFacts().mountInfo)) {
        // For a whole disk, a mount of any of its partitions counts: target 8:0 with 8:1 mounted
        // is busy. A target partition is matched only by its own number. The source path also
        // catches file systems such as btrfs, whose mounts show a device number of their own.
        const bool bDevice =
            bBlock && (m.dev == st.st_rdev || (disk == st.st_rdev && WholeDiskOf(m.dev) == disk));
        const bool bSource = !m.source.empty() && m.source[0] == '/' && RealPath(m.source) == real;
        if (!bDevice && !bSource) continue;
        if (m.mountPoint == "/") return ERROR_ACCESS_DENIED;
        // The scan goes on, as a later row may be the root mount and turn busy into access denied.
        dwMounted = ERROR_BUSY;
    }
    if (dwMounted) return dwMounted;
    if (bBlock) {
        // A partition in use that the table does not show still holds the
        // device: an exclusive open of a block device fails then.
        const int fd = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) return errno == EBUSY ? ERROR_BUSY : ErrnoCode(errno);
        close(fd);
    }
    return 0;
}

DWORD WriteBootMediaDrive(DWORD dwDevice, const std::string& source,
                          const BootMediaWriteHooks& hooks) {
    BootMediaDeviceFacts facts = GetBootMediaDeviceFacts();
    const BootMediaDriveFact* pDrive = nullptr;
    for (const BootMediaDriveFact& d : facts.drives)
        if (d.dwDevice == dwDevice) pDrive = &d;
    std::string path;
    if (!pDrive || !BootMediaDevicePath(dwDevice, path)) return ERROR_UNKNOWN_BOOT_DRIVE;
    const bool bMapped = facts.mapped.count(dwDevice) != 0;
    if (pDrive->bSystemDisk) return ERROR_ACCESS_DENIED;
    // The backing file of an unmapped drive is made on first use.
    if (!bMapped) {
        // Creation errors are not reported here; the target check below then fails on its own
        // stat.
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) close(fd);
        }
    }
    if (DWORD r = CheckBootMediaTarget(path, false)) return r;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return ErrnoCode(errno);
    // A regular file is emptied so that a shorter image leaves no old tail; a block device is
    // opened exclusively, which fails while the system has it in use.
    const int flags = O_WRONLY | O_CLOEXEC | (S_ISREG(st.st_mode) ? O_TRUNC : O_EXCL);
    const int fd = open(path.c_str(), flags);
    if (fd < 0) return ErrnoCode(errno);
    const DWORD r = CopyInto(fd, source, hooks);
    close(fd);
    return r;
}

DWORD WriteBootMediaFile(const std::string& target, const std::string& source,
                         const BootMediaWriteHooks& hooks) {
    if (target.empty()) return kBadArgument;
    struct stat st {};
    // lstat looks at the name itself, so a link is refused rather than followed; O_NOFOLLOW
    // applies the same rule at the open.
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    // Tested before the open, since O_TRUNC would empty the target even if the source is missing.
    if (access(source.c_str(), R_OK) != 0) return kNotFound;
    const int fd =
        open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return ErrnoCode(errno);
    const DWORD r = CopyInto(fd, source, hooks);
    close(fd);
    return r;
}
