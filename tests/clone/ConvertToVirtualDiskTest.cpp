// The conversion of a stored backup into virtual-disk files over the
// simulated back end, made as the scheduled-task manager makes it (for an
// image path, slot 45, or a cached task, slot 46): the image files listed
// and cached, the version lookup and the request of slot 68, the target's
// checks, the password check, the folder connection and the cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConvertRecords.h"
#include "ProgressInfo.h"
#include "TaskInfo.h"
#include "base/BaseTestSupport.h"
#include "clone/ConvertFileToVirtualDiskFile.h"
#include "frame/ModuleCount.h"
#include "schedules/ConvertCreation.h"

namespace {

using base_test::Sim;
using testing_support::TextAt;
using testing_support::U32At;
using Bytes = std::vector<uint8_t>;

// Drives a conversion object through its interface and checks the codes it returns and the fields
// of the requests it sends to the simulated back end. Make creates the object, FailNext queues a
// code (0 for success) and reply bytes for the next call of a slot, and the journal shows what was
// asked. Order matters: GetEntries has to cache a listing and SelectEntry choose a version key
// before Execute looks up the version (slot 57) and sends the request (slot 68). The last two
// tests cover the two creation functions and check that a refused creation leaves no live object.
const std::u16string kImage = u"\\\\server\\share\\img\\task.kri";
const GUID kGuid = {0x51525354, 0x5556, 0x5758, {1, 2, 3, 4, 5, 6, 7, 8}};

DWORD Callback(void*, DWORD, const void*, DWORD) {
    return 0;
}

// A reply of slot 61: the count, then the records.
Bytes FilesReply(DWORD dwCount, const std::vector<ImageVersionFile>& files) {
    // The count is given apart from the records so that a reply can claim more than it carries, as
    // the one with 1000 and two records does.
    Bytes reply(4 + files.size() * sizeof(ImageVersionFile));
    std::memcpy(reply.data(), &dwCount, 4);
    if (!files.empty()) std::memcpy(reply.data() + 4, files.data(), reply.size() - 4);
    return reply;
}
ImageVersionFile File(DWORD dwKey, std::u16string_view path) {
    ImageVersionFile f{};
    // Each carried field has its own base plus the key, so a value in an entry tells both its
    // source field and its record: key 7 gives 0xF7, 0x2407 and 0x3207.
    f.dwCarried0 = 0xF0 + dwKey;
    f.dwKey = dwKey;
    f.u64Carried24 = 0x2400 + dwKey;
    f.u64Carried32 = 0x3200 + dwKey;
    std::memcpy(f.szFilePath, path.data(), std::min<size_t>(path.size(), 272) * 2);
    return f;
}
Bytes VersionsReply(const std::vector<DWORD>& keys) {
    Bytes reply(4 + keys.size() * sizeof(_QM_VERSION));
    const DWORD n = static_cast<DWORD>(keys.size());
    std::memcpy(reply.data(), &n, 4);
    for (size_t i = 0; i < keys.size(); ++i) {
        _QM_VERSION v{};
        v.dwKey = keys[i];
        v.wYear = 2025;
        std::memcpy(reply.data() + 4 + i * sizeof v, &v, sizeof v);
    }
    return reply;
}

class ConvertTest : public base_test::BackEndTest {
protected:
    // The object goes before the simulated back end it was created on. A test that releases it
    // early must set obj_ to null, or it would be released twice here.
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }
    // Made for the image path as slot 45 makes it; the journal cleared.
    void Make(const std::u16string& path = kImage, const WCHAR* pszPassword = u"Secret") {
        ASSERT_EQ(CreateConvertToVirtualDisk(pack_, Callback, &kGuid, path.c_str(), pszPassword,
                                             &obj_),
                  0u);
        ASSERT_NE(obj_, nullptr);
        // Creation itself can make calls, such as the one of slot 129, so clearing here lets index
        // 0 of a later CallsOf be the test's own call.
        Sim()->ClearJournal();
    }
    // Two image files listed and cached (versions 1 and 2), key 2 chosen.
    void ListAndSelect() {
        FailNext(61, 0, FilesReply(2, {File(1, u"\\\\server\\share\\img\\task.kri"),
                                       File(2, u"\\\\server\\share\\img\\task_2.kri")}));
        std::vector<TASK_IMAGE_FILE_ENTRY> entries(2);
        DWORD n = 2;
        ASSERT_EQ(obj_->GetEntries(entries.data(), &n), 0u);
        ASSERT_EQ(obj_->SelectEntry(2), 0u);
        Sim()->ClearJournal();
    }
    // Key 2 first: a lookup for one cached entry has room for one version.
    Bytes Convert() {
        FailNext(57, 0, VersionsReply({2, 1}));
        EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        // The newest request is taken because a test may convert more than once; empty bytes mean
        // that no request was sent.
        const auto calls = Sim()->CallsOf(68);
        return calls.empty() ? Bytes() : calls.back().bytes;
    }

