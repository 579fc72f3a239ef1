// The device behind a drive letter, as the system names it: the DOS device
// name of "X:", the volume "\\?\X:" opened for reading, and the storage
// device descriptor of that volume (bus type, vendor and product ids). Linux
// has no such devices; the answers come from the device fact of each drive in
// the store of machine facts (MachineFacts.h), which tests fill.
// Safe for concurrent use: every query reads a copy of the store.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Module.h"
#include "QMTypes.h"

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;

constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_NOT_READY = 21;

constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;
constexpr DWORD StorageDeviceProperty = 0;  // property id of the query
constexpr DWORD PropertyStandardQuery = 0;  // query type

// Bus types of the descriptor.
constexpr DWORD BusTypeUnknown = 0;
constexpr DWORD BusTypeScsi = 1;
constexpr DWORD BusTypeAtapi = 2;
constexpr DWORD BusTypeAta = 3;
constexpr DWORD BusTypeUsb = 7;
constexpr DWORD BusTypeSata = 11;
constexpr DWORD BusTypeSd = 12;
constexpr DWORD BusTypeNvme = 17;

#pragma pack(push, 1)
// The input of IOCTL_STORAGE_QUERY_PROPERTY.
struct STORAGE_PROPERTY_QUERY {
    DWORD PropertyId;
    DWORD QueryType;
    BYTE AdditionalParameters[4];
};
// The head of its answer; the id strings are narrow, terminated, at their
// offsets from the start of the answer (0: none).
struct STORAGE_DEVICE_DESCRIPTOR {
    DWORD Version;
    DWORD Size;  // bytes of the whole answer, strings included
    BYTE DeviceType;
    BYTE DeviceTypeModifier;
    BYTE RemovableMedia;
    BYTE CommandQueueing;
    DWORD VendorIdOffset;
    DWORD ProductIdOffset;
    DWORD ProductRevisionOffset;
    DWORD SerialNumberOffset;
    DWORD BusType;
    DWORD RawPropertiesLength;
    BYTE RawDeviceProperties[4];
};
#pragma pack(pop)
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == 16);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);

// The device of one drive.
struct DriveDeviceFact {
    // What QueryDosDeviceW answers for "X:"; unset: the query fails.
    std::optional<std::u16string> dosDeviceName = u"\\Device\\HarddiskVolume1";
    bool bVolumeOpens = true;  // CreateFileW of "\\?\X:" succeeds
    bool bQueryFails = false;  // the descriptor query fails
    DWORD dwBusType = BusTypeSata;
    BYTE cRemovableMedia = 0;
    // The ids as the device reports them (narrow, UTF-8 here); unset: the
    // descriptor has none (offset 0).
    std::optional<std::string> vendorId;
    std::optional<std::string> productId;
    // When set, the descriptor answered byte for byte in place of the one
    // made from the fields above (a malformed device for tests).
    std::optional<std::vector<uint8_t>> rawDescriptor;
};

// The device name of "X:" (the letter in either case and a colon, nothing
// else) into the buffer as a list of one text: the text, its terminator and
// the list's terminator. Answers the characters written, or 0 with
// ERROR_FILE_NOT_FOUND for a drive the store does not hold or whose device
// has no name, ERROR_INSUFFICIENT_BUFFER when it does not fit (nothing
// written), ERROR_INVALID_PARAMETER for a null argument.
QM_API DWORD QueryDosDeviceW(const WCHAR* lpDeviceName, WCHAR* lpTargetPath, DWORD ucchMax);
// Opens the volume of a drive: only "\\?\X:" and "\\.\X:" with OPEN_EXISTING
// are known here. A handle that CloseHandle closes, or INVALID_HANDLE_VALUE
// with ERROR_FILE_NOT_FOUND (another path, a drive the store does not hold)
// or ERROR_ACCESS_DENIED (the fact says the volume does not open).
QM_API HANDLE CreateFileW(const WCHAR* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          void* lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// IOCTL_STORAGE_QUERY_PROPERTY with the standard query of the device
// property on an opened volume: as much of the descriptor as fits into the
// output (at least its first 8 bytes), the count in *lpBytesReturned. FALSE
// with ERROR_INVALID_HANDLE (not an opened volume), ERROR_INVALID_FUNCTION
// (another code or query, or the fact's failing query), ERROR_NOT_READY (the
// drive left the store), ERROR_INVALID_PARAMETER (a short query) or
// ERROR_INSUFFICIENT_BUFFER (an output below 8 bytes). Never writes more than
// nOutBufferSize bytes. A physical drive opened with CreateFileA answers the
// ATA pass-through of PhysicalDrives.h instead.
QM_API BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, const void* lpInBuffer,
                            DWORD nInBufferSize, void* lpOutBuffer, DWORD nOutBufferSize,
                            DWORD* lpBytesReturned, void* lpOverlapped);
