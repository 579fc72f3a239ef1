// The pre-OS task through the loaded library, as the GUI starts it with the
// root object's slot 15: the task the data-swap stand-in holds is fetched,
// a restore's image letter corrected and its destination and image checked,
// the task sent to the back end and its object handed out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BootEngineControl.h"
#include "DiskCloneRecords.h"
#include "IPreOSEngines.h"
#include "IUISysSnapshot.h"
#include "MachineFacts.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "QueuedRequestHeader.h"
#include "RoadSupport.h"
#include "ScopedFacts.h"

namespace {

using road::Installed;

constexpr DWORD kStamp = 6000000;
// Size in bytes of one whole restore request. A single request one byte shorter is refused with
// 0x245, and the buffer for the copy is made just this large.
constexpr DWORD kRequestSize = 9685;
// Back-end slots that carry a task out: restore for kind 0, clone for kind 1, snapshot for kind 2.
// SentSlots looks for these three in the journal.
constexpr DWORD kRestoreSlot = 85, kCloneSlot = 93, kSnapshotSlot = 151;
const std::u16string kDemo = u"D:\\Backups\\Demo.kri";
// A request names its destination disk by signature at offset 9030, so these must equal the
// signatures of the simulated disks 0 and 1.
constexpr DWORD kDisk0Signature = 0x5EED0001, kDisk1Signature = 0x5EED0002;

typedef void (*PFN_QmDataSwapSetPending)(DWORD, const BYTE*, DWORD);

template <class F>
F Export(const char* file, const char* name) {
    return road::ExportOf<F>(testing_support::BinFolder(), file, name);
}

// Copies with memcpy because the fields of a packed request need not be aligned: the DWORD at
// 9030, for one, is not on a multiple of 4. There is no bounds check, so the caller must size the
// buffer first.
template <class T>
void Put(std::vector<BYTE>& b, size_t at, const T& v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
template <class T>
T Get(const BYTE* p, size_t at) {
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}
// Writes no terminator. A text ends properly only because Request fills the buffer with zeros, and
// a text as long as its field runs right up to the next one.
void PutText(std::vector<BYTE>& b, size_t at, const std::u16string& text) {
    std::memcpy(b.data() + at, text.data(), text.size() * 2);
}
// The image path starts at 5720, so its first character is the drive letter the library may
// correct.
WCHAR LetterOf(const BYTE* request) {
    return Get<WCHAR>(request, 5720);
}

// A request packet of a batch: the "CMBK" header, then the request.
std::vector<BYTE> Packet(const std::vector<BYTE>& request) {
    QueuedRequestHeader h{};
    h.dwMagic = CMBK_MAGIC;
    h.dwCommand = QM_DISK_RESTORE_COMMAND;
    h.dwHeaderSize = CMBK_HEADER_SIZE;
    // The total counts header and request together, 184 + 9685 = 9869 for a whole request. A
    // reader steps from one packet to the next by it.
    h.dwTotalSize = CMBK_HEADER_SIZE + DWORD(request.size());
    h.wHeaderVersion = 1;
    h.dwVersionStamp = kStamp;
    std::vector<BYTE> p(CMBK_HEADER_SIZE);
    std::memcpy(p.data(), &h, sizeof h);
    p.insert(p.end(), request.begin(), request.end());
    return p;
}
// The count is written as given and not taken from the packets, so that a test can build a batch
// whose head claims more than it holds. The head is 8 bytes: magic, then count.
std::vector<BYTE> Batch(DWORD dwCount, const std::vector<std::vector<BYTE>>& packets) {
    std::vector<BYTE> b(8);
    Put(b, 0, QUEUED_BATCH_MAGIC);
    Put(b, 4, dwCount);
    for (const auto& p : packets) b.insert(b.end(), p.begin(), p.end());
    return b;
}

class PreOSTaskRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        swap_ = Export<PFN_BootEngineControl>("QmDataSwap.so", "QmDataSwapControl")();
        boot_ = Export<PFN_BootEngineControl>("BootItem.so", "BootItemControl")();
        setPending_ = Export<PFN_QmDataSwapSetPending>("QmDataSwap.so", "QmDataSwapSetPending");
        ASSERT_NE(swap_, nullptr);
        ASSERT_NE(boot_, nullptr);
        ASSERT_NE(setPending_, nullptr);
        swap_->Reset();
        boot_->Reset();
        sim_->Reset();
        // Drives C:, D: and E: (fixed), R: removable, N: a network drive.
        MachineFacts facts = DefaultMachineFacts();
        for (WCHAR c : {u'E', u'R', u'N'}) {
            DriveFact d;
            d.cLetter = c;
            // R becomes removable and N remote; E falls through to fixed. The letter correction
            // treats these drive types differently.
            d.uDriveType = c == u'R' ? DRIVE_REMOVABLE : c == u'N' ? DRIVE_REMOTE : DRIVE_FIXED;
            facts.drives.push_back(d);
        }
        SetMachineFacts(facts);
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        sim_->ClearJournal();
        // The filler 0xCC lets CopyUntouched tell a buffer the library never wrote from one that
        // received a request, which is mostly zeros.
        copy_.assign(kRequestSize, 0xCC);
    }
    void TearDown() override {
        ReleaseObject();
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        EXPECT_EQ(swap_->ObjectsAlive(), 0u);
        EXPECT_EQ(boot_->ObjectsAlive(), 0u);
        EXPECT_TRUE(Installed().canUnloadNow());
        swap_->Reset();
        boot_->Reset();
        sim_->Reset();
    }
    // The object's threads must have ended before its last use here. Setting the pointer to null
    // makes a second call harmless, so tests may release early and TearDown may call this again.
    void ReleaseObject() {
        if (object_) {
            object_->WaitForAllThreadExit();
            object_->Release();
            object_ = nullptr;
        }
    }

