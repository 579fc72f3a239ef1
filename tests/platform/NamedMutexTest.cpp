// Global named mutexes: the name-to-file mapping, the rights of the lock
// folder, ownership within a process, and exclusion across processes (a
// forked child), including a holder that dies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "Platform.h"
#include "TestSupport.h"

namespace {

using testing_support::ForkedChild;
using testing_support::TempDir;

// The name holds a single backslash, which the file name has to encode.
constexpr WCHAR kName[] = u"Excigy\\TestMutex";

// Points the mutex code at a "locks" folder inside the test's own directory. The folder is not
// made here, so tests can check who creates it, or put something else in its place.
class GlobalMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        folder_ = dir_.path() + "/locks";
        SetGlobalMutexFolder(folder_);
    }
    void TearDown() override { SetGlobalMutexFolder(""); }

    // The error code form keeps a missing folder from throwing when it is opened; it simply counts
    // as 0.
    size_t FilesIn(const std::string& folder) {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    TempDir dir_;
    std::string folder_;
};

TEST(GlobalMutexName, MapsEveryNameIntoOneFileOfTheFolder) {
    // Letters, digits, "-" and "_" stay as they are; the other characters here become "%" and four
    // hex digits. Encoding "%" as well keeps a name that already contains such a sequence from
    // sharing a file with another name, and encoding dots and separators keeps names inside the
    // folder.
    const struct {
        const WCHAR* name;
        const char* file;
    } rows[] = {
        {u"Excigy\\RH_WMHD_BSHSQ_JQZP_872658837", "Excigy%005CRH_WMHD_BSHSQ_JQZP_872658837.lock"},
        {u"a/b", "a%002Fb.lock"},
        {u"..", "%002E%002E.lock"},
        {u"..\\..\\etc", "%002E%002E%005C%002E%002E%005Cetc.lock"},
        {u"100%", "100%0025.lock"},
        {u"caf\u00e9 x", "caf%00E9%0020x.lock"},
        {u"Ab-_9", "Ab-_9.lock"},
    };
    for (const auto& row : rows) {
        std::string file;
        ASSERT_TRUE(GlobalMutexFileName(row.name, file)) << row.file;
        EXPECT_EQ(file, row.file);
    }
    std::string file = "kept";
    EXPECT_FALSE(GlobalMutexFileName(nullptr, file));
    EXPECT_FALSE(GlobalMutexFileName(u"", file));
    // The file name stays within 255 bytes: 250 plain characters and ".lock".
    EXPECT_TRUE(GlobalMutexFileName(std::u16string(250, u'a').c_str(), file));
    EXPECT_EQ(file.size(), 255u);
    // 251 characters and the 5 of ".lock" make 256. In the next case each slash grows to five
    // characters, so 51 of them need 255 + 5 = 260.
    EXPECT_FALSE(GlobalMutexFileName(std::u16string(251, u'a').c_str(), file));
    EXPECT_FALSE(GlobalMutexFileName(std::u16string(51, u'/').c_str(), file));
}

