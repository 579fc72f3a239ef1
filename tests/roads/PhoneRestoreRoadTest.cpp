// The phone restore object through the loaded library: made by
// CreateObject(45) on the default machine's image and phones, it sends its
// completed record and the selection blob to slot 277, which runs as
// operation type 45; the own slots' checks, the summary and the codes they
// answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AndroidRestoreRecords.h"
#include "IUIAndroidRestore.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;
using testing_support::TextAt;
using testing_support::U32At;
using Bytes = std::vector<uint8_t>;

// The same string is the location handed to the object and the key of the image in the simulated
// machine, so a changed path must name an image that machine holds. It is 19 characters long,
// which the buffer sizes in the path test build on.
const std::u16string kImage = u"D:\\Backups\\Demo.kri";
const GUID kImageId = {0x0A0B0C0D, 0x1111, 0x2222, {3, 4, 5, 6, 7, 8, 9, 10}};
// The fixed part of a request. The selection blob follows directly, so a request is kHeld plus the
// blob's own length, and the blob's length field lies at kHeld + 8.
constexpr size_t kHeld = QM_ANDROID_RESTORE_SIZE;

// A selection blob of `held` bytes that names `claimed` as its own length.
Bytes Blob(DWORD claimed, size_t held) {
    // The length sits in the four bytes at offset 8. A blob under 12 bytes has no room for it, so
    // `claimed` is then not written and the filler stays.
    Bytes blob(held, 0x6B);
    if (held >= 12) std::memcpy(blob.data() + 8, &claimed, 4);
    return blob;
}
// Covers `from` up to but not including `to`, and stops quietly at the end of the bytes. An empty
// or short buffer therefore passes, so the size has to be checked apart from this.
bool AllZero(const Bytes& bytes, size_t from, size_t to) {
    for (size_t i = from; i < to && i < bytes.size(); ++i)
        if (bytes[i]) return false;
    return true;
}

// Keeps two further interface pointers to the one object in obj_: image_ for location and id,
// files_ for the selection blob. They are views of obj_, not owners.
class PhoneRestoreRoad : public road::ObjectRoad<IUIAndroidRestore> {
protected:
    void SetUp() override {
        ObjectRoad::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so a missing
        // object has to be caught here before it is used.
        if (!obj_) return;
        image_ = obj_;
        files_ = obj_;
        ASSERT_EQ(image_->SetImageLocation(kImage.c_str(), nullptr, nullptr, 0), 0u);
        image_->SetImageGuid(&kImageId);
        // Version and phone are taken from the machine rather than made up, so the back end knows
        // both. The phone is the second one, "Phone2".
        version_ = sim_->Machine().images[kImage].versions.front().version;
        phone_ = sim_->Machine().phones.at(1);
        // Cleared last, so the journals in the tests hold no call made by this preparation.
        sim_->ClearJournal();
    }
    // Sets the blob and runs Execute; the bytes slot 277 received.
    Bytes Restore(const Bytes& blob = Blob(40, 40)) {
        EXPECT_EQ(files_->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
        EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        // The journal gathers every call since it was cleared, so the newest is the one this
        // Execute made. With no call the result is empty, and a size check then fails before any
        // byte is read.
        const auto calls = sim_->CallsOf(277);
        return calls.empty() ? Bytes() : calls.back().bytes;
    }
    Bytes Summary() {
        // The filler is not zero, so a zero found later in the summary was written by the object.
        // cb goes in as the room and comes back as the size.
        Bytes s(QM_ANDROID_RESTORE_SUMMARY_SIZE, 0xEE);
        DWORD cb = static_cast<DWORD>(s.size());
        EXPECT_EQ(obj_->GetTaskInfo(s.data(), &cb), 0u);
        EXPECT_EQ(cb, 800u);
        return s;
    }
    void Answer(DWORD dwSlot, DWORD dwCode) {
        SimScript s;
        s.dwCode = dwCode;
        sim_->Script(dwSlot, s);
    }

    IUIImage* image_ = nullptr;
    IUIFileOperation* files_ = nullptr;
    _QM_VERSION version_{};
    ANDROID_DEVICE_INFO phone_{};
};

TEST_F(PhoneRestoreRoad, ANewObjectSendsItsRecordTheBlobAndThePhoneAndRunsAsType45) {
    EXPECT_EQ(obj_->GetType(), 45u);
    // Starts at 7 so that the 0 below has to come from the call.
    DWORD v = 7;
    EXPECT_EQ(obj_->GetRestoreFlag(&v), 0u);
    EXPECT_EQ(v, 0u);
    // Nothing to restore yet: no call at all.
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x0361724Eu);
    EXPECT_TRUE(sim_->Journal().empty());

