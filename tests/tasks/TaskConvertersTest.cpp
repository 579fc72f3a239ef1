// The converters between a stored task record and the backup option record,
// and the editors' helpers, as tables of cases over records held as bytes.
#include "TaskTestSupport.h"
#include "frame/CommandPackLoader.h"
#include "frame/TaskConverters.h"

namespace {

using namespace tasks_test;
namespace opt = option_offsets;
namespace loc = location_offsets;
namespace task = task_offsets;

// One buffer size serves both image option layouts: a record reaches to the end of the shifted
// layout, whichever family a case is about.
constexpr size_t kTaskSize = task::kShiftedLayout.end;
constexpr uint8_t kFill = 0xA5;  // bytes a converter must leave alone

// The fill decides what a case can prove. Zero gives a blank record in which set bits stand out,
// while kFill makes a stray or a missing write visible.
Bytes Option(uint8_t fill = 0) {
    return Bytes(opt::kSize, fill);
}
Bytes Task(uint8_t fill = 0) {
    return Bytes(kTaskSize, fill);
}
// The pointer goes straight into the vector's storage, so what a converter writes through it shows
// up in the task bytes. It is good only as long as the vector is neither resized nor destroyed.
_TASK_DESTINATION_GROUP* GroupIn(Bytes& taskBytes) {
    return reinterpret_cast<_TASK_DESTINATION_GROUP*>(taskBytes.data() + task::kDestinationGroup);
}
// Looks at a single byte, so bit must be 0 to 7, and at is not checked against the size.
bool Bit(const Bytes& b, size_t at, unsigned bit) {
    return (b[at] >> bit) & 1;
}

// --- Destination group.

TEST(DestinationGroup, SavedWithoutItsOwnGroupIsZeroButTheValueAndModeOne) {
    // The other group fields of the option hold kFill, including the mode and the texts. With the
    // own-group mark at 0 none of that may reach the task, and mode one is expected although the
    // option's mode field is neither 0 nor 1.
    Bytes option = Option(kFill);
    PutU32(option, opt::kOwnGroup, 0);
    PutU32(option, opt::kGroupValue, 0x12345678);
    _TASK_DESTINATION_GROUP group;
    // Starting from 0xFF shows that the converter clears the whole structure itself. Any byte it
    // skipped would fail the comparison below, which takes in the gaps between the fields too.
    std::memset(&group, 0xFF, sizeof group);
    SaveEditStateDestinationToTask(option.data(), &group);
    Bytes expected(sizeof group, 0);
    PutU32(expected, 1128, 0x12345678);
    PutU32(expected, 1136, QM_GROUP_MODE1);
    EXPECT_EQ(ToBytes(&group, sizeof group), expected);
}

TEST(DestinationGroup, SavedWithItsOwnGroupCarriesEveryField) {
    // Modes 0 and 1 each have a flag bit of their own, and another mode such as 2 sets neither. In
    // the last row flag 3 is binary 11, yet it adds just QM_GROUP_FLAG.
    const struct {
        DWORD mode, flag, expectedFlags;
    } rows[] = {
        {0, 0, QM_GROUP_MODE0},
        {1, 0, QM_GROUP_MODE1},
        {2, 0, 0},
        {1, 3, QM_GROUP_FLAG | QM_GROUP_MODE1},  // only bit 0 of the flag counts
    };
    for (const auto& row : rows) {
        Bytes option = Option(kFill);
        PutU32(option, opt::kOwnGroup, 7);
        PutU32(option, opt::kGroupValue, 99);
        // 0x12345 needs 17 bits and the task field holds 16, so the top bit is dropped and 0x2345
        // is expected.
        PutU32(option, opt::kGroupValue1, 0x12345);  // stored as 16 bits
        PutU32(option, opt::kGroupValue2, 0xBEEF);
        PutText(option, opt::kGroupText, u"\\\\nas\\group");
        PutText(option, opt::kGroupUserName, u"admin");
        PutText(option, opt::kGroupPassword, u"s3cret");
        PutU32(option, opt::kGroupMode, row.mode);
        PutU32(option, opt::kGroupFlag, row.flag);
        // Left uninitialised on purpose of the check on bytes 520 to 543: zeros there have to come
        // from the converter.
        _TASK_DESTINATION_GROUP group;
        SaveEditStateDestinationToTask(option.data(), &group);
        const Bytes g = ToBytes(&group, sizeof group);
        EXPECT_EQ(U32(g, 1136), row.expectedFlags) << row.mode;
        EXPECT_EQ(U32(g, 1128), 99u);
        EXPECT_EQ(U16(g, 1132), 0x2345);
        EXPECT_EQ(U16(g, 1134), 0xBEEF);
        // The fields follow from their sizes at two bytes a character: the text fills 0 to 519,
        // the user name 544 to 607 and the password 608 to 1127. The value then stands at 1128,
        // the two 16-bit values at 1132 and 1134, and the flags at 1136.
        EXPECT_EQ(Text(g, 0, 260), u"\\\\nas\\group");
        EXPECT_EQ(Text(g, 544, 32), u"admin");
        EXPECT_EQ(Text(g, 608, 260), u"s3cret");
        EXPECT_EQ(Bytes(g.begin() + 520, g.begin() + 544), Bytes(24, 0));
    }
}

TEST(DestinationGroup, LoadedModeFollowsTheFlagBitsBitTwoWinning) {
    // A mode of 7 in a row means the converter did not write the field, because 7 is what the case
    // puts there before loading. With both mode bits set the result is 1, so the check for
    // QM_GROUP_MODE1 has to outrank the one for QM_GROUP_MODE0.
    const struct {
        DWORD flags, expectedMode;
    } rows[] = {
        {0, 7},  // neither bit: unchanged
        {QM_GROUP_MODE0, 0},
        {QM_GROUP_MODE1, 1},
        {QM_GROUP_MODE0 | QM_GROUP_MODE1, 1},
        {QM_GROUP_FLAG, 7},
    };
    for (const auto& row : rows) {
        Bytes t = Task();
        _TASK_DESTINATION_GROUP* group = GroupIn(t);
        group->dwFlags = row.flags;
        Bytes option = Option(kFill);
        PutU32(option, opt::kGroupMode, 7);
        LoadTaskDestinationToEditState(group, option.data());
        EXPECT_EQ(U32(option, opt::kGroupMode), row.expectedMode) << row.flags;
        EXPECT_EQ(U32(option, opt::kGroupFlag), row.flags & QM_GROUP_FLAG);
        // The own-group mark is not stored in the task. Loading derives it from the group text,
        // which is empty here, so the kFill bytes in the field must become 0.
        EXPECT_EQ(U32(option, opt::kOwnGroup), 0u);  // no text: not the task's own
        // The empty texts leave nothing of the old bytes in their fields.
        EXPECT_EQ(Bytes(option.begin() + opt::kGroupText, option.begin() + opt::kGroupFlag),
                  Bytes(opt::kGroupFlag - opt::kGroupText, 0));
    }
}

TEST(DestinationGroup, LoadReadsUnterminatedTextsWithinTheirFields) {
    Bytes t = Task();
    Bytes& g = t;
    const size_t at = task::kDestinationGroup;
    // All 260 places are used and no terminator is left, so the loader must stop by the field's
    // size and keep 259 characters plus its own terminator.
    PutRaw(g, at, std::u16string(260, u'x'));        // text, unterminated
    // The password field starts right behind these 32 characters. A read that ran on for a
    // terminator would pick up the p's, so the result of exactly 31 u's shows that it stops in
    // time.
    PutRaw(g, at + 544, std::u16string(32, u'u'));   // user, unterminated
    PutRaw(g, at + 608, std::u16string(260, u'p'));  // password, unterminated
    PutU32(g, at + 1128, 5);
    PutU16(g, at + 1132, 0xFFFF);
    PutU16(g, at + 1134, 2);
    Bytes option = Option(kFill);
    LoadTaskDestinationToEditState(GroupIn(t), option.data());
    EXPECT_EQ(Text(option, opt::kGroupText, 260), std::u16string(259, u'x'));
    EXPECT_EQ(Text(option, opt::kGroupUserName, 32), std::u16string(31, u'u'));
    EXPECT_EQ(Text(option, opt::kGroupPassword, 260), std::u16string(259, u'p'));
    // The text is not empty, so the loader marks the group as the task's own, the opposite of the
    // case above.
    EXPECT_EQ(U32(option, opt::kOwnGroup), 1u);
    EXPECT_EQ(U32(option, opt::kGroupValue), 5u);
    // The 16-bit 0xFFFF must widen without its sign: 0xFFFF is expected, not 0xFFFFFFFF.
    EXPECT_EQ(U32(option, opt::kGroupValue1), 0xFFFFu);
    EXPECT_EQ(U32(option, opt::kGroupValue2), 2u);
    // Offset 519 is the last byte of the 260-character description field, so this catches a write
    // that starts too early, and the next check one that runs on into the first command text.
    EXPECT_EQ(option[opt::kDescription + 519], kFill);  // nothing outside the fields
    EXPECT_EQ(option[opt::kCommandTexts[0]], kFill);
}

// --- Location and the extra texts.

class LocationTest : public InstallationTest {
protected:
    Bytes LocationRecord() {
        Bytes l(loc::kSize, 0);
        // 0xF5 is binary 1111 0101. The high four bits are there to show that loading takes over
        // bits 0 to 2 and nothing else.
        PutU32(l, loc::kFlags, 0xF5);  // bits 0 and 2 of the three
        PutU32(l, loc::kValue, 42);
        PutText(l, loc::kPath, u"\\\\srv\\share\\dest");
        PutText(l, loc::kSecondPath, u"E:\\second");
        PutText(l, loc::kUserName, u"loc-user");
        PutText(l, loc::kPassword, u"loc-password");
        return l;
    }
    void PutExtras(Bytes& option, const std::u16string& a, const std::u16string& b,
                   const std::u16string& c) {
        PutText(option, opt::kExtraA, a);
        PutText(option, opt::kExtraB, b);
        PutText(option, opt::kExtraC, c);
    }
    // The id also picks the task file, through FileOf, so cases that use the same id share one
    // path within a test.
    const GUID id_ = MakeGuid(0xC0FFEE);
};

TEST_F(LocationTest, LoadMovesTheLocationAndKeepsTextsWithoutAFile) {
    const Bytes l = LocationRecord();
    Bytes option = Option();
    // The low three bits are replaced and the rest stays: 0x102 without its low three bits is
    // 0x100, and adding 5 from the location's 0xF5 gives 0x105.
    PutU32(option, opt::kLocationFlags, 0x102);  // bit 1 goes, bit 8 stays
    PutExtras(option, u"A", u"B", u"C");
    // No file has been saved for id_ in this case, so the loader has no extra texts to bring in
    // and must leave A, B and C as they are instead of emptying them.
    LoadTaskOptionsToEditState(option.data(), l.data(), &id_);
    EXPECT_EQ(U32(option, opt::kLocationFlags), 0x105u);
    EXPECT_EQ(U32(option, opt::kLocationValue), 42u);
    EXPECT_EQ(Text(option, opt::kLocationPath, 260), u"\\\\srv\\share\\dest");
    EXPECT_EQ(Text(option, opt::kLocationSecondPath, 260), u"E:\\second");
    EXPECT_EQ(Text(option, opt::kLocationUserName, 32), u"loc-user");
    EXPECT_EQ(Text(option, opt::kLocationPassword, 260), u"loc-password");
    EXPECT_EQ(Text(option, opt::kExtraA, 64), u"A");
    EXPECT_EQ(Text(option, opt::kExtraB, 80), u"B");
    EXPECT_EQ(Text(option, opt::kExtraC, 80), u"C");
}

TEST_F(LocationTest, SaveAndLoadCarryTheExtraTextsThroughTheTaskFile) {
    Bytes option = Option();
    PutU32(option, opt::kLocationFlags, 0x3);
    PutU32(option, opt::kLocationValue, 7);
    PutText(option, opt::kLocationPath, u"D:\\Backups");
    // 63 and 79 characters are the longest texts that still leave room for a terminator in fields
    // of 64 and 80, so they must come back uncut.
    PutExtras(option, std::u16string(63, u'a'), u"second", std::u16string(79, u'c'));
    Bytes l(loc::kSize, kFill);
    // Saving merges the flags the same way as loading, in the other direction: 0xF4 keeps its high
    // part 0xF0 and takes the low bits 3 from the option, which gives 0xF3.
    PutU32(l, loc::kFlags, 0xF4);
    SaveTaskOptions(l.data(), option.data(), &id_);
    EXPECT_EQ(U32(l, loc::kFlags), 0xF3u);
    EXPECT_EQ(U32(l, loc::kValue), 7u);
    EXPECT_EQ(Text(l, loc::kPath, 260), u"D:\\Backups");
    // The option's user name is empty and the record was full of kFill, so the save must write the
    // empty text and not skip it.
    EXPECT_EQ(Text(l, loc::kUserName, 32), u"");

    const Bytes file = ReadFile(FileOf(id_));
    // The size is the sum of the parts: 526 leading bytes, then 64, 80 and 80 characters of two
    // bytes, so 526 + 128 + 160 + 160 = 974. The texts therefore start at 526, 654 and 814.
    ASSERT_EQ(file.size(), 974u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 526), Bytes(526, 0));
    EXPECT_EQ(Text(file, 526, 64), std::u16string(63, u'a'));
    EXPECT_EQ(Text(file, 654, 80), u"second");
    EXPECT_EQ(Text(file, 814, 80), std::u16string(79, u'c'));

