// The physical drives' ATA identify answer and the volume listings, both
// from their stores of facts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform.h"

namespace {

// One buffer serves as input and output: the head first, the sector straight behind it, so 48 +
// 512 = 560 bytes. A full answer reports exactly this count.
constexpr DWORD kIdentifyBytes = sizeof(ATA_PASS_THROUGH_EX) + ATA_IDENTIFY_DATA_BYTES;

// The request the library sends: IDENTIFY DEVICE, data in, 512 bytes at 48.
std::vector<BYTE> IdentifyRequest(BYTE cCommand = ATA_IDENTIFY_DEVICE) {
    std::vector<BYTE> buffer(kIdentifyBytes, 0);
    ATA_PASS_THROUGH_EX head{};
    head.Length = sizeof head;
    head.AtaFlags = ATA_FLAGS_DATA_IN;
    head.DataTransferLength = ATA_IDENTIFY_DATA_BYTES;
    head.TimeOutValue = 5;
    // The offset counts from the start of the buffer, so the data area begins where the head ends.
    head.DataBufferOffset = sizeof head;
    // Index 6 of the task file is the ATA command register, so a test can vary the command and
    // keep the rest of the request valid.
    head.CurrentTaskFile[6] = cCommand;
    std::memcpy(buffer.data(), &head, sizeof head);
    return buffer;
}

// ATA words come low byte first: the bytes 0x20, 0x1C give 0x20 | 0x1C00 = 0x1C20, which is 7200.
// The buffer must reach past the rate word, since the index is not checked.
WORD RotationRate(const std::vector<BYTE>& buffer) {
    const size_t at = sizeof(ATA_PASS_THROUGH_EX) + ATA_ROTATION_RATE_WORD * 2;
    return static_cast<WORD>(buffer[at] | (buffer[at + 1] << 8));
}

// The caller closes the handle. A refusal gives INVALID_HANDLE_VALUE, never null, with the reason
// in GetLastError.
HANDLE OpenDrive(const char* path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(PhysicalDrives, OnlyDrivesOfTheStoreOpenByTheirPath) {
    ScopedPhysicalDriveFacts scope;
    PhysicalDriveFacts facts;
    // A default entry is enough for a drive to open. The numbers 0, 3 and 12 leave gaps, so drive
    // 1 is absent.
    facts.drives[0] = {};
    facts.drives[12] = {};
    // Present but refusing: this must read as access denied, not as a drive that does not exist.
    facts.drives[3].bOpens = false;
    SetPhysicalDriveFacts(facts);
    // The number must be in its exact decimal form. "012" would be 12 to a lenient parser,
    // 4294967296 is 2^32 and would wrap to drive 0 in 32 bits, and "0x" starts with a valid 0;
    // each would then open a drive of the store.
    struct Case {
        const char* path;
        DWORD error;  // 0: opens
    } cases[] = {
        {"\\\\.\\PhysicalDrive0", 0},
        {"\\\\.\\PhysicalDrive12", 0},
        {"\\\\.\\PhysicalDrive3", ERROR_ACCESS_DENIED},
        {"\\\\.\\PhysicalDrive1", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\PhysicalDrive012", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\PhysicalDrive", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\PhysicalDrive4294967296", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\PhysicalDrive0x", ERROR_FILE_NOT_FOUND},
        {"\\\\?\\PhysicalDrive0", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        HANDLE h = OpenDrive(c.path);
        if (!c.error) {
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.path;
            EXPECT_TRUE(CloseHandle(h));
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
            EXPECT_EQ(GetLastError(), c.error) << c.path;
        }
    }
    EXPECT_EQ(CreateFileA(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    // The default store holds no drive.
    ResetPhysicalDriveFacts();
    // This path opened at the top of the table, so only the reset store can explain the refusal.
    EXPECT_EQ(OpenDrive("\\\\.\\PhysicalDrive0"), INVALID_HANDLE_VALUE);
}

TEST(PhysicalDrives, IdentifyAnswersTheRotationRateOfTheDrive) {
    ScopedPhysicalDriveFacts scope;
    PhysicalDriveFacts facts;
    facts.drives[0].wRotationRate = 1;
    facts.drives[1].wRotationRate = 0x1C20;  // 7200
    // This sets the reported count: the row below expects 100 bytes returned and still a rate of
    // 7200, which is not set here and so comes from the default drive.
    facts.drives[2].dwAnswerBytes = 100;
    // Opening still works for this drive; only the request fails.
    facts.drives[3].bIdentifyFails = true;
    SetPhysicalDriveFacts(facts);
    struct Case {
        DWORD drive;
        BOOL ok;
        DWORD returned;
        WORD rate;
    } cases[] = {{0, TRUE, kIdentifyBytes, 1},
                 {1, TRUE, kIdentifyBytes, 7200},
                 {2, TRUE, 100, 7200},
                 {3, FALSE, 0, 0}};
    for (const auto& c : cases) {
        const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(c.drive);
        HANDLE h = OpenDrive(path.c_str());
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The answer overwrites the request, so each drive gets a fresh buffer and cannot show the
        // rate of the drive before it.
        std::vector<BYTE> buffer = IdentifyRequest();
        DWORD returned = 0;
        EXPECT_EQ(DeviceIoControl(h, IOCTL_ATA_PASS_THROUGH, buffer.data(), kIdentifyBytes,
                                  buffer.data(), kIdentifyBytes, &returned, nullptr),
                  c.ok)
            << c.drive;
        EXPECT_EQ(returned, c.returned) << c.drive;
        // After a failure the buffer means nothing, so the rate of 0 in the last row is a filler
        // that is not compared.
        if (c.ok) {
            EXPECT_EQ(RotationRate(buffer), c.rate) << c.drive;
        }
        CloseHandle(h);
    }
}

// One handle goes through all the refusals. The order matters at the end: the store is emptied
// while the handle is open, and only then is the handle closed, so that each state gives its own
// error.
TEST(PhysicalDrives, BadRequestsAreRefusedWithoutWritingPastTheBuffer) {
    ScopedPhysicalDriveFacts scope;
    PhysicalDriveFacts facts;
    facts.drives[0].wRotationRate = 1;
    SetPhysicalDriveFacts(facts);
    HANDLE h = OpenDrive("\\\\.\\PhysicalDrive0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    std::vector<BYTE> buffer = IdentifyRequest();
    // A data area past the output: a buffer one byte short, guarded behind.
    std::vector<BYTE> shortOut(kIdentifyBytes, 0xAB);
    // The head asks for 512 bytes at 48, which end at 560, while the output is declared as 559.
    // The input is complete, so only the output length can cause the refusal.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ATA_PASS_THROUGH, buffer.data(), kIdentifyBytes,
                                 shortOut.data(), kIdentifyBytes - 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The vector really holds 560 bytes, so a write one too far would land in this byte and show,
    // instead of damaging other memory.
    EXPECT_EQ(shortOut[kIdentifyBytes - 1], 0xAB);
    // A short head, another command, another control code.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ATA_PASS_THROUGH, buffer.data(), 40, buffer.data(),
                                 kIdentifyBytes, &returned, nullptr));
    // 40 bytes of input are 8 short of the head, so its fields cannot all be read.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    std::vector<BYTE> other = IdentifyRequest(0x25);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ATA_PASS_THROUGH, other.data(), kIdentifyBytes,
                                 other.data(), kIdentifyBytes, &returned, nullptr));
    // The layout of this request is right and only its command is unknown, hence another error
    // than for a bad size.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, buffer.data(), kIdentifyBytes,
                                 buffer.data(), kIdentifyBytes, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // The drive left the store after it was opened.
    ResetPhysicalDriveFacts();
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ATA_PASS_THROUGH, buffer.data(), kIdentifyBytes,
                                 buffer.data(), kIdentifyBytes, &returned, nullptr));
    // An open handle does not keep the drive: each request looks it up in the store again.
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    CloseHandle(h);
    // A closed handle.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ATA_PASS_THROUGH, buffer.data(), kIdentifyBytes,
                                 buffer.data(), kIdentifyBytes, &returned, nullptr));
    // The drive is still absent here, yet the answer is no longer ERROR_NOT_READY: the handle is
    // judged before the drive.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Gives the names in listing order, or none when the open is refused. The error is set on both
