// The disk backup schedule editor over the simulated back end, opened as
// the GUI opens it: through the scheduled-task manager's slot 37 on a task
// stored with a record, an exclusion list and a schedule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DiskBackupRecords.h"
#include "ScheduleEditorRecords.h"
#include "ScheduleRecords.h"
#include "ScheduleTestSupport.h"
#include "base/MultiPartBlob.h"
#include "base/ScopedObject.h"
#include "disk/CodeLogLines.h"
#include "disk/DiskListFixture.h"
#include "frame/TaskConverters.h"
#include "schedules/ModifyDiskBackupSchedule.h"
#include "schedules/ScheduleManager.h"

namespace {

using namespace disk_test;
using namespace schedule_test;
using Manager = CScopedObject<CScheduleManager>;
using Bytes = std::vector<uint8_t>;

// The same id goes through IdOf into the record's first 16 bytes, the stored task entry and the
// lookup in Reopen, so all three must keep using it.
constexpr DWORD kTaskId = 0x55;
// Two partitions on a GPT disk and one on an MBR disk, so matching can be tried both with and
// without partition GUIDs. The tests call them c, e and f after their letters.
constexpr char kMachine[] =
    "disk 0 gpt sectors=100000000 signature=4369\n"
    "part sectors=2000000 fs=ntfs letter=C flags=boot,system\n"
    "part sectors=4000000 fs=ntfs letter=E\n"
    "disk 1 mbr sectors=50000000 signature=8738\n"
    "part sectors=1000000 fs=ntfs letter=F\n";

// Copies the bytes because the offset need not be aligned. A read past the end gives 0, so an
// absent record reads as zeros.
DWORD U32(const Bytes& b, size_t at) {
    DWORD v = 0;
    if (b.size() >= at + 4) std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Does no bounds check: the buffer must already hold at + 4 bytes.
void Put32(Bytes& b, size_t at, DWORD v) { std::memcpy(b.data() + at, &v, 4); }
// Writes no terminator, so the target has to be zero-filled beforehand, as Record's buffer is.
void PutText(Bytes& b, size_t at, const std::u16string& text) {
    std::memcpy(b.data() + at, text.data(), text.size() * 2);
}
// Stops at a null, after cch characters or at the end of the buffer, so a field filled to its last
// character is still read correctly.
std::u16string TextAt(const Bytes& b, size_t at, size_t cch) {
    std::u16string s;
    for (size_t i = 0; i < cch && at + 2 * i + 1 < b.size(); ++i) {
        char16_t c;
        std::memcpy(&c, b.data() + at + 2 * i, 2);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}
// An exclusion list of `count` items claiming `claimed` items.
Bytes List(DWORD count, DWORD claimed) {
    // The size comes from count but the header from claimed, so List(1, 3) has room for one item
    // and announces three.
    Bytes b(static_cast<size_t>(ExcludeListSize(count)), 0);
    Put32(b, 0, 0xEA01EB02);
    Put32(b, 4, claimed);
    return b;
}
// The stored part of a container (the record and what follows it).
Bytes PartOf(const Bytes& packed, DWORD dwTag) {
    CMultiPartBlob blob;
    if (blob.Load(packed.data(), static_cast<DWORD>(packed.size()))) return {};
    DWORD cb = 0;
    // The first GetPart call only asks for the size, the second copies. An absent part comes back
    // as an empty vector, which is what the tests check for.
    if (!blob.GetPart(dwTag, nullptr, &cb) || !cb) return {};
    Bytes out(cb);
    blob.GetPart(dwTag, out.data(), &cb);
    return out;
}
Bytes Packed(const Bytes& record, const std::u16string& json) {
    CMultiPartBlob blob;
    blob.AddPart(MULTIPART_TAG_TASK, record.data(), static_cast<DWORD>(record.size()));
    // An empty json leaves the extra part out altogether. Otherwise the size counts the
    // terminating null too: 13 characters are sent as 28 bytes.
    if (!json.empty())
        blob.AddPart(MULTIPART_TAG_EXTRA, json.c_str(),
                     static_cast<DWORD>((json.size() + 1) * sizeof(char16_t)));
    void* p = nullptr;
    DWORD cb = 0;
    blob.Pack(&p, &cb);
    // The bytes are copied while blob is still in scope, so the result does not depend on it.
    return Bytes(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + cb);
}

// Open replaces the simulated back end's tasks and then calls Reopen, which fetches the editor
// from the manager. Reopen alone leaves the stored tasks as the last save left them, so a test can
// check what a save really stored. editor_ holds one reference at a time, given up in Reopen or
// TearDown.
class DiskScheduleEditorTest : public DiskListTest {
protected:
    void SetUp() override {
        DiskListTest::SetUp();
        LoadMachine(kMachine);
        // The list has to be loaded before a test builds a record, because Live takes its
        // partitions from list_.
        ASSERT_EQ(LoadList(), 0u);
        manager_ = std::make_unique<Manager>();
        ASSERT_EQ(manager_->Init(pack_, nullptr), 0u);
    }
    void TearDown() override {
        // The order matters: first the editor, then the manager that opened it, and last the base
        // fixture, which supplies pack_.
        if (editor_) editor_->Release();
        manager_.reset();
        DiskListTest::TearDown();
    }
    _PT_INFO Live(DWORD dwDisk, DWORD dwIndex) {
        std::vector<_PT_INFO> found;
        // Slots that fail or are not allocated are skipped, so dwIndex counts real partitions and
        // not slot numbers.
        for (DWORD n = 0; n < 8; ++n) {
            _PT_INFO pt{};
            if (list_->GetPartitionRecord(dwDisk, n, &pt) == 0 && pt.cAllocated)
                found.push_back(pt);
        }
        // An index past the end gives a zeroed record, whose cAllocated of 0 lets a test notice
        // the missing partition.
        return dwIndex < found.size() ? found[dwIndex] : _PT_INFO{};
    }
    // A stored record of these partitions, with its list behind.
    Bytes Record(const std::vector<_PT_INFO>& pts, const Bytes& list = List(1, 1)) {
        // Zero-filled, so the texts put in below are terminated and the fields left alone read as
        // 0.
        Bytes r(DiskBackupRequestSize(pts.size(), 0), 0);
        const GUID id = IdOf(kTaskId);
        std::memcpy(r.data(), &id, sizeof id);
        PutText(r, 16, u"Old");
        Put32(r, 356, 4);
        PutText(r, 5720, u"D:\\B\\Old\\Old.kri");
        r[9116] = EncodeKindInHighNibble(1);
        r[9117] = 1;
        Put32(r, 9120, DBR_WORD_SYSTEM);
        PutText(r, 9264, u"note");
        // The count sits directly before the array. Entries are 328 bytes each, so the second one
        // starts at 11836 + 328 = 12164.
        Put32(r, 11832, static_cast<DWORD>(pts.size()));
        for (size_t i = 0; i < pts.size(); ++i)
            std::memcpy(r.data() + 11836 + i * 328, &pts[i], 328);
        // The list has no offset field here: it is found by its place right after the sized
        // request, so nothing may be inserted between them.
        r.insert(r.end(), list.begin(), list.end());
        return r;
    }
    // Stores the task (and another named "Other") and opens its editor.
    DWORD Open(const Bytes& record, const std::u16string& json = u"{\"scheme\":[]}") {
        _QM_TASK_INFO_ q{};
        q.taskId = IdOf(kTaskId);
        // Six bytes are the three letters without a terminator, and 32 bytes are the path's 16
        // characters. The zeroed q supplies the nulls.
        std::memcpy(q.szTaskName, u"Old", 6);
        std::memcpy(q.imageLocation.szPath, u"D:\\B\\Old\\Old.kri", 32);
        SimStoredTask t;
        t.data = Packed(record, json);
        q.dwContainerSize = static_cast<DWORD>(t.data.size()) + 184;
        t.record.resize(sizeof q);
        std::memcpy(t.record.data(), &q, sizeof q);
        // This second task owns the name that the rename test collides with.
        SimStoredTask other;
        other.record.assign(sizeof q, 0);
        other.record[0] = 0x77;
        std::memcpy(other.record.data() + 16, u"Other", 10);
        Ctl()->Machine().storedTasks = {t, other};
        DWORD dwCount = 0;
        // The tasks were put into the back end directly, so the manager is made to list them
        // before Reopen asks it for one by id.
        manager_->GetTaskList(nullptr, &dwCount, 0);
        return Reopen();
    }
    DWORD Reopen() {
        if (editor_) editor_->Release();
        editor_ = nullptr;
        // Cleared before the open, so call counts afterwards cover the opening and what follows
        // it, not earlier saves.
        Ctl()->ClearJournal();
        const GUID id = IdOf(kTaskId);
        IScheduleEditor* p = nullptr;
        const DWORD dwCode = manager_->OpenModifyDiskBackupSchedule(&id, &p);
        // The downcast holds only because this manager call opens the disk backup editor.
        editor_ = static_cast<IModifyDiskBackupSchedule*>(p);
        return dwCode;
    }
    std::vector<std::pair<BYTE, BYTE>> Selected() {
        std::vector<std::pair<BYTE, BYTE>> out;
        for (DWORD i = 0; i < editor_->GetSelectedCount(); ++i) {
            _UI_PARTITION_INFO p{};
            editor_->GetSelectedPartition(&p, i);
            out.emplace_back(p.cDiskNo, p.cPartNo);
        }
        return out;
    }
    // Picks the save by its position among the slot 84 calls since the journal was last cleared.
    // With too few calls the result is empty.
    Bytes SavedRecord(size_t nCall = 0) {
        const auto calls = Ctl()->CallsOf(84);
        return nCall < calls.size() ? PartOf(calls[nCall].bytes, MULTIPART_TAG_TASK) : Bytes{};
    }

    std::unique_ptr<Manager> manager_;
    IModifyDiskBackupSchedule* editor_ = nullptr;
};

TEST_F(DiskScheduleEditorTest, StoredPartitionsAreMatchedAgainstTheLiveDisks) {
    const _PT_INFO c = Live(0, 0), e = Live(0, 1), f = Live(1, 0);
    ASSERT_TRUE(c.cAllocated && e.cAllocated && f.cAllocated);
    // Bit 2 set: found by GUID although the disk was renumbered.
    _PT_INFO byGuid = e;
    // Neither the disk number nor the signature fits a listed disk now, so only the GUID can lead
    // to e.
    byGuid.cDiskNo = 9;
    byGuid.dwDiskSignature = 1;
    byGuid.wFlags2 |= 4;
    // Bit 2 clear: key and start, the size agreeing with 512-byte sectors.
    _PT_INFO byKey = c;
    byKey.wFlags2 &= ~4;
    byKey.dwSectorWord = 0;
    _PT_INFO otherSize = c;
    otherSize.wFlags2 &= ~4;
    // Key and start still fit c, so the size alone decides. For 2000000 sectors the comparison is
    // 1024000000 against 1024000512 bytes, and the entry is dropped with the log line expected
    // below.
    otherSize.u64TotalSectors += 1;
    _PT_INFO gone = c;
    gone.wFlags2 &= ~4;
    // No listed partition starts at the shifted sector, so this entry finds nothing.
    gone.u64StartSector += 7;
    // An MBR partition carries bit 2 and no GUID: found by key and start.
    const _PT_INFO mbr = f;
    ASSERT_TRUE(mbr.wFlags2 & 4);
    ASSERT_NE(Log(), nullptr);
    Log()->Clear();
    ASSERT_EQ(Open(Record({byGuid, byKey, otherSize, gone, mbr})), 0u);
    const UINT64 start = c.u64StartSector, sectors = c.u64TotalSectors;
    // The live size comes first and the stored one second. Both starts are equal because the entry
    // got as far as the size comparison.
    EXPECT_TRUE(Logged(1, "lpDiskBackup->Volume[i].u64StartSector =" + std::to_string(start) +
                              " uiPtInfo.nStartPostion =" + std::to_string(start) +
                              " || uiPtInfo.nPartitionSize =" + std::to_string(sectors * 512) +
                              " nPartitionSize=" + std::to_string((sectors + 1) * 512)));
    // Three of the five entries remain, in the record's order and not the disk's, and with live
    // numbers: byGuid shows disk 0 instead of its stored 9.
    const std::vector<std::pair<BYTE, BYTE>> want = {
        {0, e.cPartNo}, {0, c.cPartNo}, {1, f.cPartNo}};
    EXPECT_EQ(Selected(), want);
    EXPECT_EQ(editor_->GetType(), 1u);
    WCHAR name[80] = {};
    ASSERT_EQ(editor_->GetTaskName(name, nullptr), 0u);
    EXPECT_EQ(std::u16string(name), u"Old");
    DWORD dwMode = 0;
    editor_->GetTaskMode(&dwMode);
    EXPECT_EQ(dwMode, 1u);
    WCHAR folder[260] = {};
    editor_->GetImagePath(folder);
    EXPECT_EQ(std::u16string(folder), u"D:\\B");  // the task's folder left
    _UI_BACKUP_OPTION option{};
    ASSERT_EQ(editor_->GetBackupOption(&option), 0u);
    ASSERT_NE(option.pExcludeList, nullptr);
    EXPECT_EQ(static_cast<const _EXCLUDE_LIST*>(option.pExcludeList)->dwCount, 1u);
}

TEST_F(DiskScheduleEditorTest, ARecordLongerThanItsDataIsRefusedAndABadListKeepsTheDefault) {
    const _PT_INFO c = Live(0, 0);
    // The default list the filter starts with.
    CScopedObject<CModifyDiskBackupSchedule> fresh(nullptr);
    _UI_BACKUP_OPTION option{};
    fresh.GetBackupOption(&option);
    // The count is taken out now because option is filled again by other editors further down.
    const DWORD dwDefault = static_cast<const _EXCLUDE_LIST*>(option.pExcludeList)->dwCount;
    fresh.Init(pack_, nullptr);
    Bytes r = Record({c}, {});
    EXPECT_EQ(QMErrorNumber(fresh.LoadTask(nullptr, 0)), 581u);
    // The count occupies bytes 11832 to 11835, so 11835 bytes cut off its last byte. The next
    // check is one byte short of the full record for one partition.
    EXPECT_EQ(QMErrorNumber(fresh.LoadTask(r.data(), 11835)), 581u);
    EXPECT_EQ(QMErrorNumber(fresh.LoadTask(r.data(), static_cast<DWORD>(r.size() - 1))), 581u);
    // In 32-bit arithmetic 0xFFFFFFFF * 328 wraps to -328, and a size computed that way would
    // appear to fit the data. The count has to be refused all the same.
    Put32(r, 11832, 0xFFFFFFFF);
    EXPECT_EQ(QMErrorNumber(fresh.LoadTask(r.data(), static_cast<DWORD>(r.size()))), 581u);
    EXPECT_EQ(fresh.LoadedRecord(), nullptr);
    // The lists claim more items than they hold, claim the largest count with no items, or are
    // shorter than the 8-byte header. Unlike a short record, none of them stops the task from
    // opening.
    for (const Bytes& list : {List(1, 3), List(0, 0xFFFFFFFF), Bytes(5, 0xEA)}) {
        ASSERT_EQ(Open(Record({c}, list)), 0u);
        ASSERT_EQ(editor_->GetBackupOption(&option), 0u);
        EXPECT_EQ(static_cast<const _EXCLUDE_LIST*>(option.pExcludeList)->dwCount, dwDefault);
    }
}

TEST_F(DiskScheduleEditorTest, SavingRefusesBeforeSendingAndChecksOnlyWhenAsked) {
    ASSERT_EQ(Open(Record({})), 0u);
    // A record without partitions can be opened, and is refused only when saved.
    EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 678u);  // no partition
    const _PT_INFO c = Live(0, 0);
    ASSERT_EQ(Open(Record({c})), 0u);
    // Flag 2 asks for the check through slot 76. Its non-zero answer is returned unchanged and
    // ends the save before the container goes out; with flag 0 the slot is not called.
    Ctl()->Script(76, Answer(0x123));
    EXPECT_EQ(editor_->SaveTask(2), 0x123u);
    EXPECT_EQ(Ctl()->CountOf(84), 0u);
    Ctl()->ClearJournal();
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    EXPECT_EQ(Ctl()->CountOf(76), 0u);
    EXPECT_EQ(Ctl()->CountOf(84), 1u);
    // A name the image file cannot take, and a partition no longer listed.
    _UI_PARTITION_INFO bogus{};
    bogus.cDiskNo = 0;
    bogus.cPartNo = 77;
    editor_->SelectPartition(&bogus);
    Ctl()->ClearJournal();
    EXPECT_NE(QMErrorNumber(editor_->SaveTask(0)), 0u);
    EXPECT_EQ(Ctl()->CountOf(84), 0u);
    // 80 characters leave no room for the terminator in an 80-character name field, so 79 is the
    // longest that fits.
    const std::u16string longName(80, u'n');
    for (const std::u16string& bad : {std::u16string(u"a\\b"), std::u16string(u"a:b"), longName}) {
        EXPECT_EQ(QMErrorNumber(editor_->SetTaskName(bad.c_str())), 581u);
        editor_->SetTaskNameAndMode(bad.c_str(), nullptr, 1, 1, 6000000, 0, nullptr);
        EXPECT_NE(QMErrorNumber(editor_->SaveTask(0)), 0u);
    }
    // Counted since the journal was cleared above: no bad name reached the back end, either as a
    // rename or inside a container.
    EXPECT_EQ(Ctl()->CountOf(101) + Ctl()->CountOf(84), 0u);
}

TEST_F(DiskScheduleEditorTest, OneContainerCarriesTheRebuiltRecordAndTheStoredTaskFollows) {
    const _PT_INFO c = Live(0, 0), e = Live(0, 1);
    const std::u16string json = u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}";
    ASSERT_EQ(Open(Record({c, e}, List(2, 2)), json), 0u);
    ASSERT_EQ(editor_->SetTaskName(u"Renamed"), 0u);
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    // Saving twice shows that the first save does not disturb what the next record is built from.
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    const Bytes first = SavedRecord(0), second = SavedRecord(1);
    // The fixed 11836 bytes and one spare 328-byte slot make 12164. Two partitions bring it to
    // 12820, where the list begins.
    ASSERT_EQ(first.size(), 12164u + 2 * 328 + ExcludeListSize(2));
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 5720, second.begin()));
    EXPECT_EQ(U32(first, 11832), 2u);
    EXPECT_EQ(std::memcmp(first.data() + 11836, &c, 328), 0);
    EXPECT_EQ(std::memcmp(first.data() + 11836 + 328, &e, 328), 0);
    EXPECT_EQ(U32(first, 12164 + 2 * 328 + 4), 2u);  // the list behind
    EXPECT_EQ(TextAt(first, 16, 80), u"Renamed");
    // The old task's own folder is gone, and the file takes the new name directly under D:\B.
    EXPECT_EQ(TextAt(first, 5720, 260), u"D:\\B\\Renamed.kri");
    EXPECT_EQ(TextAt(first, 9264, 1024), u"note");
    // A fixed destination drive cannot be named: kind 8, no trigger part.
    EXPECT_EQ(U32(first, 348), 8u);
    const auto calls = Ctl()->CallsOf(84);
    EXPECT_TRUE(PartOf(calls[0].bytes, MULTIPART_TAG_DEVICE_TRIGGER).empty());
    const Bytes part3 = PartOf(calls[0].bytes, MULTIPART_TAG_EXTRA);
    EXPECT_EQ(TextAt(part3, 0, part3.size() / 2), json);
    const DWORD w = U32(first, 9120);
    // DBR_WORD_SYSTEM is carried over from the stored record and DBR_WORD_ALWAYS is added. The
    // kind at 348 is 8 here, yet DBR_WORD_KIND8 stays clear: it follows the location flag, set to
    // 8 in the next test.
    EXPECT_EQ(w & (DBR_WORD_ALWAYS | DBR_WORD_SYSTEM | DBR_WORD_KIND8), DBR_WORD_ALWAYS | DBR_WORD_SYSTEM);
    // The manager's cache took slot 103's record.
    EXPECT_EQ(Ctl()->CountOf(103), 2u);
    _UI_TASK_INFO listed{};
    const GUID id = IdOf(kTaskId);
    ASSERT_EQ(manager_->GetTask(&id, &listed), 0u);
    EXPECT_EQ(std::u16string(listed.szTaskName), u"Renamed");
    // Reopened, the saved data is what the editor loads.
    ASSERT_EQ(Reopen(), 0u);
    EXPECT_EQ(editor_->GetSelectedCount(), 2u);

    // On a USB drive that can be named the trigger travels as part 2.
    DriveFact usb;
    usb.cLetter = u'U';
    usb.uDriveType = DRIVE_REMOVABLE;
    usb.device.dwBusType = BusTypeUsb;
    usb.device.vendorId = "Kingston";
    usb.device.productId = "DataTraveler 3.0    ";
    ASSERT_TRUE(SetDriveFact(usb));
    ASSERT_EQ(editor_->SetImageLocation(u"U:\\Stick", nullptr, nullptr, 1), 0u);
    Ctl()->ClearJournal();
    const DWORD dwSaved = editor_->SaveTask(0);
    // Removed before the ASSERT, which would leave the test on failure and keep the drive for
    // later tests.
    RemoveDriveFact(u'U');
    ASSERT_EQ(dwSaved, 0u);
    const Bytes usbRecord = SavedRecord();
    EXPECT_EQ(usbRecord[9116], EncodeKindInHighNibble(1));
    EXPECT_FALSE(PartOf(Ctl()->CallsOf(84)[0].bytes, MULTIPART_TAG_DEVICE_TRIGGER).empty());
}