    // A fresh, zeroed record makes sure that the texts can only have come from the file, since the
    // location record has no place for them.
    Bytes loaded = Option();
    LoadTaskOptions(loaded.data(), l.data(), &id_);
    EXPECT_EQ(Text(loaded, opt::kExtraA, 64), std::u16string(63, u'a'));
    EXPECT_EQ(Text(loaded, opt::kExtraB, 80), u"second");
    EXPECT_EQ(Text(loaded, opt::kExtraC, 80), std::u16string(79, u'c'));
}

TEST_F(LocationTest, ThreeEmptyTextsWriteNothingAndKeepAnExistingFile) {
    Bytes option = Option();
    PutExtras(option, u"kept A", u"kept B", u"kept C");
    SaveTaskExtraInfo(&id_, option.data());
    const Bytes before = ReadFile(FileOf(id_));
    ASSERT_EQ(before.size(), 974u);

    PutExtras(option, u"", u"", u"");
    // With all three texts empty the save returns without touching the disk, so the file keeps the
    // earlier texts byte for byte. Emptying the three fields is thus not a way to erase what is
    // stored.
    SaveTaskExtraInfo(&id_, option.data());
    EXPECT_EQ(ReadFile(FileOf(id_)), before);
    // A second id without a file tells "does not write" apart from "writes the same bytes again".
    const GUID other = MakeGuid(0xD00D);
    SaveTaskExtraInfo(&other, option.data());
    EXPECT_FALSE(std::filesystem::exists(FileOf(other)));

    // Unterminated texts are cut to their fields in the file.
    PutRaw(option, opt::kExtraA, std::u16string(64, u'x'));
    // One text that is not empty is enough for a full-size file, with an empty B beside it. The 64
    // x's fill field A with no terminator, so 63 of them are kept.
    SaveTaskExtraInfo(&other, option.data());
    const Bytes file = ReadFile(FileOf(other));
    ASSERT_EQ(file.size(), 974u);
    EXPECT_EQ(Text(file, 526, 64), std::u16string(63, u'x'));
    EXPECT_EQ(Text(file, 654, 80), u"");
}

