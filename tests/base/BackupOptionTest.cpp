// The backup option mixin against the simulated back end: the defaults of a
// new task from the common context, at once and queued, the comment and the
// task name, the option changes, the destination check and the two
// forwarded queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/BackupFixture.h"

namespace {

using namespace backup_test;

// Each test drives the feature object against the simulated back end and checks both sides of the
// call: what the method returned or wrote, and which bytes the back end journaled for the slot.
// The defaults tests first install a scripted context, then let slot 129 answer with it and
// compare the filled option record byte by byte. The change tests continue from there: they edit
// that record, store it and have the object compare it with freshly queried defaults. Output
// buffers are prefilled with marker values such as 0xEE or 0xAB, so that a byte the method should
// not have written shows up.
constexpr BYTE kSentinel = 0xEE;

// A context whose default fields hold recognisable values; the texts at
// 3556 (group path) and at 1912 (location path) fill their fields without
// a terminator.
std::vector<uint8_t> ScriptedContext() {
    // The fill is not zero, so a default read from a wrong offset yields 0x5C bytes and cannot
    // pass for an empty field.
    std::vector<uint8_t> c(QM_COMMON_CONTEXT_SIZE, 0x5C);
    uint8_t* p = c.data();
    // Clears the whole field before copying, because PutText adds no terminator. A text shorter
    // than `chars` therefore ends in zeros, while the two fields written with PutText directly
    // stay unterminated on purpose.
    auto text = [&](size_t at, size_t chars, const std::u16string& s) {
        std::memset(p + at, 0, chars * 2);
        PutText(p, at, s);
    };
    PutValue<BYTE>(p, QM_CTX_VALUE_B, 0x5A);
    PutValue<DWORD>(p, QM_CTX_VALUE_D, 0xD0D0D0D0);
    PutValue<DWORD>(p, QM_CTX_MAX_FILE_SIZE, 4096);
    PutValue<DWORD>(p, QM_CTX_VALUE_A, 0xA1A1A1A1);
    PutValue<DWORD>(p, QM_CTX_OPTION_FLAGS, 1u << 5);
    text(QM_CTX_TASK_TEXT, 260, u"TaskText");
    PutValue<DWORD>(p, QM_CTX_GROUP_VALUE, 0x11223344);
    PutValue<WORD>(p, QM_CTX_GROUP_VALUE16A, 0xBEEF);
    PutValue<WORD>(p, QM_CTX_GROUP_VALUE16B, 0xCAFE);
    PutText(p, QM_CTX_GROUP_PATH, std::u16string(260, u'g'));  // unterminated
    text(QM_CTX_GROUP_USER, 32, u"grpuser");
    text(QM_CTX_GROUP_PASSWORD, 260, u"grpSecret");
    PutValue<DWORD>(p, QM_CTX_GROUP_FLAGS, 1);
    const size_t loc = QM_CTX_DEFAULT_LOCATION;
    PutText(p, loc + 0, std::u16string(260, u'p'));  // unterminated
    // All bits above bit 2 are set as well, so copying the whole value instead of its low three
    // bits would show in the record.
    PutValue<DWORD>(p, loc + 520, 0xFFFFFFFD);       // bits 0 and 2
    text(loc + 524, 260, u"E:\\Second");
    PutValue<DWORD>(p, loc + 1044, 0x77);
    text(loc + 1048, 32, u"locuser");
    text(loc + 1112, 260, u"locSecret");
    return c;
}

// Adds control over the context and a marked record to the backup fixture, whose SetUp has already
// initialised `backup_` and cleared the journal.
class BackupOptionTest : public BackupTest {
protected:
    // Must run before the query under test, since slot 129 answers from this context at the time
    // of the call.
    void UseContext(const std::vector<uint8_t>& context) {
        Sim()->Machine().commonContext = context;
    }
    // Fills by memset rather than member by member, so bytes that no member names are marked too
    // and the byte comparison can cover the full record.
    _UI_BACKUP_OPTION Sentinel() {
        _UI_BACKUP_OPTION o;
        std::memset(&o, kSentinel, sizeof o);
        return o;
    }
};

// --- The defaults of a new task.

TEST_F(BackupOptionTest, DefaultsLandAtTheirOffsetsAndEveryOtherByteKeepsItsValue) {
    UseContext(ScriptedContext());
    _UI_BACKUP_OPTION o = Sentinel();
    // The query changes single bits of the flag byte and keeps others, so it needs a known start;
    // bits left from 0xEE would blur the expected result.
    o.cFlags = 0;
    ASSERT_EQ(backup_->GetDefaultBackupOption(o, kStamp, 0, nullptr), 0u);

    const auto calls = Sim()->CallsOf(129);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    EXPECT_EQ(U32At(calls[0].bytes, 4), QM_COMMON_CONTEXT_SIZE);

    struct Value {
        size_t at;
        DWORD dwExpected;
    };
    // Each entry is a full DWORD in the record even where the context holds less: the byte 0x5A
    // must arrive as 0x0000005A, with the three 0xEE bytes above it overwritten. For the location
    // flags, 0xEEEEEEEE with its low three bits replaced by 101 gives 0xEEEEEEED.
    const Value values[] = {
        {4, 0xA1A1A1A1},     // value A from 3544
        {8, 0x5A},           // value B from the byte at 3552
        {148, 4096},         // maximum file size from 4696
        {1780, 1},           // bit 0 of 4692
        {1784, 0x11223344},  // from 4684
        {1788, 0xBEEF},      // the 16-bit value at 4688
        {1792, 0xCAFE},      // the 16-bit value at 4690
        {1796, 1},           // bit 1 of 4692 clear
        {6548, 0x77},        // location value
        {6552, 0xEEEEEEED},  // bits 0 to 2 from the location, the rest kept
        {7524, 0xD0D0D0D0},  // value D from 4700
    };
    std::vector<uint8_t> bytes(sizeof o);
    std::memcpy(bytes.data(), &o, sizeof o);
    // Marks the bytes covered by an expectation; the last loop demands the sentinel in all the
    // others. A new default needs an entry in one of the tables, or that loop fails.
    std::vector<bool> written(sizeof o, false);
    for (const Value& v : values) {
        SCOPED_TRACE(v.at);
        EXPECT_EQ(U32At(bytes, v.at), v.dwExpected);
        for (size_t i = 0; i < 4; ++i) written[v.at + i] = true;
    }
    struct Text {
        size_t at, chars;
        std::u16string expected;
    };
    const Text texts[] = {
        {152, 260, u"TaskText"},
        {676, 260, std::u16string(259, u'g')},  // an unterminated context text is cut
        {1196, 32, u"grpuser"},
        {1260, 260, u"grpSecret"},
        {4924, 260, std::u16string(259, u'p')},
        {5444, 32, u"locuser"},
        {5508, 260, u"locSecret"},
        {6028, 260, u"E:\\Second"},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.at);
        EXPECT_EQ(TextAt(bytes, t.at, t.chars), t.expected);
        // Reads the last character of the field. U32At takes four bytes, so for the field at 152
        // it starts at 670 and runs two bytes past the end at 672; the mask drops those two.
        EXPECT_EQ(U32At(bytes, t.at + 2 * (t.chars - 1)) & 0xFFFF, 0u);  // terminated in the field
        for (size_t i = 0; i < 2 * t.chars; ++i) written[t.at + i] = true;
    }
    EXPECT_EQ(o.cFlags, QM_OPTION_VALUE_B_PRESENT | QM_OPTION_FLAG3 | QM_OPTION_DEFAULTS_READ);
    // The flag byte is at offset 16 and was checked through its member just above.
    written[16] = true;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (written[i]) continue;
        ASSERT_EQ(bytes[i], kSentinel) << "byte " << i;
    }
}