    // A restore of the demo image onto disk 1, with the given option word.
    std::vector<BYTE> Request(DWORD dwOptions = 0, const std::u16string& path = kDemo) {
        std::vector<BYTE> r(kRequestSize, 0);
        // Identifier and version come from the demo image whatever path is asked for, so a test
        // that changes the path changes nothing else in the request.
        const SimImage& image = sim_->Machine().images.at(kDemo);
        Put(r, 0, image.imageId);
        PutText(r, 5720, path);
        Put(r, 6848, image.versions.at(0).version);
        // Bit 8 of this word, 0x100, asks for the image letter to be corrected. With the default
        // of 0 the path is left as it stands.
        Put(r, 6884, dwOptions);
        Put(r, 8696, DWORD{1});  // one partition block
        Put(r, 9030, kDisk1Signature);
        return r;
    }
    // The location of the image: the start sector of disk 1's partition n
    // and the disk's signature, or in the GPT form its disk GUID.
    void Locate(std::vector<BYTE>& r, size_t nPart, bool bGpt, size_t at = 0) {
        // The partition is taken by its index on disk 1, counted from 0, and its start sector is
        // read from the simulated machine, so the request follows that machine's layout.
        const _PT_INFO& pt = sim_->Machine().disks.at(1).partitions.at(nPart).info;
        Put(r, at + 6328, UINT64{pt.u64StartSector});
        if (bGpt) {
            Put(r, at + 6264, pt.id.diskGuid);
            // These two words are written in the GPT form alone. The signature form leaves them at
            // the zeros Request put there, which is how the two forms differ besides the
            // identifier at 6264.
            Put(r, at + 6648, WORD{0x5A});
            Put(r, at + 6650, WORD{0xA5});
        } else {
            Put(r, at + 6264, kDisk1Signature);
        }
    }
    // The demo image also at `path`, so that a corrected path opens.
    void ImageAlsoAt(const std::u16string& path) {
        sim_->Machine().images[path] = sim_->Machine().images.at(kDemo);
    }