// --- Commands.

TEST(Commands, LoadAndSaveMirrorEachOther) {
    Bytes t = Task(kFill);
    const std::u16string texts[6] = {u"pre 1", u"pre 2", u"pre 3", u"post 1", u"post 2", u"post 3"};
    for (size_t i = 0; i < 6; ++i) PutText(t, task::kCommandTexts[i], texts[i]);
    // The extra bit 0x100 has nothing to do with commands. Loading must turn the command bit into
    // a plain 1 in the option, not copy the flag word.
    PutU32(t, task::kFlags, task::kFlagCommand | 0x100);
    PutU32(t, task::kOptionValueA, 0xABCD);
    Bytes option = Option(kFill);
    LoadTaskCommandsToEditState(t.data(), option.data());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(Text(option, opt::kCommandTexts[i], 260), texts[i]) << i;
    EXPECT_EQ(U32(option, opt::kCommandFlag), 1u);
    EXPECT_EQ(U32(option, opt::kOptionValueA), 0xABCDu);

    Bytes back = Task(kFill);
    // Here 0x100 stands for the other flags of the task: saving may set or clear kFlagCommand but
    // must keep the rest of the word.
    PutU32(back, task::kFlags, 0x100);
    SaveEditStateCommandsToTask(option.data(), back.data());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(Text(back, task::kCommandTexts[i], 260), texts[i]) << i;
    EXPECT_EQ(U32(back, task::kFlags), task::kFlagCommand | 0x100);
    EXPECT_EQ(U32(back, task::kOptionValueA), 0xABCDu);

    // The opposite direction. A zero flag must remove the command bit that the first save set, and
    // a task without the bit must reset the option's flag to 0.
    PutU32(option, opt::kCommandFlag, 0);
    SaveEditStateCommandsToTask(option.data(), back.data());
    EXPECT_EQ(U32(back, task::kFlags), 0x100u);
    PutU32(t, task::kFlags, 0);
    LoadTaskCommandsToEditState(t.data(), option.data());
    EXPECT_EQ(U32(option, opt::kCommandFlag), 0u);
}