TEST_F(DiskScheduleEditorTest, TheScheduleTypeSetsTheModeAndTheFlagWordSurvivesAReopen) {
    // dwType goes into the schedule block, cMode is the byte expected at 9117, and bBit2 tells
    // whether bit 2 of the word at 352 is still set after the save.
    struct Case {
        DWORD dwType;
        BYTE cMode;
        bool bBit2;
    };
    const _PT_INFO c = Live(0, 0);
    for (const Case& k : {Case{5, 0, true}, Case{6, 1, false}, Case{9, 2, false}, Case{4, 1, false}}) {
        ASSERT_EQ(Open(Record({c})), 0u);
        ScheduleBlock block{};
        // The block is read first and changed in two fields, so the rest of the loaded schedule
        // goes back as it was. Bit 2 is set for each case, which leaves the type alone to decide
        // whether it is saved.
        editor_->GetScheduleBlock(&block);
        block.dwKind = k.dwType;
        block.dwFlags |= 4;
        editor_->SetScheduleBlock(&block);
        ASSERT_EQ(editor_->SaveTask(0), 0u);
        const Bytes saved = SavedRecord();
        EXPECT_EQ(saved[9117], k.cMode) << k.dwType;
        EXPECT_EQ((U32(saved, 352) & 4) != 0, k.bBit2) << k.dwType;
    }
    // Kind 8 and the selection mode through a save and a reopen.
    ASSERT_EQ(Open(Record({c})), 0u);
    editor_->SetImageLocation(u"D:\\New", nullptr, nullptr, 8);
    editor_->SetSelectionMode(1);
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    const DWORD w = U32(SavedRecord(), 9120);
    EXPECT_TRUE(w & DBR_WORD_KIND8);
    EXPECT_TRUE(w & DBR_WORD_SECTOR_BY_SECTOR);
    ASSERT_EQ(Reopen(), 0u);
    EXPECT_EQ(editor_->GetLocationFlag(), 8u);
    EXPECT_EQ(editor_->GetSelectionMode(), 1u);
}