    ASSERT_EQ(obj_->SetRestoreVersion(&version_), 0u);
    ASSERT_EQ(obj_->SetSelectAndroidDevice(&phone_), 0u);
    ASSERT_EQ(obj_->SetSelectType(0x1234), 0u);
    const Bytes r = Restore(Blob(40, 64));  // the blob's own 40 bytes go
    ASSERT_EQ(r.size(), kHeld + 40);
    const SimCall call = sim_->CallsOf(277).back();
    EXPECT_EQ(call.args.at(0), QM_VERSION_STAMP);
    EXPECT_EQ(call.args.at(1), kHeld + 40);
    // 2 + 8 = 10.
    EXPECT_EQ(U32At(r, 6884), 10u);  // bits 1 and 3
    EXPECT_EQ(U32At(r, 6888), 0x1234u);
    EXPECT_EQ(std::memcmp(r.data(), &kImageId, 16), 0);
    EXPECT_EQ(TextAt(r, 16, 80), u"Demo");
    // The name field of 80 characters ends at 16 + 160 = 176, where this zero stretch up to the
    // path begins.
    EXPECT_TRUE(AllZero(r, 176, 5720));
    EXPECT_EQ(TextAt(r, 5720, 272), kImage);
    EXPECT_EQ(U32At(r, 6848), version_.dwKey);
    EXPECT_EQ(std::memcmp(r.data() + 6892, &phone_, sizeof phone_), 0);
    EXPECT_EQ(TextAt(r, 6900, 260), u"Phone2");
    const Bytes& context = sim_->Machine().commonContext;
    // The phone record takes 1,244 bytes from 6892, so these context bytes follow it at once, at
    // 8136.
    EXPECT_EQ(std::memcmp(r.data() + 8136, context.data() + 3548, 4), 0);
    EXPECT_EQ(TextAt(r, 8268, 260), TextAt(context, 1392, 259));
    EXPECT_EQ(r[kHeld + 8], 40);
    EXPECT_EQ(sim_->Machine().phoneRestoreRequest, r);