// --- Image options.

struct FamilyCase {
    const char* name;
    // Source first, destination second in both pointers: load takes the task and then the option,
    // save the option and then the task. Both are void pointers, so the compiler will not notice a
    // swap.
    void (*load)(const void*, void*);
    void (*save)(const void*, void*);
    // Says where this family keeps its maximum size, value D, password and description, so that
    // one test body can serve both layouts.
    const task::ImageOptionLayout* layout;
};
// The order matters, because BitCase::family is an index into this array. Insert or move a row and
// the entries of kBits must be renumbered.
const FamilyCase kFamilies[] = {
    {"file", LoadFileTaskImageOptions, SaveFileTaskImageOptions, &task::kStandardLayout},
    {"sql", LoadSqlTaskImageOptions, SaveSqlTaskImageOptions, &task::kStandardLayout},
    {"app", LoadAppTaskImageOptions, SaveAppTaskImageOptions, &task::kShiftedLayout},
    {"disk", LoadDiskTaskImageOptions, SaveDiskTaskImageOptions, &task::kStandardLayout},
};

// One linked bit: option byte and bit against a task field and bit.
struct BitCase {
    size_t family;  // index into kFamilies
    size_t optionByte;
    unsigned optionBit;
    // Offset of the field's first byte. taskBit may be above 7, in which case the helpers below
    // step on to a later byte.
    size_t taskAt;
    unsigned taskBit;
};
constexpr size_t S = task::kStandardLayout.flags;
constexpr size_t X = task::kShiftedLayout.flags;
constexpr size_t B16 = opt::kFlagByte, B17 = opt::kFlagByte2;
// The same task bit can mean different things by family: bit 12 of the standard flags goes to
// option bit 4 for "file" but to option bit 7 for "disk". Each link is therefore listed with its
// family.
const BitCase kBits[] = {
    {0, B16, 3, S, 5},
    {0, B16, 4, S, 12},
    {0, B16, 5, S, 14},
    {1, B16, 3, S, 1},
    {1, B17, 0, S, 2},
    {1, B17, 1, S, 3},
    {2, B16, 3, task::kShiftedFlagByte, 0},
    {2, B16, 5, X, 3},
    {2, B16, 6, X, 1},
    {2, B16, 7, X, 2},
    {3, B16, 3, S, 5},
    {3, B16, 4, S, 9},
    {3, B16, 6, S, 11},
    {3, B16, 7, S, 12},
};

// Counts bits through the bytes in little-endian order. For taskBit 14 that is byte taskAt + 1 (14
// / 8) and bit 6 in it (14 % 8).
bool TaskBit(const Bytes& t, const BitCase& c) {
    return (t[c.taskAt + c.taskBit / 8] >> (c.taskBit % 8)) & 1;
}
// Sets the bit by OR and cannot clear one, so callers start from a zeroed record.
void SetTaskBit(Bytes& t, const BitCase& c) {
    t[c.taskAt + c.taskBit / 8] |= uint8_t(1u << (c.taskBit % 8));
}

TEST(ImageOptions, EachFamilyBitIsCopiedBothWaysAndNoOther) {
    for (const BitCase& c : kBits) {
        const FamilyCase& f = kFamilies[c.family];
        // Load: only this task bit set; of the flag bytes only its bit appears
        // (and the presence bits stay clear, every value being 0).
        Bytes t = Task();
        SetTaskBit(t, c);
        Bytes option = Option();
        f.load(t.data(), option.data());
        // Both option bytes are checked bit by bit, so a task bit that leaks into a second option
        // bit fails, even where that bit is legitimate for another family.
        for (unsigned bit = 0; bit < 8; ++bit) {
            EXPECT_EQ(Bit(option, B16, bit), c.optionByte == B16 && bit == c.optionBit)
                << f.name << " byte 16 bit " << bit << " from task bit " << c.taskBit;
            EXPECT_EQ(Bit(option, B17, bit), c.optionByte == B17 && bit == c.optionBit)
                << f.name << " byte 17 bit " << bit;
        }
        // Load clears the bit when the task's is clear.
        Bytes clear = Task();
        Bytes set = Option();
        // The option starts with the bit on. A loader that only ORs bits in would pass the first
        // half of this test but fail here.
        set[c.optionByte] = uint8_t(1u << c.optionBit);
        f.load(clear.data(), set.data());
        EXPECT_FALSE(Bit(set, c.optionByte, c.optionBit)) << f.name;

        // Save: only this option bit set gives exactly this task bit.
        Bytes source = Option();
        source[c.optionByte] = uint8_t(1u << c.optionBit);
        Bytes saved = Task();
        f.save(source.data(), saved.data());
        EXPECT_TRUE(TaskBit(saved, c)) << f.name << " task bit " << c.taskBit;
        Bytes none = Task();
        // The save has to clear as well: the task starts with the bit on and a blank option must
        // switch it off.
        SetTaskBit(none, c);
        f.save(Option().data(), none.data());
        EXPECT_FALSE(TaskBit(none, c)) << f.name;
    }
}