    DWORD Start(DWORD dwKind, const std::vector<BYTE>& data, bool bCopy = true) {
        setPending_(dwKind, data.data(), DWORD(data.size()));
        sim_->ClearJournal();
        return root_->StartPreOSTask(&object_, bCopy ? copy_.data() : nullptr);
    }
    bool CopyUntouched() const {
        for (BYTE b : copy_)
            if (b != 0xCC) return false;
        return true;
    }
    // Gives the sending calls in journal order and skips the rest. An empty result therefore means
    // no task was sent, although the back end may have been asked other things, such as for an
    // image.
    std::vector<DWORD> SentSlots() {
        std::vector<DWORD> out;
        for (const SimCall& c : sim_->Journal())
            if (c.dwSlot == kRestoreSlot || c.dwSlot == kCloneSlot || c.dwSlot == kSnapshotSlot)
                out.push_back(c.dwSlot);
        return out;
    }
    std::vector<DWORD> BootSlots() {
        std::vector<DWORD> out;
        for (const BootEngineCall& c : boot_->Calls()) out.push_back(c.dwSlot);
        return out;
    }
    std::vector<DWORD> ProgressStates() {
        std::vector<DWORD> states;
        // At most ten polls, so a task that never finishes fails the caller's check of the last
        // state instead of hanging the test.
        for (int i = 0; i < 10; ++i) {
            _QM_PROGRESS_INFO p{};
            EXPECT_EQ(object_->GetProgressInfo(GUID{}, p, kStamp, 0, nullptr), 0u);
            states.push_back(p.dwState);
            if (p.dwState == QM_PROGRESS_FINISHED) break;
        }
        return states;
    }

    ISimControl* sim_ = nullptr;
    IBootEngineControl* swap_ = nullptr;
    IBootEngineControl* boot_ = nullptr;
    PFN_QmDataSwapSetPending setPending_ = nullptr;
    IConductor* root_ = nullptr;
    IUICommon* object_ = nullptr;
    std::vector<BYTE> copy_;
    FakeClock clock_;
    // Declared after the clock whose address it holds, so it is built later and destroyed earlier
    // than that clock.
    ScopedClock scoped_{&clock_};
    ScopedFacts<MachineFacts, &GetMachineFacts, &SetMachineFacts> facts_;
};

TEST_F(PreOSTaskRoad, WithoutAPendingTaskNothingIsSentOrMade) {
    struct Case {
        const char* what;
        bool bPending;
        std::vector<BYTE> data;
        DWORD dwScriptedCode;  // every FindData answers it
    };
    const Case cases[] = {
        {"nothing pending", false, {}, 0},
        {"an empty task", true, {}, 0},
        {"the module answers a failure", true, std::vector<BYTE>(kRequestSize, 0), 0x17},
    };
    for (const Case& c : cases) {
        swap_->Reset();
        // Slot 5 is FindData. A failure of the size query counts as no task at all: the start
        // still answers 0.
        if (c.dwScriptedCode) swap_->SetResult(5, c.dwScriptedCode);
        // An empty vector may give a null data pointer, which would turn the second case into the
        // first. The address of this byte with a size of 0 keeps "empty" apart from "nothing
        // pending".
        static const BYTE kNone = 0;
        setPending_(0, c.bPending ? (c.data.empty() ? &kNone : c.data.data()) : nullptr,
                    DWORD(c.data.size()));
        sim_->ClearJournal();
        EXPECT_EQ(root_->StartPreOSTask(&object_, copy_.data()), 0u) << c.what;
        EXPECT_EQ(object_, nullptr) << c.what;
        EXPECT_TRUE(CopyUntouched()) << c.what;
        EXPECT_TRUE(sim_->Journal().empty()) << c.what;
        EXPECT_EQ(swap_->Calls().size(), 1u) << c.what << ": the size is asked once";
        EXPECT_EQ(swap_->ObjectsAlive(), 0u) << c.what;
        // The boot item's steps run even when there is no task to start. Its calls add up, hence
        // the reset at the end of each round.
        EXPECT_EQ(BootSlots(), (std::vector<DWORD>{4, 6, 5})) << c.what;
        boot_->Reset();
    }
}

