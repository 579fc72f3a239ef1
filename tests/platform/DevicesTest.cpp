// The device behind a drive letter as the platform layer answers it from the
// drive facts: the DOS device name, the volume handle and the storage
// device descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform.h"

namespace {

// The sizes checked in the tests follow from these strings: the device name has 23 characters, the
// vendor 8 and the product 12. Changing one of them changes the expected counts and offsets below.
DriveFact UsbStick() {
    DriveFact d;
    d.cLetter = u'E';
    d.uDriveType = DRIVE_REMOVABLE;
    d.device.dosDeviceName = u"\\Device\\HarddiskVolume7";
    d.device.dwBusType = BusTypeUsb;
    d.device.vendorId = "Kingston";
    d.device.productId = "DataTraveler";
    return d;
}

STORAGE_PROPERTY_QUERY StandardQuery() {
    STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = StorageDeviceProperty;
    q.QueryType = PropertyStandardQuery;
    return q;
}

TEST(Devices, DosDeviceNameOfADrive) {
    ScopedMachineFacts keep;
    ASSERT_TRUE(SetDriveFact(UsbStick()));
    WCHAR target[32];
    // 23 characters, their terminator and the one that ends the list make 25, which puts the list
    // end at index 24. The lower-case letter still finds drive E.
    ASSERT_EQ(QueryDosDeviceW(u"e:", target, 32), 25u);  // text, terminator, list end
    EXPECT_EQ(std::u16string(target), u"\\Device\\HarddiskVolume7");
    EXPECT_EQ(target[24], 0);
    // Filling each byte with 0x55 makes every WCHAR 0x5555, so a partial write would show. Room
    // for 24 holds the text and its terminator but not the list end, one short of the 25 needed.
    std::memset(target, 0x55, sizeof target);
    EXPECT_EQ(QueryDosDeviceW(u"E:", target, 24), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(target[0], 0x5555);  // nothing written
    // A trailing backslash is not accepted; the name is the letter and colon alone.
    EXPECT_EQ(QueryDosDeviceW(u"E:\\", target, 32), 0u);
    EXPECT_EQ(QueryDosDeviceW(u"Q:", target, 32), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryDosDeviceW(nullptr, target, 32), 0u);
}

TEST(Devices, VolumesOpenOnlyByTheirVolumePath) {
    ScopedMachineFacts keep;
    DriveFact locked = UsbStick();
    locked.cLetter = u'F';
    // Drive F exists but its volume does not open, which must give access denied and not the
    // file-not-found of an unknown drive.
    locked.device.bVolumeOpens = false;
    ASSERT_TRUE(SetDriveFact(UsbStick()));
    ASSERT_TRUE(SetDriveFact(locked));
    // Both volume prefixes work, with the letter in either case.
    for (const char16_t* path : {u"\\\\?\\E:", u"\\\\.\\e:"}) {
        HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_FALSE(CloseHandle(h));  // closed once
    }
    EXPECT_EQ(CreateFileW(u"\\\\?\\F:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // In turn: a trailing backslash, no prefix, a drive with no fact, and an ordinary file path.
    // None of them names a known volume.
    for (const char16_t* path : {u"\\\\?\\E:\\", u"E:", u"\\\\?\\Q:", u"Z:\\tmp"}) {
        EXPECT_EQ(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
}

TEST(Devices, DescriptorOfAnOpenedVolume) {
    ScopedMachineFacts keep;
    ASSERT_TRUE(SetDriveFact(UsbStick()));
    HANDLE h = CreateFileW(u"\\\\?\\E:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const STORAGE_PROPERTY_QUERY query = StandardQuery();
    // The 0xEE fill marks bytes the call did not write.
    std::vector<uint8_t> reply(551, 0xEE);
    DWORD cb = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, reply.data(),
                                551, &cb, nullptr));
    // The 40-byte descriptor is followed by the vendor and product texts with their terminators:
    // 40 + 9 + 13 = 62.
    EXPECT_EQ(cb, 40u + 9 + 13);
    STORAGE_DEVICE_DESCRIPTOR head;
    // The header is copied out because the byte buffer holds no descriptor object to read in
    // place. Its offsets count from the start of the reply.
    std::memcpy(&head, reply.data(), sizeof head);
    EXPECT_EQ(head.Size, cb);
    EXPECT_EQ(head.BusType, BusTypeUsb);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply.data() + head.VendorIdOffset)), "Kingston");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply.data() + head.ProductIdOffset)),
              "DataTraveler");
    EXPECT_EQ(reply[cb], 0xEE);

    // A short output gets what fits; one below 8 bytes gets nothing.
    std::vector<uint8_t> shortReply(20, 0xEE);
    // With room for 12 of the 62 bytes the call still succeeds, and cb tells what was copied, not
    // the full size. Eight bytes is the least because that covers the Version and Size fields,
    // from which a caller learns how much to ask for.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                shortReply.data(), 12, &cb, nullptr));
    EXPECT_EQ(cb, 12u);
    EXPECT_EQ(shortReply[12], 0xEE);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                 shortReply.data(), 7, &cb, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(
        DeviceIoControl(h, 0x70000, &query, sizeof query, reply.data(), 551, &cb, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // The input length of 4 is shorter than the query structure, so it is refused although the
    // output has room.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, 4, reply.data(), 551, &cb,
                                 nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The drive gone: not ready; the handle closed: refused.
    ASSERT_TRUE(RemoveDriveFact(u'E'));
    // The handle outlives the drive: the drive is looked up at each request, so removing it makes
    // an open handle answer not ready, yet the handle still closes normally.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                 reply.data(), 551, &cb, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    ASSERT_TRUE(CloseHandle(h));
    // The drive is still missing here, but the error is now the invalid handle, so the handle is
    // checked first.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                 reply.data(), 551, &cb, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // An event is no volume.
    HANDLE hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // This handle is open but of another kind, so being valid is not enough for a storage query.
    EXPECT_FALSE(DeviceIoControl(hEvent, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                 reply.data(), 551, &cb, nullptr));
    CloseHandle(hEvent);
}

}  // namespace