    _QM_PROGRESS_INFO info{};
    // Ten polls at most, so an operation that does not finish fails the check below instead of
    // hanging the test.
    for (int i = 0; i < 10 && info.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(obj_->GetProgressInfo(GUID{}, info, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(info.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(sim_->CallsOf(96).back().args.at(0), 45u);
    EXPECT_EQ(obj_->CancelTask(nullptr, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(sim_->CallsOf(97).back().args.at(1), 45u);

    // A second request is made afresh from the held record, with its blob.
    const Bytes r2 = Restore(Blob(12, 12));
    // The shorter blob replaces the longer one: 12 bytes follow the record, with nothing left of
    // the former 40. The equal first kHeld bytes show that an Execute does not alter the held
    // record.
    EXPECT_EQ(r2.size(), kHeld + 12);
    EXPECT_EQ(sim_->CountOf(277), 2u);
    EXPECT_EQ(std::memcmp(r2.data(), r.data(), kHeld), 0);
}

TEST_F(PhoneRestoreRoad, ABlobWhoseOwnLengthLiesIsRefusedAndTheEarlierRequestStays) {
    Restore();
    struct Case {
        DWORD claimed;
        size_t held;
    };
    // The length must be at least 12 and at most the bytes held: 65 of 64 is too long, 11 and 0
    // are too short, and 11 held bytes cannot carry a length at all. SetSelectionBlob takes each
    // of them; the check comes in Execute, before slot 277.
    for (const Case& c :
         {Case{65, 64}, Case{11, 64}, Case{0, 64}, Case{12, 11}, Case{0xFFFFFFFF, 4096}}) {
        const Bytes blob = Blob(c.claimed, c.held);
        ASSERT_EQ(files_->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
        EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x0361724Eu)
            << c.claimed << " " << c.held;
    }
    EXPECT_EQ(sim_->CountOf(277), 1u);
    // A blob that passes the check reaches the back end, whose code comes back unchanged.
    Answer(277, 0x4321);
    const Bytes blob = Blob(20, 20);
    ASSERT_EQ(files_->SetSelectionBlob(blob.data(), 20), 0u);
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x4321u);
}

TEST_F(PhoneRestoreRoad, TheFlagsTakeBitZeroAndTheSummaryReportsThem) {
    ASSERT_EQ(obj_->SetSelectAndroidDevice(&phone_), 0u);
    ASSERT_EQ(obj_->SetSelectType(3), 0u);
    ASSERT_EQ(obj_->SetRestoreVersion(&version_), 0u);
    // Bit 0 alone counts: 2 is taken as 0 and the 3 below as 1, which gives 2 + 4 = 6. The
    // opposite pair further down, 1 and 2, gives 2 + 8 = 10.
    EXPECT_EQ(obj_->SetReplaceExistFile(2), 0u);
    EXPECT_EQ(obj_->SetRestoreFlag(3), 0u);
    EXPECT_EQ(U32At(Restore(), 6884), 0x2u | 0x4u);
    Bytes s = Summary();
    EXPECT_EQ(U32At(s, 692), 0u);
    EXPECT_EQ(U32At(s, 688), 3u);
    EXPECT_EQ(TextAt(s, 0, 80), u"Demo.kri");  // with its extension
    EXPECT_EQ(std::memcmp(s.data() + 160, reinterpret_cast<const BYTE*>(&version_) + 24, 8), 0);
    EXPECT_EQ(TextAt(s, 168, 260), u"Phone2");
    EXPECT_TRUE(AllZero(s, 696, 800));

    EXPECT_EQ(obj_->SetReplaceExistFile(1), 0u);
    EXPECT_EQ(obj_->SetRestoreFlag(2), 0u);
    EXPECT_EQ(U32At(Restore(), 6884), 0x2u | 0x8u);
    EXPECT_EQ(U32At(Summary(), 692), 1u);
    DWORD v = 9;
    EXPECT_EQ(obj_->GetRestoreFlag(&v), 0u);
    // The 2 set above reads back as 0, so the flag is cut to bit 0 when it is kept, not just when
    // it is sent.
    EXPECT_EQ(v, 0u);

    // Too small: the size needed and 588; the buffer untouched.
    Bytes small(800, 0xEE);
    // One byte short of the 800 needed. A null buffer with size 0 gets the same answer, so a
    // caller can ask for the size first and then allocate.
    DWORD cb = 799;
    EXPECT_EQ(obj_->GetTaskInfo(small.data(), &cb), 0x01C1724Cu);
    EXPECT_EQ(cb, 800u);
    EXPECT_EQ(small[0], 0xEE);
    cb = 0;
    EXPECT_EQ(obj_->GetTaskInfo(nullptr, &cb), 0x01C1724Cu);
    EXPECT_EQ(cb, 800u);
}

TEST_F(PhoneRestoreRoad, TheTargetIsRefusedBeforeItIsCutYetItsKindIsKept) {
    // The field holds 272 characters: a path of 260 goes whole, one of 261 is refused.
    const std::u16string path260 = u"E:\\" + std::u16string(257, u'p');
    // An accepted call comes first, so the refused ones have earlier values they could spoil.
    ASSERT_EQ(obj_->SetRestoreTarget(path260.c_str(), u"amy", u"target-pw", 5), 0u);
    struct Case {
        std::u16string path, user, password;
        DWORD dwKind, dwCode;
    };
    // Each row breaks one limit: a path of 261, an empty path, a user of 32 in a field of 32 and a
    // password of 260 in a field of 260, the last two leaving no room for a terminator. The codes
    // share their low digits and differ above them, so the whole code tells path, user and
    // password apart.
    const Case refused[] = {
        {path260 + u"x", u"u", u"p", 7, 0x06A17245},
        {u"", u"u", u"p", 1, 0x06A17245},
        {u"F:\\x", std::u16string(32, u'u'), u"p", 3, 0x06E17245},
        {u"F:\\x", u"u", std::u16string(260, u'w'), 6, 0x07217245},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(
            obj_->SetRestoreTarget(c.path.c_str(), c.user.c_str(), c.password.c_str(), c.dwKind),
            c.dwCode);
        // The kind is stored before the strings are checked, so even a refused call changes it.
        EXPECT_EQ(image_->GetLocationFlag(), c.dwKind);
    }
    EXPECT_EQ(obj_->SetRestoreTarget(nullptr, nullptr, nullptr, 6), 0x06A17245u);
    Bytes r = Restore();
    EXPECT_EQ(TextAt(r, 8788, 272), path260);
    EXPECT_EQ(TextAt(r, 9332, 32), u"amy");
    EXPECT_EQ(TextAt(r, 9396, 260), u"target-pw");
    EXPECT_EQ(r[6880], 0x40);  // the code of kind 6, from the refused call

    // Null user and password mean "keep what is held": the new path goes out with the earlier
    // account.
    ASSERT_EQ(obj_->SetRestoreTarget(u"F:\\Other", nullptr, nullptr, 2), 0u);
    r = Restore();
    EXPECT_EQ(TextAt(r, 8788, 272), u"F:\\Other");
    // The new path has 8 characters, 16 bytes. Zeros up to the user field at 9332 show that no
    // tail of the 260-character path is left behind it.
    EXPECT_TRUE(AllZero(r, 8788 + 2 * 8, 9332));
    EXPECT_EQ(TextAt(r, 9332, 32), u"amy");
    EXPECT_EQ(TextAt(r, 9396, 260), u"target-pw");
    EXPECT_EQ(r[6880], 0x00);

    // The path alone goes to slot 74 and is not held.
    EXPECT_EQ(obj_->SetRestoreTargetPath(nullptr), 0x09917245u);
    EXPECT_EQ(obj_->SetRestoreTargetPath(u""), 0x09D17245u);
    // Slot 74's record is 520 bytes, 260 characters with the terminator, so 260 is refused here
    // although SetRestoreTarget takes a path of that length.
    EXPECT_EQ(QMErrorNumber(obj_->SetRestoreTargetPath(std::u16string(260, u'q').c_str())),
              QMERR_INVALID);
    EXPECT_EQ(sim_->CountOf(74), 0u);
    ASSERT_EQ(obj_->SetRestoreTargetPath(u"G:\\Elsewhere"), 0u);
    const Bytes record = sim_->CallsOf(74).at(0).bytes;
    ASSERT_EQ(record.size(), 520u);
    EXPECT_EQ(TextAt(record, 0, 260), u"G:\\Elsewhere");
    EXPECT_EQ(TextAt(Restore(), 8788, 272), u"F:\\Other");

    // No password reaches a log line.
    for (const CodeLogLine& line : Installed().Log()->Lines())
        EXPECT_EQ(line.text.find("target-pw"), std::string::npos) << line.text;
}

TEST_F(PhoneRestoreRoad, PathsFitTheirBuffersAndNullRecordsAreRefused) {
    const DWORD cch = static_cast<DWORD>(kImage.size());
    std::vector<WCHAR> path(cch + 1, u'#');
    // Sizes count characters, terminator included: 19 is refused and 20 fits. Unlike GetTaskInfo,
    // the refusal leaves the size as passed and does not report the one needed.
    DWORD size = cch;  // no room for the terminator
    EXPECT_EQ(obj_->QueryImagePath(path.data(), &size), 0x0851724Cu);
    EXPECT_EQ(size, cch);
    EXPECT_EQ(path[0], u'#');
    size = cch - 1;
    EXPECT_EQ(obj_->QueryImagePath(path.data(), &size), 0x0851724Cu);
    EXPECT_EQ(obj_->QueryImagePath(nullptr, &size), 0x0851724Cu);
    size = cch + 1;
    EXPECT_EQ(obj_->QueryImagePath(path.data(), &size), 0u);
    EXPECT_EQ(std::u16string(path.data()), kImage);
    EXPECT_EQ(image_->GetImagePath(nullptr), 0x08F17245u);
    WCHAR szPath[MAX_PATH] = {};
    EXPECT_EQ(image_->GetImagePath(szPath), 0u);
    EXPECT_EQ(std::u16string(szPath), kImage);

    EXPECT_EQ(QMErrorNumber(obj_->SetRestoreVersion(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreVersion(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreFlag(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(obj_->SetSelectAndroidDevice(nullptr)), QMERR_INVALID);
    // No null record got as far as the back end, not even through SetRestoreVersion, which
    // otherwise calls slot 78.
    EXPECT_TRUE(sim_->Journal().empty());
}

TEST_F(PhoneRestoreRoad, AVersionTheBackEndRefusesIsStillTheSelectedOne) {
    // With no version selected, the getter succeeds and gives zeros, and both summary and request
    // carry zeros in its place.
    _QM_VERSION none{};
    EXPECT_EQ(obj_->GetRestoreVersion(&none), 0u);
    EXPECT_EQ(none.dwKey, 0u);
    EXPECT_TRUE(AllZero(Summary(), 160, 168));
    EXPECT_TRUE(AllZero(Restore(), 6848, 6880));

    _QM_VERSION other = version_;
    other.dwKey = 77;
    Answer(78, 0x2468);
    // The version is held before slot 78 is asked. The caller gets the back end's code, yet the
    // getter and the next request both carry key 77.
    EXPECT_EQ(obj_->SetRestoreVersion(&other), 0x2468u);
    _QM_VERSION out{};
    EXPECT_EQ(obj_->GetRestoreVersion(&out), 0u);
    EXPECT_EQ(out.dwKey, 77u);
    const auto calls = sim_->CallsOf(78);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), 77u);
    EXPECT_EQ(U32At(Restore(), 6848), 77u);
}

}  // namespace
