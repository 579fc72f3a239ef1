// The schedule JSON of the backup option mixin: the default text, the two
// slots, the run options and the run-as account read into a schedule
// section, the event test, the extra flags and the device-trigger record of
// a schedule without a device event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/BackupFixture.h"

namespace {

using namespace backup_test;

// Puts schedule texts into the backup object's holder and checks what its readers make of them.
// The path is the same nearly throughout: SetJson or SetScheduleJson replaces the held text, then
// a reader parses it and writes into a block the test has filled beforehand with known values.
// Because those values are neither zero nor empty, a field left alone can be told from one that
// was cleared. The held text is the state the steps share, so each table row sets its own before
// it reads. Error codes are compared through QMErrorNumber, successes directly with 0.
class ScheduleJsonTest : public BackupTest {
protected:
    // The section after reading `json` into one whose flag word was `dwFlags`.
    ScheduleBlock ReadInto(const std::u16string& json, DWORD dwFlags) {
        SetJson(json);
        ScheduleBlock block{};
        block.dwFlags = dwFlags;
        // A non-empty account is put in first, so that a refused account shows as "olduser" and
        // "oldpass", while an accepted empty one shows as empty strings.
        WStrCopyField(block.szRunAsUser, 32, u"olduser");
        WStrCopyField(block.szRunAsPassword, 260, u"oldpass");
        // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in
        // a function that returns a block.
        EXPECT_EQ(backup_->ReadScheduleJsonOptions(&block, 1), 0u);
        return block;
    }
};

TEST_F(ScheduleJsonTest, ANewObjectHoldsTheDefaultSchedule) {
    DWORD cb = 0;
    // A null buffer with a count of 0 is the size query: it answers 8 and writes the bytes needed
    // into the count.
    EXPECT_EQ(QMErrorNumber(backup_->GetScheduleJson(nullptr, &cb)), 8u);
    EXPECT_EQ(cb, 64u);  // 31 characters and the terminator
    // HeldJson hands back the terminator as part of the text, so the expected string has to carry
    // one too.
    EXPECT_EQ(HeldJson(), std::u16string(u"{\"scheme\":[{\"scheduletype\":6}]}") + u'\0');
}

TEST_F(ScheduleJsonTest, GetScheduleJsonChecksInItsOrder) {
    // The default text needs 64 bytes, so the first buffer fits it exactly and the second is one
    // UTF-16 unit longer.
    IJSONBuf* exact = CreateJSONBuf(64);
    IJSONBuf* longer = CreateJSONBuf(66);
    DWORD cb = 64;
    EXPECT_EQ(QMErrorNumber(backup_->GetScheduleJson(exact, nullptr)), 9u);
    // A null buffer is taken as a size query only with a count of 0; with 64 in the count it is a
    // bad argument.
    EXPECT_EQ(QMErrorNumber(backup_->GetScheduleJson(nullptr, &cb)), 9u);
    // The buffer is 66 bytes long and the count says 64, which is refused even though both would
    // hold the text.
    EXPECT_EQ(QMErrorNumber(backup_->GetScheduleJson(longer, &cb)), 9u);
    // Count and buffer length need not be equal: 100 passes with the 64-byte buffer.
    cb = 100;
    ASSERT_EQ(backup_->GetScheduleJson(exact, &cb), 0u);
    EXPECT_EQ(cb, 100u);  // not changed on success
    exact->Release();
    longer->Release();
}

TEST_F(ScheduleJsonTest, SetScheduleJsonCopiesTheCallersText) {
    // The member "x" is one no reader here asks for; it has to come back as well, since the holder
    // keeps the text itself and not a parsed form.
    const std::u16string text = u"{\"scheme\":[{\"scheduletype\":1}],\"x\":2}";
    SetJson(text);
    EXPECT_EQ(HeldJson(), text + u'\0');
    // An empty buffer leaves an empty holder, which has nothing to give.
    IJSONBuf* empty = CreateJSONBuf(0);
    ASSERT_EQ(backup_->SetScheduleJson(empty), 0u);
    empty->Release();
    // The count is 0 and the buffer null, as in a size query, yet the answer is 12 and not 8:
    // there is no size to report.
    DWORD cb = 0;
    EXPECT_EQ(QMErrorNumber(backup_->GetScheduleJson(nullptr, &cb)), 12u);
}

TEST_F(ScheduleJsonTest, ANullTextDropsTheHeldOneUntilATextIsSet) {
    // The call reports 581 and still has an effect: the text held before is gone afterwards.
    EXPECT_EQ(QMErrorNumber(backup_->SetScheduleJson(nullptr)), 581u);
    DWORD cb = 0;
    EXPECT_EQ(QMErrorNumber(backup_->GetScheduleJson(nullptr, &cb)), 12u);
    // Asked a second time to show that the first failed query did not bring the default text back.
    EXPECT_EQ(QMErrorNumber(backup_->GetScheduleJson(nullptr, &cb)), 12u);
    // The readers take a missing text as a schedule without entries: no event is found, and
    // reading the options succeeds.
    EXPECT_FALSE(backup_->HasEventSchedule(32));
    ScheduleBlock block{};
    EXPECT_EQ(backup_->ReadScheduleJsonOptions(&block, 1), 0u);
    SetJson(u"{}");
    EXPECT_EQ(HeldJson(), std::u16string(u"{}") + u'\0');
    // The default text returns through the reset; until then the holder keeps whatever was set
    // last.
    ASSERT_EQ(backup_->ResetScheduleJson(), 0u);
    EXPECT_EQ(HeldJson(), std::u16string(u"{\"scheme\":[{\"scheduletype\":6}]}") + u'\0');
}

TEST_F(ScheduleJsonTest, RunOptionsSetTheirFlagBits) {
    // The first bit follows its option, set by true. The other two are inverted: false sets them
    // and true clears them.
    constexpr DWORD kMissed = 1u << 0, kNoWake = 1u << 21, kNoKeep = 1u << 22;
    // Bits 31 and 4 belong to none of the three options and must survive each read.
    constexpr DWORD kOthers = 0x80000010u;
    struct Row {
        std::u16string json;
        DWORD dwBefore, dwAfter;
    };
    // Each option has three outcomes: true, false, and absent, where the bit keeps its old value.
    // That is why the rows give the flag word before as well as after. For example, 0x80000011
    // with the missed-run option false becomes 0x80000010, while {"scheme":[]} leaves both
    // inverted bits set as they were.
    const Row rows[] = {
        {u"{\"runmissedbackup \":true}", kOthers, kOthers | kMissed},
        {u"{\"runmissedbackup \":false}", kOthers | kMissed, kOthers},
        {u"{\"runmissedbackup\":true}", kOthers, kOthers},  // without the blank: not read
        {u"{\"wakepcforbackup\":false}", kOthers, kOthers | kNoWake},
        {u"{\"wakepcforbackup\":true}", kOthers | kNoWake, kOthers},
        {u"{\"scheme\":[]}", kOthers | kNoWake | kNoKeep, kOthers | kNoWake | kNoKeep},
        {u"{\"prevent2sleeporhibernate\":false}", kOthers, kOthers | kNoKeep},
        {u"{\"prevent2sleeporhibernate\":true}", kOthers | kNoKeep, kOthers},
        // A value that is not a boolean counts as false.
        {u"{\"wakepcforbackup\":1,\"prevent2sleeporhibernate\":\"yes\",\"runmissedbackup \":1}",
         kOthers | kMissed, kOthers | kNoWake | kNoKeep},
        // A text that does not parse, an array at the top: nothing found.
        {u"{\"runmissedbackup \":true", kOthers, kOthers},
        {u"[{\"runmissedbackup \":true}]", kOthers, kOthers},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.json.begin(), r.json.end()));
        EXPECT_EQ(ReadInto(r.json, r.dwBefore).dwFlags, r.dwAfter);
    }
}