    IConvertFileToVirtualDiskFile* obj_ = nullptr;
};

TEST_F(ConvertTest, TheCountIsAskedUntilAListingIsCachedAndTheCacheAnswersAfterwards) {
    Make();
    EXPECT_EQ(obj_->GetType(), 17u);
    Bytes info(264, 0);
    // The count of image files sits at offset 76 of the 264-byte reply; this sets its low byte.
    info[76] = 5;
    FailNext(58, 0, info);
    DWORD n = 0;
    EXPECT_EQ(obj_->GetEntries(nullptr, &n), 0u);
    EXPECT_EQ(n, 5u);
    const SimCall count = Sim()->CallsOf(58).at(0);
    EXPECT_EQ(U32At(count.bytes, 0), QM_VERSION_STAMP);
    EXPECT_EQ(U32At(count.bytes, 4), 264u);
    EXPECT_EQ(TextAt(count.bytes, 8, 272), kImage);  // the block follows the header
    // The path takes 272 characters of two bytes each, so the password starts 544 bytes into the
    // block.
    EXPECT_EQ(TextAt(count.bytes, 8 + 544, 64), u"Secret");
    EXPECT_EQ(std::memcmp(count.bytes.data() + 8 + 736, &kGuid, 16), 0);

    // Room for 3, two in the reply: the count tells those written.
    const std::u16string longPath(271, u'x');
    FailNext(61, 0, FilesReply(2, {File(7, longPath), File(8, u"C:\\b.kri")}));
    std::vector<TASK_IMAGE_FILE_ENTRY> entries(3);
    std::memset(entries.data(), 0xCD, entries.size() * sizeof entries[0]);
    n = 3;
    EXPECT_EQ(obj_->GetEntries(entries.data(), &n), 0u);
    EXPECT_EQ(n, 2u);
    const SimCall list = Sim()->CallsOf(61).at(0);
    // Room for three records of 584 bytes and the leading count: 3 x 584 + 4 = 1756.
    EXPECT_EQ(U32At(list.bytes, 4), 3u * 584 + 4);
    EXPECT_EQ(U32At(list.bytes, 8 + 752), 3u);
    // The 271 characters of the listed path are cut to 259 plus the terminator.
    EXPECT_EQ(std::u16string(entries[0].szFileName), std::u16string(259, u'x'));
    EXPECT_EQ(entries[0].dwKind, 0xF7u);
    EXPECT_EQ(UINT64{entries[0].u64Value532}, 0x2407u);
    EXPECT_EQ(UINT64{entries[0].u64Size}, 0x3207u);
    EXPECT_EQ(entries[0].dwVersionKey, 7u);
    // The folder comes from the image path the object was made with, not from the listed file,
    // whose path has no backslash at all.
    EXPECT_EQ(std::u16string(entries[0].szFolder), u"\\\\server\\share\\img");
    EXPECT_EQ(entries[1].dwVersionKey, 8u);
    EXPECT_EQ(entries[2].dwVersionKey, 0xCDCDCDCDu);  // not written

    // From now on the cache answers, without the back end.
    Sim()->ClearJournal();
    n = 0;
    // Once a listing is cached, a count query or a buffer that is too small answers this code with
    // the needed count in n. A buffer with room to spare succeeds and leaves n alone, so 10 stays
    // 10 below, while the fresh listing above lowered 3 to 2.
    EXPECT_EQ(obj_->GetEntries(nullptr, &n), 0x04A17303u);
    EXPECT_EQ(n, 2u);
    n = 1;
    EXPECT_EQ(obj_->GetEntries(entries.data(), &n), 0x04A17303u);
    EXPECT_EQ(n, 2u);
    std::vector<TASK_IMAGE_FILE_ENTRY> ten(10);
    n = 10;
    EXPECT_EQ(obj_->GetEntries(ten.data(), &n), 0u);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(ten[1].dwVersionKey, 8u);
    EXPECT_TRUE(Sim()->Journal().empty());

    EXPECT_EQ(obj_->GetEntries(nullptr, nullptr), 0x04117009u);
    n = 0;
    // A buffer with a count of 0 is a bad argument, not a count query; that needs a null buffer.
    EXPECT_EQ(obj_->GetEntries(ten.data(), &n), 0x04117009u);
    TASK_IMAGE_FILE_ENTRY selected{};
    EXPECT_EQ(obj_->GetSelectedEntry(&selected), 0x0A417357u);  // nothing selected
    // The argument is the version key, not a position in the list: 8 picks the second entry.
    EXPECT_EQ(obj_->SelectEntry(8), 0u);
    EXPECT_EQ(obj_->GetSelectedEntry(&selected), 0u);
    EXPECT_EQ(std::u16string(selected.szFileName), u"C:\\b.kri");
    EXPECT_EQ(obj_->GetSelectedEntry(nullptr), 0x09717009u);
}