TEST_F(GlobalMutexTest, CreatesTheFolderForItsUserOnlyAndKeepsNamesInsideIt) {
    HANDLE h = CreateGlobalMutex(u"..\\..\\escape");
    ASSERT_NE(h, nullptr);
    struct stat st {};
    ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // No rights at all for the group or for others.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(FilesIn(folder_), 1u);
    EXPECT_EQ(FilesIn(dir_.path()), 1u);  // the folder itself, nothing beside it
    EXPECT_TRUE(CloseGlobalMutex(h));
    // A closed handle must be recognised as such and not closed twice.
    EXPECT_FALSE(CloseGlobalMutex(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(GlobalMutexTest, RefusesAFolderOthersMayUse) {
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    // The mode given to mkdir is cut by the process's umask, so chmod sets the open rights for
    // certain.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    EXPECT_EQ(CreateGlobalMutex(kName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A link in the folder's place is no folder of ours either.
    ASSERT_EQ(rmdir(folder_.c_str()), 0);
    const std::string real = dir_.path() + "/real";
    // The link's target has acceptable rights of its own, so the refusal has to come from the
    // link.
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), folder_.c_str()), 0);
    EXPECT_EQ(CreateGlobalMutex(kName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The refused call must not have written a lock file through the link.
    EXPECT_EQ(FilesIn(real), 0u);

    // Another user's folder (only root can make one here).
    ASSERT_EQ(unlink(folder_.c_str()), 0);
    // Type and rights are right this time, so the owner is the one difference left to test.
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    if (geteuid() != 0 || chown(folder_.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "no other user's folder can be made";
    EXPECT_EQ(CreateGlobalMutex(kName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(GlobalMutexTest, OpenFindsOnlyAMutexThatExists) {
    // This runs before anything has been created, so the folder itself is still missing.
    EXPECT_EQ(OpenGlobalMutex(kName), nullptr);
    struct stat st {};
    EXPECT_NE(lstat(folder_.c_str(), &st), 0);  // opening creates no folder
    HANDLE hCreated = CreateGlobalMutex(kName);
    ASSERT_NE(hCreated, nullptr);
    HANDLE hOpened = OpenGlobalMutex(kName);
    ASSERT_NE(hOpened, nullptr);
    EXPECT_EQ(OpenGlobalMutex(u"Excigy\\Other"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseGlobalMutex(hOpened);
    CloseGlobalMutex(hCreated);
}

TEST_F(GlobalMutexTest, IsRecursiveForItsThreadAcrossHandlesAndExcludesOthers) {
    HANDLE h1 = CreateGlobalMutex(kName);
    HANDLE h2 = CreateGlobalMutex(kName);
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(WaitForGlobalMutex(h1, 0), WAIT_OBJECT_0);
    // Ownership belongs to the thread and not to the handle: the second wait succeeds at once and
    // adds a level.
    EXPECT_EQ(WaitForGlobalMutex(h2, 0), WAIT_OBJECT_0);

    DWORD otherWait = 0;
    BOOL otherRelease = TRUE;
    // The same handles do not help another thread: its wait times out at once, and it cannot
    // release what it does not own. The join makes both results safe to read.
    std::thread([&] {
        otherWait = WaitForGlobalMutex(h2, 0);
        otherRelease = ReleaseGlobalMutex(h1);
    }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_FALSE(otherRelease);

    // Two waits need two releases, through either handle; the third finds the thread no longer an
    // owner.
    EXPECT_TRUE(ReleaseGlobalMutex(h2));
    EXPECT_TRUE(ReleaseGlobalMutex(h1));
    EXPECT_FALSE(ReleaseGlobalMutex(h1));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    // This thread releases before it ends, so the mutex is free again when the handles are closed.
    std::thread([&] {
        otherWait = WaitForGlobalMutex(h2, 0);
        ReleaseGlobalMutex(h2);
    }).join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);

    EXPECT_EQ(WaitForGlobalMutex(nullptr, 0), WAIT_FAILED);
    // A value that no create call returned is refused in the same way as null.
    EXPECT_EQ(WaitForGlobalMutex(reinterpret_cast<HANDLE>(0x1000), 0), WAIT_FAILED);
    CloseGlobalMutex(h2);
    CloseGlobalMutex(h1);
}

// A child holds the mutex: the parent's timed wait runs out on the platform
// clock, and the child's death gives the mutex back.
TEST_F(GlobalMutexTest, AHolderInAnotherProcessExcludesUntilItDies) {
    HANDLE hParent = CreateGlobalMutex(kName);
    ASSERT_NE(hParent, nullptr);
    // The child reports a failed step through its exit code, a different number for each, since
    // the checks themselves run in the parent.
    ForkedChild child([&](ForkedChild& self) {
        // A handle does not cross fork(): the child opens its own.
        if (WaitForGlobalMutex(hParent, 0) != WAIT_FAILED) return 10;
        HANDLE h = CreateGlobalMutex(kName);
        if (!h || WaitForGlobalMutex(h, 0) != WAIT_OBJECT_0) return 11;
        // Signalled once the mutex is held, so the parent's waits cannot run ahead of the child's
        // lock.
        self.SignalParent();
        self.WaitForParent();  // dies holding it, killed
        return 12;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.WaitForChild(), 1);

    // Replaces the clock after the fork, so the 50 ms wait costs no real time. The sleeps must add
    // up to exactly 50, and the wait of 0 that follows tries once and gives up.
    FakeClock clock;
    {
        ScopedClock scoped(&clock);
        EXPECT_EQ(WaitForGlobalMutex(hParent, 50), WAIT_TIMEOUT);
        EXPECT_EQ(clock.TotalSlept(), 50u);
        EXPECT_EQ(WaitForGlobalMutex(hParent, 0), WAIT_TIMEOUT);
    }
    child.Kill();
    // A child ended by a signal is reported as 128 plus the signal number. Waiting for it here
    // also means that the process is gone before the mutex is tried again.
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    EXPECT_EQ(WaitForGlobalMutex(hParent, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseGlobalMutex(hParent));
    CloseGlobalMutex(hParent);
}

// The parent holds it while the child waits: the child gets it once the
// parent lets go.
TEST_F(GlobalMutexTest, AWaiterInAnotherProcessGetsItWhenReleased) {
    HANDLE h = CreateGlobalMutex(kName);
    ASSERT_NE(h, nullptr);
    // Taken before the fork, so the child's first try is certain to time out.
    ASSERT_EQ(WaitForGlobalMutex(h, 0), WAIT_OBJECT_0);
    ForkedChild child([&](ForkedChild& self) {
        HANDLE mine = CreateGlobalMutex(kName);
        if (!mine) return 10;
        if (WaitForGlobalMutex(mine, 0) != WAIT_TIMEOUT) return 11;
        // The signal precedes the endless wait, so the parent may release before or after the
        // child starts waiting; the child must get the mutex in both cases.
        self.SignalParent();
        if (WaitForGlobalMutex(mine, INFINITE) != WAIT_OBJECT_0) return 12;
        return ReleaseGlobalMutex(mine) ? 0 : 13;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.WaitForChild(), 1);
    EXPECT_TRUE(ReleaseGlobalMutex(h));
    // An exit code of 0 means the child got the mutex and also managed to release it.
    EXPECT_EQ(child.Wait(), 0);
    CloseGlobalMutex(h);
}

}  // namespace