TEST_F(ScheduleJsonTest, TheRunAsAccountNeedsBothMembersAsFittingStrings) {
    // The password field has 260 units and the name field 32, terminator included, so 259 and 31
    // characters are the longest that fit and 260 and 32 the shortest that do not.
    const std::u16string password259(259, u'p'), password260(260, u'p');
    const std::u16string name31(31, u'n'), name32(32, u'n');
    // The values are pasted in without escaping, which works because the rows use plain letters
    // only.
    auto account = [](const std::u16string& name, const std::u16string& password) {
        return u"{\"executorname\":\"" + name + u"\",\"executorpassword\":\"" + password + u"\"}";
    };
    struct Row {
        std::u16string json;
        std::u16string user, password;
    };
    // The account is taken as a pair or not at all: one missing, mistyped or overlong member
    // leaves both fields as they were. An overlong value is not cut to fit. Two empty strings are
    // a valid pair and clear both fields.
    const Row rows[] = {
        {u"{\"executorname\":\"admin\"}", u"olduser", u"oldpass"},
        {account(u"admin", u"pw"), u"admin", u"pw"},
        {account(u"", u""), u"", u""},
        {account(name31, password259), name31, password259},
        {account(u"admin", password260), u"olduser", u"oldpass"},
        {account(name32, u"pw"), u"olduser", u"oldpass"},
        {u"{\"executorname\":5,\"executorpassword\":\"pw\"}", u"olduser", u"oldpass"},
        {u"{\"executorname\":\"a\",\"executorpassword\":null}", u"olduser", u"oldpass"},
    };
    for (const Row& r : rows) {
        // The trace is cut to 60 characters, as some rows carry a password of about 260.
        SCOPED_TRACE(
            std::string(r.json.begin(), r.json.begin() + std::min<size_t>(60, r.json.size())));
        const ScheduleBlock block = ReadInto(r.json, 0);
        EXPECT_EQ(Text(block.szRunAsUser), r.user);
        EXPECT_EQ(Text(block.szRunAsPassword), r.password);
        // Zero-filled behind the text.
        EXPECT_EQ(block.szRunAsUser[31], 0);
        EXPECT_EQ(block.szRunAsPassword[259], 0);
    }
}