TEST_F(BackupOptionTest, FlagByteBitsFollowTheContext) {
    struct Row {
        BYTE cValueB;
        DWORD dwContextFlags, dwGroupFlags;
        BYTE cBefore, cAfter;
        DWORD dwGroupFlag, dwGroupMode;
    };
    // Bit 3 follows bit 5 of the context flags, and bit 6 is set in every row. In the first row
    // 0x00 becomes 0x49, that is bits 0, 3 and 6. In the last, bit 0 survives a value B of 0: the
    // query sets it but does not clear it. The group flag is bit 0 of the group flags, and the
    // group mode is 1 only while bit 1 is clear, so group flags of 3 give 1 and 0.
    const Row rows[] = {
        {0x5A, 1u << 5, 1, 0x00, 0x49, 1, 1},
        // Bit 3 cleared, bits 4 and 7 kept, bit 0 not set for a value B of 0.
        {0x00, 0x00, 2, 0x98, 0xD0, 0, 0},
        {0x00, ~(1u << 5), 3, 0x01, 0x41, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.cBefore));
        std::vector<uint8_t> context = ScriptedContext();
        PutValue<BYTE>(context.data(), QM_CTX_VALUE_B, r.cValueB);
        PutValue<DWORD>(context.data(), QM_CTX_OPTION_FLAGS, r.dwContextFlags);
        PutValue<DWORD>(context.data(), QM_CTX_GROUP_FLAGS, r.dwGroupFlags);
        UseContext(context);
        _UI_BACKUP_OPTION o = Sentinel();
        o.cFlags = r.cBefore;
        ASSERT_EQ(backup_->GetDefaultBackupOption(o, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(o.cFlags, r.cAfter);
        EXPECT_EQ(o.dwGroupFlag, r.dwGroupFlag);
        EXPECT_EQ(o.dwGroupMode, r.dwGroupMode);
    }
}

TEST_F(BackupOptionTest, AFailedContextQueryLeavesTheRecordAsItWas) {
    _UI_BACKUP_OPTION o = Sentinel();
    // The failing call still delivers a full-sized reply of 0x11 bytes, so the test would notice a
    // method that copies the reply before looking at the code.
    FailNext(129, 0x123455, std::vector<uint8_t>(QM_COMMON_CONTEXT_SIZE, 0x11));
    EXPECT_EQ(backup_->GetDefaultBackupOption(o, kStamp, 0, nullptr), 0x123455u);
    const _UI_BACKUP_OPTION before = Sentinel();
    EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0);

    // Without Init there is no pack to ask, and the method must answer 773 itself, again without
    // touching the record.
    auto* fresh = new CTestBackupFeature;  // no command pack
    EXPECT_EQ(QMErrorNumber(fresh->GetDefaultBackupOption(o, kStamp, 0, nullptr)), 773u);
    fresh->Release();
    EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0);
}