// ways out, so a completed listing reports ERROR_NO_MORE_FILES.
std::vector<std::u16string> ListAll(const char16_t* pattern, DWORD* pError = nullptr) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) {
        if (pError) *pError = GetLastError();
        return names;
    }
    // FindFirstFileW has already filled in the first name, so it is stored before the first
    // advance; a plain while loop would lose it.
    do names.emplace_back(data.cFileName);
    while (FindNextFileW(h, &data));
    // Taken before FindClose, which could replace the last error.
    if (pError) *pError = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST(VolumeListings, TheNamesOfAVolumeRootInOrder) {
    ScopedVolumeListingFacts scope;
    VolumeListingFacts facts;
    // The name field holds 260 units with the terminator, so 259 of these 300 remain.
    const std::u16string longName(300, u'x');
    facts.volumes[u"E:"] = {{u"System Volume Information", true}, {u"a.txt"}, {longName}};
    facts.volumes[u"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\Partition2"] = {{u"$RECYCLE.BIN", true}};
    // A known volume without names: it answers file not found, where the unknown G: answers path
    // not found.
    facts.volumes[u"F:"] = {};
    SetVolumeListingFacts(facts);

    DWORD error = 0;
    auto names = ListAll(u"e:\\*", &error);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], u"System Volume Information");
    EXPECT_EQ(names[1], u"a.txt");
    EXPECT_EQ(names[2], longName.substr(0, 259)) << "cut within the field";
    EXPECT_EQ(error, ERROR_NO_MORE_FILES);
    EXPECT_EQ(ListAll(u"\\\\?\\globalroot\\Device\\Harddisk1\\Partition2\\*").size(), 1u);

    // Only a volume root followed by "\*" is a listing: "*.txt" is refused even though E: holds
    // a.txt, and so is the bare "E:".
    struct Case {
        const char16_t* pattern;
        DWORD error;
    } cases[] = {{u"G:\\*", ERROR_PATH_NOT_FOUND},
                 {u"E:\\*.txt", ERROR_PATH_NOT_FOUND},
                 {u"E:", ERROR_PATH_NOT_FOUND},
                 {u"F:\\*", ERROR_FILE_NOT_FOUND}};
    for (const auto& c : cases) {
        WIN32_FIND_DATAW data{};
        EXPECT_EQ(FindFirstFileW(c.pattern, &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    WIN32_FIND_DATAW data{};
    EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextFileW(nullptr, &data));
    EXPECT_FALSE(FindClose(nullptr));
    // A listing is the copy taken when it was opened.
    HANDLE h = FindFirstFileW(u"E:\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ResetVolumeListingFacts();
    // The open consumed the first name, so this gives the second, although the store is empty by
    // now.
    EXPECT_TRUE(FindNextFileW(h, &data));
    EXPECT_EQ(std::u16string(data.cFileName), u"a.txt");
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindNextFileW(h, &data)) << "closed";
    EXPECT_EQ(ListAll(u"E:\\*").size(), 0u) << "the default store holds no listing";
}

}  // namespace
