// The Exchange database and mailbox restore objects through the loaded
// library: made by CreateObject(27) and (35), each opens the model's
// Exchange image "D:\Backups\Exchange.kri" and a version of it, takes items
// into its filter, an account and a target, and sends its request to the
// start slot of its kind, whose fields the tests read from the journal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExchangeRestoreRecords.h"
#include "FilterBlob.h"
#include "IUIExchangeMailRestore.h"
#include "IUIExchangeRestore.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using testing_support::TextAt;
using testing_support::U32At;
using R = ExchangeRestoreRequest;

const std::u16string kImage = u"D:\\Backups\\Exchange.kri";
const std::u16string kShare = u"\\\\nas01\\backups";
constexpr DWORD kStamp = QM_VERSION_STAMP;
// The request's flags word carries this age shifted left by four bits. The leading digit 1 is
// pushed out of the 32 bits, so the tests expect 0x23456780 plus the low flag bits.
constexpr DWORD kAge = 0x12345678;  // ms between the object's making and its start

// The fixture's object is the database restore, and the mailbox restore is made in its own test.
// The helpers are templates because both interfaces go through the same steps: Open sets the image
// and version, Filter the items, and Start or Summary then reads the result.
class ExchangeRestoreRoad : public road::ObjectRoad<IUIExchangeRestore> {
protected:
    // Looks the version up in the model's image, so that a test sends exactly what the back end
    // holds. An unknown key gives a zeroed version instead of a failure.
    _QM_VERSION Version(DWORD dwKey) {
        SimImageVersion* v = sim_->Machine().images[kImage].FindVersion(dwKey);
        return v ? v->version : _QM_VERSION{};
    }
    // The image with its id and password (the model's wants one), a
    // version selected.
    template <class I>
    void Open(I* p, DWORD dwKey = 2, const std::u16string& path = kImage) {
        // Only the model's entry for kImage gets the password here. A test that opens another path
        // must set that entry's password itself. A failed ASSERT in this helper ends the helper,
        // not the test that called it.
        sim_->Machine().images[kImage].password = u"Img#Pass";
        ASSERT_EQ(p->SetImageLocation(path.c_str(), u"netuser", u"net#pass", 1), 0u);
        ASSERT_EQ(p->SetImagePassword(nullptr, u"Img#Pass"), 0u);
        // The id comes from kImage even when another path is opened, so that other image has to be
        // a copy with the same id.
        GUID id = sim_->Machine().images[kImage].imageId;
        p->SetImageGuid(&id);
        ASSERT_EQ(p->SelectVersion(Version(dwKey), kStamp, 0, nullptr), 0u);
    }
    // Starts and answers the request the start slot took.
    template <class I>
    std::vector<uint8_t> Start(I* p, DWORD dwSlot) {
        // The journal is emptied first so that the count of two below covers this start alone.
        // Calls journaled earlier are gone afterwards.
        sim_->ClearJournal();
        // Checks in this helper are EXPECT because a fatal ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_EQ(p->Execute(kStamp, 0, nullptr), 0u);
        std::vector<SimCall> calls = sim_->Journal();
        EXPECT_EQ(calls.size(), 2u);
        // Stops here before the indexing below, which needs both calls to be there.
        if (calls.size() != 2) return {};
        EXPECT_EQ(calls[0].dwSlot, dwSlot);
        EXPECT_EQ(calls[1].dwSlot, 169u);  // the path query follows every start
        // The start passes the stamp, the length of its request in bytes and a zero.
        EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, calls[0].bytes.size(), 0}));
        return calls[0].bytes;
    }
    // A summary of the size it asks for; its size comes back in *pSize.
    template <class I>
    std::vector<uint8_t> Summary(I* p, DWORD* pSize) {
        *pSize = 0;
        // A null buffer with size 0 fails with 588 but still writes the needed size, which sizes
        // the buffer for the second call.
        EXPECT_EQ(QMErrorNumber(p->GetTaskInfo(nullptr, pSize)), 588u);
        // Eight spare bytes of 0xCC follow the needed size, so a write past the end shows. The
        // second call is given the larger size and must bring it down to the one really used.
        std::vector<uint8_t> info(*pSize + 8, 0xCC);
        DWORD cb = static_cast<DWORD>(info.size());
        EXPECT_EQ(p->GetTaskInfo(info.data(), &cb), 0u);
        EXPECT_EQ(cb, *pSize);
        return info;
    }
    // Name slots lie one after another behind the fixed head. Three slots make a summary of 2260
    // bytes and one slot makes 1220, so a slot takes 520 bytes, or 260 characters.
    static std::u16string NameAt(const std::vector<uint8_t>& info, size_t i) {
        return TextAt(info, QM_EXCHANGE_RESTORE_INFO_HEAD + i * QM_EXCHANGE_RESTORE_INFO_SLOT,
                      QM_EXCHANGE_RESTORE_NAME_CHARS);
    }
    // Sets the named items, counted or not, and adds the strings.
    template <class I>
    static void Filter(I* p, const std::vector<std::u16string>& items, bool bCounted,
                       const std::vector<std::u16string>& strings = {}) {
        std::vector<uint8_t> blob = road::FilterItemBlob(items);
        const DWORD cb = static_cast<DWORD>(blob.size());
        ASSERT_EQ(bCounted ? p->SetFilterCounted(blob.data(), cb) : p->SetFilter(blob.data(), cb),
                  0u);
        for (const std::u16string& s : strings) {
            // AddFilterString takes one bare item, not a whole blob, so a blob of one item is
            // built and the pointer moved past its header.
            std::vector<uint8_t> item = road::FilterItemBlob({s});
            ASSERT_EQ(p->AddFilterString(item.data() + QM_FILTER_HEADER_SIZE), 0u);
        }
    }

    // The clock is declared before the scope that gets its address. Members are destroyed in
    // reverse order, so the clock outlives the scope.
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