TEST_F(PreOSTaskRoad, BadCallsAndAMissingDataSwapModuleFetchNothing) {
    setPending_(0, Request().data(), kRequestSize);
    // Without a place for the object the call is refused before the data-swap module is asked for
    // anything.
    EXPECT_EQ(QMErrorNumber(root_->StartPreOSTask(nullptr, copy_.data())), 0x245u);
    EXPECT_TRUE(swap_->Calls().empty());
    // A root whose Init never ran has no command pack.
    IConductor* bare = Installed().NewRoot();
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(QMErrorNumber(bare->StartPreOSTask(&object_, copy_.data())), 0x305u);
    bare->Release();
    EXPECT_TRUE(swap_->Calls().empty());
    // Neither refused call got as far as the boot item.
    EXPECT_TRUE(boot_->Calls().empty());

    swap_->SetAbsent(true);
    EXPECT_EQ(QMErrorNumber(Start(0, Request())), 0x00Au);
    EXPECT_EQ(object_, nullptr);
    EXPECT_TRUE(CopyUntouched());
    EXPECT_TRUE(SentSlots().empty());
}

// The task is fetched in two calls of slot 5, one for the size and one for the bytes. The second
// argument of SetOut picks what is falsified: 0 the first size, 1 the size reported with the
// bytes, 2 the code of the second call.
TEST_F(PreOSTaskRoad, WhatTheDataSwapModuleReportsAboutTheSizeIsChecked) {
    const std::vector<BYTE> r = Request();
    // The size reported with the bytes is more than the buffer given.
    swap_->SetOut(5, 1, kRequestSize + 1);
    EXPECT_EQ(QMErrorNumber(Start(0, r)), 0x245u);
    EXPECT_TRUE(SentSlots().empty());
    EXPECT_EQ(swap_->Calls().size(), 2u);
    // The second call fails: its code.
    swap_->Reset();
    swap_->SetOut(5, 2, 0x1234);
    EXPECT_EQ(Start(0, r), 0x1234u);
    EXPECT_TRUE(SentSlots().empty());
    // A first size that is too large: the bytes reported count.
    swap_->Reset();
    // The buffer becomes 9685 + 4096 = 13781 bytes, but the second call reports 9685, and just
    // those are sent.
    swap_->SetOut(5, 0, kRequestSize + 4096);
    ASSERT_EQ(Start(0, r), 0u);
    ASSERT_EQ(sim_->CallsOf(kRestoreSlot).size(), 1u);
    EXPECT_EQ(sim_->CallsOf(kRestoreSlot)[0].bytes, r);
    // A first size too small: the fill answers 0x26B, which is returned.
    ReleaseObject();
    swap_->Reset();
    // A buffer of 100 bytes cannot take the 9685 of the request.
    swap_->SetOut(5, 0, 100);
    EXPECT_EQ(Start(0, r), 0x26Bu);
    EXPECT_EQ(object_, nullptr);
}

TEST_F(PreOSTaskRoad, OneRequestIsSentUnchangedAndItsObjectHandedOutMarked) {
    const std::vector<BYTE> r = Request();
    ASSERT_EQ(Start(0, r), 0u);
    const auto calls = sim_->CallsOf(kRestoreSlot);
    ASSERT_EQ(calls.size(), 1u);
    // Stamp, byte count and a closing 0 are the plain arguments; the request itself is compared
    // separately as bytes.
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, kRequestSize, 0}));
    EXPECT_EQ(calls[0].bytes, r);
    EXPECT_EQ(copy_, r);
    ASSERT_NE(object_, nullptr);
    EXPECT_EQ(object_->GetType(), 3u);
    // Slot 23 was called: Execute of type 4 then answers 0 and sends nothing.
    sim_->ClearJournal();
    EXPECT_EQ(object_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_TRUE(sim_->Journal().empty());
    EXPECT_EQ(ProgressStates().back(), QM_PROGRESS_FINISHED);
    EXPECT_EQ(swap_->ObjectsAlive(), 0u);
}

