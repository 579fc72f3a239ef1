// Sending a task record: the device-trigger record and the schedule options
// go into the record, then the record, the trigger record and the schedule
// JSON travel in one container through the caller's command-pack slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/BackupFixture.h"
#include "base/MultiPartBlob.h"

namespace {

using namespace backup_test;

// Shared by the tests as the record length; it has to be at least QM_TASK_RECORD_MIN_BYTES,
// because SubmitTaskRecord refuses anything shorter with 581.
constexpr DWORD kTaskBytes = 12164;
const std::u16string kUsbEvent = u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}";

// A task record whose image path lies at 5720 and whose schedule section
// (at 348) holds a recognisable first u32.
std::vector<uint8_t> TaskRecord(const std::u16string& imagePath) {
    // The non-zero fill makes a stray write visible when whole records are compared. The schedule
    // section and the path field are then zeroed, so flags start at 0 and texts end in a zero.
    std::vector<uint8_t> task(kTaskBytes, 0x3C);
    std::memset(task.data() + QM_TASK_SCHEDULE_AT, 0, sizeof(ScheduleBlock));
    PutValue<DWORD>(task.data(), QM_TASK_SCHEDULE_AT, 2);
    std::memset(task.data() + QM_TASK_IMAGE_PATH_AT, 0, 520);
    PutText(task.data(), QM_TASK_IMAGE_PATH_AT, imagePath);
    return task;
}

// What the slot was handed, read back as a container.
struct Sent {
    int nCalls = 0;
    DWORD dwStamp = 0;
    std::vector<uint8_t> bytes;

    // Reads the index by hand instead of through CMultiPartBlob, so the layout itself is checked.
    // The last 12 bytes hold the index offset at +4 and the entry count at +8; each entry takes 12
    // bytes with its tag at +8. With three entries the tags are read at dwIndex + 8, + 20 and +
    // 32.
    std::vector<DWORD> IndexTags() const {
        std::vector<DWORD> tags;
        // Without this check the unsigned subtraction below would wrap for a short buffer.
        if (bytes.size() < 12) return tags;
        const size_t end = bytes.size() - 12;
        const DWORD dwIndex = U32At(bytes, end + 4), dwCount = U32At(bytes, end + 8);
        for (DWORD i = 0; i < dwCount; ++i) tags.push_back(U32At(bytes, dwIndex + 12 * i + 8));
        return tags;
    }
    // Asks for the size with a null buffer first, then fetches the bytes. A tag that is not in the
    // container gives an empty vector, so check the size or the tags before reading fields from
    // the result.
    std::vector<uint8_t> Part(DWORD dwTag) const {
        CMultiPartBlob container;
        container.Load(bytes.data(), static_cast<DWORD>(bytes.size()));
        DWORD cb = 0;
        if (!container.GetPart(dwTag, nullptr, &cb)) return {};
        std::vector<uint8_t> part(cb);
        container.GetPart(dwTag, part.data(), &cb);
        return part;
    }
};

// Each test prepares drive facts and schedule JSON, calls Submit, and then examines the Sent copy.
// The slot returns a recognisable code, which shows that SubmitTaskRecord hands the slot's answer
// back to its caller.
class SubmitTaskTest : public BackupTest {
protected:
    // Submits through a slot of the test's own that keeps what it was given.
    DWORD Submit(std::vector<uint8_t>& task, Sent& sent) {
        return backup_->SubmitTaskRecord(
            task.data(), static_cast<DWORD>(task.size()),
            [&](ICommandPack* pPack, DWORD dwStamp, const void* p, DWORD cb) -> DWORD {
                EXPECT_EQ(pPack, pack_);
                ++sent.nCalls;
                sent.dwStamp = dwStamp;
                // The bytes are copied during the call, so the later checks do not depend on how
                // long the sender keeps its buffer.
                sent.bytes.assign(static_cast<const uint8_t*>(p),
                                  static_cast<const uint8_t*>(p) + cb);
                return 0x5717;
            });
    }
    // The product id ends in blanks on purpose: the trigger text is expected without them. A
    // failing ASSERT in here leaves only this helper, not the calling test.
    void PlugUsbStick(WCHAR cLetter) {
        DriveFact d;
        d.cLetter = cLetter;
        d.uDriveType = DRIVE_REMOVABLE;
        d.device.dwBusType = BusTypeUsb;
        d.device.vendorId = "Kingston";
        d.device.productId = "DataTraveler 3.0    ";
        ASSERT_TRUE(SetDriveFact(d));
    }
};