TEST_F(ExchangeRestoreRoad, TheRequestCarriesEveryFieldInItsPlace) {
    EXPECT_EQ(obj_->GetType(), 27u);
    // The image on a share, so that the location's account is kept too.
    const std::u16string image = kShare + u"\\Exchange.kri";
    // The copy keeps the id and versions of kImage, which Open and Version go on reading from the
    // original entry.
    sim_->Machine().images[image] = sim_->Machine().images[kImage];
    sim_->Machine().images[image].password = u"Img#Pass";
    // The share's account has to match the user and password that Open gives with the location.
    sim_->Machine().netFolders[kShare] = SimNetFolder{SimNetAccount{u"netuser", u"net#pass"}};
    Open(obj_, 2, image);
    ASSERT_EQ(obj_->SetExchangeAccount(u"Administrator", u"Exchange#Pass1", kStamp), 0u);
    std::vector<uint8_t> blob = road::FilterItemBlob({u"Mailbox Database", u"Alice Example"});
    ASSERT_EQ(obj_->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    clock_.Advance(kAge);

    const std::vector<uint8_t> first = Start(obj_, 172);
    // The request is a fixed record with the filter blob appended unchanged, so its length varies
    // with the items.
    ASSERT_EQ(first.size(), QM_EXCHANGE_RESTORE_REQUEST_SIZE + blob.size());
    const std::vector<uint8_t>& ctx = sim_->Machine().commonContext;
    // Each row is a byte offset, a field length in characters and the expected text. Characters
    // take two bytes: the user name at 6264 has 32, so its password starts at 6264 + 64 = 6328.
    // The text at 16 is the image's file name without its extension, though the test sets no name.
    const struct {
        size_t at;
        size_t cch;
        std::u16string text;
    } texts[] = {
        {16, 80, u"Exchange"},        {5720, 260, image},
        {6264, 32, u"netuser"},       {6328, 260, u"net#pass"},
        {6881, 32, u"Administrator"}, {6945, 260, u"Exchange#Pass1"},
        {7478, 64, u"Img#Pass"},      {7606, 260, TextAt(ctx, 1392, 259)},
    };
    for (const auto& t : texts) EXPECT_EQ(TextAt(first, t.at, t.cch), t.text) << t.at;
    const GUID id = sim_->Machine().images[kImage].imageId;
    EXPECT_EQ(std::memcmp(first.data(), &id, sizeof id), 0);
    const _QM_VERSION version = Version(2);
    EXPECT_EQ(std::memcmp(first.data() + offsetof(R, version), &version, sizeof version), 0);
    EXPECT_EQ(first[offsetof(R, cKindCode)], 0x10);  // kind 1
    // 0x12345678 shifted left by four and cut to 32 bits is 0x23456780; the low digit 2 is there
    // with the restore flag off.
    EXPECT_EQ(U32At(first, offsetof(R, dwFlags)), 0x23456782u);
    EXPECT_EQ(std::memcmp(first.data() + 7474, ctx.data() + 3548, 4), 0);
    EXPECT_EQ(
        std::memcmp(first.data() + QM_EXCHANGE_RESTORE_REQUEST_SIZE, blob.data(), blob.size()), 0);
    // The restore mode goes into the summary only.
    EXPECT_EQ(obj_->SetRestoreMode(7), 0u);

    // Each start sends a fresh request of the same settings; only bit 0 of
    // the restore flag's argument counts.
    ASSERT_EQ(obj_->SetRestoreFlag(1), 0u);
    std::vector<uint8_t> second = Start(obj_, 172);
    ASSERT_EQ(second.size(), first.size());
    // The restore flag adds 4 to the low digit, turning 2 into 6. The age digits stay the same
    // because the test does not advance the clock between starts.
    EXPECT_EQ(U32At(second, offsetof(R, dwFlags)), 0x23456786u);
    // The flags word is the one expected difference. With it evened out, comparing the whole
    // vectors also proves that restore mode 7 left no trace in the request.
    std::memcpy(second.data() + offsetof(R, dwFlags), first.data() + offsetof(R, dwFlags), 4);
    EXPECT_EQ(second, first);
    // Starts at 9 so that a getter which wrote nothing would be noticed. The argument 2 has bit 0
    // clear and therefore reads back as 0.
    DWORD dwFlag = 9;
    ASSERT_EQ(obj_->SetRestoreFlag(2), 0u);
    EXPECT_EQ(obj_->GetRestoreFlag(&dwFlag), 0u);
    EXPECT_EQ(dwFlag, 0u);
    EXPECT_EQ(U32At(Start(obj_, 172), offsetof(R, dwFlags)), 0x23456782u);

    // The restore runs as operation type 27 to its end.
    _QM_PROGRESS_INFO progress{};
    // The bound of ten polls turns a task that never finishes into a failed check instead of an
    // endless loop.
    for (int i = 0; i < 10 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(obj_->GetProgressInfo(GUID{}, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0u);
    EXPECT_EQ(sim_->CallsOf(96).back().args.front(), 27u);

    // No password of the request reaches a log line.
    for (const CodeLogLine& line : road::Installed().Log()->Lines())
        for (const char* secret : {"Exchange#Pass1", "Img#Pass", "net#pass"})
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
}

TEST_F(ExchangeRestoreRoad, AStartNeedsAFilterAndThePathQueryFollowsEveryAnswer) {
    Open(obj_);
    sim_->ClearJournal();
    // Without a filter the start fails with 590 before it reaches the back end, so not even the
    // path query is journaled.
    EXPECT_EQ(QMErrorNumber(obj_->Execute(kStamp, 0, nullptr)), 590u);
    EXPECT_TRUE(sim_->Journal().empty());

    Filter(obj_, {u"Mailbox Database"}, false);
    // The scripted code must come back from Execute whole, not reduced to its error number. The
    // script serves one call, as the later starts get the model's own answers.
    sim_->Script(172, SimScript{true, 0x00517123, {}});
    sim_->ClearJournal();
    EXPECT_EQ(obj_->Execute(kStamp, 0, nullptr), 0x00517123u);
    std::vector<SimCall> calls = sim_->Journal();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].dwSlot, 169u);

    // A version the image does not have: the back end's code, the query
    // still after it.
    _QM_VERSION unknown = Version(2);
    unknown.dwKey = 9;
    ASSERT_EQ(obj_->SetRestoreVersion(&unknown), 0u);
    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(obj_->Execute(kStamp, 0, nullptr)), 2u);
    EXPECT_EQ(sim_->Journal().back().dwSlot, 169u);
    // Another image's id: 2; a wrong image password: 86.
    const _QM_VERSION known = Version(2);
    // Each setting is put right before the next one is spoiled, so every error number has a single
    // cause. The last start succeeds to show that nothing else was wrong.
    ASSERT_EQ(obj_->SetRestoreVersion(&known), 0u);
    GUID other{};
    other.Data1 = 1;
    obj_->SetImageGuid(&other);
    EXPECT_EQ(QMErrorNumber(obj_->Execute(kStamp, 0, nullptr)), 2u);
    GUID id = sim_->Machine().images[kImage].imageId;
    obj_->SetImageGuid(&id);
    ASSERT_EQ(obj_->SetImagePassword(nullptr, u"Wrong"), 0u);
    EXPECT_EQ(QMErrorNumber(obj_->Execute(kStamp, 0, nullptr)), 86u);
    ASSERT_EQ(obj_->SetImagePassword(nullptr, u"Img#Pass"), 0u);
    EXPECT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
}