TEST(ImageOptions, BitsOfOtherFamiliesAreNotCopied) {
    for (const FamilyCase& f : kFamilies) {
        Bytes t = Task();
        // With the flag words of both layouts full of ones, each loader sees many bits that are
        // not its own, and just the linked ones may come through.
        std::memset(t.data() + task::kStandardLayout.flags, 0xFF, 4);
        std::memset(t.data() + task::kShiftedLayout.flags, 0xFF, 4);
        Bytes option = Option();
        f.load(t.data(), option.data());
        // The expected bytes are gathered from kBits. For "sql" that gives 0x08 in byte 16 (bit 3)
        // and 0x03 in byte 17 (bits 0 and 1); for "file" it gives 0x38 and 0.
        uint8_t linked16 = 0, linked17 = 0;
        for (const BitCase& c : kBits) {
            // Compares addresses, which works because f is a reference to the array element. A
            // copy in the loop above would match no row.
            if (&kFamilies[c.family] != &f) continue;
            (c.optionByte == B16 ? linked16 : linked17) |= uint8_t(1u << c.optionBit);
        }
        // Bits 0-2 of byte 16 and bit 2 of byte 17 are not flag bits.
        EXPECT_EQ(option[B16] & ~0x07, linked16) << f.name;
        EXPECT_EQ(option[B17] & ~0x04, linked17) << f.name;
    }
}

TEST(ImageOptions, TheAppFamilySavesItsFlagByteWholeAsZeroOrOne) {
    for (const bool bSet : {false, true}) {
        Bytes t = Task();
        // 0xFE has every bit set but bit 0, the one that counts. The result must be exactly 0 or
        // 1, so this byte is overwritten and not merged as the other flag fields are.
        t[task::kShiftedFlagByte] = 0xFE;
        Bytes option = Option();
        option[B16] = bSet ? 0x08 : 0;
        SaveAppTaskImageOptions(option.data(), t.data());
        EXPECT_EQ(t[task::kShiftedFlagByte], bSet ? 1 : 0);
    }
}

TEST(ImageOptions, CommonFieldsMoveOnBothLayoutsThePasswordOnlyOnLoad) {
    for (const FamilyCase& f : kFamilies) {
        const task::ImageOptionLayout& l = *f.layout;
        Bytes t = Task(0);
        // B and C take one byte each in the task and 32 bits in the option, whereas the maximum
        // size and D have 32 bits on both sides.
        t[task::kOptionValueB] = 0xC8;
        t[task::kOptionValueC] = 3;
        PutU32(t, l.maxFileSize, 4096);
        PutU32(t, l.optionValueD, 77);
        PutText(t, l.imagePassword, u"image-pw");
        PutText(t, l.description, u"D:\\desc.json");
        PutU32(t, task::kFlags, task::kFlagOption);
        Bytes option = Option();
        f.load(t.data(), option.data());
        EXPECT_EQ(U32(option, opt::kOptionValueB), 0xC8u) << f.name;
        EXPECT_EQ(U32(option, opt::kOptionValueC), 3u);
        EXPECT_EQ(U32(option, opt::kMaxFileSize), 4096u);
        EXPECT_EQ(U32(option, opt::kOptionValueD), 77u);
        EXPECT_EQ(Text(option, opt::kImagePassword, 64), u"image-pw");
        EXPECT_EQ(Text(option, opt::kDescription, 260), u"D:\\desc.json");
        EXPECT_EQ(option[B16] & 0x07, 0x07) << f.name;  // B, C and the size present
        EXPECT_TRUE(Bit(option, B17, 2));

        // Save: the values back (B and C as bytes), never the password, and
        // the presence bits are not written anywhere.
        Bytes back = Task(0);
        // The task and the option now hold different passwords, and the stored one must survive. A
        // password edited in the option does not reach the task through these save functions.
        PutText(back, l.imagePassword, u"stored-pw");
        // 0x1FF does not fit the task's one-byte field, so its low byte 0xFF is stored.
        PutU32(option, opt::kOptionValueB, 0x1FF);
        PutText(option, opt::kImagePassword, u"changed-pw");
        f.save(option.data(), back.data());
        EXPECT_EQ(back[task::kOptionValueB], 0xFF) << f.name;
        EXPECT_EQ(back[task::kOptionValueC], 3);
        EXPECT_EQ(U32(back, l.maxFileSize), 4096u);
        EXPECT_EQ(U32(back, l.optionValueD), 77u);
        EXPECT_EQ(Text(back, l.description, 260), u"D:\\desc.json");
        EXPECT_EQ(Text(back, l.imagePassword, 64), u"stored-pw");
        // The record began as zeros, so the save itself must have set kFlagOption, and no other
        // bit of the word.
        EXPECT_EQ(U32(back, task::kFlags), task::kFlagOption);

        // Zero values set no presence bit; the bits already set stay.
        Bytes zero = Task(0);
        Bytes kept = Option();
        // Loading adds presence bits but never takes them away: bit 0 stays although B is now 0. A
        // record that is loaded twice can therefore carry presence bits from the first load.
        kept[B16] = 0x01;
        f.load(zero.data(), kept.data());
        EXPECT_EQ(kept[B16], 0x01) << f.name;
    }
}

