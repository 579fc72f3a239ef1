// The slots of the disk backup object that fill its request template (the
// image location, the options, the comment, the task name and the schedule
// section) and those that read it back or ask the live list (the task
// record of slot 29, the system's size of slot 30).
#include <set>

#include "DiskBackupFixture.h"
#include "disk/CodeLogLines.h"
#include "disk/PostRecorder.h"

namespace {

using namespace imaging_test;

// Copies the request template into the caller's buffer and returns that buffer, so a call can
// stand inside Text(). The bytes are a snapshot: a later setter does not show in them, which is
// why the tests call this again after each change.
const Bytes& TemplateBytes(const CUIDiskBackup& f, Bytes& out) {
    out = BytesOf(&f.RequestTemplate(), sizeof(DiskBackupRequest));
    return out;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class DiskBackupSlots : public DiskBackupTest {};

// Each row sets a task name, then a folder, and reads back the path the object made of them. A
// name holding a backslash, a slash or a colon passes SetTaskNameAndMode and is refused only when
// SetImageLocation has to make a file name of it.
TEST_F(DiskBackupSlots, TheImageFileIsTheFolderAndTheTaskName) {
    struct Row {
        const char16_t* pszName;
        const char16_t* pszFolder;
        DWORD dwError;
        const char16_t* pszPath;  // what GetImagePath gives afterwards
    };
    // The name adds 8 characters, "\Sys.kri". So 250 gives 258 and fits, 252 gives 260 and is one
    // over the limit of 259, and 259 fills the whole path before any name is added.
    const std::u16string fits(250, u'f'), tooLong(252, u'f'), whole(259, u'f');
    const Row rows[] = {
        {u"Sys", u"D:\\B", 0, u"D:\\B\\Sys.kri"},
        {u"Sys", u"D:\\B\\", 0, u"D:\\B\\Sys.kri"},
        {u"Sys", fits.c_str(), 0, nullptr},  // 250 + 8 characters fit 259
        {u"Sys", tooLong.c_str(), 0x245, u""},
        {u"Sys", whole.c_str(), 0x245, u""},
        {u"Sys", u"", 0x245, u""},
        {u"a\\b", u"D:\\B", 0x245, u""},
        {u"a/b", u"D:\\B", 0x245, u""},
        {u"c:x", u"D:\\B", 0x245, u""},
    };
    for (const Row& r : rows) {
        // The trace number is the name's length times 1000 plus the folder's, so "Sys" in "D:\B"
        // prints 3004. Rows with equal lengths print the same number, as the three with a
        // separator in the name do.
        SCOPED_TRACE(std::u16string(r.pszName).size() * 1000 + std::u16string(r.pszFolder).size());
        auto f = MakeBackup();
        ASSERT_EQ(f->SetTaskNameAndMode(r.pszName, nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr),
                  0u);
        EXPECT_EQ(QMErrorNumber(f->SetImageLocation(r.pszFolder, nullptr, nullptr, 1)), r.dwError);
        WCHAR path[MAX_PATH];
        // The read succeeds in every row: after a refused location it gives an empty string, not
        // an error.
        ASSERT_EQ(f->GetImagePath(path), 0u);
        // A null pszPath marks the row whose folder is too long to spell out; its path is built
        // here from the folder.
        const std::u16string expected =
            r.pszPath ? r.pszPath : std::u16string(r.pszFolder) + u"\\Sys.kri";
        EXPECT_EQ(std::u16string(path), expected);
        // A refused location changes nothing, the mixin's path included.
        if (r.dwError) {
            // The refused call passed kind 1, so a flag of 0 shows that the kind was not stored
            // either.
            EXPECT_EQ(f->GetLocationFlag(), 0u);
        }
    }
    auto f = MakeBackup();
    EXPECT_EQ(QMErrorNumber(f->SetImageLocation(nullptr, nullptr, nullptr, 1)), 0x245u);
    EXPECT_EQ(QMErrorNumber(f->GetImagePath(nullptr)), 0x245u);
}

// The task starts in mode 2 with an id and a second value of 5. Setting a location of kind 3 or 4
// must turn it back into a new task, with both values 0. The second half follows a network account
// into the template and out again.
TEST_F(DiskBackupSlots, KindsThreeAndFourMakeANewTaskAndANetworkFolderKeepsItsAccount) {
    const GUID id = IdOf(7);
    for (DWORD dwKind : {3u, 4u}) {
        auto f = MakeBackup();
        ASSERT_EQ(f->SetTaskNameAndMode(u"Sys", &id, 2, 5, QM_VERSION_STAMP, 0, nullptr), 0u);
        ASSERT_EQ(f->SetImageLocation(u"D:\\B", nullptr, nullptr, dwKind), 0u);
        // 9 is neither a value set above nor the expected 0, so a getter that succeeds without
        // writing would be caught.
        DWORD dwMode = 9, dwValueA = 9;
        WCHAR name[80];
        ASSERT_EQ(f->GetTaskMode(&dwMode), 0u);
        ASSERT_EQ(f->GetTaskName(name, &dwValueA), 0u);
        EXPECT_EQ(dwMode, 0u);
        EXPECT_EQ(dwValueA, 0u);
    }
    // The share has to exist on the simulated machine before SetImageLocation is called, because a
    // network folder is connected while the location is being set.
    Ctl()->Machine().netFolders[u"\\\\srv\\share"] = SimNetFolder{};
    auto f = MakeBackup();
    ASSERT_EQ(f->SetTaskNameAndMode(u"Net", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    // The share itself connects: the folder is tried before its parents.
    ASSERT_EQ(f->SetImageLocation(u"\\\\srv\\share", u"user", u"S3cretPw", 2), 0u);
    Bytes t;
    TemplateBytes(*f, t);
    // Offsets are in bytes and lengths in characters of two bytes, so the fields follow one
    // another: 5720 + 272 x 2 = 6264 for the user, and 6264 + 32 x 2 = 6328 for the password.
    EXPECT_EQ(Text(t, 5720, 272), u"\\\\srv\\share\\Net.kri");
    EXPECT_EQ(Text(t, 6264, 32), u"user");
    EXPECT_EQ(Text(t, 6328, 260), u"S3cretPw");
    // A local folder afterwards carries no account.
    ASSERT_EQ(f->SetImageLocation(u"D:\\B", nullptr, nullptr, 1), 0u);
    TemplateBytes(*f, t);
    EXPECT_EQ(Text(t, 6264, 32), u"");
    EXPECT_EQ(Text(t, 6328, 260), u"");
    // The password does stand in the request as plain text, so the log lines are searched for it
    // one by one.
    for (const auto& l : Log()->Lines()) EXPECT_EQ(l.text.find("S3cretPw"), std::string::npos);
}

// Gives nearly every field a value of its own, so that two fields swapped on the way to the
// template show up. The second pass sends the same record with its flags cleared and proves that
// old bits and sizes are taken back, not just added to.
TEST_F(DiskBackupSlots, OptionsLandInTheTemplate) {
    auto f = MakeBackup();
    _UI_BACKUP_OPTION o{};
    o.dwValueA = 0xA1;
    o.dwValueB = 5;
    o.dwValueC = 6;
    o.dwValueD = 0xD4;
    o.cFlags = QM_OPTION_SPLIT_IMAGE | QM_OPTION_SECTOR_BY_SECTOR | QM_OPTION_DEFAULTS_READ |
               QM_OPTION_FLAG7;
    o.cReserved17[0] = 1u << 2;
    o.dwMaxFileSize = 4096;
    o.dwCommandFlags = 1;
    const char16_t* texts[] = {u"t1800", u"t2320", u"t2840", u"t3364", u"t3884", u"t4404"};
    // 12 bytes are the five characters and their terminator; the other copies below count the
    // terminator in the same way.
    std::memcpy(o.szCommandsFirst[0], texts[0], 12);
    std::memcpy(o.szCommandsFirst[1], texts[1], 12);
    std::memcpy(o.szCommandsFirst[2], texts[2], 12);
    std::memcpy(o.szCommandsLast[0], texts[3], 12);
    std::memcpy(o.szCommandsLast[1], texts[4], 12);
    std::memcpy(o.szCommandsLast[2], texts[5], 12);
    std::memcpy(o.szLocationPath, u"L:\\second", 20);
    // The image password is written by its byte offset in the option record, 18, and comes out at
    // 9136 in the template, in a field of 64 characters.
    std::memcpy(reinterpret_cast<BYTE*>(&o) + 18, u"imgpw", 12);
    // With its own group the record's group values are used as they stand; with 0 here the back
    // end's defaults would take their place.
    o.dwGroupOwn = 1;
    o.dwGroupValue = 1234;
    o.dwGroupValue16A = 0x11;
    o.dwGroupValue16B = 0x22;
    o.dwGroupFlag = 1;
    o.dwGroupMode = 0;
    std::memcpy(o.szGroupPath, u"G:\\g", 10);
    ASSERT_EQ(f->SetBackupOption(&o), 0u);
    EXPECT_EQ(f->GetSelectionMode(), 1u);

    Bytes t;
    TemplateBytes(*f, t);
    // The two sets of commands alternate in the template, each text taking 260 x 2 = 520 bytes:
    // the first set starts at 964, 2004 and 3044, the last set 520 bytes after each of these. The
    // sixth text ends at 3564 + 520 = 4084, where the location path begins.
    const size_t textAt[] = {964, 2004, 3044, 1484, 2524, 3564};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Text(t, textAt[i], 260), texts[i]) << i;
    EXPECT_EQ(Text(t, 4084, 260), u"L:\\second");
    EXPECT_EQ(U32(t, 336), (1u << 2) | (1u << 4));
    EXPECT_EQ(U32(t, 5716), 0xA1u);
    EXPECT_EQ(t[9118], 5u);
    EXPECT_EQ(t[9119], 6u);
    EXPECT_EQ(U32(t, 9132), 0xD4u);
    EXPECT_EQ(U32(t, 9128), 4096u);
    EXPECT_EQ(Text(t, 9136, 64), u"imgpw");
    EXPECT_EQ(U32(t, 9120), DBR_WORD_OPTION_BIT6 | DBR_WORD_OPTION_HIGH);
    EXPECT_EQ(Text(t, 7976, 260), u"G:\\g");
    EXPECT_EQ(U32(t, 9104), 1234u);
    EXPECT_EQ(U16(t, 9108), 0x11u);
    EXPECT_EQ(U16(t, 9110), 0x22u);
    EXPECT_EQ(U32(t, 9112), 1u | 2u);  // the flag, mode 0

    // Without splitting the split size is 0; without the sector-by-sector
    // bit the selection mode is 0.
    o.cFlags = 0;
    // dwMaxFileSize is still 4096 in the record; the missing split flag alone makes the template's
    // size 0.
    ASSERT_EQ(f->SetBackupOption(&o), 0u);
    TemplateBytes(*f, t);
    EXPECT_EQ(U32(t, 9128), 0u);
    EXPECT_EQ(U32(t, 9120), 0u);
    EXPECT_EQ(f->GetSelectionMode(), 0u);
    EXPECT_EQ(QMErrorNumber(f->SetBackupOption(nullptr)), 0x245u);
}

// The defaults are read once for comparison and the journal is then cleared, so the one call of
// slot 129 counted below is the query SetBackupOption makes by itself. The group value and path
// given in the record must not reach the template.
TEST_F(DiskBackupSlots, WithoutItsOwnGroupTheDefaultsOfTheBackEndAreTaken) {
    auto f = MakeBackup();
    _UI_BACKUP_OPTION defaults{};
    ASSERT_EQ(f->GetDefaultBackupOption(defaults, QM_VERSION_STAMP, 0, nullptr), 0u);
    _UI_BACKUP_OPTION o{};
    o.dwGroupOwn = 0;
    o.dwGroupValue = 1234;
    std::memcpy(o.szGroupPath, u"G:\\mine", 16);
    Ctl()->ClearJournal();
    ASSERT_EQ(f->SetBackupOption(&o), 0u);
    EXPECT_EQ(Ctl()->CountOf(129), 1u);
    Bytes t;
    TemplateBytes(*f, t);
    EXPECT_EQ(U32(t, 9104), defaults.dwGroupValue);
    // The template keeps this value in 16 bits, so the option's value is cut to a WORD before
    // comparing.
    EXPECT_EQ(U16(t, 9108), static_cast<WORD>(defaults.dwGroupValue16A));
    EXPECT_EQ(Text(t, 7976, 260), MakeWString(defaults.szGroupPath, 259));
    EXPECT_EQ(Text(t, 8520, 32), MakeWString(defaults.szGroupUser, 31));
    // A failed default query is the answer.
    SimScript s;
    // The scripted code must come back whole, not just its error number, so it is compared without
    // QMErrorNumber.
    s.dwCode = 0x777;
    Ctl()->Script(129, s);
    EXPECT_EQ(f->SetBackupOption(&o), 0x777u);
}

// Follows one list through acceptance, two refusals and its absence. Two things are held apart:
// the list the filter keeps, which only a valid list replaces, and the bit in the template's
// option word, which tells whether the last options brought a valid list.
TEST_F(DiskBackupSlots, TheExclusionListOfTheOptionsReplacesTheFiltersOrIsRefused) {
    auto f = MakeBackup();
    _UI_BACKUP_OPTION read{};
    ASSERT_EQ(f->GetBackupOption(&read), 0u);
    auto* pDefault = static_cast<_EXCLUDE_LIST*>(read.pExcludeList);
    ASSERT_NE(pDefault, nullptr);
    EXPECT_EQ(pDefault->dwMagic, EXCLUDE_LIST_MAGIC);

    // The buffer is sized for one item and zeroed, so the comparison of the whole blob further
    // down covers the unset bytes of the item as well.
    std::vector<BYTE> blob(ExcludeListSize(1), 0);
    auto* pList = reinterpret_cast<_EXCLUDE_LIST*>(blob.data());
    pList->dwMagic = EXCLUDE_LIST_MAGIC;
    pList->dwCount = 1;
    std::memcpy(pList->items[0].szName, u"*.iso", 12);
    _UI_BACKUP_OPTION o{};
    o.dwGroupOwn = 1;
    o.cFlags = QM_OPTION_EXCLUDE_LIST;
    o.pExcludeList = pList;
    ASSERT_EQ(f->SetBackupOption(&o), 0u);
    EXPECT_TRUE(f->RequestTemplate().dwOptionWord & DBR_WORD_EXCLUDE_LIST);
    ASSERT_EQ(f->GetBackupOption(&read), 0u);
    auto* pHeld = static_cast<_EXCLUDE_LIST*>(read.pExcludeList);
    // Because the object holds a copy, the changes made to pList in the loop below cannot reach
    // the list already accepted.
    ASSERT_NE(pHeld, pList);  // a copy
    EXPECT_EQ(BytesOf(pHeld, blob.size()), blob);

    // A wrong magic, or a count whose size passes 32 bits: refused, the
    // filter keeps its list and the bit is clear.
    for (DWORD dwMagic : {0xEA01EB03u, EXCLUDE_LIST_MAGIC}) {
        pList->dwMagic = dwMagic;
        pList->dwCount = dwMagic == EXCLUDE_LIST_MAGIC ? 0xFFFFFFFFu : 1;
        EXPECT_EQ(QMErrorNumber(f->SetBackupOption(&o)), 9u);
        // The refused call still has an effect: the bit set by the earlier success is cleared
        // although the list itself stays.
        EXPECT_FALSE(f->RequestTemplate().dwOptionWord & DBR_WORD_EXCLUDE_LIST);
        ASSERT_EQ(f->GetBackupOption(&read), 0u);
        EXPECT_EQ(read.pExcludeList, pHeld);
        EXPECT_EQ(static_cast<_EXCLUDE_LIST*>(read.pExcludeList)->dwCount, 1u);
    }
    // No list in the record: the bit is clear, the filter's list stays.
    o.pExcludeList = nullptr;
    // The flag that announces a list is still set in the record; the null pointer alone is enough
    // to clear the bit, and here the call succeeds.
    ASSERT_EQ(f->SetBackupOption(&o), 0u);
    EXPECT_FALSE(f->RequestTemplate().dwOptionWord & DBR_WORD_EXCLUDE_LIST);
    // The record read back carries the selection mode in bit 5.
    f->SetSelectionMode(1);
    ASSERT_EQ(f->GetBackupOption(&read), 0u);
    EXPECT_TRUE(read.cFlags & QM_OPTION_SECTOR_BY_SECTOR);
    EXPECT_EQ(QMErrorNumber(f->GetBackupOption(nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(f->GetDefaultExcludeList(nullptr)), 9u);
}

// The extra is set first and the section after it, since the section is folded on its way into the
// template. Two versions then exist: the template's with the extra bits, and the plain one that
// GetScheduleBlock returns.
TEST_F(DiskBackupSlots, TheScheduleExtraIsFoldedIntoTheSection) {
    auto f = MakeBackup();
    const ScheduleExtra extra{5, 0x3FF, 0, 1, 1};
    f->SetScheduleExtra(&extra);
    ScheduleBlock block{};
    block.dwValue0 = 2;
    block.dwFlags = 1;  // run a missed backup: kept
    block.dwKind = 9;
    ASSERT_EQ(f->SetScheduleBlock(&block), 0u);
    const DiskBackupRequest& t = f->RequestTemplate();
    // Worked out: 5 << 15 is 0x28000, 0x3FF << 4 is 0x3FF0, and bits 18 and 20 add 0x140000; with
    // the kept bit 0 the flags are 0x16BFF1. The parts do not overlap: the ten bits of 0x3FF end
    // at bit 13.
    EXPECT_EQ(t.schedule.dwFlags, 1u | (5u << 15) | (0x3FFu << 4) | (1u << 18) | (1u << 20));
    EXPECT_EQ(t.schedule.dwValue0, 2u);
    EXPECT_EQ(t.schedule.dwKind, 9u);
    // The mixin keeps the section as given.
    ScheduleBlock kept{};
    ASSERT_EQ(f->GetScheduleBlock(&kept), 0u);
    // Reading the section and setting it again therefore starts from the caller's own flags and
    // does not carry folded bits along.
    EXPECT_EQ(kept.dwFlags, 1u);
    EXPECT_EQ(QMErrorNumber(f->SetScheduleBlock(nullptr)), 0x245u);
}

// The field holds 1024 characters with the terminator, so 1023 is the longest comment. A refused
// one leaves the stored text whole instead of cutting the new one to fit.
TEST_F(DiskBackupSlots, TheCommentFitsTheRequestOrIsRefused) {
    auto f = MakeBackup();
    const std::u16string longest(1023, u'c'), tooLong(1024, u'x');
    ASSERT_EQ(f->SetComment(longest.c_str()), 0u);
    Bytes t;
    EXPECT_EQ(Text(TemplateBytes(*f, t), 9264, 1024), longest);
    EXPECT_EQ(QMErrorNumber(f->SetComment(tooLong.c_str())), 0x245u);
    EXPECT_EQ(QMErrorNumber(f->SetComment(nullptr)), 0x245u);
    EXPECT_EQ(Text(TemplateBytes(*f, t), 9264, 1024), longest);

    ASSERT_EQ(f->SetComment(u"four"), 0u);
    WCHAR buf[8];
    // The size counts characters with the terminator: "four" needs 5, so 4 is refused. This
    // refusal has number 9, while a null comment given to the setter has 0x245.
    EXPECT_EQ(QMErrorNumber(f->GetComment(buf, 4)), 9u);
    EXPECT_EQ(QMErrorNumber(f->GetComment(nullptr, 8)), 9u);
    ASSERT_EQ(f->GetComment(buf, 5), 0u);
    EXPECT_EQ(std::u16string(buf), u"four");
    std::u16string text;
    ASSERT_EQ(f->GetCommentText(text), 0u);
    EXPECT_EQ(text, u"four");
    // The short text is written over 1023 characters of the older one, so reading just "four"
    // shows that it was terminated.
    EXPECT_EQ(Text(TemplateBytes(*f, t), 9264, 1024), u"four");
}

// Without a message id the check runs inside the call: slot 101 gets the name, and only a free
// name enters the template.
TEST_F(DiskBackupSlots, TheNameOfANewTaskIsCheckedByTheBackEnd) {
    Ctl()->Machine().storedTasks.push_back(StoredTask(IdOf(1), u"Taken", u"D:\\T.kri", 0x10));
    auto f = MakeBackup();
    Ctl()->ClearJournal();
    ASSERT_EQ(f->SetTaskNameAndMode(u"Fresh", nullptr, 0, 1, 1234, 0, nullptr), 0u);
    const auto checks = Ctl()->CallsOf(101);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].args[0], 1234u);
    // The name is sent as its whole field, 80 characters of 2 bytes, and not just the five letters
    // used.
    ASSERT_EQ(checks[0].bytes.size(), 160u);
    EXPECT_EQ(Text(checks[0].bytes, 0, 80), u"Fresh");
    Bytes t;
    EXPECT_EQ(Text(TemplateBytes(*f, t), 16, 80), u"Fresh");

    // A taken name (letter case aside) is answered and stays out of the
    // template; other modes and null arguments are refused.
    EXPECT_EQ(QMErrorNumber(f->SetTaskNameAndMode(u"tAKEN", nullptr, 0, 1, 1234, 0, nullptr)),
              0x282u);
    EXPECT_EQ(Text(TemplateBytes(*f, t), 16, 80), u"Fresh");
    EXPECT_EQ(QMErrorNumber(f->SetTaskNameAndMode(u"x", nullptr, 3, 1, 1234, 0, nullptr)), 0x30Cu);
    // A message id does not change the answer: the mode is refused in the call itself, before
    // anything is queued.
    EXPECT_EQ(QMErrorNumber(f->SetTaskNameAndMode(u"x", nullptr, 3, 1, 1234, 9, nullptr)), 0x30Cu);
    EXPECT_EQ(QMErrorNumber(f->SetTaskNameAndMode(nullptr, nullptr, 0, 1, 1234, 0, nullptr)),
              0x245u);
    // Mode 1 names an existing task, so it needs an id; mode 0 accepts a null one.
    EXPECT_EQ(QMErrorNumber(f->SetTaskNameAndMode(u"x", nullptr, 1, 1, 1234, 0, nullptr)), 0x245u);
    // Only "Fresh" and "tAKEN" reached the back end; the other refusals were decided before it was
    // asked.
    EXPECT_EQ(Ctl()->CountOf(101), 2u);
    auto noPack = MakeBackup(false);
    EXPECT_EQ(QMErrorNumber(noPack->SetTaskNameAndMode(u"x", nullptr, 0, 1, 1, 0, nullptr)),
              0x305u);
}

// With a message id the slot returns 0 at once and stores the name before the answer is known. So
// "Taken" stands in the template too, unlike in the direct call, and the refusal arrives only as a
// post.
TEST_F(DiskBackupSlots, TheQueuedNameCheckPostsItsResultOnly) {
    Ctl()->Machine().storedTasks.push_back(StoredTask(IdOf(1), u"Taken", u"D:\\T.kri", 0x10));
    // Declared before the object and so destroyed after it, since the posts carry the recorder's
    // address.
    Recorder recorder;
    auto f = MakeBackup();
    f->SetCallBack(&FirstCallback);
    for (const char16_t* pszName : {u"Fresh", u"Taken"}) {
        ASSERT_EQ(f->SetTaskNameAndMode(pszName, nullptr, 0, 1, QM_VERSION_STAMP, 77, &recorder),
                  0u);
        Bytes t;
        EXPECT_EQ(Text(TemplateBytes(*f, t), 16, 80), pszName);  // the slot's own thread
        WCHAR name[80];
        ASSERT_EQ(f->GetTaskName(name, nullptr), 0u);
        EXPECT_EQ(std::u16string(name), pszName);
    }
    // The posts may be read only after this wait; before it a worker could still be running its
    // check.
    f->WaitForAllThreadExit();  // a tracked call: both answers are in
    const auto posts = recorder.Posts();
    ASSERT_EQ(posts.size(), 2u);
    for (const Post& p : posts) {
        EXPECT_EQ(p.dwMsgId, 77u);
        EXPECT_EQ(p.lpContext, &recorder);
        ASSERT_EQ(p.bytes.size(), 8u);
        EXPECT_EQ(p.U32(4), 0u);
    }
    // The two checks run on the pool's workers, in either order.
    std::multiset<DWORD> results = {QMErrorNumber(posts[0].U32(0)), QMErrorNumber(posts[1].U32(0))};
    EXPECT_EQ(results, (std::multiset<DWORD>{0u, 0x282u}));
}

// The record of a new task is built from what the object holds, so the steps matter: without a
// name the answer is 0x253, with a name but no location 0x30E. Each selected partition adds an
// entry of 336 bytes behind a head of 2836.
TEST_F(DiskBackupSlots, TheTaskRecordOfANewTask) {
    auto f = MakeBackup();
    DWORD dwSize = 100000;
    Bytes info(4000, 0);
    EXPECT_EQ(QMErrorNumber(f->GetTaskInfo(info.data(), &dwSize)), 0x253u);
    ASSERT_EQ(f->SetTaskNameAndMode(u"Sys", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(QMErrorNumber(f->GetTaskInfo(info.data(), &dwSize)), 0x30Eu);
    ASSERT_EQ(f->SetImageLocation(u"\\\\srv\\s\\B", nullptr, nullptr, 2), 0u);
    ASSERT_EQ(f->SetComment(u"note"), 0u);
    for (DWORD part = 0; part < 3; ++part) Select(f.get(), 0, part);
    // 3172 has room for one entry, 2836 + 336, but three are selected. The call writes back the
    // size it needs, 2836 + 3 x 336 = 3844, and the later calls pass that value on.
    dwSize = 3172;
    EXPECT_EQ(QMErrorNumber(f->GetTaskInfo(info.data(), &dwSize)), 0x24Cu);
    EXPECT_EQ(dwSize, 3844u);
    EXPECT_EQ(QMErrorNumber(f->GetTaskInfo(info.data(), nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(f->GetTaskInfo(nullptr, &dwSize)), 0x245u);
    ASSERT_EQ(f->GetTaskInfo(info.data(), &dwSize), 0u);
    EXPECT_EQ(Text(info, 0, 80), u"Sys");
    EXPECT_EQ(Text(info, 160, 1024), u"note");
    EXPECT_EQ(Text(info, 2216, 260), u"\\\\srv\\s\\B");
    EXPECT_EQ(U32(info, 2208), 0u);  // a network folder
    EXPECT_EQ(U32(info, 2212), 2u);
    EXPECT_EQ(U32(info, 2744), 8u);
    EXPECT_EQ(U32(info, 2832), 3u);
    _UI_PARTITION_INFO p{};
    ASSERT_EQ(f->GetSelectedPartition(&p, 1), 0u);
    // Entry 1, the second partition. Within it the label starts at 6 and takes 128 x 2 bytes up to
    // 262, the file system takes 32 x 2 up to 326, and the byte total stands at 328.
    const size_t at = 2836 + 336;
    EXPECT_EQ(Bytes(info.begin() + at, info.begin() + at + 4), BytesOf(&p, 4));
    EXPECT_EQ(U16(info, at + 4), p.cDriveLetter);
    EXPECT_EQ(Text(info, at + 6, 128), MakeWString(p.szLabel, 128));
    EXPECT_EQ(Text(info, at + 262, 32), MakeWString(p.szFileSystem, 32));
    UINT64 total = 0;
    std::memcpy(&total, info.data() + at + 328, 8);
    const UINT64 expected = p.u64TotalBytes;  // read by value: the record is packed
    EXPECT_EQ(total, expected);

    // Pairs of location kind and the type written at 2208. Kind 2, the network folder above, gave
    // 0.
    const std::pair<DWORD, DWORD> types[] = {{6, 2}, {7, 3}, {1, 1}};
    for (const auto& [dwKind, dwType] : types) {
        ASSERT_EQ(f->SetImageLocation(u"D:\\B", nullptr, nullptr, dwKind), 0u);
        ASSERT_EQ(f->GetTaskInfo(info.data(), &dwSize), 0u);
        EXPECT_EQ(U32(info, 2208), dwType) << dwKind;
        EXPECT_EQ(Text(info, 2216, 260), u"D:\\B");
    }
}

// In modes 1 and 2 the record comes from slot 103 by the task's id, and the object finishes it:
// texts are cut to leave room for a terminator, the kind code becomes a location kind, and the
// image path is reduced to its folder.
TEST_F(DiskBackupSlots, TheTaskRecordOfAStoredTaskComesFromTheBackEnd) {
    const GUID id = IdOf(0xABC);
    // Texts that fill their fields without a terminator.
    SimStoredTask task = StoredTask(id, std::u16string(80, u'n'), u"D:\\B\\Task\\i.kri", 0x40);
    const std::u16string comment(1024, u'c');
    std::memcpy(task.record.data() + offsetof(_QM_TASK_INFO_, szComment), comment.data(), 2048);
    Ctl()->Machine().storedTasks.push_back(task);
    Ctl()->Machine().storedTasks.push_back(
        StoredTask(IdOf(0xDEF), u"Other", std::u16string(272, u'p'), 0x00));

    auto f = MakeBackup();
    ASSERT_EQ(f->SetTaskNameAndMode(u"x", &id, 1, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    DWORD dwSize = 3171;
    // The 0xAA filling shows which fields the call leaves alone, as the one at 2208 checked below.
    Bytes info(3172, 0xAA);
    EXPECT_EQ(QMErrorNumber(f->GetTaskInfo(info.data(), &dwSize)), 0x24Cu);
    EXPECT_EQ(dwSize, 3172u);
    Ctl()->ClearJournal();
    ASSERT_EQ(f->GetTaskInfo(info.data(), &dwSize), 0u);
    const auto calls = Ctl()->CallsOf(103);
    ASSERT_EQ(calls.size(), 1u);
    const UINT64 room = HeaderOf(calls[0]).u64Size;
    EXPECT_EQ(room, QM_TASK_INFO_SIZE);
    EXPECT_EQ(std::memcmp(calls[0].bytes.data() + 12, &id, 16), 0);
    EXPECT_EQ(Text(info, 0, 80), std::u16string(79, u'n'));
    EXPECT_EQ(Text(info, 160, 1024), std::u16string(1023, u'c'));
    // The stored kind code 0x40 reads back as kind 6, and the other task's 0x00 as kind 2.
    EXPECT_EQ(U32(info, 2212), 6u);                    // 0x40
    EXPECT_EQ(Text(info, 2216, 260), u"D:\\B\\Task");  // kept folder
    EXPECT_EQ(U32(info, 2208), 0xAAAAAAAAu);           // as given

    const GUID other = IdOf(0xDEF);
    ASSERT_EQ(f->SetTaskNameAndMode(u"x", &other, 2, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(f->GetTaskInfo(info.data(), &dwSize), 0u);
    EXPECT_EQ(U32(info, 2212), 2u);
    // A path without a backslash leaves the caller's folder; the field holds
    // at most 259 characters.
    EXPECT_LE(Text(info, 2216, 260).size(), 259u);

    const GUID unknown = IdOf(0x999);
    ASSERT_EQ(f->SetTaskNameAndMode(u"x", &unknown, 1, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    // An id the back end does not know: its code is passed on whole, so it is compared without
    // QMErrorNumber.
    EXPECT_EQ(f->GetTaskInfo(info.data(), &dwSize), 657u);
}

TEST_F(DiskBackupSlots, TheSystemsSizeCountsItsBootAndSystemPartitions) {
    struct Row {
        const char* pszMachine;
        UINT64 u64Sectors;
    };
    const Row rows[] = {
        // One partition both boot and system: counted once, and the walk
        // ends on that disk.
        {"disk 0 mbr sectors=8388608\n"
         "part sectors=409600 fs=ntfs used=1000 flags=boot,system letter=C\n"
         "part sectors=409600 fs=ntfs used=2000 flags=boot\n"
         "disk 1 mbr sectors=8388608\n"
         "part sectors=409600 fs=ntfs used=4000 flags=system\n",
         1000},
        // Boot on disk 0, system on disk 1: both; other partitions not.
        {"disk 0 mbr sectors=8388608\n"
         "part sectors=409600 fs=ntfs used=1000 flags=boot\n"
         "part sectors=409600 fs=ntfs used=3000\n"
         "free sectors=rest\n"
         "disk 1 mbr sectors=8388608\n"
         "part sectors=409600 fs=ntfs used=2000 flags=system letter=C\n",
         3000},
    };
    for (const Row& r : rows) {
        LoadMachine(r.pszMachine);
        // The disk list is a single shared object, so it is dropped and made again after each
        // machine is loaded; otherwise the second row would be measured on the first row's disks.
        CVirtualDisk::ResetForTests();
        ASSERT_NE(CVirtualDisk::GetInstance(pack_), nullptr);
        auto f = MakeBackup();
        UINT64 bytes = 1;
        ASSERT_EQ(f->GetSystemBackupSize(&bytes), 0u);
        // The used counts are in sectors of 512 bytes: the second row's 1000 + 2000 give 1,536,000
        // bytes.
        EXPECT_EQ(bytes, r.u64Sectors * 512);
    }
    auto f = MakeBackup();
    EXPECT_EQ(QMErrorNumber(f->GetSystemBackupSize(nullptr)), 0x245u);
}

}  // namespace
