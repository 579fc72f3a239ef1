// The file restore object through the loaded library: made by
// CreateObject(4) on the default machine's image, it searches the image
// version by name (slot 70 and the filter of the "MatchStr" stand-in),
// sends the restore request on slot 92 and hands the GUI its summary; the
// own slots' checks and the codes they answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileRestoreRecords.h"
#include "IUIFileRestore.h"
#include "MatchStr/MatchStrControl.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

// Also the key into the simulated machine's images, from which SetUp takes the version; its file
// name gives the "Demo" and "Demo.kri" expected below.
const std::u16string kImage = u"D:\\Backups\\Demo.kri";
const GUID kImageId = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// Looks the export up on each call and answers null when it is missing. SetUp asserts on that, so
// the tests use the result unchecked; TearDown checks again because it also runs after a SetUp
// that failed.
IMatchStrControl* Engine() {
    auto fn = road::ExportOf<PFN_MatchStrControl>(testing_support::BinFolder(), "MatchStr.so",
                                                  "MatchStrControl");
    return fn ? fn() : nullptr;
}

// Copies the value out byte by byte, since an offset into a record need not be aligned for T. A
// read that would pass the end answers zero, so a test that expects zero must check the record's
// size as well.
template <class T>
T At(const std::vector<uint8_t>& bytes, size_t at) {
    T value{};
    if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}
// Reads at most cchField characters of two bytes each and stops at the first null. A field filled
// to its end without a terminator comes back whole, which lets the tests see whether a text was
// cut.
std::u16string TextAt(const std::vector<uint8_t>& bytes, size_t at, size_t cchField) {
    std::u16string text;
    for (size_t i = 0; i < cchField; ++i) {
        const WCHAR c = At<WCHAR>(bytes, at + 2 * i);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}
// Checks the half-open range from..to. Bytes past the end of the record are skipped and count as
// zero, so this does not prove that the record is long enough.
bool AllZero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    for (size_t i = from; i < to && i < bytes.size(); ++i)
        if (bytes[i]) return false;
    return true;
}
// A selection blob of `held` bytes that names `claimed` as its own length.
std::vector<uint8_t> Blob(DWORD claimed, size_t held) {
    std::vector<uint8_t> blob(held, 0x5A);
    // The length is the four bytes at offset 8, so a blob needs 12 bytes to hold it; a shorter one
    // keeps only the filler.
    if (held >= 12) std::memcpy(blob.data() + 8, &claimed, 4);
    return blob;
}

// Gives each test a connected root and a restore object already pointed at the demo image. The
// simulated back end and the filter engine outlive a single test, so both are reset before and
// after it.
class FileRestoreRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        ASSERT_NE(Engine(), nullptr);
        sim_->Reset();
        Engine()->Reset();
        // Bit 0 of the context's u32 at 4704 becomes bit 0 of the search's flags.
        const DWORD dwSearchFlags = 0x3;
        std::memcpy(sim_->Machine().commonContext.data() + 4704, &dwSearchFlags, 4);
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(IUIFileRestore::kTypeId, &out), 0u);
        obj_ = static_cast<IUIFileRestore*>(out);
        ASSERT_NE(obj_, nullptr);
        image_ = obj_;
        ASSERT_EQ(image_->SetImageLocation(kImage.c_str(), nullptr, nullptr, 0), 0u);
        image_->SetImageGuid(&kImageId);
        // A copy, so a test can change its key without touching the machine's own image.
        version_ = sim_->Machine().images[kImage].versions.front().version;
        // Drops the calls made while setting up; the counts and the at(0) lookups in the tests
        // then start with the test's own first call.
        sim_->ClearJournal();
    }
    // Worker threads end before the object's reference is dropped, and the object goes before its
    // root. Only then can canUnloadNow show that nothing was left behind. The null checks serve a
    // SetUp that stopped half way.
    void TearDown() override {
        if (obj_) {
            obj_->WaitForAllThreadExit();
            obj_->Release();
        }
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        EXPECT_TRUE(Installed().canUnloadNow());
        if (Engine()) Engine()->Reset();
        if (sim_) sim_->Reset();
    }

    // Stores the blob, executes, and hands back the bytes of the latest slot 92 call, since
    // earlier requests stay in the journal. With no call the result is empty, and At would read it
    // as zeros.
    std::vector<uint8_t> Restore(const std::vector<uint8_t>& blob = Blob(64, 64)) {
        IUIFileOperation* files = obj_;
        EXPECT_EQ(files->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
        EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        const auto calls = sim_->CallsOf(92);
        return calls.empty() ? std::vector<uint8_t>() : calls.back().bytes;
    }
    // The next call of the slot answers the code.
    void Answer(DWORD dwSlot, DWORD dwCode) {
        SimScript s;
        s.dwCode = dwCode;
        sim_->Script(dwSlot, s);
    }
    // Asks twice: the call without a buffer answers the too-short code but still sets the size
    // needed, and the second call fills it. The 0xEE filler means that a zero found later was
    // written by the object.
    std::vector<uint8_t> Summary() {
        DWORD cb = 0;
        EXPECT_EQ(obj_->GetTaskInfo(nullptr, &cb), 0x0311724Cu);
        std::vector<uint8_t> out(cb, 0xEE);
        EXPECT_EQ(obj_->GetTaskInfo(out.data(), &cb), 0u);
        return out;
    }

    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
    IUIFileRestore* obj_ = nullptr;
    // The same object as obj_ seen through another interface; it holds no reference of its own and
    // is not released.
    IUIImage* image_ = nullptr;
    _QM_VERSION version_{};
};