TEST(ImageOptions, UnterminatedTaskTextsAreReadWithinTheirFields) {
    Bytes t = Task(0);
    const task::ImageOptionLayout& l = task::kShiftedLayout;
    // Both texts fill their fields to the last character, so each must lose one to the terminator:
    // 64 become 63 and 260 become 259.
    PutRaw(t, l.imagePassword, std::u16string(64, u'p'));
    PutRaw(t, l.description, std::u16string(260, u'd'));
    Bytes option = Option(kFill);
    LoadAppTaskImageOptions(t.data(), option.data());
    EXPECT_EQ(Text(option, opt::kImagePassword, 64), std::u16string(63, u'p'));
    EXPECT_EQ(Text(option, opt::kDescription, 260), std::u16string(259, u'd'));
    // 64 characters take 128 bytes, so this is the first byte behind the password field.
    EXPECT_EQ(option[opt::kImagePassword + 128], kFill);  // the gap before 148
    EXPECT_EQ(option[opt::kOwnGroup], kFill);
}

// --- Helpers.

TEST(MapCompressionCode, GivesTheLevelOfEachListedByte) {
    // The levels do not follow from the code by arithmetic: 0x00 gives 2, 0x10 gives 1 and 0x30
    // gives 5. Codes outside the list give 0, and 0x11 shows that the low four bits are not
    // ignored.
    const struct {
        BYTE code;
        DWORD level;
    } rows[] = {{0x00, 2}, {0x10, 1}, {0x20, 3}, {0x30, 5}, {0x40, 6}, {0x50, 7},
                {0x60, 8}, {0x70, 9}, {0x08, 0}, {0x80, 0}, {0xFF, 0}, {0x11, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(MapCompressionCode(row.code), row.level) << int(row.code);
}

TEST(DecodeScheduleBits, UnpacksModeCountAndFlags) {
    // The rows fix the bit positions: the count in bits 4 to 13, the mode in bits 15 to 17, flag A
    // in bit 18 and flag B in bit 20. Modes 6 and 7 come out as 0. The last row sets the
    // neighbours (bits 0 to 3, 14, 19 and 21), which must not spill into any result.
    const struct {
        DWORD word;
        DWORD mode, count, flagA, flagB;
    } rows[] = {
        {0, 0, 0, 0, 0},
        {5u << 15, 5, 0, 0, 0},
        {(7u << 15) | (1023u << 4) | (1u << 18) | (1u << 20), 0, 1023, 1, 1},
        {(6u << 15) | (12u << 4), 0, 12, 0, 0},
        {(3u << 15) | (1u << 18) | 0xF | (1u << 14) | (1u << 19) | (1u << 21), 3, 0, 1, 0},
    };
    for (const auto& row : rows) {
        Bytes block(616, 0);
        // The packed word is the second 32-bit value of the block, at offset 4.
        PutU32(block, 4, row.word);
        // The output is five 32-bit values. Filling it with 0xFF shows that the decoder writes all
        // five, including the third, which is expected to be 0 in every row.
        Bytes extra(20, 0xFF);
        DecodeScheduleBits(block.data(), extra.data());
        EXPECT_EQ(U32(extra, 0), row.mode) << std::hex << row.word;
        EXPECT_EQ(U32(extra, 4), row.count);
        EXPECT_EQ(U32(extra, 8), 0u);
        EXPECT_EQ(U32(extra, 12), row.flagA);
        EXPECT_EQ(U32(extra, 16), row.flagB);
    }
}

TEST(GetImageParentPath, GivesTheFolderOrTheFolderAbove) {
    const struct {
        const char16_t* path;
        BOOL goUp, folderOnly;
        const char16_t* out;  // "old" when unchanged
    } rows[] = {
        {u"image.kri", FALSE, TRUE, u"old"},
        {u"image.kri", TRUE, FALSE, u"old"},
        {u"D:\\Backups\\Task1\\image.kri", FALSE, TRUE, u"D:\\Backups\\Task1"},
        {u"D:\\Backups\\Task1\\image.kri", TRUE, FALSE, u"D:\\Backups"},
        {u"D:\\Backups\\Task1\\image.kri", FALSE, FALSE, u"D:\\Backups\\Task1"},
        {u"D:\\image.kri", TRUE, FALSE, u"D:"},
        {u"\\image.kri", FALSE, TRUE, u""},      // folder only: even empty
        {u"\\image.kri", FALSE, FALSE, u"old"},  // otherwise an empty folder is not written
        {u"\\\\srv\\share\\Task1\\image.kri", FALSE, TRUE, u"\\\\srv\\share\\Task1"},
        {u"\\\\srv\\share\\Task1\\image.kri", TRUE, FALSE, u"\\\\srv"},
        {u"\\srv", TRUE, FALSE, u""},
    };
    for (const auto& row : rows) {
        // Reset for each row, so that "nothing written" (still "old") can be told apart from an
        // empty result.
        WCHAR out[QM_NET_PATH_FIELD_CHARS] = u"old";
        GetImageParentPath(row.path, out, row.goUp, row.folderOnly);
        EXPECT_EQ(std::u16string(out), row.out) << WideToUtf8(row.path) << " " << row.goUp;
    }
    // An unterminated path is read within its 272 characters.
    std::u16string field(272, u'a');
    // The only separator in the field, so the folder is the 100 characters before it.
    field[100] = u'\\';
    WCHAR out[QM_NET_PATH_FIELD_CHARS] = u"old";
    GetImageParentPath(field.data(), out, FALSE, TRUE);
    EXPECT_EQ(std::u16string(out), std::u16string(100, u'a'));
    // These two calls check nothing but that a null path or a null output returns normally.
    GetImageParentPath(nullptr, out, FALSE, TRUE);
    GetImageParentPath(field.data(), nullptr, FALSE, TRUE);
}

TEST(BuildImageFilePath, JoinsFolderNameAndExtensionOrWritesNothingThatDoesNotFit) {
    // 259 - 4 - 1 - 10 leaves a folder of 244 characters. With a name of 10 the path has 259 and
    // fits MAX_PATH with its terminator; a name of 11 makes 260, one too many.
    const std::u16string fits(259 - 4 - 1 - 10, u'f');  // + '\' + 10 + ".kri" = 259
    const struct {
        std::u16string folder, name, out;
    } rows[] = {
        {u"D:\\Backups", u"image", u"D:\\Backups\\image.kri"},
        {u"D:\\Backups\\", u"image", u"D:\\Backups\\image.kri"},
        {u"", u"image", u"\\image.kri"},
        {fits, std::u16string(10, u'n'), fits + u"\\" + std::u16string(10, u'n') + u".kri"},
        {fits, std::u16string(11, u'n'), u""},
        {std::u16string(300, u'f'), u"n", u""},
    };
    for (const auto& row : rows) {
        // A path that is too long must leave an empty string, neither "old" nor a path cut short,
        // since a shortened path could name another file.
        WCHAR out[MAX_PATH] = u"old";
        BuildImageFilePath(row.folder.c_str(), row.name.c_str(), out);
        EXPECT_EQ(std::u16string(out), row.out) << row.folder.size() << "+" << row.name.size();
    }
    WCHAR out[MAX_PATH] = u"old";
    // Null input is treated differently from a path that does not fit: the output is left as it
    // was, so "old" must still be there after both calls.
    BuildImageFilePath(nullptr, u"n", out);
    BuildImageFilePath(u"D:", nullptr, out);
    EXPECT_EQ(std::u16string(out), u"old");
    BuildImageFilePath(u"D:", u"n", nullptr);
}

// --- Network accounts of a task (slot 25).

class NetworkAccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Sim(), nullptr);
        ASSERT_NE(Log(), nullptr);
        Sim()->Reset();
        pack_ = CreateCommandPackObject("CmdPack");
        ASSERT_NE(pack_, nullptr);
        // Cleared after the pack has been created, so that calls and log lines from the creation
        // itself do not count in the cases.
        Sim()->ClearJournal();
        Log()->Clear();
    }
    void TearDown() override {
        Sim()->Reset();
        // GoogleTest runs TearDown even when an assertion in SetUp stopped it early, so the pack
        // may still be null here.
        if (pack_) pack_->Release();
    }
    // An account is a user name of 32 characters with the password right behind it, hence the
    // offset of 64 bytes.
    static void PutAccount(Bytes& t, size_t at, const std::u16string& user,
                           const std::u16string& password) {
        PutText(t, at, user);
        PutText(t, at + 64, password);
    }
    // The fixture owns this one reference and gives it back in TearDown; the functions under test
    // merely borrow the pointer.
    ICommandPack* pack_ = nullptr;
};