TEST_F(BackupOptionTest, TheQueuedQueryAnswersAtOnceFillsTheRecordLaterAndPostsNothing) {
    UseContext(ScriptedContext());
    SimScript block;
    // Only the blocking is scripted; the call still answers with the context installed above,
    // which the final value check relies on.
    block.bUseCode = false;
    block.bBlock = true;
    Sim()->Script(129, block);
    _UI_BACKUP_OPTION o = Sentinel();
    ASSERT_EQ(backup_->GetDefaultBackupOption(o, kStamp, 4711, &inbox_), 0u);
    // Waits until the pool thread is inside slot 129. From then until Unblock it cannot write the
    // record, so the read of `o` below does not race with it.
    ASSERT_TRUE(base_test::Eventually([] { return Sim()->BlockedIn(129) == 1; }));
    EXPECT_EQ(o.dwValueA, 0xEEEEEEEEu);
    // No map entry: the GUI's wait does not wait for the query.
    backup_->WaitForAllThreadExit();
    Sim()->Unblock(129);
    // The last release waits for the object's running call.
    backup_->Release();
    // Keeps TearDown from waiting on and releasing the object a second time. The record may be
    // read now, since the release above returned only after the queued call had filled it; `o` has
    // to live at least that long.
    backup_ = nullptr;
    EXPECT_EQ(o.dwValueA, 0xA1A1A1A1u);
    EXPECT_TRUE(inbox_.Packets().empty());
}