TEST_F(ConvertTest, AFailedListingCachesNothingAndABackEndCountIsBelievedWithinTheRoom) {
    Make();
    FailNext(61, 619, FilesReply(9, {}));
    std::vector<TASK_IMAGE_FILE_ENTRY> entries(2);
    DWORD n = 2;
    EXPECT_EQ(obj_->GetEntries(entries.data(), &n), 619u);
    EXPECT_EQ(n, 9u);  // the back end's need
    // A reply that claims more than the room: only the room is read.
    std::vector<ImageVersionFile> files = {File(1, u"a"), File(2, u"b")};
    // The next call uses this reply, so it reaches the back end again, which shows that the
    // refused listing before it left nothing cached.
    FailNext(61, 0, FilesReply(1000, files));
    n = 2;
    EXPECT_EQ(obj_->GetEntries(entries.data(), &n), 0u);
    EXPECT_EQ(n, 2u);
    n = 0;
    EXPECT_EQ(obj_->GetEntries(nullptr, &n), 0x04A17303u);
    EXPECT_EQ(n, 2u);
    // The default machine's own image answers from its model.
    obj_->Release();
    obj_ = nullptr;
    // The image's own id is used and no reply is queued, so the simulation answers from the image
    // it holds.
    const SimImage& demo = Sim()->Machine().images.at(u"D:\\Backups\\Demo.kri");
    ASSERT_EQ(CreateConvertToVirtualDisk(pack_, Callback, &demo.imageId, u"D:\\Backups\\Demo.kri",
                                         nullptr, &obj_),
              0u);
    n = 0;
    EXPECT_EQ(obj_->GetEntries(nullptr, &n), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(obj_->GetEntries(entries.data(), &n), 0u);
    EXPECT_EQ(entries[0].dwVersionKey, 1u);
    EXPECT_EQ(std::u16string(entries[0].szFolder), u"D:\\Backups");
}

TEST_F(ConvertTest, ExecuteSendsTheVersionTheTargetTheFlagAndTheIds) {
    Make();
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x12B17009u);  // nothing cached
    FailNext(61, 0, FilesReply(1, {File(2, u"f")}));
    std::vector<TASK_IMAGE_FILE_ENTRY> entries(1);
    DWORD n = 1;
    ASSERT_EQ(obj_->GetEntries(entries.data(), &n), 0u);
    Sim()->ClearJournal();
    // Same code as with nothing cached, and the empty journal shows that the refusal comes before
    // any call to the back end.
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x12B17009u);  // nothing selected
    EXPECT_TRUE(Sim()->Journal().empty());
    ASSERT_EQ(obj_->SelectEntry(2), 0u);
    Sim()->ClearJournal();

    ASSERT_EQ(obj_->SetTarget(u"E:\\VHD", u"vm-user", u"vm-pw"), 0u);
    const std::vector<DWORD> three = {11, 12, 13};
    obj_->SetSelectedIds(three.data(), 3);
    Bytes r = Convert();
    // The request ends with 256 selected ids of four bytes each from offset 8668: 8668 + 1024 =
    // 9692.
    ASSERT_EQ(r.size(), 9692u);
    const SimCall lookup = Sim()->CallsOf(57).at(0);
    EXPECT_EQ(U32At(lookup.bytes, 4), 36u);  // n x 36 for one cached entry
    EXPECT_EQ(U32At(lookup.bytes, 8 + 752), 1u);
    EXPECT_EQ(Sim()->CallsOf(68).back().args.at(0), QM_VERSION_STAMP);
    EXPECT_EQ(std::memcmp(r.data(), &kGuid, 16), 0);
    EXPECT_EQ(TextAt(r, 5720, 272), kImage);
    EXPECT_EQ(U32At(r, 6848), 2u);
    // The flag is 0x4 while no option has been set; SetOption(7) below turns it into 0x8.
    EXPECT_EQ(U32At(r, 6884), 0x4u);
    EXPECT_EQ(TextAt(r, 6892, 64), u"Secret");
    EXPECT_EQ(TextAt(r, 7540, 272), u"E:\\VHD");
    EXPECT_EQ(TextAt(r, 8084, 32), u"vm-user");
    EXPECT_EQ(TextAt(r, 8148, 260), u"vm-pw");
    EXPECT_EQ(U32At(r, 8668), 11u);
    EXPECT_EQ(U32At(r, 8676), 13u);
    // Slots past the three given ids hold 0xFFFFFFFF and not 0, so an unused slot differs from an
    // id of 0.
    for (size_t i = 3; i < 256; ++i) EXPECT_EQ(U32At(r, 8668 + 4 * i), 0xFFFFFFFFu) << i;
    EXPECT_EQ(Sim()->Machine().convertRequest, r);

    ASSERT_EQ(obj_->SetOption(7), 0u);
    DWORD dwOption = 0;
    EXPECT_EQ(obj_->GetOption(&dwOption), 0u);
    EXPECT_EQ(dwOption, 7u);
    std::vector<DWORD> many(300);
    for (DWORD i = 0; i < 300; ++i) many[i] = 1000 + i;
    obj_->SetSelectedIds(many.data(), 300);
    r = Convert();
    EXPECT_EQ(U32At(r, 6884), 0x8u);
    // Of 300 ids the first 256 are sent: slot 255 holds 1000 + 255, and the remaining 44 are
    // dropped.
    EXPECT_EQ(U32At(r, 8668 + 4 * 255), 1255u);

    // A key the back end does not list, and a refused lookup.
    ASSERT_EQ(obj_->SelectEntry(9), 0u);
    // SelectEntry accepted 9 although only key 2 is cached, so a key without a version is found
    // out in this lookup and not earlier.
    FailNext(57, 0, VersionsReply({1, 2}));
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x14217292u);
    FailNext(57, 0x1357);
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x1357u);
    EXPECT_EQ(Sim()->CountOf(68), 2u);

    // The conversion runs as operation type 17; a cancel stops that type.
    _QM_PROGRESS_INFO info{};
    EXPECT_EQ(obj_->GetProgressInfo(GUID{}, info, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(Sim()->CallsOf(96).back().args.at(0), 17u);
}

TEST_F(ConvertTest, TheTargetIsRefusedWhenItWouldNotFitTheRequest) {
    Make();
    const std::u16string path271(271, u'p');
    ASSERT_EQ(obj_->SetTarget(path271.c_str(), u"u", u"p"), 0u);
    std::vector<WCHAR> out(300, u'#');
    EXPECT_EQ(obj_->GetTargetPath(out.data()), 0u);
    EXPECT_EQ(std::u16string(out.data()), path271);
    // GetTargetPath takes no size, so callers need room for 272 characters; the mark right behind
    // them shows that it writes no further.
    EXPECT_EQ(out[272], u'#');
    EXPECT_EQ(obj_->GetTargetPath(nullptr), 0x0B117009u);
    struct Case {
        std::u16string path, user, password;
    };
    // Each row makes one field a single character too long, since path, user and password have
    // room for 272, 32 and 260 characters with the terminator. A refusal stores none of the three,
    // which is why the request below still carries path271 and the password p.
    for (const Case& c : {Case{path271 + u"x", u"v", u"q"}, Case{u"E:\\x", std::u16string(32, u'v'), u"q"},
                          Case{u"E:\\x", u"v", std::u16string(260, u'q')}})
        EXPECT_EQ(obj_->SetTarget(c.path.c_str(), c.user.c_str(), c.password.c_str()),
                  0x0BE17009u);
    // A null path keeps the path, takes the account and still answers 9.
    EXPECT_EQ(obj_->SetTarget(nullptr, u"other", nullptr), 0x0BE17009u);
    ListAndSelect();
    const Bytes r = Convert();
    EXPECT_EQ(TextAt(r, 7540, 272), path271);
    EXPECT_EQ(TextAt(r, 8084, 32), u"other");
    EXPECT_EQ(TextAt(r, 8148, 260), u"p");
}

TEST_F(ConvertTest, ThePasswordCheckFoldsOnlyLatinCapitalsAndComparesSixtyThreeCharacters) {
    Make(kImage, u"Pass\u00C9word");
    EXPECT_EQ(obj_->HasPassword(), 1u);
    EXPECT_EQ(obj_->CheckPassword(u"pASS\u00C9WORD"), 1u);
    EXPECT_EQ(obj_->CheckPassword(u"pass\u00E9word"), 0u);  // an accented letter keeps its case
    EXPECT_EQ(obj_->CheckPassword(u"Pass"), 0u);
    EXPECT_EQ(obj_->CheckPassword(nullptr), 0u);
    obj_->Release();
    obj_ = nullptr;
    const std::u16string pw63(63, u'k');
    Make(kImage, pw63.c_str());
    // 63 characters are compared, so the text after them is ignored, but a stored password of 63
    // is not matched by a text of 62.
    EXPECT_EQ(obj_->CheckPassword((pw63 + u"tail").c_str()), 1u);
    EXPECT_EQ(obj_->CheckPassword(std::u16string(62, u'K').c_str()), 0u);
    obj_->Release();
    obj_ = nullptr;
    Make(kImage, nullptr);
    EXPECT_EQ(obj_->HasPassword(), 0u);
    EXPECT_EQ(obj_->CheckPassword(u""), 1u);
}

TEST_F(ConvertTest, TheImageFoldersAreConnectedUpToTheEmptyText) {
    Make();
    _UI_NET_PATH location{};
    const std::u16string path = u"\\\\nas\\backup\\a\\b.kri";
    std::memcpy(location.szPath, path.data(), path.size() * 2);
    EXPECT_EQ(obj_->SetNetPath(&location), 0u);  // no user: nothing sent
    EXPECT_TRUE(Sim()->Journal().empty());
    EXPECT_EQ(obj_->SetNetPath(nullptr), 0x02817009u);

    std::memcpy(location.szUserName, u"bob", 6);
    std::memcpy(location.szPassword, u"nas-pw", 12);
    const DWORD dwCode = obj_->SetNetPath(&location);
    EXPECT_NE(QMErrorNumber(dwCode), 0u);  // no folder of the model takes it
    const auto calls = Sim()->CallsOf(25);
    ASSERT_EQ(calls.size(), 5u);
    const std::u16string tried[] = {u"\\\\nas\\backup\\a", u"\\\\nas\\backup", u"\\\\nas",
                                    u"\\", u""};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(calls[i].args.at(0), QM_VERSION_STAMP);
        EXPECT_EQ(U32At(calls[i].bytes, 0), 0u);
        EXPECT_EQ(TextAt(calls[i].bytes, 4, 272), tried[i]);
        EXPECT_EQ(TextAt(calls[i].bytes, 548, 32), u"bob");
        EXPECT_EQ(TextAt(calls[i].bytes, 612, 260), u"nas-pw");
    }
    // The first that connects ends the walk.
    Sim()->ClearJournal();
    // Two answers queued for the same slot are used in order: the first folder fails with 53, the
    // second connects, and no third call follows.
    FailNext(25, 53);
    FailNext(25, 0);
    EXPECT_EQ(obj_->SetNetPath(&location), 0u);
    EXPECT_EQ(Sim()->CountOf(25), 2u);
    // The new location is the one the queries name.
    Sim()->ClearJournal();
    DWORD n = 0;
    obj_->GetEntries(nullptr, &n);
    EXPECT_EQ(TextAt(Sim()->CallsOf(58).at(0).bytes, 8, 272), path);
}