TEST_F(NetworkAccountsTest, SendsOneFolderPerPathWithAUser) {
    Bytes t = Task(0);
    PutText(t, task::kImagePath, u"\\\\srv\\share\\Task1\\image.kri");
    PutAccount(t, task::kImageAccount, u"backup", u"Image-Secret-1");
    PutText(t, task::kSecondPath, u"\\\\nas\\b\\x");
    // The second path has a password but no user name, and that is enough to leave it out: one
    // call is expected, not two.
    PutAccount(t, task::kSecondAccount, u"", u"ignored");
    UpdateTaskNetworkAccounts(t.data(), pack_);
    auto calls = Sim()->CallsOf(25);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{6000000, 0}));
    // The request is a 4-byte head, a path of 272 characters, a user name of 32 and a password of
    // 260: 4 + 544 + 64 + 520 = 1132. That puts the three texts at 4, 548 and 612.
    ASSERT_EQ(calls[0].bytes.size(), 1132u);
    EXPECT_EQ(U32(calls[0].bytes, 0), 0u);
    // The folder has 17 characters, which is where the 2 * 17 in the check of the remaining path
    // bytes comes from.
    EXPECT_EQ(Text(calls[0].bytes, 4, 272), u"\\\\srv\\share\\Task1");
    EXPECT_EQ(Text(calls[0].bytes, 548, 32), u"backup");
    EXPECT_EQ(Text(calls[0].bytes, 612, 260), u"Image-Secret-1");
    // Behind the folder the path field is zero: no file name travels.
    EXPECT_EQ(Bytes(calls[0].bytes.begin() + 4 + 2 * 17, calls[0].bytes.begin() + 548),
              Bytes(548 - 4 - 2 * 17, 0));

    PutAccount(t, task::kSecondAccount, u"second", u"Second-Secret-2");
    // The journal is emptied so that the count covers the next update alone. Both accounts are
    // sent again, the image's first, so an update does not skip one it has already sent.
    Sim()->ClearJournal();
    UpdateTaskNetworkAccounts(t.data(), pack_);
    calls = Sim()->CallsOf(25);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(Text(calls[1].bytes, 4, 272), u"\\\\nas\\b");
    EXPECT_EQ(Text(calls[1].bytes, 548, 32), u"second");

    Sim()->ClearJournal();
    UpdateTaskNetworkAccounts(t.data(), nullptr);
    UpdateTaskNetworkAccounts(nullptr, pack_);
    EXPECT_EQ(Sim()->Journal().size(), 0u);
}

TEST_F(NetworkAccountsTest, UnterminatedPathsAndAccountsAreCopiedBoundedAndTerminated) {
    Bytes t = Task(0);
    std::u16string path(272, u'p');
    path[200] = u'\\';
    PutRaw(t, task::kImagePath, path);
    // 292 characters run through the user name and the password without a terminator. The user
    // name must stop at 31 and the password at 259, instead of the first running on into the
    // second.
    PutRaw(t, task::kImageAccount, std::u16string(32 + 260, u'u'));  // user and password
    UpdateTaskNetworkAccounts(t.data(), pack_);
    const auto calls = Sim()->CallsOf(25);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Text(calls[0].bytes, 4, 272), std::u16string(200, u'p'));
    EXPECT_EQ(Text(calls[0].bytes, 548, 32), std::u16string(31, u'u'));
    EXPECT_EQ(Text(calls[0].bytes, 612, 260), std::u16string(259, u'u'));
}