// A USB stick is present, but the schedule is not an event, so no part 2 may appear.
TEST_F(SubmitTaskTest, TheDefaultScheduleSendsTheRecordAndTheJson) {
    std::vector<uint8_t> task = TaskRecord(u"E:\\Backups\\t.kri");
    PlugUsbStick(u'E');
    Sent sent;
    EXPECT_EQ(Submit(task, sent), 0x5717u);
    ASSERT_EQ(sent.nCalls, 1);
    EXPECT_EQ(sent.dwStamp, kStamp);
    EXPECT_EQ(sent.IndexTags(), (std::vector<DWORD>{1, 3}));
    EXPECT_EQ(sent.Part(1), task);  // the record as it left, first u32 untouched
    EXPECT_EQ(U32At(sent.Part(1), QM_TASK_SCHEDULE_AT), 2u);
    const std::u16string json = u"{\"scheme\":[{\"scheduletype\":6}]}";
    const std::vector<uint8_t> part3 = sent.Part(3);
    // The JSON has 31 characters; with the terminator that is 32 * 2 = 64 bytes.
    ASSERT_EQ(part3.size(), 64u);
    EXPECT_EQ(TextAt(part3, 0, 32), json);

    // The builder alone: the magic and nothing else.
    DeviceTriggerRecord record;
    // Starts from garbage, so the comparison proves that the builder clears the whole record
    // before it sets the magic.
    std::memset(&record, 0x77, sizeof record);
    DWORD dwOut = 2;
    EXPECT_EQ(backup_->BuildDeviceTriggerRecord(u'E', &dwOut, &record), 0u);
    DeviceTriggerRecord expected{};
    expected.dwMagic = QM_DEVICE_TRIGGER_MAGIC;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
    EXPECT_EQ(dwOut, 2u);
}

// The path spells the drive in lower case while the fact has an upper-case letter, so the lookup
// must ignore case.
TEST_F(SubmitTaskTest, AUsbEventNamesTheStickInPart2) {
    SetJson(kUsbEvent);
    PlugUsbStick(u'F');
    std::vector<uint8_t> task = TaskRecord(u"f:\\t.kri");
    Sent sent;
    ASSERT_EQ(Submit(task, sent), 0x5717u);
    EXPECT_EQ(sent.IndexTags(), (std::vector<DWORD>{1, 2, 3}));
    const std::vector<uint8_t> part2 = sent.Part(2);
    // Two u32 fields and 40 UTF-16 units of text: 8 + 80 = 88 bytes.
    ASSERT_EQ(part2.size(), 88u);
    EXPECT_EQ(U32At(part2, 0), QM_DEVICE_TRIGGER_MAGIC);
    EXPECT_EQ(U32At(part2, 4), QM_DEVICE_TRIGGER_EVENT);
    EXPECT_EQ(TextAt(part2, 8, 40), u"KingstonDataTraveler 3.0");
    EXPECT_EQ(U32At(sent.Part(1), QM_TASK_SCHEDULE_AT), 2u);
    EXPECT_EQ(TextAt(sent.Part(3), 0, 200), kUsbEvent);

    DeviceTriggerRecord record{};
    DWORD dwOut = 2;
    EXPECT_EQ(backup_->BuildDeviceTriggerRecord(u'F', &dwOut, &record), 1u);
    EXPECT_EQ(dwOut, 2u);
}