TEST_F(ConvertTest, CancelConvertStopsTypeSeventeenBeforeAnyExecute) {
    Make();
    FailNext(97, 0x77);
    // Slot 45 of the class, which the interface does not declare.
    EXPECT_EQ(static_cast<CConvertFileToVirtualDiskFile*>(obj_)->CancelConvert(5), 0x77u);
    // Type 17 is sent although nothing was executed, and the first argument is the caller's 5
    // passed on.
    const SimCall stop = Sim()->CallsOf(97).at(0);
    EXPECT_EQ(stop.args.at(0), 5u);
    EXPECT_EQ(stop.args.at(1), 17u);
    EXPECT_TRUE(stop.bytes.empty());
}

TEST_F(ConvertTest, SlotFortyFiveRefusesWhatWouldBeCutAndFetchesTheContextItself) {
    IConvertFileToVirtualDiskFile* out = reinterpret_cast<IConvertFileToVirtualDiskFile*>(0x1);
    const std::u16string path272(272, u'p');
    const std::u16string pw64(64, u'w');
    struct Case {
        ICommandPack* pack;
        const GUID* guid;
        const WCHAR* path;
        const WCHAR* password;
        IConvertFileToVirtualDiskFile** ppOut;
    };
    // Each row spoils one argument. The last two are one character over the limit: texts of 272
    // and 64 leave no room for the terminator.
    const Case refused[] = {
        {nullptr, &kGuid, kImage.c_str(), nullptr, &out},
        {pack_, nullptr, kImage.c_str(), nullptr, &out},
        {pack_, &kGuid, nullptr, nullptr, &out},
        {pack_, &kGuid, kImage.c_str(), nullptr, nullptr},
        {pack_, &kGuid, path272.c_str(), nullptr, &out},
        {pack_, &kGuid, kImage.c_str(), pw64.c_str(), &out},
    };
    const DWORD dwLive = GetModuleRefCount();
    for (const Case& c : refused)
        EXPECT_EQ(CreateConvertToVirtualDisk(c.pack, Callback, c.guid, c.path, c.password,
                                             c.ppOut),
                  0x46817009u);
    EXPECT_EQ(GetModuleRefCount(), dwLive);
    EXPECT_TRUE(Sim()->Journal().empty());

    const std::u16string path271(271, u'p');
    // The longest path and password that fit, 271 and 63 characters, must come through whole; they
    // are read back from the query block below.
    ASSERT_EQ(CreateConvertToVirtualDisk(pack_, Callback, &kGuid, path271.c_str(),
                                         std::u16string(63, u'w').c_str(), &obj_),
              0u);
    EXPECT_EQ(Sim()->CountOf(129), 1u);  // Init without a context
    EXPECT_EQ(Sim()->CountOf(25), 0u);   // no user, no connection
    Sim()->ClearJournal();
    DWORD n = 0;
    obj_->GetEntries(nullptr, &n);
    const Bytes block = Sim()->CallsOf(58).at(0).bytes;
    EXPECT_EQ(TextAt(block, 8, 272), path271);
    EXPECT_EQ(TextAt(block, 8 + 544, 64), std::u16string(63, u'w'));
}