TEST_F(ExchangeRestoreRoad, TheDatabaseSummaryListsTheItemsOfSetFilterOnly) {
    Open(obj_);
    DWORD cb = 0;
    // With no filter set the summary still has room for one name slot, hence 1220 bytes.
    std::vector<uint8_t> info = Summary(obj_, &cb);
    EXPECT_EQ(cb, 1220u);

    Filter(obj_, {u"Mailbox Database", u"Public Folder Database", u"Alice Example"}, false);
    ASSERT_EQ(obj_->SetRestoreMode(5), 0u);
    DWORD dwMode = 0;
    EXPECT_EQ(obj_->GetRestoreMode(&dwMode), 0u);
    EXPECT_EQ(dwMode, 5u);
    info = Summary(obj_, &cb);
    EXPECT_EQ(cb, 2260u);
    EXPECT_EQ(TextAt(info, 0, 80), u"Exchange.kri");
    const _QM_VERSION version = Version(2);
    // The summary takes only eight bytes of the version, those at offset 24 of the structure.
    EXPECT_EQ(std::memcmp(info.data() + 160, reinterpret_cast<const BYTE*>(&version) + 24, 8), 0);
    EXPECT_EQ(U32At(info, 692), 5u);
    EXPECT_EQ(U32At(info, 696), 3u);
    EXPECT_EQ(NameAt(info, 0), u"Mailbox Database");
    EXPECT_EQ(NameAt(info, 2), u"Alice Example");
    EXPECT_EQ(info[cb], 0xCC);  // nothing past the size

    // Counted: the count, no names.
    Filter(obj_, {u"a", u"b", u"c"}, true);
    info = Summary(obj_, &cb);
    EXPECT_EQ(cb, 1220u);
    EXPECT_EQ(U32At(info, 696), 3u);
    EXPECT_EQ(NameAt(info, 0), u"");
}