// A share path has no drive letter to look a device up by. The 8 is written into the caller's own
// record as well as the sent copy, and the JSON still travels.
TEST_F(SubmitTaskTest, AnEventOnANetworkShareWrites8AndSendsNoPart2) {
    SetJson(kUsbEvent);
    std::vector<uint8_t> task = TaskRecord(u"\\\\srv\\s\\t.kri");
    Sent sent;
    ASSERT_EQ(Submit(task, sent), 0x5717u);
    EXPECT_EQ(U32At(task, QM_TASK_SCHEDULE_AT), 8u);
    EXPECT_EQ(U32At(sent.Part(1), QM_TASK_SCHEDULE_AT), 8u);
    EXPECT_EQ(sent.IndexTags(), (std::vector<DWORD>{1, 3}));
}

TEST_F(SubmitTaskTest, TheScheduleSectionCarriesTheExtraFlagsAndTheJsonOptions) {
    SetJson(
        u"{\"runmissedbackup \":true,\"wakepcforbackup\":false,"
        u"\"executorname\":\"runner\",\"executorpassword\":\"pw\"}");
    ScheduleExtra extra{3, 5, 0, 1, 0};
    backup_->SetScheduleExtra(&extra);
    std::vector<uint8_t> task = TaskRecord(u"D:\\t.kri");
    PutValue<DWORD>(task.data(), QM_TASK_SCHEDULE_AT + 4,
                    1u << 20);  // flag B, cleared by the extra
    Sent sent;
    ASSERT_EQ(Submit(task, sent), 0x5717u);
    const std::vector<uint8_t> part1 = sent.Part(1);
    // The expected bits add up to 0x258051. Bit 20, set in the record beforehand, must be gone, so
    // the flags word is not merely added to.
    EXPECT_EQ(U32At(part1, QM_TASK_SCHEDULE_AT + 4),
              (1u << 0) | (3u << 15) | (5u << 4) | (1u << 18) | (1u << 21));
    // The name field starts at 12 and has 32 units, 64 bytes, so the password field follows
    // directly at 76.
    EXPECT_EQ(TextAt(part1, QM_TASK_SCHEDULE_AT + 12, 32), u"runner");
    EXPECT_EQ(TextAt(part1, QM_TASK_SCHEDULE_AT + 76, 260), u"pw");
    EXPECT_EQ(part1, task);
}

TEST_F(SubmitTaskTest, WithoutScheduleJsonOnlyTheRecordTravels) {
    // The null pointer is answered with 581, yet the stored JSON is dropped: the container then
    // holds part 1 alone.
    ASSERT_EQ(QMErrorNumber(backup_->SetScheduleJson(nullptr)), 581u);
    std::vector<uint8_t> task = TaskRecord(u"D:\\t.kri");
    Sent sent;
    ASSERT_EQ(Submit(task, sent), 0x5717u);
    EXPECT_EQ(sent.IndexTags(), (std::vector<DWORD>{1}));
}

// The callbacks count their calls, so the final zero shows that all three refusals happen before
// the slot is reached. In the first case the buffer is full size and only the stated length is one
// byte short.
TEST_F(SubmitTaskTest, RecordsThatCannotBeSentAreRefusedUntouched) {
    std::vector<uint8_t> task = TaskRecord(u"D:\\t.kri");
    const std::vector<uint8_t> before = task;
    Sent sent;
    EXPECT_EQ(
        QMErrorNumber(backup_->SubmitTaskRecord(
            task.data(), QM_TASK_RECORD_MIN_BYTES - 1,
            [&](ICommandPack*, DWORD, const void*, DWORD) -> DWORD { return ++sent.nCalls; })),
        581u);
    EXPECT_EQ(
        QMErrorNumber(backup_->SubmitTaskRecord(
            nullptr, kTaskBytes,
            [&](ICommandPack*, DWORD, const void*, DWORD) -> DWORD { return ++sent.nCalls; })),
        581u);
    auto* fresh = new CTestBackupFeature;  // no command pack
    EXPECT_EQ(QMErrorNumber(fresh->SubmitTaskRecord(task.data(), kTaskBytes,
                                                    [&](ICommandPack*, DWORD, const void*,
                                                        DWORD) -> DWORD { return ++sent.nCalls; })),
              773u);
    fresh->Release();
    EXPECT_EQ(sent.nCalls, 0);
    EXPECT_EQ(task, before);
}

}  // namespace
