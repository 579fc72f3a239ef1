// The boot-media device layer: each drive backed by its file in the devices
// folder or by a mapped path; the refusals (system disk, root device, a
// mounted device, a folder or another kind of file) come before anything is
// opened for writing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform.h"
#include "TestSupport.h"

namespace {

using testing_support::TempDir;

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class BootMediaDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        BootMediaDeviceFacts facts;
        facts.folder = dir_.path() + "/devices";
        facts.drives = {{2, 0x10, 0, u"Stick", false}, {0, 0x10, 0, u"System", true}};
        facts.mountInfo = dir_.path() + "/mountinfo";
        SetBootMediaDeviceFacts(facts);
        std::ofstream(dir_.path() + "/mountinfo");
        source_ = dir_.path() + "/image.iso";
        std::ofstream(source_, std::ios::binary) << std::string(10000, 's');
    }
    void Mount(const std::string& source, const std::string& point) {
        std::ofstream(dir_.path() + "/mountinfo", std::ios::app)
            << "40 1 0:50 / " << point << " rw,relatime - ext4 " << source << " rw\n";
    }

    ScopedBootMediaDeviceFacts saved_;
    TempDir dir_;
    std::string source_;
};

TEST_F(BootMediaDevicesTest, ADriveFileIsMadeInTheFolderAndHoldsTheImage) {
    std::vector<DWORD> percents;
    BootMediaWriteHooks hooks;
    hooks.cbChunk = 4096;
    hooks.onProgress = [&](DWORD p) { percents.push_back(p); };
    ASSERT_EQ(WriteBootMediaDrive(2, source_, hooks), 0u);
    EXPECT_EQ(FileText(dir_.path() + "/devices/drive2.img"), FileText(source_));
    EXPECT_EQ(percents, (std::vector<DWORD>{40, 81, 100}));
    // A shorter image replaces the longer one whole.
    std::ofstream(source_, std::ios::binary | std::ios::trunc) << "short";
    ASSERT_EQ(WriteBootMediaDrive(2, source_, {}), 0u);
    EXPECT_EQ(FileText(dir_.path() + "/devices/drive2.img"), "short");
    // A stop before the next chunk ends the write there.
    int chunks = 0;
    hooks.onProgress = [&](DWORD) { ++chunks; };
    hooks.stopped = [&] { return chunks == 1; };
    std::ofstream(source_, std::ios::binary | std::ios::trunc) << std::string(10000, 't');
    EXPECT_EQ(WriteBootMediaDrive(2, source_, hooks), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(std::filesystem::file_size(dir_.path() + "/devices/drive2.img"), 4096u);
}

TEST_F(BootMediaDevicesTest, RefusalsComeBeforeAnyWrite) {
    const std::string target = dir_.path() + "/target.img";
    std::ofstream(target, std::ios::binary) << "keep";
    // Unknown drives, the system disk, a missing source.
    EXPECT_EQ(WriteBootMediaDrive(9, source_, {}), ERROR_UNKNOWN_BOOT_DRIVE);
    EXPECT_EQ(WriteBootMediaDrive(0, source_, {}), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/devices/drive0.img"));
    EXPECT_EQ(CheckBootMediaTarget(target, true), ERROR_ACCESS_DENIED);

    const struct {
        const char* label;
        std::string path;
        DWORD dwResult;
    } cases[] = {
        {"a folder", dir_.path(), ERROR_ACCESS_DENIED},
        {"a character device", "/dev/null", ERROR_ACCESS_DENIED},
        {"nothing there", dir_.path() + "/none.img", ERROR_FILE_NOT_FOUND},
        {"a file", target, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CheckBootMediaTarget(c.path, false), c.dwResult);
        MapBootMediaDevice(2, c.path);
        if (c.dwResult) {
            EXPECT_EQ(WriteBootMediaDrive(2, source_, {}), c.dwResult);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/none.img"));
    // A file mounted somewhere is busy; mounted as the root, refused.
    Mount(target, "/mnt/stick");
    MapBootMediaDevice(2, target);
    EXPECT_EQ(WriteBootMediaDrive(2, source_, {}), ERROR_BUSY);
    Mount(target, "/");
    EXPECT_EQ(CheckBootMediaTarget(target, false), ERROR_ACCESS_DENIED);
    EXPECT_EQ(FileText(target), "keep");
}

// The device that holds "/" on this machine, when it is a block device here:
// refused by the check alone, which opens nothing for writing.
TEST_F(BootMediaDevicesTest, TheRootDeviceIsRefused) {
    BootMediaDeviceFacts facts = GetBootMediaDeviceFacts();
    facts.mountInfo = "/proc/self/mountinfo";
    SetBootMediaDeviceFacts(facts);
    std::ifstream in("/proc/self/mountinfo");
    std::string line, root;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string id, parent, dev, rootDir, point, word;
        w >> id >> parent >> dev >> rootDir >> point;
        if (point != "/") continue;
        while (w >> word && word != "-") {
        }
        std::string type;
        w >> type >> root;
    }
    struct stat st {};
    if (root.empty() || root[0] != '/' || stat(root.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        GTEST_SKIP() << "the root file system is on no block device here";
    EXPECT_EQ(CheckBootMediaTarget(root, false), ERROR_ACCESS_DENIED);
}

}  // namespace