TEST_F(PreOSTaskRoad, TheImageLetterIsCorrectedWhereThePartitionNowLies) {
    // A corrected path is opened before the task is sent, so without an image at E: the corrected
    // cases would end in 0x3F1.
    ImageAlsoAt(u"E:\\Backups\\Demo.kri");
    struct Case {
        const char* what;
        std::u16string path;
        size_t nPart;  // of disk 1
        bool bGpt;
        DWORD dwOptions;
        WCHAR cExpected;
        DWORD dwResult;  // error number
    };
    // Partition 2 of disk 1 carries E:, partition 1 carries no letter. A path on D: located at
    // partition 2 thus becomes E:. The letter stays where the path's drive is missing or remote,
    // and those cases then fail because no image opens there. The character '[' comes right after
    // 'Z' and so tests the upper end of the letter range.
    const Case cases[] = {
        {"signature form, disk 0 passed over", kDemo, 2, false, 0x100, u'E', 0},
        {"GPT form", kDemo, 2, true, 0x100, u'E', 0},
        {"a lower-case letter", u"d:\\Backups\\Demo.kri", 2, true, 0x100, u'E', 0},
        {"a removable drive", u"R:\\Backups\\Demo.kri", 2, false, 0x100, u'E', 0},
        {"the partition has no letter", kDemo, 1, true, 0x100, u'D', 0},
        {"the drive does not exist", u"W:\\Backups\\Demo.kri", 2, false, 0x100, u'W', 0x3F1},
        {"a network drive", u"N:\\Backups\\Demo.kri", 2, false, 0x100, u'N', 0x3F1},
        {"bit 8 clear", kDemo, 2, false, 0, u'D', 0},
        {"not a letter", u"[:\\Backups\\Demo.kri", 2, false, 0x100, u'[', 0x3F1},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> r = Request(c.dwOptions, c.path);
        Locate(r, c.nPart, c.bGpt);
        EXPECT_EQ(QMErrorNumber(Start(0, r)), c.dwResult) << c.what;
        // Checked for the failing cases too, since the request is copied out before the image is
        // opened.
        EXPECT_EQ(LetterOf(copy_.data()), c.cExpected) << c.what;
        const auto sent = sim_->CallsOf(kRestoreSlot);
        if (c.dwResult == 0) {
            ASSERT_EQ(sent.size(), 1u) << c.what;
            EXPECT_EQ(LetterOf(sent[0].bytes.data()), c.cExpected) << c.what;
            // Writing the low byte is enough: the letters used are ASCII and the high byte is
            // already 0. In the lower-case case this turns 'd' into 'E'.
            r[5720] = BYTE(c.cExpected);
            EXPECT_EQ(sent[0].bytes, r) << c.what << ": nothing else changes";
        } else {
            EXPECT_TRUE(sent.empty()) << c.what;
        }
        // The next round must start from a null object pointer, and this round's object would
        // otherwise stay alive.
        ReleaseObject();
    }
}

TEST_F(PreOSTaskRoad, ADiskOfAnotherSignatureIsPassedOverWhereItsSectorMatchesToo) {
    // The first partitions of both disks start at one sector and carry a letter.
    SimMachine& m = sim_->Machine();
    const UINT64 u64Start0 = m.disks.at(0).partitions.at(0).info.u64StartSector;
    const UINT64 u64Start1 = m.disks.at(1).partitions.at(0).info.u64StartSector;
    // Guards the set-up. If the two start sectors differed, the sector alone would tell the disks
    // apart and the test would prove nothing about the signature.
    ASSERT_EQ(u64Start0, u64Start1);
    m.disks.at(0).partitions.at(0).info.cDriveLetter = 'S';
    m.disks.at(1).partitions.at(0).info.cDriveLetter = 'T';
    root_->Uninit();
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);  // the list read again
    ImageAlsoAt(u"T:\\Backups\\Demo.kri");
    for (bool bGpt : {false, true}) {
        std::vector<BYTE> r = Request(0x100);
        Locate(r, 0, bGpt);
        EXPECT_EQ(Start(0, r), 0u) << bGpt;
        // An 'S' here would mean that the partition of disk 0 was taken by its sector without a
        // look at the disk's identity.
        EXPECT_EQ(LetterOf(copy_.data()), u'T') << bGpt;
        ReleaseObject();
    }
}

TEST_F(PreOSTaskRoad, TheCorrectedRequestIsCopiedEvenWhenACheckFails) {
    std::vector<BYTE> r = Request(0x100);
    Locate(r, 2, false);
    Put(r, 9030, DWORD{0xDEAD0000});  // no such destination disk
    // The image at E: is missing as well, yet the answer is 0x3F0 and not 0x3F1: the destination
    // is checked before the image.
    EXPECT_EQ(QMErrorNumber(Start(0, r)), 0x3F0u);
    EXPECT_EQ(LetterOf(copy_.data()), u'E');
    EXPECT_TRUE(SentSlots().empty());
    EXPECT_EQ(object_, nullptr);
    // The destination on disk 0 is found; the image at E: is not.
    Put(r, 9030, kDisk0Signature);
    EXPECT_EQ(QMErrorNumber(Start(0, r)), 0x3F1u);
    EXPECT_TRUE(SentSlots().empty());
}