TEST_F(FileRestoreRoad, ANewObjectAnswersItsTypeNoOptionsAndAnEmptySearchText) {
    EXPECT_EQ(obj_->GetType(), 4u);
    DWORD (IUIFileRestore::*getters[])
    (DWORD*) = {&IUIFileRestore::GetRestoreFlag, &IUIFileRestore::GetRestoreFlagB,
                &IUIFileRestore::GetRestoreFlagC};
    for (auto get : getters) {
        // Starts at 7 so that the 0 expected below must have been written by the getter.
        DWORD v = 7;
        EXPECT_EQ((obj_->*get)(&v), 0u);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(QMErrorNumber((obj_->*get)(nullptr)), QMERR_INVALID);
    }
    EXPECT_EQ(QMErrorNumber(obj_->SetRestoreVersion(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreVersion(nullptr)), QMERR_INVALID);
    EXPECT_EQ(image_->GetImagePath(nullptr), 0x0D917245u);

    IUIFindOperator* find = obj_;
    DWORD size = 0;
    // The size counts the terminator, so even an empty text needs 1.
    EXPECT_EQ(find->GetSearchPath(nullptr, &size), 0x0711724Cu);
    EXPECT_EQ(size, 1u);
    WCHAR text[1] = {u'x'};
    size = 1;
    EXPECT_EQ(find->GetSearchPath(text, &size), 0u);
    EXPECT_EQ(text[0], 0);

    // The path and its terminator must fit: a size equal to the length is short.
    const DWORD cch = static_cast<DWORD>(kImage.size());
    // The path has 19 characters, so a size of 19 is refused and 20 is enough. The filler in the
    // last place shows that the refused call did not write past the size it was given.
    std::vector<WCHAR> path(cch + 1, u'#');
    size = cch;
    EXPECT_EQ(obj_->QueryImagePath(path.data(), &size), 0x0C31724Cu);
    EXPECT_EQ(size, cch);
    EXPECT_EQ(path[cch], u'#');
    size = cch + 1;
    EXPECT_EQ(obj_->QueryImagePath(path.data(), &size), 0u);
    EXPECT_EQ(std::u16string(path.data()), kImage);
}

TEST_F(FileRestoreRoad, TheSearchSendsTheImageAndAOneItemFilterAndFindsTheVersionsFiles) {
    ASSERT_EQ(obj_->SetRestoreVersion(&version_), 0u);
    IUIFindOperator* find = obj_;
    ASSERT_EQ(find->SetSearchWildcard(u"y"), 0u);  // holiday.jpg and family.png
    const auto calls = sim_->CallsOf(70);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(sim_->CountOf(281), 0u);
    const std::vector<uint8_t>& r = calls[0].bytes;
    // One head and one item; the request is 7540 fixed bytes followed by this filter, which
    // repeats its own length at offset 8.
    const size_t cbFilter = QM_FILTER_HEAD_SIZE + sizeof(_QM_FILTER_ITEM);
    ASSERT_EQ(r.size(), 7540u + cbFilter);
    EXPECT_EQ(calls[0].args.at(0), QM_VERSION_STAMP);
    EXPECT_EQ(At<DWORD>(r, 7540 + 8), cbFilter);
    EXPECT_EQ(std::memcmp(r.data(), &kImageId, 16), 0);
    EXPECT_TRUE(AllZero(r, 16, 5720));  // no image name in a search
    EXPECT_EQ(TextAt(r, 5720, 272), kImage);
    EXPECT_EQ(At<DWORD>(r, 6848), version_.dwKey);
    // SetUp put 3 into the context, and only its bit 0 arrives here; bit 1 would make this 3.
    EXPECT_EQ(At<DWORD>(r, 6884), 1u);
    const std::vector<uint8_t>& context = sim_->Machine().commonContext;
    EXPECT_EQ(At<WORD>(r, 6888), At<WORD>(context, 3548));
    EXPECT_EQ(At<WORD>(r, 6890), At<WORD>(context, 3550));
    // The engine laid out the empty filter, then the one item.
    const std::vector<MatchStrCall> engine = Engine()->Calls();
    ASSERT_EQ(engine.size(), 2u);
    EXPECT_FALSE(engine[0].bItem);
    ASSERT_TRUE(engine[1].bItem);
    // Apart from the flag word, the checked bytes before the text at 940 stay zero. The caller's
    // "y" is wrapped to "*y*", so it may match anywhere in a name.
    EXPECT_EQ(At<WORD>(engine[1].item, 2), QM_FILTER_ITEM_FLAGGED);
    EXPECT_TRUE(AllZero(engine[1].item, 4, 940));
    EXPECT_EQ(TextAt(engine[1].item, 940, 1024), u"*y*");
    // The engine's objects are gone as soon as the request is built; the running search does not
    // need them.
    EXPECT_EQ(Engine()->ObjectsAlive(), 0u);

    _QM_PROGRESS_INFO info{};
    for (int i = 0; i < 5 && info.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(find->GetSearchProgress(GUID{}, info, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(info.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(sim_->CallsOf(96).back().args.at(0), QM_OPTYPE_IMAGE_SEARCH);

    // The page: the count and a path of 260 characters per match, bounded
    // by the size the buffer names.
    std::vector<uint8_t> page(4 + 3 * 520, 0xCC);
    // Names 524 bytes, room for one path, although the buffer has 1564. The call answers 619 and
    // the full count of 2, writes the first path, and leaves byte 524 alone. Naming all 1564 bytes
    // then brings both paths.
    DWORD cb = 4 + 520;
    std::memcpy(page.data(), &cb, 4);
    EXPECT_EQ(QMErrorNumber(find->GetSearchResults(reinterpret_cast<DWORD*>(page.data()), 9)),
              619u);
    EXPECT_EQ(At<DWORD>(page, 0), 2u);
    EXPECT_EQ(TextAt(page, 4, 260), u"C:\\Users\\Demo\\Pictures\\holiday.jpg");
    EXPECT_EQ(page[4 + 520], 0xCC);
    cb = static_cast<DWORD>(page.size());
    std::memcpy(page.data(), &cb, 4);
    EXPECT_EQ(find->GetSearchResults(reinterpret_cast<DWORD*>(page.data()), 9), 0u);
    EXPECT_EQ(TextAt(page, 4 + 520, 260), u"C:\\Users\\Demo\\Pictures\\family.png");
    EXPECT_EQ(At<DWORD>(sim_->CallsOf(71).back().bytes, 4), 9u);  // the head's word

    EXPECT_EQ(find->StopSearch(QM_VERSION_STAMP), 0u);
    // The stop call names the operation in its second argument, where the progress call on slot 96
    // has it in its first.
    EXPECT_EQ(sim_->CallsOf(97).back().args.at(1), QM_OPTYPE_IMAGE_SEARCH);
}

TEST_F(FileRestoreRoad, ASearchThatCannotBeBuiltSendsNothingAndLeavesNoEngineObject) {
    IUIFindOperator* find = obj_;
    EXPECT_EQ(find->SetSearchWildcard(nullptr), 0x01A17245u);
    EXPECT_EQ(find->SetSearchWildcard(u""), 0x01E17245u);
    EXPECT_EQ(Engine()->ObjectsMade(), 0u);
    // "*" + pattern + "*" must keep its terminator in 1024 characters.
    for (size_t cch : {1022u, 1024u, 1025u}) {
        // 1022 characters, two stars and the terminator make 1025, one too many; the 1021 tried
        // afterwards make exactly 1024.
        const std::u16string pattern(cch, u'a');
        EXPECT_EQ(find->SetSearchWildcard(pattern.c_str()), 0x01E17245u) << cch;
    }
    EXPECT_EQ(Engine()->ObjectsMade(), 0u);
    EXPECT_EQ(find->SetSearchWildcard(std::u16string(1021, u'a').c_str()), 0u);
    // The accepted pattern did send a search, which must not count in the check of slot 70 after
    // the cases.
    sim_->ClearJournal();

    struct Case {
        const char* what;
        void (*script)(IMatchStrControl*);
        DWORD dwCode;
    };
    // FailCall counts from 0 in the order the engine is used: call 0 lays out the empty filter,
    // call 1 adds the item. The two false lengths stand on either side of what is valid, 3045
    // being one past 56 + 2988.
    const Case cases[] = {
        {"absent", [](IMatchStrControl* e) { e->SetAbsent(true); }, 0x0B31710F},
        {"other id", [](IMatchStrControl* e) { e->SetWrongCreatorId(true); }, 0x0B31710F},
        {"buffer refused", [](IMatchStrControl* e) { e->FailCall(0, 0x1234); }, 0x1234},
        {"item refused", [](IMatchStrControl* e) { e->FailCall(1, 13); }, 13},
        // A length past the room allocated, or one below its own head.
        {"length too long", [](IMatchStrControl* e) { e->SetFalseLength(56 + 2988 + 1); },
         QMERR_FILTER_INVALID},
        {"length too short", [](IMatchStrControl* e) { e->SetFalseLength(8); },
         QMERR_FILTER_INVALID},
    };
    for (const Case& c : cases) {
        // Clears the previous case's script, which would otherwise still apply to this one.
        Engine()->Reset();
        c.script(Engine());
        const DWORD code = find->SetSearchWildcard(u"abc");
        // The filter error is compared by its number alone. The other codes are compared whole,
        // because what the engine answers, such as 0x1234, must reach the caller unchanged.
        if (c.dwCode == QMERR_FILTER_INVALID)
            EXPECT_EQ(QMErrorNumber(code), QMERR_FILTER_INVALID) << c.what;
        else
            EXPECT_EQ(code, c.dwCode) << c.what;
        EXPECT_EQ(Engine()->ObjectsAlive(), 0u) << c.what;
    }
    EXPECT_EQ(sim_->CountOf(70), 0u);

    // The filter slots alone: an empty list is the engine's empty layout;
    // without an engine the filter pointer is null and freeing it is 0.
    Engine()->Reset();
    const DWORD dwNone = 0;
    DWORD dwJunk = 0;  // the out pointer starts elsewhere than null
    BYTE* pFilter = reinterpret_cast<BYTE*>(&dwJunk);
    DWORD cbFilter = 0;
    ASSERT_EQ(find->GenerateFilter(&dwNone, &pFilter, &cbFilter), 0u);
    EXPECT_EQ(cbFilter, 56u);
    DWORD cbLength = 0;
    // The length inside the filter must agree with the one handed out beside it; both are 56 for a
    // head without items.
    std::memcpy(&cbLength, pFilter + 8, 4);
    EXPECT_EQ(cbLength, 56u);
    EXPECT_EQ(find->FreeFilter(pFilter), 0u);
    Engine()->SetAbsent(true);
    pFilter = reinterpret_cast<BYTE*>(&dwJunk);
    EXPECT_EQ(find->GenerateFilter(&dwNone, &pFilter, &cbFilter), 0x0B31710Fu);
    EXPECT_EQ(pFilter, nullptr);
    EXPECT_EQ(find->FreeFilter(pFilter), 0u);
    // A null list: the code, and a null filter for the caller to hand back.
    pFilter = reinterpret_cast<BYTE*>(&dwJunk);
    EXPECT_EQ(find->GenerateFilter(nullptr, &pFilter, &cbFilter), 0x0A317245u);
    EXPECT_EQ(pFilter, nullptr);
}

TEST_F(FileRestoreRoad, ExecuteSendsTheCompletedCopyAndTheBlobWithoutChangingTheHeldRecord) {
    ASSERT_EQ(obj_->SetRestoreVersion(&version_), 0u);
    ASSERT_EQ(obj_->SetRestoreFlagB(1), 0u);
    std::vector<uint8_t> r = Restore(Blob(40, 64));  // the blob's own 40 bytes go
    // 8708 bytes: the fixed 8668 and the 40 that the blob names, while the other 24 it was handed
    // stay behind.
    ASSERT_EQ(r.size(), 8668u + 40);
    EXPECT_EQ(sim_->CallsOf(92).back().args.at(0), QM_VERSION_STAMP);
    const DWORD dwFlags = At<DWORD>(r, 6884);
    // The low nine bits are flags and the rest is time. 0x10 comes from SetRestoreFlagB, and 0x40
    // stays on until the select flag is cleared below.
    EXPECT_EQ(dwFlags & 0x1FF, 0x8u | 0x10u | 0x40u);
    // After 1000 ms, for example, the word is (1000 << 9) | 0x58 = 512088, and shifting it back by
    // nine gives 1000. The bound allows ten minutes, far more than the test needs.
    EXPECT_LT(dwFlags >> 9, 600000u);  // the milliseconds since CreateObject
    EXPECT_EQ(std::memcmp(r.data(), &kImageId, 16), 0);
    EXPECT_EQ(TextAt(r, 16, 80), u"Demo");  // no folder, no extension
    EXPECT_EQ(TextAt(r, 5720, 272), kImage);
    EXPECT_EQ(At<DWORD>(r, 6848), version_.dwKey);
    EXPECT_EQ(r[8668 + 8], 40);
    EXPECT_EQ(sim_->Machine().fileRestore.fileRestoreRequest, r);

    // The restore runs as operation type 4 to its end.
    _QM_PROGRESS_INFO info{};
    // The number of polls is bounded, so a restore that never finishes fails the check below
    // instead of hanging the run.
    for (int i = 0; i < 10 && info.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(obj_->GetProgressInfo(GUID{}, info, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(info.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(sim_->CallsOf(96).back().args.at(0), 4u);

    // The next request starts from the held record again: bit 6 follows the
    // select flag, bit 7 the continuous backup's image id.
    IUIFileOperation* files = obj_;
    ASSERT_EQ(files->SetSelectFlag(0), 0u);
    image_->SetImageGuid(&QM_CONTINUOUS_BACKUP_TASK_ID);
    r = Restore();
    EXPECT_EQ(At<DWORD>(r, 6884) & 0x1FF, 0x8u | 0x10u | 0x80u);
    // With the old id back, 0x80 has to vanish. It would still be there if Execute had written its
    // computed bits into the held record and not into a copy.
    image_->SetImageGuid(&kImageId);
    EXPECT_EQ(At<DWORD>(Restore(), 6884) & 0x1FF, 0x8u | 0x10u);
    DWORD v = 0;
    EXPECT_EQ(obj_->GetRestoreFlagB(&v), 0u);
    EXPECT_EQ(v, 1u);
}

TEST_F(FileRestoreRoad, AMissingOrHostileSelectionBlobIsRefusedBeforeAnythingIsSent) {
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x0561724Eu);
    // claimed goes into the length field, held is the real size. 65 asks for one byte more than
    // there is; 11 and 0 end before the length field does; 11 held bytes have no room for that
    // field. 0xFFFFFFFF added to 8668 in 32 bits would wrap to 8667, so it must be refused before
    // the request size is summed.
    struct Case {
        DWORD claimed;
        size_t held;
    };
    IUIFileOperation* files = obj_;
    for (const Case& c :
         {Case{65, 64}, Case{11, 64}, Case{0, 64}, Case{12, 11}, Case{0xFFFFFFFF, 4096}}) {
        const std::vector<uint8_t> blob = Blob(c.claimed, c.held);
        // Storing the blob succeeds in each case; the refusal comes from Execute, which is where
        // the length is checked.
        ASSERT_EQ(files->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
        EXPECT_EQ(QMErrorNumber(obj_->Execute(QM_VERSION_STAMP, 0, nullptr)), QMERR_INVALID)
            << c.claimed << " " << c.held;
    }
    EXPECT_EQ(sim_->CountOf(92), 0u);
    Answer(92, 0x4321);
    // Twelve bytes that name twelve are just enough to be sent, so this request reaches slot 92
    // and the code scripted there comes back as it is.
    const std::vector<uint8_t> blob = Blob(12, 12);
    ASSERT_EQ(files->SetSelectionBlob(blob.data(), 12), 0u);
    EXPECT_EQ(obj_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x4321u);
    EXPECT_EQ(sim_->CallsOf(92).back().bytes.size(), 8668u + 12);
}

TEST_F(FileRestoreRoad, TheSummaryNamesTheImageFileTheVersionTheTargetAndTheGroups) {
    ASSERT_EQ(obj_->SetRestoreVersion(&version_), 0u);
    ASSERT_EQ(obj_->SetRestoreTarget(u"E:\\Restored", u"amy", u"target-pw", 2), 0u);
    std::vector<uint8_t> s = Summary();
    // 696 bytes stand before the groups and each group takes 104. With no group the room for one
    // is still there, zeroed: 696 + 104 = 800.
    ASSERT_EQ(s.size(), 800u);
    // The summary keeps the extension that the restore request leaves out.
    EXPECT_EQ(TextAt(s, 0, 80), u"Demo.kri");
    EXPECT_EQ(std::memcmp(s.data() + 160, reinterpret_cast<const BYTE*>(&version_) + 24, 8), 0);
    EXPECT_EQ(TextAt(s, 168, 260), u"E:\\Restored");
    EXPECT_EQ(At<DWORD>(s, 692), 0u);
    EXPECT_TRUE(AllZero(s, 696, 800));

    // Three groups, the last longer than its 51 characters.
    std::vector<WCHAR> names(3 * 52, 0);
    // The third text fills its 52 characters and leaves no terminator, so a reader that looked for
    // one would run past the array.
    const std::u16string texts[] = {u"Documents", u"Pictures", std::u16string(52, u'g')};
    for (size_t i = 0; i < 3; ++i)
        std::memcpy(names.data() + 52 * i, texts[i].data(),
                    std::min<size_t>(texts[i].size(), 52) * 2);
    IUIFileOperation* files = obj_;
    ASSERT_EQ(files->SetSelectedGroups(names.data(), 3), 0u);
    ASSERT_EQ(obj_->SetRestoreFlag(1), 0u);
    // One byte less than 696 + 3 * 104 = 1008; the refusal answers the size that is needed.
    DWORD cb = 1007;
    std::vector<uint8_t> small(1007);
    EXPECT_EQ(obj_->GetTaskInfo(small.data(), &cb), 0x0311724Cu);
    EXPECT_EQ(cb, 1008u);
    s = Summary();
    ASSERT_EQ(s.size(), 1008u);
    EXPECT_EQ(At<DWORD>(s, 692), 3u);
    EXPECT_EQ(TextAt(s, 696, 52), u"Documents");
    EXPECT_EQ(TextAt(s, 800, 52), u"Pictures");
    EXPECT_EQ(TextAt(s, 904, 52), std::u16string(51, u'g'));
    // Bit 2 leaves the target out of the summary, not out of the request.
    EXPECT_TRUE(AllZero(s, 168, 688));
    const std::vector<uint8_t> r = Restore();
    EXPECT_EQ(TextAt(r, 7540, 272), u"E:\\Restored");
    EXPECT_EQ(At<DWORD>(r, 6884) & 0x4, 0x4u);
}

TEST_F(FileRestoreRoad, TheTargetIsCheckedAfterItsKindIsStoredAndKeepsAnAccountNotGiven) {
    // 3 + 257 = 260 characters, the longest path accepted here; the first refused case adds one
    // more.
    const std::u16string path260 = u"E:\\" + std::u16string(257, u'p');
    ASSERT_EQ(obj_->SetRestoreTarget(path260.c_str(), u"amy", u"target-pw", 5), 0u);
    struct Case {
        std::u16string path, user, password;
        DWORD dwKind, dwCode;
    };
    // The account field runs from 8084 to 8148, or 32 characters, and the password field from
    // there to 8668, or 260. A text of exactly that many leaves no room for its terminator. Each
    // case has its own kind, so the check in the loop shows that this very call stored it.
    const Case refused[] = {
        {path260 + u"x", u"u", u"p", 7, 0x0A817245},
        {u"", u"u", u"p", 8, 0x0A817245},
        {u"F:\\x", std::u16string(32, u'u'), u"p", 3, 0x0AC17245},
        {u"F:\\x", u"u", std::u16string(260, u'w'), 6, 0x0B017245},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(
            obj_->SetRestoreTarget(c.path.c_str(), c.user.c_str(), c.password.c_str(), c.dwKind),
            c.dwCode);
        EXPECT_EQ(image_->GetLocationFlag(), c.dwKind);
    }
    EXPECT_EQ(obj_->SetRestoreTarget(nullptr, nullptr, nullptr, 1), 0x0A817245u);
    // The refused calls changed the kind and nothing else: path, account and password are still
    // those of the first call, while the kind is the 1 from the null path.
    std::vector<uint8_t> r = Restore();
    EXPECT_EQ(TextAt(r, 7540, 272), path260);  // whole, with its terminator
    EXPECT_EQ(TextAt(r, 8084, 32), u"amy");
    EXPECT_EQ(TextAt(r, 8148, 260), u"target-pw");
    EXPECT_EQ(r[6880], 0x10);  // kind 1

    // A null account or password means "not given" and keeps the earlier one; only the path and
    // the kind are replaced.
    ASSERT_EQ(obj_->SetRestoreTarget(u"F:\\Other", nullptr, nullptr, 2), 0u);
    r = Restore();
    EXPECT_EQ(TextAt(r, 7540, 272), u"F:\\Other");
    EXPECT_EQ(TextAt(r, 8084, 32), u"amy");
    EXPECT_EQ(TextAt(r, 8148, 260), u"target-pw");

    // The option bits take bit 0 of their argument.
    DWORD (IUIFileRestore::*setters[])
    (DWORD) = {&IUIFileRestore::SetRestoreFlag, &IUIFileRestore::SetRestoreFlagB,
               &IUIFileRestore::SetRestoreFlagC};
    // 3 has bit 0 set and turns the options on, 0x4 + 0x10 + 0x20 = 0x34; the 2 used next has bit
    // 0 clear and turns them off, although it is not zero.
    for (auto set : setters) EXPECT_EQ((obj_->*set)(3), 0u);
    EXPECT_EQ(At<DWORD>(Restore(), 6884) & 0x34, 0x34u);
    for (auto set : setters) EXPECT_EQ((obj_->*set)(2), 0u);
    EXPECT_EQ(At<DWORD>(Restore(), 6884) & 0x34, 0u);

    // No password reaches a log line.
    for (const CodeLogLine& line : Installed().Log()->Lines())
        EXPECT_EQ(line.text.find("target-pw"), std::string::npos) << line.text;
}

TEST_F(FileRestoreRoad, TheVersionStaysWhenTheBackEndRefusesItAndTheTargetPathGoesAlone) {
    _QM_VERSION other = version_;
    other.dwKey = 77;
    // The object keeps the new version before it knows the back end's answer, so after this
    // refusal GetRestoreVersion still gives key 77.
    Answer(78, 0x2468);
    EXPECT_EQ(obj_->SetRestoreVersion(&other), 0x2468u);
    _QM_VERSION out{};
    EXPECT_EQ(obj_->GetRestoreVersion(&out), 0u);
    EXPECT_EQ(out.dwKey, 77u);
    const auto calls = sim_->CallsOf(78);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bytes.size(), 32u);
    EXPECT_EQ(At<DWORD>(calls[0].bytes, 0), 77u);

    EXPECT_EQ(obj_->SetRestoreTargetPath(nullptr), 0x0E317245u);
    EXPECT_EQ(obj_->SetRestoreTargetPath(u""), 0x0E717245u);
    // The record on slot 74 has 520 bytes, 260 characters with the terminator, so 260 are too many
    // here although SetRestoreTarget accepts them.
    EXPECT_EQ(QMErrorNumber(obj_->SetRestoreTargetPath(std::u16string(260, u'q').c_str())),
              QMERR_INVALID);
    EXPECT_EQ(sim_->CountOf(74), 0u);
    ASSERT_EQ(obj_->SetRestoreTargetPath(u"G:\\Elsewhere"), 0u);
    const std::vector<uint8_t> record = sim_->CallsOf(74).at(0).bytes;
    ASSERT_EQ(record.size(), 520u);
    EXPECT_EQ(TextAt(record, 0, 260), u"G:\\Elsewhere");
    // The path is 12 characters, 24 bytes, and its terminator ends at 26; the rest of the record
    // must be zero, with no leftover bytes sent along.
    EXPECT_TRUE(AllZero(record, 26, 520));
    EXPECT_TRUE(AllZero(Restore(), 7540, 8084));  // not held
}

}  // namespace