// --- Comment, task name, flag 3.

TEST_F(BackupOptionTest, CommentsOfFewerThan1024CharactersAreKept) {
    const std::u16string kept(1023, u'c');
    ASSERT_EQ(backup_->SetComment(kept.c_str()), 0u);
    // 1024 characters would need 1025 with the terminator. The refused text and the null must both
    // leave the earlier comment in place, which the final read confirms.
    const std::u16string tooLong(1024, u'd');
    EXPECT_EQ(QMErrorNumber(backup_->SetComment(tooLong.c_str())), 581u);
    EXPECT_EQ(QMErrorNumber(backup_->SetComment(nullptr)), 581u);
    std::u16string out;
    ASSERT_EQ(backup_->GetCommentString(out), 0u);
    EXPECT_EQ(out, kept);
}

TEST_F(BackupOptionTest, GetCommentNeedsRoomForTheTerminator) {
    ASSERT_EQ(backup_->SetComment(u"123456789"), 0u);
    std::vector<WCHAR> buffer(16, u'#');
    // Nine characters need room for ten, so a room of 9 is refused before anything is written. The
    // expected 9 is the error number and only happens to equal the room.
    EXPECT_EQ(QMErrorNumber(backup_->GetComment(buffer.data(), 9)), 9u);
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(QMErrorNumber(backup_->GetComment(nullptr, 100)), 9u);
    ASSERT_EQ(backup_->GetComment(buffer.data(), 12), 0u);
    EXPECT_EQ(std::u16string(buffer.data()), u"123456789");
    EXPECT_EQ(buffer[10], 0);  // the rest of the room zero-filled
    EXPECT_EQ(buffer[11], 0);
    EXPECT_EQ(buffer[12], u'#');  // nothing beyond the room
}

TEST_F(BackupOptionTest, TaskNamesFitTheTaskRecordOrAreRefused) {
    EXPECT_EQ(backup_->TaskValueA(), 0xFFFFFFFFu);
    EXPECT_EQ(backup_->TaskMode(), 0xFFFFFFFFu);
    ASSERT_EQ(backup_->SetTaskNameAndMode(u"Nightly", nullptr, 3, 4, 0, 0, nullptr), 0u);
    ASSERT_EQ(backup_->SetTaskNameAndMode(nullptr, nullptr, 5, 6, 0, 0, nullptr), 0u);
    EXPECT_EQ(backup_->TaskName(), u"Nightly");  // a null name keeps the old one
    // 79 characters plus the terminator fill the 80-character name exactly. The refused
    // 80-character name must not change the stored values either: 7 and 8 are read back below, not
    // 9.
    const std::u16string longest(79, u'n');
    ASSERT_EQ(backup_->SetTaskNameAndMode(longest.c_str(), nullptr, 7, 8, 0, 0, nullptr), 0u);
    const std::u16string tooLong(80, u'x');
    EXPECT_EQ(
        QMErrorNumber(backup_->SetTaskNameAndMode(tooLong.c_str(), nullptr, 9, 9, 0, 0, nullptr)),
        581u);

    WCHAR name[80];
    // No character is zero beforehand, so the terminator that ends the comparison has to come from
    // GetTaskName.
    std::memset(name, 0xFF, sizeof name);
    DWORD dwValueA = 0, dwMode = 0;
    ASSERT_EQ(backup_->GetTaskName(name, &dwValueA), 0u);
    EXPECT_EQ(std::u16string(name), longest);
    EXPECT_EQ(dwValueA, 7u);
    ASSERT_EQ(backup_->GetTaskMode(&dwMode), 0u);
    EXPECT_EQ(dwMode, 8u);
    EXPECT_EQ(QMErrorNumber(backup_->GetTaskName(nullptr, &dwValueA)), 581u);
}