TEST_F(PreOSTaskRoad, ANetworkImageIsNotOpenedAndItsPasswordNeverLogged) {
    ICodeLogControl* log = Installed().Log();
    ASSERT_NE(log, nullptr);
    std::vector<BYTE> r = Request(0x100, u"\\\\server\\share\\Demo.kri");
    PutText(r, 6896, u"s3cret-Pass");
    log->Clear();
    // Accepted although the simulated machine has no image at this path, because a network path is
    // passed on without being opened.
    ASSERT_EQ(Start(0, r), 0u);
    EXPECT_EQ(sim_->CountOf(219), 0u) << "no image table asked";
    EXPECT_EQ(sim_->CallsOf(kRestoreSlot).size(), 1u);
    // A local image with the password is opened with it, and it is not logged.
    ReleaseObject();
    r = Request();
    PutText(r, 6896, u"s3cret-Pass");
    // The failure shows that the password reached the opening of the image; the same request
    // without one succeeds elsewhere.
    EXPECT_EQ(QMErrorNumber(Start(0, r)), 0x3F1u) << "the demo image has no password";
    // The log was cleared once, before the first start, so these lines cover both the network and
    // the local request.
    for (const CodeLogLine& line : log->Lines())
        EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
}

TEST_F(PreOSTaskRoad, FieldsWithoutTerminatorAreReadOnlyToTheirEnds) {
    // An image path that fills its 272 characters and a password that fills
    // its 64: both cut at their ends, the path too long to open.
    std::vector<BYTE> r = Request();
    // 272 characters take 544 bytes, from 5720 to 6264, where the location field begins. A read
    // that waited for a terminator would run on into that field.
    PutText(r, 5720, std::u16string(272, u'a'));
    PutText(r, 6896, std::u16string(64, u'p'));
    EXPECT_EQ(QMErrorNumber(Start(0, r)), 0x3F1u);
    EXPECT_TRUE(SentSlots().empty());
    // A single request shorter than a whole one.
    r = Request();
    r.resize(kRequestSize - 1);
    copy_.assign(kRequestSize, 0xCC);
    EXPECT_EQ(QMErrorNumber(Start(0, r)), 0x245u);
    EXPECT_TRUE(CopyUntouched());
    // The length is refused before the back end is asked anything at all, not merely before the
    // task is sent.
    EXPECT_TRUE(sim_->Journal().empty());
}

TEST_F(PreOSTaskRoad, ABatchIsCorrectedPacketByPacketAndSentWhole) {
    ImageAlsoAt(u"E:\\Backups\\Demo.kri");
    std::vector<BYTE> first = Request(0x100), second = Request(0x100);
    Locate(first, 2, false);
    Locate(second, 2, true);
    Put(second, 16, WORD{'2'});  // tells the two apart
    const std::vector<BYTE> batch = Batch(2, {Packet(first), Packet(second)});
    ASSERT_EQ(Start(0, batch), 0u);
    const auto sent = sim_->CallsOf(kRestoreSlot);
    // Both packets travel in one call; the library does not split the batch.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), batch.size());
    const BYTE* p = sent[0].bytes.data();
    // The first request begins after the 8-byte batch head and the 184-byte packet header, at 192.
    EXPECT_EQ(LetterOf(p + 8 + 184), u'E');
    // The second packet starts at 8 + 184 + 9685 = 9877 and its request another 184 bytes on, at
    // 10061.
    EXPECT_EQ(LetterOf(p + 8 + 184 + 9685 + 184), u'E');
    first[5720] = 'E';
    EXPECT_EQ(copy_, first) << "the first request is copied";
    ASSERT_NE(object_, nullptr);
    EXPECT_EQ(object_->GetType(), 3u);
    EXPECT_EQ(sim_->Machine().restore.requests.size(), 2u);
}

