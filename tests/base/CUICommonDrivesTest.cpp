// The common mixin's mounted images, free drive letters, OS version rule,
// system information, device state and passed-on requests, against the
// simulated back end and the platform's machine facts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/CommonSlotsFixture.h"

namespace {

using namespace common_test;

class MountSlotsTest : public CommonSlotsTest {};
class DriveLetterTest : public CommonSlotsTest {};
class SystemSlotsTest : public CommonSlotsTest {};

SimMountedImage Image(DWORD dwLetterIndex, BYTE tag) {
    SimMountedImage m;
    m.dwLetterIndex = dwLetterIndex;
    std::memset(m.cIdent, tag, sizeof m.cIdent);
    m.name = u"Image " + std::u16string(1, char16_t(u'0' + tag));
    m.imagePath = u"D:\\Backups\\image" + std::u16string(1, char16_t(u'0' + tag)) + u".pbd";
    m.ptInfo.cDiskNo = 9;
    m.ptInfo.cPartNo = tag;
    m.ptInfo.cAllocated = 1;
    m.ptInfo.cFileSystem = FS_NTFS;
    m.ptInfo.cDriveLetter = 'Q';  // the letter inside the image, replaced by the mount's
    return m;
}

_MOUNTED_IMAGE_INFO RecordOf(DWORD dwLetterIndex, BYTE tag) {
    _MOUNTED_IMAGE_INFO r{};
    r.dwLetterIndex = dwLetterIndex;
    std::memset(r.cIdent, tag, sizeof r.cIdent);
    r.ptInfo.cPartNo = tag;
    r.ptInfo.cAllocated = 1;
    return r;
}

// A slot-55 answer: the number reported, then the records given.
std::vector<uint8_t> MountReply(DWORD dwReported, const std::vector<_MOUNTED_IMAGE_INFO>& records) {
    std::vector<uint8_t> bytes(sizeof dwReported + records.size() * sizeof(_MOUNTED_IMAGE_INFO));
    std::memcpy(bytes.data(), &dwReported, sizeof dwReported);
    if (!records.empty())
        std::memcpy(bytes.data() + sizeof dwReported, records.data(),
                    records.size() * sizeof(_MOUNTED_IMAGE_INFO));
    return bytes;
}

void ExpectImage(const _UI_MOUNT_INFO& m, WCHAR cLetter, BYTE tag) {
    SCOPED_TRACE(testing::Message() << "image " << int(tag));
    EXPECT_EQ(m.partInfo.cDriveLetter, cLetter);
    EXPECT_EQ(m.partInfo.cPartNo, tag);
    EXPECT_EQ(m.partInfo.cDiskNo, 9);
    EXPECT_EQ(Text(m.partInfo.szFileSystem), u"NTFS");
    EXPECT_EQ(Text(m.szName), u"Image " + std::u16string(1, char16_t(u'0' + tag)));
    EXPECT_EQ(Text(m.szImagePath),
              u"D:\\Backups\\image" + std::u16string(1, char16_t(u'0' + tag)) + u".pbd");
    for (BYTE b : m.cIdent) EXPECT_EQ(b, tag);
}

// --- Mounted images.

TEST_F(MountSlotsTest, CountAndInfoWithNoImagesAndWithThreeInRoomForFive) {
    DWORD count = 99;
    EXPECT_EQ(obj_->GetMountCount(&count, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(count, 0u);
    auto calls = Sim()->CallsOf(55);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 0u);  // room for no record
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 1100u);

    std::vector<_UI_MOUNT_INFO> out(5);
    count = 0;
    EXPECT_EQ(QMErrorNumber(obj_->GetMountInfo(out.data(), &count, kStamp, 0, nullptr)), 581u);
    count = 5;
    EXPECT_EQ(QMErrorNumber(obj_->GetMountInfo(nullptr, &count, kStamp, 0, nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetMountInfo(out.data(), nullptr, kStamp, 0, nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetMountCount(nullptr, kStamp, 0, nullptr)), 581u);

    Sim()->Machine().mountedImages = {Image(4, 1), Image(5, 2), Image(25, 3)};
    Sim()->ClearJournal();
    std::memset(out.data(), 0xCD, out.size() * sizeof out[0]);
    count = 5;
    EXPECT_EQ(obj_->GetMountInfo(out.data(), &count, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(count, 3u);
    ExpectImage(out[0], 'E', 1);
    ExpectImage(out[1], 'F', 2);
    ExpectImage(out[2], 'Z', 3);
    const auto* pRest = reinterpret_cast<const uint8_t*>(&out[3]);
    EXPECT_EQ(std::vector<uint8_t>(pRest, pRest + 2 * sizeof out[0]),
              std::vector<uint8_t>(2 * sizeof out[0], 0xCD));
    calls = Sim()->CallsOf(55);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 5u);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 5u * 1096 + 1100);

    EXPECT_EQ(obj_->GetMountCount(&count, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(count, 3u);
}

TEST_F(MountSlotsTest, WithoutCommandPackTheCountIsZeroAndTheInfoRefused) {
    CCommonFeature* fresh = Make();
    DWORD count = 7;
    EXPECT_EQ(fresh->GetMountCount(&count, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(count, 0u);
    _UI_MOUNT_INFO one{};
    count = 1;
    EXPECT_EQ(QMErrorNumber(fresh->GetMountInfo(&one, &count, kStamp, 0, nullptr)), 773u);
    EXPECT_EQ(Sim()->CountOf(55), 0u);
    fresh->Release();
}

// A back end that reports more images than it returns, or than the room
// holds: the records written stay within the room, the number reported is
// handed on, and the background packet carries only the records written.
TEST_F(MountSlotsTest, ABackEndReportingMoreThanTheRoomFillsOnlyTheRoom) {
    const auto reply = MountReply(10, {RecordOf(7, 1), RecordOf(8, 2)});
    FailNext(55, 0, reply);
    std::vector<_UI_MOUNT_INFO> two(2);  // exactly the room: a write beyond it is caught
    DWORD count = 2;
    EXPECT_EQ(obj_->GetMountInfo(two.data(), &count, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(two[0].partInfo.cDriveLetter, 'H');
    EXPECT_EQ(two[1].partInfo.cDriveLetter, 'I');

    FailNext(55, 0, reply);
    count = 2;
    EXPECT_EQ(obj_->GetMountInfo(two.data(), &count, kStamp, 4700, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    const auto p = inbox_.Packets()[0];
    EXPECT_EQ(p.dwMsgId, 4700u);
    ASSERT_EQ(p.dwSize, 8u + 2 * 1148);
    EXPECT_EQ(U32At(p.bytes, 0), 0u);
    EXPECT_EQ(U32At(p.bytes, 4), 2u * 1148);
    EXPECT_EQ(p.bytes[8 + 2], 'H');
    EXPECT_EQ(p.bytes[8 + 1148 + 2], 'I');

    // Room far beyond any machine's is offered only up to the limit.
    std::vector<_UI_MOUNT_INFO> many(1000);
    Sim()->ClearJournal();
    count = 1000;
    EXPECT_EQ(obj_->GetMountInfo(many.data(), &count, kStamp, 0, nullptr), 0u);
    const auto calls = Sim()->CallsOf(55);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], QM_MOUNT_ROOM_LIMIT);
    EXPECT_EQ(U32At(calls[0].bytes, 4), QM_MOUNT_ROOM_LIMIT * 1096 + 1100);
}

TEST_F(MountSlotsTest, BackgroundFormsPostTheRecordsAndTheCount) {
    Sim()->Machine().mountedImages = {Image(4, 1), Image(5, 2), Image(6, 3)};
    std::vector<_UI_MOUNT_INFO> out(5);
    DWORD count = 5;
    EXPECT_EQ(obj_->GetMountInfo(out.data(), &count, kStamp, 4701, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    DWORD background = 9;
    EXPECT_EQ(obj_->GetMountCount(&background, kStamp, 4702, &inbox_), 0u);
    EXPECT_EQ(background, 0u);  // the count travels in the packet
    ASSERT_TRUE(inbox_.WaitFor(2));
    // A failed count still posts result 0, with the count 0.
    FailNext(55, 0x123);
    EXPECT_EQ(obj_->GetMountCount(&background, kStamp, 4703, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(3));

    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets[0].dwSize, 8u + 3 * 1148);
    EXPECT_EQ(U32At(packets[0].bytes, 0), 0u);
    EXPECT_EQ(packets[0].bytes[8 + 2 * 1148 + 2], 'G');
    ASSERT_EQ(packets[1].dwSize, 12u);
    EXPECT_EQ(U32At(packets[1].bytes, 0), 0u);
    EXPECT_EQ(U32At(packets[1].bytes, 4), 4u);
    EXPECT_EQ(U32At(packets[1].bytes, 8), 3u);
    ASSERT_EQ(packets[2].dwSize, 12u);
    EXPECT_EQ(U32At(packets[2].bytes, 0), 0u);
    EXPECT_EQ(U32At(packets[2].bytes, 8), 0u);
}

TEST_F(MountSlotsTest, UnterminatedTextsAndBadLetterIndexesAreBounded) {
    SimMountedImage odd = Image(30, 1);
    odd.name = Repeat(u'n', QM_MOUNT_NAME_CHARS);  // arrives without a terminator
    odd.imagePath = Repeat(u'p', MAX_PATH);
    Sim()->Machine().mountedImages = {odd, Image(0xFFFFFFFF, 2)};
    std::vector<_UI_MOUNT_INFO> out(2);
    DWORD count = 2;
    ASSERT_EQ(obj_->GetMountInfo(out.data(), &count, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(Text(out[0].szName), Repeat(u'n', QM_MOUNT_NAME_CHARS - 1));
    EXPECT_EQ(Text(out[0].szImagePath), Repeat(u'p', MAX_PATH - 1));
    EXPECT_EQ(out[0].partInfo.cDriveLetter, '*');
    EXPECT_EQ(out[1].partInfo.cDriveLetter, '*');
}

// --- Free drive letters.

// The free letters through slot 22: a size probe, then a buffer of exactly
// the size named (a write beyond it is caught).
std::u16string FreeLetters(CCommonFeature* obj, DWORD dwRefresh, DWORD* pCode = nullptr) {
    DWORD cb = 0;
    DWORD code = obj->GetImageMountDrivers(nullptr, &cb, dwRefresh);
    if (pCode) *pCode = code;
    if (QMErrorNumber(code) != 588) return u"(no probe)";
    std::vector<WCHAR> letters(cb / 2 + (cb == 0));
    const DWORD cbNeeded = cb;
    code = obj->GetImageMountDrivers(letters.data(), &cb, 0);
    if (pCode) *pCode = code;
    if (code != 0 || cb != cbNeeded) return u"(failed)";
    return std::u16string(letters.data(), cb / 2);
}

TEST_F(DriveLetterTest, SizeProbeThenLettersAroundUsedMountedAndRepeatedLetters) {
    // Drives C, D and Z; images on E (twice) and G, and one whose index
    // names no letter.
    Sim()->Machine().mountedImages = {Image(4, 1), Image(4, 2), Image(40, 3), Image(6, 4)};
    DWORD cb = 0;
    EXPECT_EQ(QMErrorNumber(obj_->GetImageMountDrivers(nullptr, &cb, 1)), 588u);
    EXPECT_EQ(cb, 21u * 2);

    std::vector<WCHAR> letters(21, u'#');
    cb = 40;  // one letter short
    EXPECT_EQ(QMErrorNumber(obj_->GetImageMountDrivers(letters.data(), &cb, 0)), 588u);
    EXPECT_EQ(cb, 42u);
    EXPECT_EQ(letters[0], u'#');

    EXPECT_EQ(obj_->GetImageMountDrivers(letters.data(), &cb, 0), 0u);
    EXPECT_EQ(cb, 42u);
    EXPECT_EQ(std::u16string(letters.data(), letters.size()), u"ABFHIJKLMNOPQRSTUVWXY");
    EXPECT_EQ(LogLinesWith("Unused driver letter : Y"), 1u);
    EXPECT_EQ(LogLinesWith("Already mounted driver letter : G"), 1u);
    EXPECT_EQ(LogLinesWith("Already mounted driver letter : E"), 1u);

    EXPECT_EQ(QMErrorNumber(obj_->GetImageMountDrivers(letters.data(), nullptr, 1)), 581u);
}

TEST_F(DriveLetterTest, MissingFloppyLettersAreOfferedOnlyWhereTheOSVersionAllows) {
    struct Row {
        DWORD dwPlatform, dwMajor, dwMinor;
        BYTE cProduct;
        bool bOffered;
    };
    const OSVERSIONINFOEXW initial = Sim()->Machine().osVersion;
    const Row rows[] = {
        {2, 10, 0, VER_NT_WORKSTATION, true}, {2, 6, 0, VER_NT_WORKSTATION, true},
        {2, 5, 2, VER_NT_SERVER, true},       {2, 5, 2, VER_NT_WORKSTATION, false},
        {2, 5, 1, VER_NT_WORKSTATION, false}, {1, 10, 0, VER_NT_WORKSTATION, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dwPlatform << " " << r.dwMajor << "." << r.dwMinor
                                        << " product " << int(r.cProduct));
        ForgetBackEndOSVersion();
        OSVERSIONINFOEXW& v = Sim()->Machine().osVersion;
        v.dwPlatformId = r.dwPlatform;
        v.dwMajorVersion = r.dwMajor;
        v.dwMinorVersion = r.dwMinor;
        v.wProductType = r.cProduct;
        EXPECT_EQ(FreeLetters(obj_, 1).substr(0, 2) == u"AB", r.bOffered);
    }

    // A back end that cannot tell its version: A and B stay reserved.
    ForgetBackEndOSVersion();
    Sim()->Machine().osVersion = initial;
    SimScript fails;
    fails.dwCode = 0x456;
    Sim()->SetFault(186, fails);
    EXPECT_EQ(FreeLetters(obj_, 1).substr(0, 2), u"EF");
    EXPECT_EQ(LogLinesWith("GetOSMainVer failed(0x456)"), 2u);  // probe and fill
    Sim()->ClearFault(186);

    // On an old system an image mounted on a missing A leaves A both
    // mounted and reserved: the size still matches the letters written.
    ForgetBackEndOSVersion();
    Sim()->Machine().osVersion.dwMajorVersion = 5;
    Sim()->Machine().osVersion.dwMinorVersion = 1;
    Sim()->Machine().mountedImages = {Image(0, 1)};
    EXPECT_EQ(FreeLetters(obj_, 1), u"EFGHIJKLMNOPQRSTUVWXY");
    Sim()->Machine().mountedImages.clear();

    // There a present drive A is used and a missing B reserved.
    DriveFact a;
    a.cLetter = u'A';
    a.uDriveType = DRIVE_REMOVABLE;
    ASSERT_TRUE(SetDriveFact(a));
    EXPECT_EQ(FreeLetters(obj_, 1).substr(0, 2), u"EF");
}

TEST_F(DriveLetterTest, TheOSVersionIsAskedOncePerProcessOnceItIsKnown) {
    FreeLetters(obj_, 0);
    CCommonFeature* other = Make();
    ASSERT_EQ(other->Init(pack_, Sim()->Machine().commonContext.data()), 0u);
    FreeLetters(other, 0);
    other->Release();
    auto calls = Sim()->CallsOf(186);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 284u);

    // A major version of 0 is no answer: asked again every time.
    ForgetBackEndOSVersion();
    Sim()->Machine().osVersion.dwMajorVersion = 0;
    Sim()->ClearJournal();
    FreeLetters(obj_, 0);
    EXPECT_EQ(Sim()->CountOf(186), 2u);  // probe and fill
}

TEST_F(DriveLetterTest, WithoutRefreshTheMountedLettersOfTheLastRefreshStay) {
    Sim()->Machine().mountedImages = {Image(4, 1)};
    EXPECT_EQ(FreeLetters(obj_, 1).substr(0, 4), u"ABFG");
    Sim()->Machine().mountedImages.clear();
    EXPECT_EQ(FreeLetters(obj_, 0).substr(0, 4), u"ABFG");
    EXPECT_EQ(FreeLetters(obj_, 1).substr(0, 4), u"ABEF");

    // A letter taken by a new drive of the machine is used at once.
    DriveFact e;
    e.cLetter = u'E';
    ASSERT_TRUE(SetDriveFact(e));
    EXPECT_EQ(FreeLetters(obj_, 0).substr(0, 4), u"ABFG");
}

TEST_F(DriveLetterTest, AFailedRefreshIsReturned) {
    Sim()->Machine().mountedImages = {Image(4, 1)};
    SimScript modelAnswers;
    modelAnswers.bUseCode = false;
    Sim()->Script(55, modelAnswers);  // the count comes from the model
    FailNext(55, 0x00617321);         // the list fails
    DWORD code = 0;
    FreeLetters(obj_, 1, &code);
    EXPECT_EQ(code, 0x00617321u);
}

// --- System information, device state, requests passed on.

TEST_F(SystemSlotsTest, SystemInfoCountsMoreThan4GiBUsedIn64Bits) {
    constexpr UINT64 kGiB = 1024ull * 1024 * 1024;
    MachineFacts f = DefaultMachineFacts();
    f.os.info.dwMajorVersion = 6;
    f.os.info.dwMinorVersion = 1;
    f.os.info.dwBuildNumber = 7601;
    f.systemDirectory = u"C:\\Windows\\system32";
    DriveFact c;
    c.cLetter = u'C';
    c.u64TotalBytes = 100 * kGiB;
    c.u64FreeBytes = 10 * kGiB;
    f.drives = {c};
    SetMachineFacts(f);

    _UI_SYSTEM_INFO info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(obj_->GetSystemInfo(&info), 0u);
    EXPECT_EQ(info.osVersion.dwOSVersionInfoSize, 284u);
    EXPECT_EQ(info.osVersion.dwMajorVersion, 6u);
    EXPECT_EQ(info.osVersion.dwBuildNumber, 7601u);
    EXPECT_EQ(Text(info.szSystemRoot), u"C:\\");
    EXPECT_EQ(UINT64{info.u64UsedBytes}, 90 * kGiB);

    struct Row {
        const char16_t* pszFolder;
        const char16_t* pszRoot;
    };
    // No system folder, or one on a drive without sizes: nothing counted.
    const Row rows[] = {{u"", u""}, {u"E:\\Windows\\system32", u"E:\\"}};
    for (const Row& r : rows) {
        SetSystemDirectoryFact(r.pszFolder);
        EXPECT_EQ(obj_->GetSystemInfo(&info), 0u);
        EXPECT_EQ(Text(info.szSystemRoot), r.pszRoot);
        EXPECT_EQ(UINT64{info.u64UsedBytes}, 0u);
    }
    EXPECT_EQ(QMErrorNumber(obj_->GetSystemInfo(nullptr)), 581u);
}

TEST_F(SystemSlotsTest, DeviceStateFromTheContextOrTheBackEnd) {
    Sim()->Machine().dwDeviceState = 3;
    DWORD state = 0;
    EXPECT_EQ(obj_->QueryDeviceState(&state, 1800000), 0u);
    EXPECT_EQ(state, 3u);
    auto calls = Sim()->CallsOf(195);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), 1800000u);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 4u);

    obj_->Context()[3554] = 1;
    EXPECT_EQ(obj_->QueryDeviceState(&state, kStamp), 0u);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(Sim()->CountOf(195), 1u);
    EXPECT_EQ(QMErrorNumber(obj_->QueryDeviceState(nullptr, kStamp)), 581u);
}

TEST_F(SystemSlotsTest, RequestsArePassedOnUnchanged) {
    int request = 0;
    FailNext(162, 0x162);
    EXPECT_EQ(obj_->ForwardSlot162(&request), 0x162u);
    EXPECT_EQ(obj_->ForwardSlot163(&request), 0u);
    EXPECT_EQ(obj_->ForwardSlot168(77), 0u);
    const auto journal = Sim()->Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].dwSlot, 162u);
    EXPECT_EQ(journal[0].args, (std::vector<UINT64>{kStamp, reinterpret_cast<UINT64>(&request)}));
    EXPECT_EQ(journal[1].dwSlot, 163u);
    EXPECT_EQ(journal[1].args, (std::vector<UINT64>{kStamp, reinterpret_cast<UINT64>(&request)}));
    EXPECT_EQ(journal[2].dwSlot, 168u);
    EXPECT_EQ(journal[2].args, (std::vector<UINT64>{77, 0}));

    EXPECT_EQ(obj_->Flag23(), 0u);
    obj_->SetFlag23();
    EXPECT_EQ(obj_->Flag23(), 1u);
}

TEST_F(SystemSlotsTest, WithoutCommandPackTheBackEndSlotsAnswer773) {
    CCommonFeature* fresh = Make();
    DWORD state = 0;
    EXPECT_EQ(QMErrorNumber(fresh->QueryDeviceState(&state, kStamp)), 773u);
    EXPECT_EQ(QMErrorNumber(fresh->ForwardSlot162(nullptr)), 773u);
    EXPECT_EQ(QMErrorNumber(fresh->ForwardSlot163(nullptr)), 773u);
    EXPECT_EQ(QMErrorNumber(fresh->ForwardSlot168(1)), 773u);
    DWORD cb = 0;
    // Without a back end the OS version is unknown: A and B stay reserved.
    EXPECT_EQ(QMErrorNumber(fresh->GetImageMountDrivers(nullptr, &cb, 0)), 588u);
    EXPECT_EQ(cb, 21u * 2);  // C, D, Z used; A and B reserved
    EXPECT_EQ(Sim()->Journal().size(), 0u);
    fresh->Release();
}

}  // namespace
