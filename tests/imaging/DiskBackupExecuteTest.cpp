// Execute of the disk backup object: the request it builds from the template
// and the selection, the container it sends to slot 83, the summary of slot
// 8, the run of a stored task, and the builds that stop.
#include <set>

#include "DiskBackupFixture.h"
#include "ProgressInfo.h"
#include "disk/CodeLogLines.h"
#include "frame/TaskFile.h"

namespace {

using namespace imaging_test;

// The partition records start here, right after the count at 11832. The template size of 12164
// already holds one 328-byte record, so the records begin at 12164 - 328 = 11836.
constexpr size_t kPtAt = DBR_FIXED_SIZE;

TEST(DiskBackupRequestLayout, FixedPartAndSizes) {
    EXPECT_EQ(DBR_TEMPLATE_SIZE, 12164u);
    // Three records add 3 * 328 = 984 bytes to the template and the exclusion list adds its 100,
    // which gives 13248. The record inside the template is not one of the three counted.
    EXPECT_EQ(DiskBackupRequestSize(3, 100), 12164u + 3 * 328 + 100);
    // Counts from outside never wrap the size.
    EXPECT_GT(DiskBackupRequestSize(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFull);
    // Going from 1 to 3 entries adds 672 bytes, 336 for each added entry on average, so these
    // entries are not the 328-byte records of the request.
    EXPECT_EQ(DiskBackupTaskInfoSize(1), 3172u);
    EXPECT_EQ(DiskBackupTaskInfoSize(3), 3844u);
}

// Adds nothing to the fixture and only gives these tests a suite name. Each test gets a fixture
// object of its own, so tasks stored by one test are set up again by the next that needs them.
class DiskBackupExecute : public DiskBackupTest {};

TEST_F(DiskBackupExecute, TheTemplateStartsWithItsDefaults) {
    auto f = MakeBackup();
    EXPECT_EQ(f->GetType(), 1u);
    // The whole template is compared, not just the known fields, so a new default anywhere in it
    // fails this test until it is entered in the expected bytes.
    const Bytes t = BytesOf(&f->RequestTemplate(), sizeof(DiskBackupRequest));
    Bytes expected(t.size(), 0);
    auto put = [&](size_t at, DWORD v) { std::memcpy(expected.data() + at, &v, 4); };
    put(348, 8);
    put(356, 4);
    // Five DWORDs in a row, at 944, 948, 952, 956 and 960, the last of the schedule section that
    // ends at 964.
    for (size_t at = 944; at <= 960; at += 4) put(at, 255);
    expected[9118] = 3;
    EXPECT_EQ(t, expected);
    // The mixin's schedule section is the template's.
    ScheduleBlock block{};
    ASSERT_EQ(f->GetScheduleBlock(&block), 0u);
    // The section takes bytes 348 to 963, which makes ScheduleBlock 616 bytes long. Its dwKind
    // lies 8 bytes in, so the 4 put at 356 above is the default schedule type.
    EXPECT_EQ(BytesOf(&block, sizeof block), Bytes(expected.begin() + 348, expected.begin() + 964));
}

TEST_F(DiskBackupExecute, ASystemBackupSendsOneRequestInItsContainer) {
    auto f = SystemBackup();
    _UI_BACKUP_OPTION option{};
    option.dwValueB = 7;  // Execute writes 3 over it
    // 12 bytes are the five UTF-16 characters and their terminator.
    std::memcpy(option.szExtraText1, u"extra", 12);
    ASSERT_EQ(f->SetBackupOption(&option), 0u);
    // Calls made while the object was set up are dropped, so that the count of slot 83 below
    // belongs to this Execute alone.
    Ctl()->ClearJournal();
    ASSERT_EQ(f->Execute(0, 0, nullptr), 0u);
    ASSERT_EQ(Ctl()->CountOf(83), 1u);
    EXPECT_EQ(Ctl()->CallsOf(83)[0].args[0], QM_VERSION_STAMP);

    const Bytes request = LastRequest();
    const DWORD n = f->GetSelectedCount();
    // An assertion that ends the test, because the offsets of the spare record and of the
    // exclusion list below are worked out from n.
    ASSERT_EQ(n, 2u);  // the boot and the system partition of disk 0
    _EXCLUDE_LIST* pDefault = nullptr;
    ASSERT_EQ(f->GetDefaultExcludeList(reinterpret_cast<void**>(&pDefault)), 0u);
    const size_t cbList = ExcludeListSize(pDefault->dwCount);
    // With two partitions this is 12164 + 656 + cbList. The record that the template already holds
    // ends up as the spare one behind the selected records.
    ASSERT_EQ(request.size(), 12164 + n * 328 + cbList);
    EXPECT_EQ(U32(request, 11832), n);
    EXPECT_EQ(Text(request, 16, 80), u"Sys");
    EXPECT_EQ(Text(request, 5720, 272), u"D:\\B\\Sys.kri");
    for (DWORD i = 0; i < n; ++i) {
        _UI_PARTITION_INFO p{};
        ASSERT_EQ(f->GetSelectedPartition(&p, i), 0u);
        EXPECT_EQ(request[kPtAt + i * 328 + offsetof(_PT_INFO, cPartNo)], p.cPartNo);
    }
    // The spare record is zero; the exclusion list follows it.
    const size_t spare = kPtAt + n * 328;
    EXPECT_EQ(Bytes(request.begin() + spare, request.begin() + spare + 328), Bytes(328, 0));
    EXPECT_EQ(Bytes(request.begin() + spare + 328, request.end()), BytesOf(pDefault, cbList));
    EXPECT_EQ(request[9118], 3u);
    EXPECT_EQ(request[9117], 1u);  // schedule type 4
    const DWORD dwWord = U32(request, 9120);
    EXPECT_TRUE(dwWord & DBR_WORD_ALWAYS);
    EXPECT_TRUE(dwWord & DBR_WORD_SYSTEM);
    EXPECT_TRUE(dwWord & DBR_WORD_IGNORE_BAD_DATA);
    EXPECT_FALSE(dwWord & DBR_WORD_KIND8);
    EXPECT_EQ(request[9116], 0x10u);  // location kind 1

    // The container's part 3 is the schedule JSON held; there is no trigger
    // record.
    const Bytes json = PartOf(LastContainer(), MULTIPART_TAG_EXTRA);
    const std::u16string text = u"{\"scheme\":[{\"scheduletype\":6}]}";
    EXPECT_EQ(Text(json, 0, json.size() / 2), text);
    EXPECT_TRUE(PartOf(LastContainer(), MULTIPART_TAG_DEVICE_TRIGGER).empty());

    // The extra texts went to the new task's file.
    GUID id;
    // The task's id is the first 16 bytes of the request. Execute makes it, so the sent request is
    // where the test learns under which id the extra texts were filed.
    std::memcpy(&id, request.data(), sizeof id);
    _QM_TASK_EXTRA_INFO info{};
    ASSERT_TRUE(CTaskExtraInfoFile().Read(&id, &info));
    EXPECT_EQ(std::u16string(info.szExtraA), u"extra");

    // Slot 8 summarises that request.
    Bytes summary(QM_TASK_INFO_SIZE, 0xEE);
    ASSERT_EQ(f->FillTaskInfo(summary.data()), 0u);
    EXPECT_EQ(Bytes(summary.begin(), summary.begin() + 16),
              Bytes(request.begin(), request.begin() + 16));
    // This is the template's fixed size, not the length of the request just sent, which is longer
    // by the records and the list.
    EXPECT_EQ(U32(summary, 992), 12164u);
    EXPECT_EQ(Text(summary, 1004, 272), u"D:\\B\\Sys.kri");
    // Bytes 340 to 963 sit at the same offsets in both structures, and the schedule section from
    // 348 is among them.
    EXPECT_EQ(Bytes(summary.begin() + 340, summary.begin() + 964),
              Bytes(request.begin() + 340, request.begin() + 964));
    // The location code and the schedule class, at 9116 and 9117 in the request, move to 2132 and
    // 2133 here.
    EXPECT_EQ(summary[2132], 0x10u);
    EXPECT_EQ(summary[2133], 1u);
    EXPECT_EQ(summary[2134], 0u);
    EXPECT_EQ(summary[2135], 0xEEu);  // beyond the summary: as given

    // The back end runs the task to state 5.
    _QM_PROGRESS_INFO progress{};
    std::set<DWORD> percents;
    // The limit of 20 polls turns a run that never finishes into a failed check below instead of
    // an endless loop.
    for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i) {
        ASSERT_EQ(f->GetProgressInfo(GUID{}, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
        percents.insert(progress.dwPercent);
    }
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0u);
    // More than three different percentages show that the progress came in steps rather than as
    // one jump to the end.
    EXPECT_GT(percents.size(), 3u);
}

TEST_F(DiskBackupExecute, ScheduleClassKindCodeAndOptionBitsFollowTheirSources) {
    struct Row {
        DWORD dwKind;
        BYTE cCode;
    };
    // The code at 9116 is not the kind itself. From 4 to 9 it is (kind - 2) * 16, so 5 gives 0x30
    // and 9 gives 0x70. Kinds 3 and 4 share 0x20, kind 2 gives 0, and 12 is passed on unshifted as
    // 0x0C.
    const Row kinds[] = {{1, 0x10}, {2, 0x00}, {3, 0x20}, {4, 0x20}, {5, 0x30},
                         {6, 0x40}, {7, 0x50}, {8, 0x60}, {9, 0x70}, {12, 0x0C}};
    for (const Row& r : kinds) {
        SCOPED_TRACE(r.dwKind);
        // Each task needs a name of its own: the back end keeps the earlier.
        const std::u16string name = u"Kind" + std::u16string(1, u'A' + r.dwKind);
        auto f = SystemBackup(name, u"D:\\B", r.dwKind);
        ASSERT_EQ(f->Execute(0, 0, nullptr), 0u);
        const Bytes request = LastRequest();
        EXPECT_EQ(request[9116], r.cCode);
        EXPECT_EQ((U32(request, 9120) & DBR_WORD_KIND8) != 0, r.dwKind == 8);
    }
    // Each pair is a schedule type and the class expected at 9117: types 4 and 6 give class 1,
    // type 9 gives 2, and 5 and 0 give 0. The type itself is still sent unchanged at 356.
    const std::pair<DWORD, BYTE> classes[] = {{4, 1}, {6, 1}, {9, 2}, {5, 0}, {0, 0}};
    for (const auto& [dwType, cClass] : classes) {
        SCOPED_TRACE(dwType);
        auto f = SystemBackup(u"Type" + std::u16string(1, u'A' + dwType));
        ScheduleBlock block{};
        block.dwKind = dwType;
        ASSERT_EQ(f->SetScheduleBlock(&block), 0u);
        // These settings have to be in place before Execute, which builds the option word from the
        // state the object holds at that moment.
        f->SetSelectionMode(1);
        ASSERT_EQ(f->SetOptionFlag3(1), 0u);
        ASSERT_EQ(f->Execute(0, 0, nullptr), 0u);
        const Bytes request = LastRequest();
        EXPECT_EQ(request[9117], cClass);
        EXPECT_EQ(U32(request, 356), dwType);
        EXPECT_TRUE(U32(request, 9120) & DBR_WORD_SECTOR_BY_SECTOR);
        EXPECT_TRUE(U32(request, 9120) & DBR_WORD_OPTION_FLAG3);
    }
}

TEST_F(DiskBackupExecute, ExfatAndRefsAreCopiedSectorBySectorAndFreeSpaceIsIncluded) {
    LoadMachine(
        "disk 0 mbr sectors=8388608\n"
        "part sectors=409600 fs=exfat used=1000 letter=E\n"
        "part sectors=409600 fs=refs used=1000 letter=F\n"
        "free sectors=409600\n"
        "part sectors=409600 fs=ntfs used=1000 letter=G\n"
        "free sectors=rest\n");
    auto f = MakeBackup();
    ASSERT_EQ(f->SetTaskNameAndMode(u"Four", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(f->SetImageLocation(u"Z:\\B", nullptr, nullptr, 1), 0u);
    // Indexes count free extents too, so the gap between the ReFS and the NTFS partition is number
    // 2 and the NTFS one is number 3. The free rest of the disk is left unselected.
    for (DWORD part = 0; part < 4; ++part) Select(f.get(), 0, part);
    // Only lines written by Execute may count towards the two expected below.
    Log()->Clear();
    ASSERT_EQ(f->Execute(0, 0, nullptr), 0u);
    const Bytes request = LastRequest();
    ASSERT_EQ(U32(request, 11832), 4u);
    const BYTE fs[] = {FS_EXFAT, FS_REFS, FS_UNALLOCATED, FS_NTFS};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const size_t at = kPtAt + i * 328;
        EXPECT_EQ(request[at + offsetof(_PT_INFO, cPartNo)], i);
        const bool bSectorCopy = (U16(request, at + 322) & DBR_PT_SECTOR_COPY) != 0;
        EXPECT_EQ(bSectorCopy, i < 2);
        // The free extent is told by its cleared allocated flag. Its file system byte is not
        // compared, so the third entry of fs only keeps the indexes in step.
        if (i != 2) {
            EXPECT_EQ(request[at + offsetof(_PT_INFO, cFileSystem)], fs[i]);
        }
        EXPECT_EQ(request[at + offsetof(_PT_INFO, cAllocated)], i == 2 ? 0 : 1);
    }
    size_t lines = 0;
    for (const auto& l : Log()->Lines())
        lines += l.text.find("ExFAT or ReFS file system detected, set sector by sector backup.") !=
                 std::string::npos;
    EXPECT_EQ(lines, 2u);
}

TEST_F(DiskBackupExecute, EveryExecuteMakesANewTask) {
    auto f = SystemBackup();
    ASSERT_EQ(f->Execute(0, 0, nullptr), 0u);
    const Bytes first = LastRequest();
    ASSERT_EQ(f->Execute(0, 0, nullptr), 0u);
    const Bytes second = LastRequest();
    // The selection and the list are the same in both runs, so the lengths match and only the id
    // has to differ.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(Bytes(first.begin(), first.begin() + 16), Bytes(second.begin(), second.begin() + 16));
    EXPECT_NE(Bytes(first.begin(), first.begin() + 16), Bytes(16, 0));
    EXPECT_EQ(Ctl()->Machine().storedTasks.size(), 2u);
    // The summary is the second request's.
    Bytes summary(QM_TASK_INFO_SIZE, 0);
    ASSERT_EQ(f->FillTaskInfo(summary.data()), 0u);
    EXPECT_EQ(Bytes(summary.begin(), summary.begin() + 16),
              Bytes(second.begin(), second.begin() + 16));
}

TEST_F(DiskBackupExecute, AStoredTaskOnlyRunsByItsId) {
    const GUID id{0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
    Ctl()->Machine().storedTasks.push_back(StoredTask(id, u"Nightly", u"D:\\B\\Nightly.kri", 0x10));
    auto f = SystemBackup();
    ASSERT_EQ(f->SetTaskNameAndMode(u"Nightly", &id, 1, 7, QM_VERSION_STAMP, 0, nullptr), 0u);
    _QM_PROGRESS_INFO progress{};
    // The progress is brought to its finished state before the run, so that the not-started state
    // seen after Execute can only come from Execute itself.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(f->GetProgressInfo(GUID{}, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    Ctl()->ClearJournal();
    ASSERT_EQ(f->Execute(0, 0, nullptr), 0u);
    EXPECT_EQ(Ctl()->CountOf(83), 0u);
    const auto runs = Ctl()->CallsOf(113);
    ASSERT_EQ(runs.size(), 1u);
    // The 20 bytes are the run type as a DWORD, here the 7 given above, followed by the 16-byte
    // id.
    ASSERT_EQ(runs[0].bytes.size(), 20u);
    EXPECT_EQ(U32(runs[0].bytes, 0), 7u);
    EXPECT_EQ(std::memcmp(runs[0].bytes.data() + 4, &id, 16), 0);
    EXPECT_EQ(QMErrorNumber(f->FillTaskInfo(Bytes(QM_TASK_INFO_SIZE).data())),
              1u);  // nothing built
    // The run starts the backup's progress anew.
    ASSERT_EQ(f->GetProgressInfo(GUID{}, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_NOT_STARTED);

    // By design a fresh object runs run type 0xFFFFFFFF of a zero
    // id, which the back end does not know.
    auto fresh = MakeBackup();
    Ctl()->ClearJournal();
    EXPECT_EQ(fresh->Execute(0, 0, nullptr), 657u);
    const auto fresh113 = Ctl()->CallsOf(113);
    ASSERT_EQ(fresh113.size(), 1u);
    EXPECT_EQ(U32(fresh113[0].bytes, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Bytes(fresh113[0].bytes.begin() + 4, fresh113[0].bytes.end()), Bytes(16, 0));
}

TEST_F(DiskBackupExecute, BuildsThatStopSendNothingAndKeepNoRequest) {
    auto noPack = MakeBackup(false);
    EXPECT_EQ(QMErrorNumber(noPack->Execute(0, 0, nullptr)), 0x312u);

    auto empty = MakeBackup();
    // The object has a name but no partition selected, and that alone stops the build.
    ASSERT_EQ(empty->SetTaskNameAndMode(u"E", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(QMErrorNumber(empty->Execute(0, 0, nullptr)), 0x245u);

    // A partition of a disk the list does not know: the fetch's code.
    auto f = SystemBackup();
    ASSERT_EQ(f->Execute(0, 0, nullptr), 0u);  // a first request, to be freed
    _UI_PARTITION_INFO unknown{};
    unknown.cDiskNo = 9;
    // Selecting does not check the disk number against the list. The unknown disk 9 comes to light
    // only when Execute fetches the partition's record.
    ASSERT_EQ(f->SelectPartition(&unknown), 0u);
    Ctl()->ClearJournal();
    const DWORD code = f->Execute(0, 0, nullptr);
    EXPECT_NE(QMErrorNumber(code), 0u);
    EXPECT_EQ(Ctl()->CountOf(83), 0u);
    // The request of the first, successful Execute is gone as well, so a failed build cannot leave
    // an older task's summary to be read.
    EXPECT_EQ(QMErrorNumber(f->FillTaskInfo(Bytes(QM_TASK_INFO_SIZE).data())), 1u);
    EXPECT_EQ(QMErrorNumber(f->FillTaskInfo(nullptr)), 1u);

    // The back end's refusal is answered as it came; the request stays.
    auto refused = SystemBackup(u"Refused");
    SimScript s;
    s.dwCode = 0x1234;
    Ctl()->Script(83, s);
    EXPECT_EQ(refused->Execute(0, 0, nullptr), 0x1234u);
    EXPECT_EQ(refused->FillTaskInfo(Bytes(QM_TASK_INFO_SIZE).data()), 0u);
    // With a request held, a null buffer gives 0x245, while without one it gave 1 above. The
    // missing request is therefore reported ahead of the null buffer.
    EXPECT_EQ(QMErrorNumber(refused->FillTaskInfo(nullptr)), 0x245u);
}

TEST_F(DiskBackupExecute, AScriptedRunEndsWithItsResult) {
    // Set before Execute. The failure does not show in Execute's own answer, which is still 0, but
    // only in dwResult once the run has finished.
    Ctl()->Machine().dwTaskRunResult = 0x5123;
    auto f = SystemBackup();
    ASSERT_EQ(f->Execute(0, 0, nullptr), 0u);
    _QM_PROGRESS_INFO progress{};
    for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(f->GetProgressInfo(GUID{}, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0x5123u);
}

TEST_F(DiskBackupExecute, TheBackEndRefusesAContainerThatDoesNotHold) {
    // A sound container of a request, then the same with one fault each.
    auto pack = [](const Bytes& request, DWORD dwTag) {
        // Builds a container with a single part, so its index has one entry and the distances from
        // the end used below hold for it.
        CMultiPartBlob blob;
        blob.AddPart(dwTag, request.data(), static_cast<DWORD>(request.size()));
        void* p = nullptr;
        DWORD cb = 0;
        blob.Pack(&p, &cb);
        return BytesOf(p, cb);
    };
    const Bytes request(DBR_TEMPLATE_SIZE, 0);
    const Bytes sound = pack(request, MULTIPART_TAG_TASK);
    // Takes the container by value, so sound stays intact for the next fault and for the last
    // check. Positions count from the end, where the 12-byte trailer lies: magic at 12, index
    // offset at 8, entry count at 4. The entry's size, at 20, belongs to the index just before it.
    auto put = [](Bytes b, size_t fromEnd, DWORD v) {
        if (b.size() >= fromEnd) std::memcpy(b.data() + b.size() - fromEnd, &v, 4);
        return b;
    };
    // The 11 zero bytes are one short of a trailer. The large values reach far beyond the buffer,
    // and an offset of 0xFFFFFFF0 wraps to 0 in 32 bits as soon as 16 is added.
    const Bytes faults[] = {
        Bytes(),
        Bytes(11, 0),
        put(sound, 12, 0x123ABD),                // the trailer's magic
        put(sound, 8, 0xFFFFFFF0u),              // the index offset
        put(sound, 4, 0x10000000u),              // the entry count
        put(sound, 20, 0xFFFFFFFFu),             // the size of the entry
        pack(request, MULTIPART_TAG_EXTRA),      // no request part
        pack(Bytes(100, 0), MULTIPART_TAG_TASK)  // a request shorter than its fixed part
    };
    ICommandPack* p = pack_;
    for (const Bytes& b : faults) {
        SCOPED_TRACE(b.size());
        EXPECT_EQ(p->StartDiskBackup(QM_VERSION_STAMP, b.empty() ? nullptr : b.data(),
                                     static_cast<DWORD>(b.size()), 0),
                  87u);
        EXPECT_TRUE(Ctl()->Machine().storedTasks.empty());
    }
    // The unchanged container is accepted although its request is all zeros, which shows that each
    // refusal above came from its one fault and not from the request's contents.
    EXPECT_EQ(
        p->StartDiskBackup(QM_VERSION_STAMP, sound.data(), static_cast<DWORD>(sound.size()), 0),
        0u);
    EXPECT_EQ(Ctl()->Machine().storedTasks.size(), 1u);
}

}  // namespace