TEST_F(ConvertTest, SlotFortySixTakesOnlyConvertibleTasksAndReleasesOnARefusedConnection) {
    _QM_TASK_INFO_ task{};
    task.taskId = kGuid;
    std::memcpy(task.imageLocation.szPath, kImage.data(), kImage.size() * 2);
    IConvertFileToVirtualDiskFile* out = nullptr;
    const DWORD dwLive = GetModuleRefCount();
    // A missing task has a code of its own, apart from the one for a missing pack or id.
    EXPECT_EQ(CreateConvertToVirtualDiskForTask(pack_, Callback, &kGuid, nullptr, &out),
              0x3ED17291u);
    EXPECT_EQ(CreateConvertToVirtualDiskForTask(nullptr, Callback, &kGuid, &task, &out),
              0x3E617009u);
    EXPECT_EQ(CreateConvertToVirtualDiskForTask(pack_, Callback, nullptr, &task, &out),
              0x3E617009u);
    // Kinds 4, 5, 6 and 9 are accepted further down; these are refused with one code and, as the
    // live count after the loop shows, leave no object behind.
    for (DWORD dwType : {0u, 1u, 2u, 3u, 7u, 8u, 10u}) {
        task.schedule.dwKind = dwType;
        EXPECT_EQ(CreateConvertToVirtualDiskForTask(pack_, Callback, &kGuid, &task, &out),
                  0x3F517356u)
            << dwType;
    }
    EXPECT_EQ(GetModuleRefCount(), dwLive);
    for (DWORD dwType : {4u, 5u, 6u, 9u}) {
        task.schedule.dwKind = dwType;
        ASSERT_EQ(CreateConvertToVirtualDiskForTask(pack_, Callback, &kGuid, &task, &out), 0u);
        ASSERT_NE(out, nullptr);
        out->Release();
        out = nullptr;
    }
    // An account whose folders all refuse it: the object is released.
    std::memcpy(task.imageLocation.szUserName, u"bob", 6);
    Sim()->ClearJournal();
    // A non-null start value, so the null found later shows that the failed call wrote the pointer
    // itself.
    out = reinterpret_cast<IConvertFileToVirtualDiskFile*>(0x1);
    EXPECT_NE(QMErrorNumber(CreateConvertToVirtualDiskForTask(pack_, Callback, &kGuid, &task, &out)),
              0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Sim()->CountOf(25), 5u);  // every folder above the image, to the empty text
    EXPECT_EQ(GetModuleRefCount(), dwLive);
}

}  // namespace
