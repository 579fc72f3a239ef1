// What the phone backup schedule editor takes from the data it is handed:
// the record, the phone and the two blobs only where they lie within the
// data, and its answers before a task is loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AndroidRecords.h"
#include "FileSelectionBlob.h"
#include "base/ScopedObject.h"
#include "disk/DiskListFixture.h"
#include "schedules/ModifyAndroidBackupSchedule.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Editor = CScopedObject<CModifyAndroidBackupSchedule>;
constexpr size_t kRecord = QM_ANDROID_BACKUP_SIZE;

// memcpy lets the offset be unaligned; the caller must keep at + 4 within b.
void Put32(Bytes& b, size_t at, DWORD v) { std::memcpy(b.data() + at, &v, 4); }

// A stored record with the phone "S1", a selection blob and `filter` behind.
Bytes Stored(const Bytes& selection, const Bytes& filter) {
    Bytes b(kRecord, 0);
    // Both texts go in without a terminator of their own; the record's zero fill ends them.
    std::memcpy(b.data() + 16, u"Phone1", 12);
    std::memcpy(b.data() + offsetof(_QM_ANDROID_BACKUP, device.Serial), u"S1", 4);
    b.insert(b.end(), selection.begin(), selection.end());
    // The filter's length is kept in the selection's head, 20 bytes in, so the selection has to be
    // appended first and be at least 24 bytes long.
    Put32(b, kRecord + 20, static_cast<DWORD>(filter.size()));
    b.insert(b.end(), filter.begin(), filter.end());
    return b;
}
// The field bounds the length, so a serial that fills it without a terminator is not read past its
// end.
std::u16string Serial(const ANDROID_DEVICE_INFO& d) {
    return std::u16string(d.Serial, WideLengthBounded(d.Serial, QM_ANDROID_NAME_CHARS));
}
// A null buffer asks for the size alone. A result of 0 stands for a blob the editor did not take.
DWORD BlobSize(Editor& e, bool bFilter) {
    DWORD cb = 0;
    if (bFilter)
        e.GetFilterBlob(nullptr, &cb);
    else
        e.GetSelectionBlob(nullptr, &cb);
    return cb;
}

class PhoneScheduleEditorTest : public disk_test::DiskListTest {};

TEST_F(PhoneScheduleEditorTest, BeforeALoadNothingIsAnsweredFromARecord) {
    Editor e(nullptr);
    e.Init(pack_, nullptr);
    // Cleared after Init, so that the empty journal expected at the end speaks for the calls
    // below.
    disk_test::Ctl()->ClearJournal();
    Bytes out(kRecord);
    EXPECT_EQ(QMErrorNumber(e.GetTaskRecord(out.data())), 5u);
    EXPECT_EQ(QMErrorNumber(e.GetTaskRecord(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(e.SaveTask(0)), 678u);
    EXPECT_EQ(QMErrorNumber(e.UpdateDestination()), 581u);
    EXPECT_EQ(QMErrorNumber(e.LoadTask(nullptr, 0)), 581u);
    EXPECT_EQ(e.GetType(), 44u);
    Editor bare(nullptr);
    EXPECT_EQ(QMErrorNumber(bare.Cancel(1, 0, nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(bare.SetTaskName(u"x")), 9u);
    EXPECT_TRUE(disk_test::Ctl()->Journal().empty());
}

TEST_F(PhoneScheduleEditorTest, ShortDataChangesNothingAndLyingBlobsAreNotTaken) {
    const Bytes selection = BuildFileSelectionBlob({u"Photos"});
    const Bytes filter(40, 0x46);
    Editor e(nullptr);
    e.Init(pack_, nullptr);
    Bytes good = Stored(selection, filter);
    ASSERT_EQ(e.LoadTask(good.data(), static_cast<DWORD>(good.size())), 0u);
    EXPECT_EQ(BlobSize(e, false), selection.size());
    EXPECT_EQ(BlobSize(e, true), filter.size());
    EXPECT_EQ(Serial(e.PhoneDevice()), u"S1");

    // Shorter than the record and a selection head: nothing taken, the
    // phone and the record included.
    Bytes other = Stored(selection, {});
    std::memcpy(other.data() + offsetof(_QM_ANDROID_BACKUP, device.Serial), u"S9", 4);
    // One byte less than the record and the 24-byte head. The serial S9 would show up below if any
    // of it had been taken.
    EXPECT_EQ(QMErrorNumber(e.LoadTask(other.data(), kRecord + 23)), 581u);
    EXPECT_EQ(Serial(e.PhoneDevice()), u"S1");
    Bytes record(kRecord);
    ASSERT_EQ(e.GetTaskRecord(record.data()), 0u);
    EXPECT_EQ(std::memcmp(record.data(), good.data(), kRecord), 0);

    struct Case {
        const char* what;
        DWORD dwSelection;  // the selection's own length
        DWORD dwFilter;     // the filter length it names
        bool bSelection, bFilter;
    };
    const DWORD n = static_cast<DWORD>(selection.size());
    // Behind the record lie n + 40 bytes. A filter of 40 ends exactly at the end and 41 is one too
    // many; n + 0xFFFFFFFF in 32 bits wraps to n - 1, which a plain sum check would accept. A bad
    // filter leaves the selection in place, and a bad selection takes neither.
    const Case cases[] = {
        {"both fit", n, 40, true, true},
        {"the filter runs past the data", n, 41, true, false},
        {"the filter length wraps", n, 0xFFFFFFFFu, true, false},
        {"the selection runs past the data", n + 41, 0, false, false},
        {"the selection is shorter than its head", 23, 0, false, false},
    };
    for (const Case& c : cases) {
        // A new editor for each case, so that no blob of the case before can be mistaken for this
        // one's.
        Editor fresh(nullptr);
        fresh.Init(pack_, nullptr);
        Bytes data = Stored(selection, filter);
        Put32(data, kRecord + 8, c.dwSelection);
        Put32(data, kRecord + 20, c.dwFilter);
        ASSERT_EQ(fresh.LoadTask(data.data(), static_cast<DWORD>(data.size())), 0u) << c.what;
        EXPECT_EQ(BlobSize(fresh, false) != 0, c.bSelection) << c.what;
        EXPECT_EQ(BlobSize(fresh, true) != 0, c.bFilter) << c.what;
    }
}

}  // namespace