TEST_F(ExchangeRestoreRoad, TheMailboxObjectListsItsStringsAndChoosesItsStartSlot) {
    auto* mail = Make<IUIExchangeMailRestore>();
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->GetType(), 35u);
    Open(mail);
    // The count in the summary comes from the filter, the names from the added strings. An
    // uncounted filter gets one slot whatever its count. A counted one gets as many slots as it
    // counts: with three counted and two strings the third slot is empty, and with one counted and
    // three strings only the first is listed.
    const struct {
        std::vector<std::u16string> items;
        bool bCounted;
        std::vector<std::u16string> strings;
        DWORD cbSize;
        std::vector<std::u16string> names;  // the name slots
    } cases[] = {
        {{u"a", u"b", u"c"}, false, {u"one", u"two"}, 1220, {u"one"}},
        {{u"a", u"b", u"c"}, true, {u"one", u"two"}, 2260, {u"one", u"two", u""}},
        {{u"a"}, true, {u"one", u"two", u"three"}, 1220, {u"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cbSize);
        // Clears the strings of the case before, which would otherwise mix with those of this one.
        ASSERT_EQ(mail->ClearFilterStrings(), 0u);
        Filter(mail, c.items, c.bCounted, c.strings);
        DWORD cb = 0;
        std::vector<uint8_t> info = Summary(mail, &cb);
        EXPECT_EQ(cb, c.cbSize);
        EXPECT_EQ(U32At(info, 696), c.items.size());
        for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(NameAt(info, i), c.names[i]) << i;
    }

    // 228 by default, 172 after slot 39 with 1, 228 again after 0.
    Start(mail, 228);
    mail->SetUseDatabaseSlot(1);
    Start(mail, 172);
    mail->SetUseDatabaseSlot(0);
    Start(mail, 228);
    _QM_PROGRESS_INFO progress{};
    for (int i = 0; i < 10 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(mail->GetProgressInfo(GUID{}, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwResult, 0u);
    // The operation type follows the object's own id, 35, and not the number of the start slot.
    EXPECT_EQ(sim_->CallsOf(96).back().args.front(), 35u);
    Drop(mail);
}

TEST_F(ExchangeRestoreRoad, TheVersionPathAndImageCheckGoToTheirSlots) {
    Open(obj_);
    const _QM_VERSION v1 = Version(1), v2 = Version(2);
    // Refused by the back end: its code, the copy kept.
    sim_->Script(78, SimScript{true, 0x00417055, {}});
    // The back end's code is returned, yet the version is stored all the same, as the getter
    // shows. A caller cannot take a failure to mean that the old version still holds.
    EXPECT_EQ(obj_->SetRestoreVersion(&v1), 0x00417055u);
    _QM_VERSION out{};
    EXPECT_EQ(obj_->GetRestoreVersion(&out), 0u);
    EXPECT_EQ(out.dwKey, 1u);
    // The later of it and SelectVersion decides.
    ASSERT_EQ(obj_->SelectVersion(v2, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(obj_->GetRestoreVersion(&out), 0u);
    EXPECT_EQ(out.dwKey, 2u);
    ASSERT_EQ(obj_->SetRestoreVersion(&v1), 0u);
    EXPECT_EQ(sim_->CallsOf(78).back().bytes,
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&v1),
                                   reinterpret_cast<const uint8_t*>(&v1) + sizeof v1));
    Filter(obj_, {u"Mailbox Database"}, false);
    // The version's key is its first field, so the four bytes at its offset in the request are
    // enough to tell version 1 from 2.
    EXPECT_EQ(U32At(Start(obj_, 172), offsetof(R, version)), 1u);

    // The target path: refused whole when it would be cut.
    const std::u16string fits(259, u'p'), cut(260, u'p');
    const struct {
        const WCHAR* path;
        DWORD dwError;
    } paths[] = {{nullptr, 581}, {u"", 581}, {cut.c_str(), 581}, {fits.c_str(), 0}};
    for (const auto& c : paths) {
        // Clearing per case lets the count show that a refused path never reaches slot 74.
        sim_->ClearJournal();
        EXPECT_EQ(QMErrorNumber(obj_->SetRestorePath(c.path)), c.dwError);
        EXPECT_EQ(sim_->CountOf(74), c.dwError ? 0u : 1u);
    }
    EXPECT_EQ(sim_->Machine().restore.targetPath, fits);

    // The image check: id, path and password, compared by the back end.
    EXPECT_EQ(obj_->CheckRestoreImage(), 0u);
    const std::vector<uint8_t> check = sim_->CallsOf(73).back().bytes;
    ASSERT_EQ(check.size(), sizeof(ExchangeRestoreImageCheck));
    const GUID id = sim_->Machine().images[kImage].imageId;
    EXPECT_EQ(std::memcmp(check.data(), &id, sizeof id), 0);
    // The path follows the 16-byte id and takes 260 characters of two bytes, so the password
    // begins at 16 + 520 = 536.
    EXPECT_EQ(TextAt(check, 16, 260), kImage);
    EXPECT_EQ(TextAt(check, 536, 64), u"Img#Pass");
    // Only the model's password changes. The object still sends the old one, and error 86 shows
    // that the comparison is made on the other side.
    sim_->Machine().images[kImage].password = u"Other";
    EXPECT_EQ(QMErrorNumber(obj_->CheckRestoreImage()), 86u);
}

TEST_F(ExchangeRestoreRoad, NullPointersAndAccountsThatWouldBeCutAreRefused) {
    WCHAR path[QM_IMAGE_PATH_CHARS];
    DWORD cb = 0;
    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreMode(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->SetRestoreVersion(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreVersion(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreFlag(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetImagePath(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(&cb, nullptr)), 581u);
    // Before a location is set the path reads back as an empty string with success, not as an
    // error.
    EXPECT_EQ(obj_->GetImagePath(path), 0u);
    EXPECT_EQ(path[0], 0);

    // The fields hold 32 and 64 characters with their terminators, so 31 and 63 are the longest
    // that fit. Too long a value gives 581 without a call; the pair that fits is sent and gets
    // 1326, because it is not the model's account.
    const std::u16string user31(31, u'u'), user32(32, u'u');
    const std::u16string pass63(63, u'p'), pass64(64, u'p');
    const struct {
        const std::u16string& user;
        const std::u16string& pass;
        bool bSent;
    } accounts[] = {{user32, pass63, false}, {user31, pass64, false}, {user31, pass63, true}};
    for (const auto& a : accounts) {
        sim_->ClearJournal();
        const DWORD dwCode = obj_->SetExchangeAccount(a.user.c_str(), a.pass.c_str(), 77);
        EXPECT_EQ(QMErrorNumber(dwCode), a.bSent ? 1326u : 581u);
        EXPECT_EQ(sim_->CountOf(166), a.bSent ? 1u : 0u);
    }
    auto sent = sim_->CallsOf(166);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args.front(), 77u);  // the caller's stamp
    EXPECT_EQ(TextAt(sent[0].bytes, 0, 32), user31);
    EXPECT_EQ(TextAt(sent[0].bytes, 64, 64), pass63);
    EXPECT_EQ(U32At(sent[0].bytes, 192), 0u);

    // A refused account leaves the one kept before.
    Open(obj_);
    ASSERT_EQ(obj_->SetExchangeAccount(u"Administrator", u"Exchange#Pass1", kStamp), 0u);
    // The account is kept only once the back end accepts it, unlike the version in
    // SetRestoreVersion. The request below therefore still carries the earlier password.
    EXPECT_EQ(QMErrorNumber(obj_->SetExchangeAccount(u"Administrator", u"Wrong", kStamp)), 1326u);
    Filter(obj_, {u"Mailbox Database"}, false);
    const std::vector<uint8_t> request = Start(obj_, 172);
    EXPECT_EQ(TextAt(request, 6945, 260), u"Exchange#Pass1");
}

TEST_F(ExchangeRestoreRoad, TheStoredTreeIsAskedThroughTheObject) {
    Open(obj_);
    sim_->ClearJournal();
    _EXCHANGE_IMAGE_NODE nodes[4] = {};
    DWORD n = 0;
    EXPECT_EQ(obj_->GetImageRootNodes(nodes, &n, kStamp), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(U32At(sim_->CallsOf(176).back().bytes, 4), 4u);  // a 4-byte reply all the same
    // The count is the array's capacity on the way in and the number of nodes found on the way
    // out, here 4 and then 2.
    n = 4;
    ASSERT_EQ(obj_->GetImageChildNodes(u"EX01\\First Storage Group", nodes, &n, kStamp), 0u);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(nodes[0].dwFlags & 1u, 1u);

    int data = 0;
    EXPECT_EQ(obj_->BrowseImageNodeById(3, &n, &data), 0u);
    // The caller's data pointer travels as a plain number, so the journal can be compared with the
    // address itself.
    EXPECT_EQ(sim_->CallsOf(177).back().args,
              (std::vector<UINT64>{3, 0, reinterpret_cast<uintptr_t>(&data), 0}));
    WCHAR text[QM_EXCHANGE_NODE_TEXT_CHARS];
    DWORD dwKind = 0;
    EXPECT_EQ(obj_->GetImageNodeInfo(text, QM_EXCHANGE_NODE_TEXT_CHARS, &dwKind, kStamp), 0u);
    EXPECT_EQ(std::u16string(text), u"Mailbox Database");
    EXPECT_EQ(dwKind, 3u);
}

}  // namespace