TEST_F(ScheduleJsonTest, EventSchedulesAreFoundByKindAndEvent) {
    struct Row {
        std::u16string json;
        DWORD dwEvent;
        bool bFound;
    };
    // A match needs one array element in which the schedule type is the number 5 and the event
    // type is the wanted number; digits in quotes do not count. An element that fails is passed
    // over and the search goes on, so a null or incomplete entry in front does not hide a later
    // match. In the row with 4294967328, the value is 2^32 + 32, whose low 32 bits are 32.
    const Row rows[] = {
        {u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}", 32, true},
        {u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}", 1, false},
        {u"{\"scheme\":[{\"scheduletype\":5},{\"scheduletype\":5,\"eventtype\":32}]}", 32, true},
        {u"{\"scheme\":[null,{\"scheduletype\":6,\"eventtype\":32},"
         u"{\"scheduletype\":5,\"eventtype\":7}]}",
         32, false},
        {u"{\"scheme\":[{\"scheduletype\":\"5\",\"eventtype\":32}]}", 32, false},
        {u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":\"32\"}]}", 32, false},
        {u"{\"scheme\":{\"scheduletype\":5,\"eventtype\":32}}", 32, false},
        {u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":4294967328}]}", 32, true},  // low 32 bits
        {u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]", 32, false},  // does not parse
        {u"", 32, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.json.begin(), r.json.end()));
        SetJson(r.json);
        EXPECT_EQ(backup_->HasEventSchedule(r.dwEvent), r.bFound);
    }
}

TEST_F(ScheduleJsonTest, OddAndUnterminatedTextsAreReadWithinTheirLength) {
    const std::u16string event = u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}";
    // The text has 46 units, so 92 bytes. With 91 bytes only 45 whole units remain, and with 1
    // byte none does.
    const int cbText = static_cast<int>(event.size() * 2);
    struct Row {
        int cb;
        bool bFound;
    };
    // Without a terminator; one byte short drops the closing brace.
    const Row rows[] = {{cbText, true}, {cbText - 1, false}, {1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cb);
        IJSONBuf* p = CreateJSONBuf(0);
        // The buffer is filled by hand here because the row decides its length to the byte.
        ASSERT_EQ(p->SetData(event.data(), r.cb), r.cb);
        ASSERT_EQ(backup_->SetScheduleJson(p), 0u);
        // Released before the text is read, so the lookup below must not depend on the caller's
        // reference.
        p->Release();
        EXPECT_EQ(backup_->HasEventSchedule(32), r.bFound);
    }
}

TEST_F(ScheduleJsonTest, ExtraValuesArePackedIntoTheirBits) {
    ScheduleExtra extra{0xF, 0x7FF, 0xFFFFFFFF, 3, 2};  // masked to 7, 0x3FF, 1, 0
    backup_->SetScheduleExtra(&extra);
    ScheduleExtra back{};
    EXPECT_EQ(backup_->GetScheduleExtra(&back), &back);
    // The values are held as they were given; masking happens when they are packed into the flags,
    // so reading them back returns the full originals.
    EXPECT_EQ(std::memcmp(&back, &extra, sizeof extra), 0);
    ScheduleBlock block{};
    // Bit 20 is set beforehand and must end up cleared, because the last extra value, 2, has a
    // zero low bit. Bits 0 and 31 must survive.
    block.dwFlags = 0x80000001u | (1u << 20) | (1u << 14);
    ASSERT_EQ(backup_->PackScheduleExtraFlags(&block), 0u);
    EXPECT_EQ(block.dwFlags, 0x80000001u | (7u << 15) | (0x3FFu << 4) | (1u << 18) | (1u << 14));
}

