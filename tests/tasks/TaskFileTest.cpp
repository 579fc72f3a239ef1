// The task extra-info file: its name, what a read accepts (whole records,
// compressed or not), writes that replace the file whole, and the global
// mutex across threads and processes.
#include <sys/resource.h>

#include <signal.h>

#include <thread>

#include "TaskTestSupport.h"
#include "frame/EngineLoader.h"

namespace {

using namespace tasks_test;
using testing_support::ForkedChild;

// Adds only a suite name to InstallationTest. Each test gets its own fixture and so starts with an
// empty Schedule folder, which the file counts below rely on.
class TaskFileTest : public InstallationTest {};

TEST_F(TaskFileTest, NamesTheFileAfterTheGuidInTheScheduleFolder) {
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(BuildTaskFilePath(MakeGuid(0xAB), path, MAX_PATH));
    // MakeGuid sets only the first field, so 0xAB gives the eight digits 000000ab and the other 24
    // digits are zero.
    const std::u16string expected = Utf8ToWide(LinuxToWindowsPath(bin_)) + u"\\Schedule\\000000ab" +
                                    std::u16string(24, u'0') + u".ext";
    EXPECT_EQ(std::u16string(path), expected);

    // No two bytes are alike, so a swapped field shows. The first three fields print as numbers,
    // high digit first (0x01234567 gives 01234567, not the memory order 67452301), and the last
    // eight bytes print in array order.
    const GUID id{0x01234567, 0x89ab, 0xcdef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    ASSERT_TRUE(BuildTaskFilePath(id, path, MAX_PATH));
    // The last 36 characters are the 32 digits and the four of ".ext".
    EXPECT_EQ(std::u16string(path).substr(expected.size() - 36),
              u"0123456789abcdeffedcba9876543210.ext");

    // A path over 259 characters is refused, never cut: "Z:", the folder,
    // '\', "Schedule\", 32 digits and ".ext" make the folder's length + 48.
    WCHAR kept[MAX_PATH] = u"kept";
    // Pads the folder to exactly 212 characters whatever the temporary folder is called: 212 + 48
    // = 260, one too many. The temporary path has to be shorter than 211 characters, or the
    // unsigned count of 'd's wraps around or leaves none to drop below.
    const std::string deep = dir_.path() + "/" + std::string(212 - 1 - dir_.path().size(), 'd');
    SetHostExecutablePath(deep + "/h");
    EXPECT_FALSE(BuildTaskFilePath(id, kept, MAX_PATH));
    EXPECT_EQ(std::u16string(kept), u"kept");
    // One 'd' less makes 211 + 48 = 259, the longest path that still fits MAX_PATH together with
    // its terminator.
    SetHostExecutablePath(deep.substr(0, deep.size() - 1) + "/h");
    EXPECT_TRUE(BuildTaskFilePath(id, kept, MAX_PATH));
    EXPECT_EQ(std::u16string(kept).size(), 259u);
}

TEST_F(TaskFileTest, WriteThenReadGivesTheSameBytes) {
    _QM_TASK_EXTRA_INFO written = ExtraInfo(u"first text", std::u16string(79, u'b'), u"c");
    // Gives the reserved bytes a changing pattern, since ExtraInfo leaves them zero and a write
    // that skipped them would go unnoticed. The product is cut to a byte: index 37 gives 259,
    // stored as 3.
    for (size_t i = 0; i < sizeof written.cReserved; ++i) written.cReserved[i] = BYTE(i * 7);
    const GUID id = MakeGuid(0x1001);
    CTaskExtraInfoFile file;
    ASSERT_TRUE(file.Write(&id, &written));
    // Comparing the raw file shows that a write stores the record uncompressed, byte for byte.
    EXPECT_EQ(ReadFile(FileOf(id)), ToBytes(&written, sizeof written));

    _QM_TASK_EXTRA_INFO read;
    // Filled with 0xEE so that a byte the read fails to set differs from the zeros in the written
    // record.
    std::memset(&read, 0xEE, sizeof read);
    ASSERT_TRUE(file.Read(&id, &read));
    EXPECT_EQ(ToBytes(&read, sizeof read), ToBytes(&written, sizeof written));
    EXPECT_EQ(FilesInSchedule(), 1u);  // no temporary file left behind
}

// What a file may hold, and whether a read takes it. A failed read leaves
// the caller's record as it was.
TEST_F(TaskFileTest, ReadsOnlyAWholeRecordCompressedOrNot) {
    ASSERT_NE(Compressor(), nullptr);
    const _QM_TASK_EXTRA_INFO record = ExtraInfo(u"alpha", u"beta", u"gamma");
    const Bytes plain = ToBytes(&record, sizeof record);
    const Bytes packed = Compressor()->Compress(plain.data(), plain.size());
    // The packed form has to differ in length from a plain record, or its row could succeed as 974
    // raw bytes without being expanded.
    ASSERT_LT(packed.size(), plain.size());
    const Bytes short973(plain.begin(), plain.end() - 1);
    const Bytes packed973 = Compressor()->Compress(short973.data(), short973.size());
    Bytes claims4GiB = packed;
    // The expanded size that a compressed buffer claims sits at byte offset 4. Only those four
    // bytes change, so the data behind them is still good.
    PutU32(claims4GiB, 4, 0xFFFFFFFF);
    Bytes claims974 = packed973;  // expands to 973 bytes whatever it claims
    PutU32(claims974, 4, 974);
    Bytes damaged = packed;
    // Flips one bit in the last byte. The length and the claimed size stay right, so the read has
    // to notice the damage in the data itself.
    damaged.back() ^= 0x01;
    Bytes longer = plain;
    longer.push_back(0);

    const struct {
        const char* what;
        Bytes content;
        bool bReads;
    } rows[] = {
        {"a whole record", plain, true},
        {"a compressed record of 974 bytes", packed, true},
        {"an empty file", {}, false},
        {"973 bytes", short973, false},
        {"975 bytes", longer, false},
        {"100000 bytes", Bytes(100000, 0), false},
        {"a compressed record of 973 bytes", packed973, false},
        {"a compressed buffer claiming 4 GiB", claims4GiB, false},
        {"a compressed buffer claiming 974 that expands to 973", claims974, false},
        {"a damaged compressed record", damaged, false},
    };
    const GUID id = MakeGuid(0x2002);
    for (const auto& row : rows) {
        // All rows share one task file. WriteFile truncates it, so nothing of a longer earlier row
        // remains.
        ASSERT_TRUE(WriteFile(FileOf(id), row.content)) << row.what;
        _QM_TASK_EXTRA_INFO out = ExtraInfo(u"caller's", u"own", u"texts");
        const Bytes before = ToBytes(&out, sizeof out);
        CTaskExtraInfoFile file;
        EXPECT_EQ(file.Read(&id, &out), row.bReads) << row.what;
        EXPECT_EQ(ToBytes(&out, sizeof out), row.bReads ? plain : before) << row.what;
    }
}

TEST_F(TaskFileTest, WithoutTheCompressionLibraryEveryFileCountsAsUncompressed) {
    const _QM_TASK_EXTRA_INFO record = ExtraInfo(u"alpha", u"beta", u"gamma");
    const GUID id = MakeGuid(0x2003);
    testing_support::TempDir empty;
    SetLibraryFolderOverride(empty.path());
    CTaskExtraInfoFile file;
    _QM_TASK_EXTRA_INFO out;
    ASSERT_TRUE(Compressor()->WriteCompressedFile(FileOf(id), &record, sizeof record));
    EXPECT_FALSE(file.Read(&id, &out));
    ASSERT_TRUE(WriteFile(FileOf(id), ToBytes(&record, sizeof record)));
    EXPECT_TRUE(file.Read(&id, &out));
    SetLibraryFolderOverride("");
}

TEST_F(TaskFileTest, ATaskWithoutAFileOrAScheduleFolderFails) {
    const GUID id = MakeGuid(0x3003);
    _QM_TASK_EXTRA_INFO out = ExtraInfo(u"mine", u"", u"");
    const Bytes before = ToBytes(&out, sizeof out);
    CTaskExtraInfoFile file;
    EXPECT_FALSE(file.Read(&id, &out));
    EXPECT_EQ(ToBytes(&out, sizeof out), before);

    // Removes only an empty folder, which holds here because no write has come before it.
    std::filesystem::remove(schedule_);
    EXPECT_FALSE(file.Write(&id, &out));
    EXPECT_FALSE(file.Read(&id, &out));
    EXPECT_FALSE(std::filesystem::exists(schedule_));  // never created

    EXPECT_FALSE(file.Read(nullptr, &out));
    EXPECT_FALSE(file.Read(&id, nullptr));
    EXPECT_FALSE(file.Write(nullptr, &out));
    EXPECT_FALSE(file.Write(&id, nullptr));
    EXPECT_FALSE(file.Open(nullptr, false));
}

// A write that fails part-way (the file-size limit of a child process)
// leaves the old file whole and no temporary file behind.
TEST_F(TaskFileTest, AFailedWriteKeepsTheOldFile) {
    const GUID id = MakeGuid(0x4004);
    const _QM_TASK_EXTRA_INFO old = ExtraInfo(u"old A", u"old B", u"old C");
    {
        CTaskExtraInfoFile file;
        ASSERT_TRUE(file.Write(&id, &old));
    }
    // The size limit applies to a whole process, so it is set in a child and the parent can still
    // write. Exit code 10 means the limit could not be set, 11 that the write succeeded against
    // expectation.
    ForkedChild child([&](ForkedChild&) {
        // By default this signal ends the process. Ignored, it lets the system call fail with an
        // error instead, so Write can return false and clean up.
        signal(SIGXFSZ, SIG_IGN);
        // 100 bytes is less than the 974 of a record, so the write breaks off inside it.
        rlimit limit{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        const _QM_TASK_EXTRA_INFO fresh = ExtraInfo(u"new A", u"new B", u"new C");
        CTaskExtraInfoFile file;
        return file.Write(&id, &fresh) ? 11 : 0;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(ReadFile(FileOf(id)), ToBytes(&old, sizeof old));
    EXPECT_EQ(FilesInSchedule(), 1u);
}

TEST_F(TaskFileTest, TheMutexIsRecursiveForItsThreadAndExcludesOtherThreads) {
    const GUID id = MakeGuid(0x5005);
    const _QM_TASK_EXTRA_INFO record = ExtraInfo(u"a", u"b", u"c");
    CTaskExtraInfoFile holder;
    ASSERT_TRUE(holder.Lock(0));
    CTaskExtraInfoFile same;
    // A second object succeeds while the first holds the lock: ownership goes with the thread, not
    // with the object.
    EXPECT_TRUE(same.Write(&id, &record));  // the holding thread goes on

    FakeClock clock;
    // Starts as true so that only a read that really failed can turn it false.
    bool bRead = true;
    {
        ScopedClock scoped(&clock);
        // Joined inside the scope, so the fake clock stays in place for as long as the thread uses
        // it.
        std::thread([&] {
            CTaskExtraInfoFile other;
            _QM_TASK_EXTRA_INFO out;
            bRead = other.Read(&id, &out);
        }).join();
    }
    EXPECT_FALSE(bRead);
    EXPECT_EQ(clock.TotalSlept(), QM_TASK_FILE_LOCK_WAIT_MS);
    holder.Unlock();
}

// A child process holds the mutex: the parent's lock and read fail without
// touching the file, and the mutex comes back when the child dies.
TEST_F(TaskFileTest, AHolderInAnotherProcessBlocksUntilItDies) {
    const GUID id = MakeGuid(0x6006);
    const _QM_TASK_EXTRA_INFO stored = ExtraInfo(u"stored", u"", u"");
    {
        CTaskExtraInfoFile file;
        ASSERT_TRUE(file.Write(&id, &stored));
    }
    ForkedChild child([&](ForkedChild& self) {
        CTaskExtraInfoFile file;
        if (!file.Lock(0)) return 10;
        // Signals only once the lock is held, so the parent cannot get to the mutex first.
        self.SignalParent();
        // The parent never signals back, so the child stays here until it is killed.
        self.WaitForParent();  // killed while it holds the mutex
        return 11;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.WaitForChild(), 1);

    CTaskExtraInfoFile file;
    FakeClock clock;
    _QM_TASK_EXTRA_INFO out = ExtraInfo(u"caller", u"", u"");
    const Bytes before = ToBytes(&out, sizeof out);
    {
        ScopedClock scoped(&clock);
        EXPECT_FALSE(file.Lock(50));
        EXPECT_EQ(clock.TotalSlept(), 50u);
        EXPECT_FALSE(file.Read(&id, &out));
        // The clock adds up over calls: 50 from the lock, then the read's own full wait.
        EXPECT_EQ(clock.TotalSlept(), 50u + QM_TASK_FILE_LOCK_WAIT_MS);
        const _QM_TASK_EXTRA_INFO other = ExtraInfo(u"other", u"", u"");
        EXPECT_FALSE(file.Write(&id, &other));
    }
    EXPECT_EQ(ToBytes(&out, sizeof out), before);
    EXPECT_EQ(ReadFile(FileOf(id)), ToBytes(&stored, sizeof stored));

    child.Kill();
    // A child ended by a signal reports 128 plus its number, here 128 + 9 = 137. Waiting also
    // makes sure it is gone before the lock is tried.
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    // A wait of 0 allows no delay, so the mutex has to be free already.
    EXPECT_TRUE(file.Lock(0));
    file.Unlock();
    EXPECT_TRUE(file.Read(&id, &out));
    EXPECT_EQ(ToBytes(&out, sizeof out), ToBytes(&stored, sizeof stored));
}

// Two processes write one task 100 times each while the parent reads it back
// between its writes: every read finds one of the two records, whole.
TEST_F(TaskFileTest, TwoProcessesWritingOneTaskLeaveOneOfTheirRecords) {
    constexpr int kWrites = 100;
    const GUID id = MakeGuid(0x7007);
    const _QM_TASK_EXTRA_INFO mine = ExtraInfo(u"parent", std::u16string(79, u'p'), u"P");
    const _QM_TASK_EXTRA_INFO theirs = ExtraInfo(u"child", std::u16string(79, u'c'), u"C");
    const Bytes a = ToBytes(&mine, sizeof mine);
    const Bytes b = ToBytes(&theirs, sizeof theirs);
    ForkedChild child([&](ForkedChild& self) {
        // Signals before the first write, so that the two loops overlap.
        self.SignalParent();
        int failed = 0;
        for (int i = 0; i < kWrites; ++i) {
            CTaskExtraInfoFile file;
            failed += !file.Write(&id, &theirs);
        }
        return failed ? 10 : 0;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.WaitForChild(), 1);
    int failed = 0, torn = 0;
    for (int i = 0; i < kWrites; ++i) {
        CTaskExtraInfoFile file;
        failed += !file.Write(&id, &mine);
        _QM_TASK_EXTRA_INFO out;
        // The lock is not held between the write and this read, so the child's record may have
        // replaced the parent's. Either one is accepted.
        failed += !file.Read(&id, &out);
        const Bytes got = ToBytes(&out, sizeof out);
        // The texts differ in all three fields, so a mixture of the two records equals neither.
        torn += got != a && got != b;
    }
    // The child has to finish before the last checks, or its writes could still change the file
    // and the count.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0);
    const Bytes last = ReadFile(FileOf(id));
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(FilesInSchedule(), 1u);
}

}  // namespace