TEST_F(BackupOptionTest, OptionFlag3IsBit3OfTheFlagByte) {
    // Every bit except bit 3 is set, so a write that disturbs a neighbour shows. Bit 0 of the
    // argument decides: 3 sets the flag, while 2 clears it although it is not zero.
    backup_->Option().cFlags = 0xF7;
    ASSERT_EQ(backup_->SetOptionFlag3(3), 0u);
    EXPECT_EQ(backup_->Option().cFlags, 0xFF);
    EXPECT_EQ(backup_->GetOptionFlag3(), 1u);
    ASSERT_EQ(backup_->SetOptionFlag3(2), 0u);
    EXPECT_EQ(backup_->Option().cFlags, 0xF7);
    EXPECT_EQ(backup_->GetOptionFlag3(), 0u);
}

// --- Option changes.

TEST_F(BackupOptionTest, StoredDefaultsShowNoChange) {
    UseContext(ScriptedContext());
    _UI_BACKUP_OPTION o{};
    ASSERT_EQ(backup_->GetDefaultBackupOption(o, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(backup_->SetBackupOption(&o), 0u);
    // Nothing is written for equal values, not even a 0 in the changed entries, so a caller has to
    // initialise the record before reading it.
    std::vector<DWORD> changes(QM_CHANGE_RECORD_COUNT, 0xABABABAB);
    ASSERT_EQ(backup_->GetOptionChanges(changes.data()), 0u);
    EXPECT_EQ(changes, std::vector<DWORD>(QM_CHANGE_RECORD_COUNT, 0xABABABAB));
}

TEST_F(BackupOptionTest, EachChangedValueWritesItsEntries) {
    UseContext(ScriptedContext());
    _UI_BACKUP_OPTION o{};
    ASSERT_EQ(backup_->GetDefaultBackupOption(o, kStamp, 0, nullptr), 0u);
    o.dwValueB = 1;
    o.dwValueC = 2;
    o.dwMaxFileSize = 3;
    o.dwValueA = 4;
    o.dwValueD = 5;
    o.szCommandsLast[0][0] = u'x';  // the first command texts are equal
    ASSERT_EQ(backup_->SetBackupOption(&o), 0u);
    std::vector<DWORD> changes(QM_CHANGE_RECORD_COUNT, 0xAB);
    ASSERT_EQ(backup_->GetOptionChanges(changes.data()), 0u);
    // A changed value takes three entries: 1, the new value, the default. Value B fills 0 to 2
    // with 1, 1, 0x5A; value C, the maximum size and value A follow up to entry 11, and value D
    // takes 17 to 19. The changed command text gets only the 1 in entry 16. Entries 12 to 15 keep
    // 0xAB because nothing they report has changed.
    const std::vector<DWORD> expected = {1,    1,    0x5A, 1, 2,          0,         1,
                                         3,    4096, 1,    4, 0xA1A1A1A1, 0xAB,      0xAB,
                                         0xAB, 0xAB, 1,    1, 5,          0xD0D0D0D0};
    EXPECT_EQ(changes, expected);
}

TEST_F(BackupOptionTest, LocationFlagChangesByBits0And1) {
    struct Row {
        DWORD dwDefault, dwCurrent;
        DWORD dwEntry12, dwEntry13;
    };
    // Entry 12 becomes 1 when bit 0 or 1 differs from the default. Entry 13 is written as 1 only
    // if one of these bits is set in the new value, so 3 to 0 leaves it alone. Going from 0 to 4
    // changes only bit 2 and reports nothing.
    const Row rows[] = {
        {0, 1, 1, 1}, {3, 0, 1, 0xAB}, {1, 2, 1, 1}, {2, 3, 1, 1}, {0, 4, 0xAB, 0xAB},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dwDefault << " to " << r.dwCurrent);
        std::vector<uint8_t> context = ScriptedContext();
        PutValue<DWORD>(context.data(), QM_CTX_DEFAULT_LOCATION + 520, r.dwDefault);
        UseContext(context);
        _UI_BACKUP_OPTION o{};
        ASSERT_EQ(backup_->GetDefaultBackupOption(o, kStamp, 0, nullptr), 0u);
        o.dwLocationFlags = r.dwCurrent;
        ASSERT_EQ(backup_->SetBackupOption(&o), 0u);
        std::vector<DWORD> changes(QM_CHANGE_RECORD_COUNT, 0xAB);
        ASSERT_EQ(backup_->GetOptionChanges(changes.data()), 0u);
        EXPECT_EQ(changes[12], r.dwEntry12);
        EXPECT_EQ(changes[13], r.dwEntry13);
        // Puts the marker back in the two entries already checked, so that one comparison proves
        // no other entry was written.
        changes[12] = changes[13] = 0xAB;
        EXPECT_EQ(changes, std::vector<DWORD>(QM_CHANGE_RECORD_COUNT, 0xAB));
    }
}

TEST_F(BackupOptionTest, AFailedDefaultQueryLeavesTheChangeRecordUntouched) {
    // GetOptionChanges queries the defaults anew on each comparison, so it can fail with the back
    // end's code, which it hands on unchanged.
    FailNext(129, 0x5005);
    std::vector<DWORD> changes(QM_CHANGE_RECORD_COUNT, 0xAB);
    EXPECT_EQ(backup_->GetOptionChanges(changes.data()), 0x5005u);
    EXPECT_EQ(changes, std::vector<DWORD>(QM_CHANGE_RECORD_COUNT, 0xAB));
    EXPECT_EQ(QMErrorNumber(backup_->GetOptionChanges(nullptr)), 581u);
}

// --- Destination check and the forwarded queries.

TEST_F(BackupOptionTest, CheckDestinationSendsTheCheckRequest) {
    ASSERT_EQ(backup_->CheckDestination(u"c:\\b", u"Nightly"), 0u);
    auto calls = Sim()->CallsOf(76);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], kStamp);
    EXPECT_EQ(calls[0].args[1], 0u);  // no reply
    // 260 characters of destination take 520 bytes and 84 characters of name take 168, together
    // 688. The name therefore starts at byte 520.
    ASSERT_EQ(calls[0].bytes.size(), 688u);
    EXPECT_EQ(TextAt(calls[0].bytes, 0, 260), u"c:\\b");
    EXPECT_EQ(TextAt(calls[0].bytes, 520, 84), u"Nightly");

    FailNext(76, 0x4444);
    // An empty name is valid and reaches the back end, whose code comes back as it is; only a null
    // name is refused.
    EXPECT_EQ(backup_->CheckDestination(u"D:\\x", u""), 0x4444u);
}

