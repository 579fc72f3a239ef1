// The device name behind a drive letter, the drive-letter comparison and the
// location record put back into the option record, over the platform's
// drive facts.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform.h"
#include "StringUtil.h"
#include "schedules/ScheduleUtil.h"

namespace {

DriveFact Drive(WCHAR cLetter, UINT uType, DWORD dwBus, std::optional<std::string> vendor,
                std::optional<std::string> product) {
    DriveFact d;
    d.cLetter = cLetter;
    d.uDriveType = uType;
    d.device.dwBusType = dwBus;
    d.device.vendorId = std::move(vendor);
    d.device.productId = std::move(product);
    return d;
}

// A descriptor of 551 bytes whose vendor offset points at an id that runs
// to the very end without a terminator.
std::vector<uint8_t> UnterminatedDescriptor() {
    std::vector<uint8_t> bytes(551, 'v');
    STORAGE_DEVICE_DESCRIPTOR head{};
    head.Size = 551;
    head.BusType = BusTypeUsb;
    head.VendorIdOffset = 540;
    head.ProductIdOffset = 4000;  // beyond the reply
    std::memcpy(bytes.data(), &head, sizeof head);
    return bytes;
}

TEST(DriveDevice, UsbDriveDeviceNameAsATable) {
    ScopedMachineFacts keep;
    DriveFact floppy = Drive(u'A', DRIVE_REMOVABLE, BusTypeUsb, "Vendor", "Floppy");
    floppy.device.dosDeviceName = u"\\Device\\Floppy0";
    DriveFact closed = Drive(u'G', DRIVE_REMOVABLE, BusTypeUsb, "V", "P");
    closed.device.bVolumeOpens = false;
    DriveFact failing = Drive(u'H', DRIVE_REMOVABLE, BusTypeUsb, "V", "P");
    failing.device.bQueryFails = true;
    DriveFact raw = Drive(u'I', DRIVE_FIXED, 0, std::nullopt, std::nullopt);
    raw.device.rawDescriptor = UnterminatedDescriptor();
    DriveFact noDosName = Drive(u'J', DRIVE_FIXED, BusTypeUsb, "Ven", "Prod");
    noDosName.device.dosDeviceName.reset();
    const DriveFact drives[] = {
        Drive(u'C', DRIVE_FIXED, BusTypeSata, "ATA", "Samsung SSD"),
        Drive(u'E', DRIVE_REMOVABLE, BusTypeUsb, "SanDisk ", "Cruzer Blade    "),
        Drive(u'F', DRIVE_REMOVABLE, BusTypeSd, "Generic", "SD Card"),
        Drive(u'K', DRIVE_FIXED, BusTypeUsb, std::nullopt, std::nullopt),
        Drive(u'L', DRIVE_FIXED, BusTypeUsb, std::string(25, 'V'), std::string(25, 'P')),
        Drive(u'M', DRIVE_FIXED, BusTypeUsb, std::nullopt, "Stick"),
        Drive(u'N', DRIVE_FIXED, BusTypeUsb, "    ", "   "),
        floppy,
        closed,
        failing,
        raw,
        noDosName,
    };
    for (const DriveFact& d : drives) ASSERT_TRUE(SetDriveFact(d));

    struct Row {
        WCHAR cLetter;
        BOOL bResult;
        std::u16string name;  // when it succeeds
    };
    const Row rows[] = {
        {u'C', FALSE, u""},                     // fixed SATA
        {u'E', TRUE, u"SanDisk Cruzer Blade"},  // trailing blanks cut
        {u'e', TRUE, u"SanDisk Cruzer Blade"},  // folded to upper case
        {u'F', TRUE, u"GenericSD Card"},        // removable, not USB
        {u'K', FALSE, u""},                     // neither vendor nor product
        {u'L', TRUE, std::u16string(20, u'V') + std::u16string(19, u'P')},
        {u'M', TRUE, u"(NULL)Stick"},
        {u'N', TRUE, u" "},                                  // never cut past the first character
        {u'A', FALSE, u""},                                  // floppy
        {u'G', FALSE, u""},                                  // the volume does not open
        {u'H', FALSE, u""},                                  // the query fails: no bus, no ids
        {u'I', TRUE, std::u16string(11, u'v') + u"(NULL)"},  // read within the reply
        {u'J', TRUE, u"VenProd"},                            // no DOS name: not a floppy
        {u'Z', FALSE, u""},                                  // fixed, SATA by default
        {u'Q', FALSE, u""},                                  // no such drive
        {u'1', FALSE, u""},
        {u'[', FALSE, u""},
        {0x00C4, FALSE, u""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.cLetter));
        WCHAR field[41];
        std::memset(field, 0xFF, sizeof field);
        EXPECT_EQ(GetUsbDriveDeviceName(r.cLetter, field), r.bResult);
        EXPECT_EQ(field[40], 0xFFFF);  // never beyond the 40 characters
        if (r.bResult) {
            EXPECT_EQ(std::u16string(field), r.name);
            EXPECT_EQ(field[39], 0);
        }
    }
    EXPECT_FALSE(GetUsbDriveDeviceName(u'E', nullptr));
}

TEST(DriveDevice, SameDriveLetterIgnoresCaseWithinAToLowerZ) {
    struct Row {
        char a, b;
        bool bSame;
    };
    const Row rows[] = {
        {'c', 'C', true},
        {'C', 'c', true},
        {'C', 'C', true},
        {'z', 'Z', true},
        {'C', 'D', false},
        {'[', '{', false},
        {'@', '@', false},
        {'[', '[', true},
        {'`', '`', true},
        {'`', '@', false},
        {'{', '{', false},
        {'A', 'a' + 1, false},
        {static_cast<char>(0xC3), static_cast<char>(0xC3), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << r.b);
        EXPECT_EQ(IsSameDriveLetter(static_cast<signed char>(r.a), static_cast<signed char>(r.b)),
                  r.bSame);
    }
}

TEST(DriveDevice, LocationRecordTextsAreCutToTheirFields) {
    BACKUP_LOCATION_RECORD location;
    std::memset(&location, 'x', sizeof location);  // no text terminated
    location.dwFlags = 0xFFFFFFFA;                 // bits 1 and 3 up; of 0 to 2 only bit 1
    location.dwValue = 9;
    _UI_BACKUP_OPTION option{};
    option.dwLocationFlags = 0xF0000005;
    LocationRecordToBackupOption(&option, &location);
    EXPECT_EQ(option.dwLocationFlags, 0xF0000002u);
    EXPECT_EQ(option.dwLocationValue, 9u);
    const std::u16string x259(259, u'x' | (u'x' << 8)), x31(31, u'x' | (u'x' << 8));
    EXPECT_EQ(MakeWString(option.szLocationPath, 260), x259);
    EXPECT_EQ(MakeWString(option.szLocationPath2, 260), x259);
    EXPECT_EQ(MakeWString(option.szLocationUser, 32), x31);
    EXPECT_EQ(MakeWString(option.szLocationPassword, 260), x259);
    LocationRecordToBackupOption(nullptr, &location);
    LocationRecordToBackupOption(&option, nullptr);
}

}  // namespace