TEST_F(NetworkAccountsTest, TheBackEndAnswersSlot25FromItsNetworkFolders) {
    Sim()->Machine().netFolders[u"\\\\srv\\share"] = SimNetFolder{SimNetAccount{u"u", u"p"}, 86};
    Sim()->Machine().netFolders[u"\\\\open"] = SimNetFolder{};
    // The rows cover a match that ignores case, a wrong password that returns the code stored with
    // the folder, a folder without an account that accepts any user, and an unknown folder.
    const struct {
        const char16_t* path;
        const char16_t* user;
        const char16_t* password;
        DWORD code;
    } rows[] = {
        {u"\\\\SRV\\share", u"u", u"p", 0},
        {u"\\\\srv\\share", u"u", u"wrong", 86},
        {u"\\\\open", u"anyone", u"x", 0},
        {u"\\\\unknown\\x", u"u", u"p", 67},
    };
    for (const auto& row : rows) {
        _UI_NET_CONNECT_REQUEST request{};
        // Copies the terminator too: length plus one, at two bytes a character.
        std::memcpy(request.netPath.szPath, row.path, (WideLength(row.path) + 1) * 2);
        std::memcpy(request.netPath.szUserName, row.user, (WideLength(row.user) + 1) * 2);
        std::memcpy(request.netPath.szPassword, row.password, (WideLength(row.password) + 1) * 2);
        EXPECT_EQ(pack_->ConnectFolder(6000000, &request, 0), row.code) << WideToUtf8(row.path);
    }
    EXPECT_EQ(pack_->ConnectFolder(6000000, nullptr, 0), 87u);
    // Four rows and the call with a null request make five, so a refused call is journalled as
    // well.
    EXPECT_EQ(Sim()->CountOf(25), 5u);
}

// Every converter with passwords in its records: none reaches a log line.
TEST_F(NetworkAccountsTest, NoPasswordReachesALogLine) {
    Bytes t = Task(0);
    PutText(t, task::kImagePath, u"\\\\srv\\s\\t\\i.kri");
    PutAccount(t, task::kImageAccount, u"u1", u"PwImage");
    PutText(t, task::kSecondPath, u"\\\\srv\\s\\t2\\i.kri");
    PutAccount(t, task::kSecondAccount, u"u2", u"PwSecond");
    PutText(t, task::kDestinationGroup + 608, u"PwGroup");
    PutText(t, task::kLocation + loc::kPassword, u"PwLocation");
    Bytes option = Option();
    LoadTaskDestinationToEditState(GroupIn(t), option.data());
    SaveEditStateDestinationToTask(option.data(), GroupIn(t));
    // No id is passed here or to the save below, so both must also cope with a task that has none.
    LoadTaskOptionsToEditState(option.data(), t.data() + task::kLocation, nullptr);
    SaveEditStateOptionsToTask(t.data() + task::kLocation, option.data(), nullptr);
    LoadDiskTaskImageOptions(t.data(), option.data());
    SaveDiskTaskImageOptions(option.data(), t.data());
    UpdateTaskNetworkAccounts(t.data(), pack_);
    // Makes sure both accounts really were sent. Otherwise the search of the log could succeed
    // merely because nothing had happened.
    EXPECT_EQ(Sim()->CountOf(25), 2u);
    for (const CodeLogLine& line : Log()->Lines())
        for (const char* pw : {"PwImage", "PwSecond", "PwGroup", "PwLocation"})
            EXPECT_EQ(line.text.find(pw), std::string::npos) << line.text;
}

TEST(Converters, NullRecordsDoNothing) {
    Bytes t = Task(kFill);
    Bytes option = Option(kFill);
    // Copies of both records, compared as a whole at the end, so a single changed byte from any of
    // the calls fails the test.
    const Bytes taskBefore = t, optionBefore = option;
    const GUID id = MakeGuid(1);
    LoadTaskDestinationToEditState(nullptr, option.data());
    // A null source must leave the group untouched. That differs from a valid option without its
    // own group, which zeroes nearly all of it.
    SaveEditStateDestinationToTask(nullptr, GroupIn(t));
    LoadTaskDestinationToEditState(GroupIn(t), nullptr);
    SaveEditStateDestinationToTask(option.data(), nullptr);
    LoadTaskOptionsToEditState(option.data(), nullptr, &id);
    LoadTaskOptionsToEditState(nullptr, t.data(), &id);
    SaveEditStateOptionsToTask(nullptr, option.data(), &id);
    SaveEditStateOptionsToTask(t.data(), nullptr, &id);
    SaveTaskExtraInfo(nullptr, option.data());
    SaveTaskExtraInfo(&id, nullptr);
    LoadTaskCommandsToEditState(nullptr, option.data());
    SaveEditStateCommandsToTask(option.data(), nullptr);
    for (const FamilyCase& f : kFamilies) {
        // The four calls put null on each side of both directions, so neither a missing source nor
        // a missing destination may lead to a write.
        f.load(nullptr, option.data());
        f.save(option.data(), nullptr);
        f.load(t.data(), nullptr);
        f.save(nullptr, t.data());
    }
    DecodeScheduleBits(nullptr, option.data());
    DecodeScheduleBits(t.data(), nullptr);
    EXPECT_EQ(t, taskBefore);
    EXPECT_EQ(option, optionBefore);
}

}  // namespace