TEST_F(BackupOptionTest, CheckDestinationRefusesWhatTheRequestCannotHold) {
    struct Row {
        std::u16string destination, name;
        DWORD dwError;
    };
    // The first row holds the longest texts that leave room for a terminator: 259 of 260 and 83 of
    // 84 characters. One more in either field is refused.
    const Row rows[] = {
        {std::u16string(259, u'd'), std::u16string(83, u'n'), 0},
        {std::u16string(260, u'd'), u"n", 581},
        {u"D:\\x", std::u16string(84, u'n'), 581},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.destination.size() << " " << r.name.size());
        // The journal accumulates calls, so it is emptied for each row; otherwise the call of the
        // first row would be counted in the refused ones.
        Sim()->ClearJournal();
        EXPECT_EQ(QMErrorNumber(backup_->CheckDestination(r.destination.c_str(), r.name.c_str())),
                  r.dwError);
        const auto calls = Sim()->CallsOf(76);
        // A refusal has to happen before the back end is called, so the journal stays empty.
        ASSERT_EQ(calls.size(), r.dwError ? 0u : 1u);
        if (!r.dwError) {
            EXPECT_EQ(TextAt(calls[0].bytes, 0, 260), r.destination);
            EXPECT_EQ(TextAt(calls[0].bytes, 520, 84), r.name);
        }
    }
    EXPECT_EQ(QMErrorNumber(backup_->CheckDestination(u"D:\\x", nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(backup_->CheckDestination(nullptr, u"n")), 581u);

    auto* fresh = new CTestBackupFeature;  // no command pack
    EXPECT_EQ(QMErrorNumber(fresh->CheckDestination(u"D:\\x", u"n")), 773u);
    // Without a pack this method answers 1, unlike its two neighbours, which answer 773.
    EXPECT_EQ(QMErrorNumber(fresh->CommandSlot105(0, 0, nullptr)), 1u);
    BYTE block[64];
    EXPECT_EQ(QMErrorNumber(fresh->QueryBlock64(block, 1, 0)), 773u);
    fresh->Release();
}

TEST_F(BackupOptionTest, TheForwardedQueriesReachSlots105And107) {
    DWORD reply = 0x1234;
    ASSERT_EQ(backup_->CommandSlot105(7, 8, &reply), 0u);
    auto calls = Sim()->CallsOf(105);
    ASSERT_EQ(calls.size(), 1u);
    // The 7 and 8 passed in do not reach the back end: the slot receives the stamp and 0. The
    // reply pointer is the caller's own, so the back end writes straight into the caller's
    // variable.
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, 0, reinterpret_cast<UINT64>(&reply)}));
    FailNext(105, 0x3003);
    EXPECT_EQ(backup_->CommandSlot105(0, 0, &reply), 0x3003u);

    // One byte longer than the block, so that the last byte reveals a write beyond the 64 that the
    // request asks for.
    BYTE block[65];
    std::memset(block, 0xEE, sizeof block);
    ASSERT_EQ(backup_->QueryBlock64(block, 0x99, 0), 0u);
    calls = Sim()->CallsOf(107);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].bytes.size(), 12u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), 0x99u);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 64u);
    EXPECT_EQ(U32At(calls[0].bytes, 8), 0u);
    EXPECT_EQ(std::memcmp(block, Sim()->Machine().backupBlock64.data(), 64), 0);
    EXPECT_EQ(block[64], 0xEE);
    EXPECT_EQ(QMErrorNumber(backup_->QueryBlock64(nullptr, 1, 0)), 581u);
}