TEST_F(DiskScheduleEditorTest, RenamingCountsTheSameNameAsDone) {
    ASSERT_EQ(Open(Record({Live(0, 0)})), 0u);
    EXPECT_EQ(editor_->SetTaskName(u"OLD"), 0u);  // the back end's 642 for its own name
    WCHAR name[80] = {};
    editor_->GetTaskName(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"Old");  // refused: the held spelling stays
    // The stored name is "Other", so the comparison ignores case. Here 642 is passed on, because
    // the name belongs to a different task.
    EXPECT_EQ(QMErrorNumber(editor_->SetTaskName(u"other")), 642u);
    EXPECT_EQ(QMErrorNumber(editor_->SetTaskName(nullptr)), 9u);
    ASSERT_EQ(editor_->SetTaskName(u"Fresh"), 0u);
    editor_->GetTaskName(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"Fresh");
    const auto calls = Ctl()->CallsOf(101);
    // Four names were tried but three calls went out: the null name is refused before slot 101.
    ASSERT_EQ(calls.size(), 3u);
    // The name travels as a fixed field of 80 two-byte characters, not at its own length.
    EXPECT_EQ(calls[2].bytes.size(), 160u);
    EXPECT_EQ(TextAt(calls[2].bytes, 0, 80), u"Fresh");
}