TEST_F(PreOSTaskRoad, ABatchThatDoesNotHoldItsPacketsIsRefused) {
    const std::vector<BYTE> good = Packet(Request());
    // Rewrites the header's payload offset and total size but leaves the packet's real length
    // alone, so the header contradicts the bytes that follow it.
    auto withHeader = [&](DWORD dwPayload, DWORD dwTotal) {
        std::vector<BYTE> p = good;
        Put(p, 8, dwPayload);
        Put(p, 12, dwTotal);
        return p;
    };
    std::vector<BYTE> notCmbk = good;
    notCmbk[0] = 'X';
    struct Case {
        const char* what;
        std::vector<BYTE> data;
        // True where the first packet is whole and the fault lies further on: the first request
        // has by then been copied out, although the batch is refused.
        bool bFirstCopied;
    };
    std::vector<BYTE> truncated = Batch(1, {good});
    // One byte is cut from the end, so the header still claims 9869 bytes where 9868 remain.
    truncated.resize(truncated.size() - 1);
    // A good packet has payload offset 184 and total 9869. An offset of 9869 leaves no payload, an
    // offset of 100 points into the header, and a total of 9868 leaves 9684 bytes, one short of a
    // request. The last case has 6 bytes, fewer than the 8 of a batch head.
    const Case cases[] = {
        {"second packet without CMBK", Batch(2, {good, notCmbk}), true},
        {"count 0xFFFFFFFF", Batch(0xFFFFFFFF, {good}), true},
        {"count past the packets", Batch(3, {good, good}), true},
        {"a total of 0", Batch(1, {withHeader(184, 0)}), false},
        {"a total of 0xFFFFFFFF", Batch(1, {withHeader(184, 0xFFFFFFFF)}), false},
        {"a payload offset past the packet", Batch(1, {withHeader(184 + 9685, 184 + 9685)}), false},
        {"a payload offset below 184", Batch(1, {withHeader(100, 100 + 9685)}), false},
        {"a packet short of a request", Batch(1, {withHeader(184, 184 + 9684)}), false},
        {"a truncated packet", truncated, false},
        {"the batch head alone", std::vector<BYTE>{0xFA, 0, 0, 0xFA, 1, 0}, false},
    };
    for (const Case& c : cases) {
        // Filled anew in each round, since an earlier case may have copied its first request here.
        copy_.assign(kRequestSize, 0xCC);
        EXPECT_EQ(QMErrorNumber(Start(0, c.data)), 0x245u) << c.what;
        EXPECT_TRUE(SentSlots().empty()) << c.what;
        EXPECT_EQ(object_, nullptr) << c.what;
        EXPECT_EQ(!CopyUntouched(), c.bFirstCopied) << c.what;
    }
}

// With a count of 0 there is no first request to copy and nothing to correct or check, yet the
// batch still goes to the back end. Its refusal leaves the object null.
TEST_F(PreOSTaskRoad, ABatchOfNoPacketsIsSentUnchanged) {
    const std::vector<BYTE> batch = Batch(0, {});
    Start(0, batch);  // the back end refuses an empty batch
    const auto sent = sim_->CallsOf(kRestoreSlot);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, batch);
    EXPECT_TRUE(CopyUntouched());
    EXPECT_EQ(object_, nullptr);
}

TEST_F(PreOSTaskRoad, ABatchWithAMissingDestinationAnswers0x3F1) {
    std::vector<BYTE> second = Request();
    Put(second, 9030, DWORD{0xDEAD0000});
    // The same missing destination answers 0x3F0 in a single request but 0x3F1 within a batch.
    EXPECT_EQ(QMErrorNumber(Start(0, Batch(2, {Packet(Request()), Packet(second)}))), 0x3F1u);
    EXPECT_TRUE(SentSlots().empty());
    // The first request was copied before the second packet failed. It equals the original because
    // bit 8 is clear and no letter was corrected.
    EXPECT_EQ(copy_, Request());
}