TEST_F(BackupOptionTest, NullRecordsAreRefused) {
    EXPECT_EQ(QMErrorNumber(backup_->SetBackupOption(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(backup_->GetBackupOption(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(backup_->SetScheduleBlock(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(backup_->GetScheduleBlock(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(backup_->GetTaskMode(nullptr)), 581u);
    // Returns nothing to check; the test only requires that a null is tolerated.
    backup_->SetScheduleExtra(nullptr);
    EXPECT_EQ(backup_->GetScheduleExtra(nullptr), nullptr);
    // A marker address that is never dereferenced. The call reports success and leaves the
    // caller's pointer as it was, so success alone does not mean that a list was delivered.
    void* pBlob = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(backup_->GetDefaultExcludeList(&pBlob), 0u);
    EXPECT_EQ(pBlob, reinterpret_cast<void*>(0x1));
}

TEST_F(BackupOptionTest, PasswordsNeverReachALogLine) {
    UseContext(ScriptedContext());
    _UI_BACKUP_OPTION o{};
    ASSERT_EQ(backup_->GetDefaultBackupOption(o, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(backup_->SetBackupOption(&o), 0u);
    DWORD changes[QM_CHANGE_RECORD_COUNT] = {};
    ASSERT_EQ(backup_->GetOptionChanges(changes), 0u);
    // The third password comes in through the schedule JSON; the group and location passwords came
    // from the context. All three contain "Secret", so one search per log line finds any of them.
    SetJson(u"{\"executorname\":\"runner\",\"executorpassword\":\"runSecret\"}");
    ScheduleBlock block{};
    backup_->ReadScheduleJsonOptions(&block, 1);
    // Proves that the password was really read; otherwise the log check below could pass without a
    // password ever having been handled.
    EXPECT_EQ(Text(block.szRunAsPassword), u"runSecret");
    for (const CodeLogLine& line : Log()->Lines())
        EXPECT_EQ(line.text.find("Secret"), std::string::npos) << line.text;
}

}  // namespace