TEST_F(DiskScheduleEditorTest, TheDestinationMoveSendsTheOldAndTheNewLocation) {
    CScopedObject<CModifyDiskBackupSchedule> fresh(nullptr);
    fresh.Init(pack_, nullptr);
    // With no task loaded there is no old location to send.
    EXPECT_EQ(QMErrorNumber(fresh.UpdateDestination()), 9u);
    Bytes r = Record({Live(0, 0)});
    PutText(r, 176, u"second");
    ASSERT_EQ(Open(r), 0u);
    editor_->SetImageLocation(u"\\\\srv\\new", u"bob", u"pw", 2);
    Ctl()->ClearJournal();
    ASSERT_EQ(editor_->Execute(6000000, 0, nullptr), 0u);
    const auto calls = Ctl()->CallsOf(69);
    ASSERT_EQ(calls.size(), 1u);
    const Bytes& q = calls[0].bytes;
    ASSERT_EQ(q.size(), sizeof(DestinationUpdateRequest));
    const GUID id = IdOf(kTaskId);
    EXPECT_EQ(std::memcmp(q.data(), &id, 16), 0);
    EXPECT_EQ(TextAt(q, 16, 80), u"Old");
    EXPECT_EQ(TextAt(q, 176, 80), u"second");
    EXPECT_EQ(TextAt(q, 5720, 272), u"D:\\B\\Old\\Old.kri");
    // The new folder gets the task's file name appended. The field's 272 characters take 544
    // bytes, so the user starts at 6856 + 544 = 7400, and its 32 characters lead to the password
    // at 7464.
    EXPECT_EQ(TextAt(q, 6856, 272), u"\\\\srv\\new\\Old.kri");
    EXPECT_EQ(TextAt(q, 7400, 32), u"bob");
    EXPECT_EQ(TextAt(q, 7464, 260), u"pw");
    EXPECT_EQ(Ctl()->CountOf(25), 1u);  // only the new location has a user
    // The move runs as operation type 20 to state 5.
    _QM_PROGRESS_INFO progress{};
    // Limited to five polls, so a move that does not finish fails the check below instead of
    // hanging the test.
    for (int i = 0; i < 5 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(editor_->GetProgressInfo(id, progress, 6000000, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    for (const SimCall& call : Ctl()->CallsOf(96)) EXPECT_EQ(call.args[0], 20u);
    const auto& stored = Ctl()->Machine().storedTasks[0].record;
    EXPECT_EQ(TextAt(stored, offsetof(_QM_TASK_INFO_, imageLocation), 272),
              u"\\\\srv\\new\\Old.kri");
}

TEST_F(DiskScheduleEditorTest, CancelStopsTypeTwentyAtOnceAndLeavesTheCache) {
    CScopedObject<CModifyDiskBackupSchedule> fresh(nullptr);
    // Without an initialised editor the cancel is refused with 773.
    EXPECT_EQ(QMErrorNumber(fresh.Cancel(1, 0, nullptr)), 773u);
    ASSERT_EQ(Open(Record({Live(0, 0)})), 0u);
    _QM_PROGRESS_INFO before{};
    const GUID id{};
    // Fills the progress cache, giving the comparison after the cancels something to hold against
    // it.
    editor_->QueryProgress(id, before, 6000000, 0, nullptr);
    Ctl()->Script(97, Answer(0x0ABC));
    // The 3 and the pointer are passed to show that they have no effect: the cancel is not queued,
    // and the call goes out as 7, 20, 0, 0.
    EXPECT_EQ(editor_->Cancel(7, 3, reinterpret_cast<void*>(1)), 0x0ABCu);
    auto* impl = static_cast<CModifyDiskBackupSchedule*>(editor_);
    Ctl()->Script(97, Answer(0x0ABC));
    EXPECT_EQ(impl->CancelOperation(8, 0, nullptr), 0x0ABCu);
    Ctl()->Script(97, Answer(0x0ABC));
    // The third way in, with the id left null. All three end in slot 97 with their own first
    // argument and return its answer unchanged.
    EXPECT_EQ(editor_->CancelTask(nullptr, 9, 4, nullptr), 0x0ABCu);
    const auto calls = Ctl()->CallsOf(97);
    ASSERT_EQ(calls.size(), 3u);
    const std::vector<UINT64> want = {7, 20, 0, 0};
    EXPECT_EQ(calls[0].args, want);
    EXPECT_EQ(calls[1].args[0], 8u);
    EXPECT_EQ(calls[2].args[0], 9u);
    _QM_PROGRESS_INFO cached{};
    impl->CopyProgressCache(&cached);
    EXPECT_EQ(std::memcmp(&cached, &before, sizeof cached), 0);
    // Queued, the query posts its answer.
    Ctl()->ClearJournal();
    ASSERT_EQ(editor_->QueryProgress(id, before, 6000000, 5, nullptr), 0u);
    // The non-zero fourth argument queues the query, so the 0 above only says it was accepted. The
    // journal may be read only after the worker has ended.
    editor_->WaitForAllThreadExit();
    const auto queries = Ctl()->CallsOf(96);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].args[0], 20u);
}

}  // namespace