TEST_F(PreOSTaskRoad, CloneSnapshotAndOtherKinds) {
    // A clone: slot 93 with the bytes, object 5.
    std::vector<BYTE> clone(sizeof(_QM_DISK_CLONE), 0);
    Put(clone, offsetof(_QM_DISK_CLONE, dwBlockCount), DWORD{1});
    ASSERT_EQ(Start(1, clone), 0u);
    ASSERT_EQ(sim_->CallsOf(kCloneSlot).size(), 1u);
    EXPECT_EQ(sim_->CallsOf(kCloneSlot)[0].args, (std::vector<UINT64>{kStamp, clone.size(), 0}));
    EXPECT_EQ(sim_->CallsOf(kCloneSlot)[0].bytes, clone);
    ASSERT_NE(object_, nullptr);
    EXPECT_EQ(object_->GetType(), 5u);
    // The caller's buffer is filled for restores; a clone leaves it alone.
    EXPECT_TRUE(CopyUntouched());
    ReleaseObject();

    // A snapshot: slot 151, object 13; one shorter than its request is refused.
    std::vector<BYTE> snapshot(sizeof(_SNAPSHOT_MODE2_REQUEST), 0);
    Put(snapshot, 5720, DWORD{7});
    ASSERT_EQ(Start(2, snapshot), 0u);
    ASSERT_EQ(sim_->CallsOf(kSnapshotSlot).size(), 1u);
    // Unlike restore and clone, the snapshot call carries 0 where those pass the byte count.
    EXPECT_EQ(sim_->CallsOf(kSnapshotSlot)[0].args, (std::vector<UINT64>{kStamp, 0, 0}));
    EXPECT_EQ(sim_->CallsOf(kSnapshotSlot)[0].bytes, snapshot);
    ASSERT_NE(object_, nullptr);
    EXPECT_EQ(object_->GetType(), 13u);
    ReleaseObject();
    snapshot.pop_back();
    EXPECT_EQ(QMErrorNumber(Start(2, snapshot)), 0x245u);
    EXPECT_TRUE(SentSlots().empty());

    // A back-end failure: its code, no object.
    SimScript fault;
    fault.dwCode = 0x4711;
    sim_->SetFault(kCloneSlot, fault);
    EXPECT_EQ(Start(1, clone), 0x4711u);
    EXPECT_EQ(object_, nullptr);

    // Kind 3: nothing sent, no object, and a pointer the caller left set
    // is neither replaced nor called.
    object_ = nullptr;
    // No object lives at address 0x10, so a call or release through this pointer would most likely
    // crash the test.
    IUICommon* const stale = reinterpret_cast<IUICommon*>(uintptr_t{0x10});
    IUICommon* pObject = stale;
    // The data is a whole, valid restore request, so it is the kind alone that keeps it from being
    // sent.
    setPending_(3, Request().data(), kRequestSize);
    sim_->ClearJournal();
    EXPECT_EQ(root_->StartPreOSTask(&pObject, copy_.data()), 0u);
    EXPECT_EQ(pObject, stale);
    EXPECT_TRUE(sim_->Journal().empty());
    EXPECT_TRUE(CopyUntouched());
}

TEST_F(PreOSTaskRoad, TheBootItemRunsItsStepsAndNeverChangesTheResult) {
    struct Case {
        const char* what;
        DWORD dwSlot4;
        bool bAbsent;
        std::vector<DWORD> slots;
    };
    // When slot 4 fails, slot 6 is skipped but slot 5 still runs.
    const Case cases[] = {
        {"all steps", 0, false, {4, 6, 5}},
        {"slot 4 fails", 0x1F, false, {4, 5}},
        {"the module is missing", 0, true, {}},
    };
    for (const Case& c : cases) {
        boot_->Reset();
        boot_->SetAbsent(c.bAbsent);
        if (c.dwSlot4) boot_->SetResult(4, c.dwSlot4);
        // Slot 5 is set to fail in each case, and the start must still answer 0 and hand out its
        // object.
        boot_->SetResult(5, 0x99);
        EXPECT_EQ(Start(0, Request()), 0u) << c.what;
        EXPECT_EQ(BootSlots(), c.slots) << c.what;
        EXPECT_NE(object_, nullptr) << c.what;
        ReleaseObject();
    }
}

}  // namespace