TEST_F(ScheduleJsonTest, FillScheduleOptionsFoldsTheExtraBlockThenTheJsonOptions) {
    constexpr DWORD kKept = 0x80000002u;  // bits the block had that neither step writes
    constexpr DWORD kNoWake = 1u << 21;
    constexpr DWORD kNoSleep = 1u << 22;
    // 1024 is 0x400, and its low ten bits are 0, so the count adds nothing here. The remaining
    // bits make 0x168000.
    const DWORD kExtraBits = (5u << 15) | (1u << 18) | (1u << 20);  // count 1024 stored as 0
    struct Row {
        std::u16string json;  // empty: no text held
        DWORD dwBefore, dwAfter;
        std::u16string user, password;
    };
    const std::u16string name32(32, u'n');
    // The extra bits appear in every result, whatever the text holds, since a missing or broken
    // text does not stop the other step. As an example, the second row starts from 0x80003FF2 with
    // the old count in it, becomes 0x80168002 once the extra values are folded in, and 0x80168003
    // with the missed-run bit.
    const Row rows[] = {
        {u"", kKept | kNoWake, kKept | kNoWake | kExtraBits, u"olduser", u"oldpass"},
        {u"{\"runmissedbackup \":true}", kKept, kKept | kExtraBits | 1u, u"olduser", u"oldpass"},
        {u"{\"runmissedbackup\":true}", kKept, kKept | kExtraBits, u"olduser", u"oldpass"},
        {u"{\"wakepcforbackup\":true}", kKept | kNoWake, kKept | kExtraBits, u"olduser",
         u"oldpass"},
        {u"{\"wakepcforbackup\":false}", kKept, kKept | kNoWake | kExtraBits, u"olduser",
         u"oldpass"},
        {u"{\"scheme\":[]}", kKept | kNoWake, kKept | kNoWake | kExtraBits, u"olduser", u"oldpass"},
        {u"{\"prevent2sleeporhibernate\":true}", kKept | kNoSleep, kKept | kExtraBits, u"olduser",
         u"oldpass"},
        {u"{\"prevent2sleeporhibernate\":false}", kKept, kKept | kNoSleep | kExtraBits,
         u"olduser", u"oldpass"},
        {u"{\"wakepcforbackup\":true}", kKept | kNoSleep, kKept | kNoSleep | kExtraBits,
         u"olduser", u"oldpass"},
        // A text that does not parse reads as no options; a value of the
        // wrong type as false.
        {u"{\"runmissedbackup \":true", kKept, kKept | kExtraBits, u"olduser", u"oldpass"},
        {u"{\"wakepcforbackup\":\"yes\"}", kKept, kKept | kNoWake | kExtraBits, u"olduser",
         u"oldpass"},
        {u"{\"executorname\":\"" + name32 + u"\",\"executorpassword\":\"pw\"}", kKept,
         kKept | kExtraBits, u"olduser", u"oldpass"},
        {u"{\"executorname\":\"ops\",\"executorpassword\":\"pw\"}", kKept, kKept | kExtraBits,
         u"ops", u"pw"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.json.begin(), r.json.end()));
        if (r.json.empty()) {
            // The 581 this returns is expected, so the result is not looked at.
            backup_->SetScheduleJson(nullptr);  // drops the held text
        } else {
            SetJson(r.json);
        }
        ScheduleExtra extra{5, 1024, 0, 1, 1};
        backup_->SetScheduleExtra(&extra);
        ScheduleBlock block{};
        block.dwFlags = r.dwBefore | (0x3FFu << 4);  // the old count is replaced
        WStrCopyField(block.szRunAsUser, 32, u"olduser");
        WStrCopyField(block.szRunAsPassword, 260, u"oldpass");
        // The call succeeds for every row, including those whose text does not parse or whose
        // account is refused; such input shows only in fields left unchanged.
        EXPECT_EQ(backup_->FillScheduleOptions(&block, 1), 0u);
        EXPECT_EQ(block.dwFlags, r.dwAfter);
        EXPECT_EQ(Text(block.szRunAsUser), r.user);
        EXPECT_EQ(Text(block.szRunAsPassword), r.password);
    }
}

TEST_F(ScheduleJsonTest, TheDeviceTriggerNamesAUsbDestinationOnly) {
    const std::u16string second =
        u"{\"scheme\":[{\"scheduletype\":6},{\"scheduletype\":5,\"eventtype\":32}]}";
    struct Row {
        const char* what;
        std::u16string json;
        DWORD dwBus;
        UINT uDriveType;
        DWORD dwAnswer, dwOutCode, dwFlags;
        std::u16string name;
    };
    // The event flag depends on the text alone, the answer and the name on the drive as well: the
    // fixed disk gets the flag but no name. The name is vendor and product joined without a
    // separator.
    const Row rows[] = {
        {"USB destination", second, BusTypeUsb, DRIVE_REMOVABLE, 1, 2, QM_DEVICE_TRIGGER_EVENT,
         u"KingstonDataTraveler"},
        {"fixed disk", second, BusTypeSata, DRIVE_FIXED, 0, 8, QM_DEVICE_TRIGGER_EVENT, u""},
        {"event type 16", u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":16}]}", BusTypeUsb,
         DRIVE_REMOVABLE, 0, 2, 0, u""},
        {"no scheme", u"{\"runmissedbackup \":true}", BusTypeUsb, DRIVE_REMOVABLE, 0, 2, 0, u""},
        {"empty scheme", u"{\"scheme\":[]}", BusTypeUsb, DRIVE_REMOVABLE, 0, 2, 0, u""},
        {"null element passed over", u"{\"scheme\":[null,{\"scheduletype\":5,\"eventtype\":32}]}",
         BusTypeUsb, DRIVE_REMOVABLE, 1, 2, QM_DEVICE_TRIGGER_EVENT, u"KingstonDataTraveler"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        DriveFact d;
        d.cLetter = u'G';
        d.uDriveType = r.uDriveType;
        d.device.dwBusType = r.dwBus;
        d.device.vendorId = "Kingston";
        d.device.productId = "DataTraveler";
        // Fatal on failure, because otherwise the row would run against the drive facts of the row
        // before.
        ASSERT_TRUE(SetDriveFact(d));
        SetJson(r.json);
        DeviceTriggerRecord record;
        // Filled with a pattern so that a field the call fails to write cannot pass for zero.
        std::memset(&record, 0x5A, sizeof record);
        // The 2 is a marker: it stays where the drive is named or no event matches, and turns into
        // 8 where the event matches but the drive is refused.
        DWORD dwOut = 2;
        EXPECT_EQ(backup_->BuildDeviceTriggerRecord(u'G', &dwOut, &record), r.dwAnswer);
        EXPECT_EQ(dwOut, r.dwOutCode);
        EXPECT_EQ(record.dwMagic, QM_DEVICE_TRIGGER_MAGIC);
        EXPECT_EQ(record.dwFlags, r.dwFlags);
        EXPECT_EQ(Text(record.szDeviceName), r.name);
    }
}

TEST_F(ScheduleJsonTest, ADefaultScheduleMarksNoDeviceTrigger) {
    DeviceTriggerRecord record;
    std::memset(&record, 0x5A, sizeof record);
    DWORD dwOut = 77;
    EXPECT_EQ(backup_->BuildDeviceTriggerRecord(u'E', &dwOut, &record), 0u);
    EXPECT_EQ(dwOut, 77u);
    DeviceTriggerRecord expected{};
    expected.dwMagic = QM_DEVICE_TRIGGER_MAGIC;
    // Compares the whole record, so apart from the magic every byte of the pattern must have been
    // zeroed, even though no event was found.
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
    // The record is optional here: a null one gives the same answer.
    EXPECT_EQ(backup_->BuildDeviceTriggerRecord(u'E', &dwOut, nullptr), 0u);
}

TEST_F(ScheduleJsonTest, AnUnnamedTriggerDriveWritesTheOutCode) {
    SetJson(u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}");
    DeviceTriggerRecord record{};
    DWORD dwOut = 0;
    // A backslash is no drive letter. The event was found in the text, so the flag stays set; only
    // the name is missing, and the out code goes from 0 to 8.
    EXPECT_EQ(backup_->BuildDeviceTriggerRecord(u'\\', &dwOut, &record), 0u);
    EXPECT_EQ(dwOut, 8u);
    EXPECT_EQ(record.dwMagic, QM_DEVICE_TRIGGER_MAGIC);
    EXPECT_EQ(record.dwFlags, QM_DEVICE_TRIGGER_EVENT);
    EXPECT_EQ(record.szDeviceName[0], 0);
}

}  // namespace
