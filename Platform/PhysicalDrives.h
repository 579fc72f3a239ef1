// The physical disks behind the disk numbers, as the library probes them:
// "\\.\PhysicalDriveN" opened with CreateFileA and the ATA IDENTIFY DEVICE
// command sent through IOCTL_ATA_PASS_THROUGH (DeviceIoControl, Devices.h).
// A program here has no such access; the answers come from a store of
// physical-drive facts that tests fill. The embedded default holds no drive,
// so no drive opens.
// Safe for concurrent use: one lock guards the store.
#pragma once

#include <map>

#include "QMTypes.h"
#include "ScopedFacts.h"

constexpr DWORD IOCTL_ATA_PASS_THROUGH = 0x4D02C;
constexpr WORD ATA_FLAGS_DATA_IN = 0x2;
constexpr BYTE ATA_IDENTIFY_DEVICE = 0xEC;
constexpr DWORD ATA_IDENTIFY_DATA_BYTES = 512;
// Word 217 of the identify data: the nominal media rotation rate.
constexpr DWORD ATA_ROTATION_RATE_WORD = 217;
constexpr WORD ATA_NON_ROTATING_MEDIUM = 1;

constexpr DWORD GENERIC_WRITE = 0x40000000u;

#pragma pack(push, 1)
// The head of an ATA pass-through request; the data area follows it at
// DataBufferOffset of the same buffer.
struct ATA_PASS_THROUGH_EX {
    WORD Length;  // of this head, 48
    WORD AtaFlags;
    BYTE PathId;
    BYTE TargetId;
    BYTE Lun;
    BYTE ReservedAsUchar;
    DWORD DataTransferLength;
    DWORD TimeOutValue;  // seconds
    DWORD ReservedAsUlong;
    DWORD Padding;  // the alignment of the pointer-sized field below
    UINT64 DataBufferOffset;
    BYTE PreviousTaskFile[8];
    BYTE CurrentTaskFile[8];  // [6] is the command register
};
#pragma pack(pop)
static_assert(sizeof(ATA_PASS_THROUGH_EX) == 48);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataTransferLength) == 8);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == 24);
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == 40);

// One physical drive.
struct PhysicalDriveFact {
    bool bOpens = true;           // CreateFileA of the drive succeeds
    bool bIdentifyFails = false;  // the pass-through call fails
    WORD wRotationRate = 7200;    // word 217; 1 a solid-state drive
    // Bytes the call reports returned, at most the output's size; a value
    // below the head and data area is a short answer.
    DWORD dwAnswerBytes = sizeof(ATA_PASS_THROUGH_EX) + ATA_IDENTIFY_DATA_BYTES;
};

struct PhysicalDriveFacts {
    std::map<DWORD, PhysicalDriveFact> drives;  // by the N of "PhysicalDriveN"
};

QM_API PhysicalDriveFacts DefaultPhysicalDriveFacts();
QM_API PhysicalDriveFacts GetPhysicalDriveFacts();
QM_API void SetPhysicalDriveFacts(const PhysicalDriveFacts& facts);
QM_API void ResetPhysicalDriveFacts();

using ScopedPhysicalDriveFacts =
    ScopedFacts<PhysicalDriveFacts, GetPhysicalDriveFacts, SetPhysicalDriveFacts>;

// Opens a physical drive: only "\\.\PhysicalDriveN" (N decimal, no leading
// zero) with OPEN_EXISTING is known here. A handle that CloseHandle closes,
// or INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (another path, a drive
// the store does not hold) or ERROR_ACCESS_DENIED (the fact says it does not
// open).
QM_API HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          void* lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// DeviceIoControl on a handle of CreateFileA (called by DeviceIoControl):
// IOCTL_ATA_PASS_THROUGH with IDENTIFY DEVICE, data in, 512 bytes at offset
// 48 of the one buffer that is input and output. Writes the head and the
// identify data (zero but for word 217) within nOutBufferSize and reports the
// fact's answer size. FALSE with ERROR_INVALID_FUNCTION (another code or
// command, the fact's failing call), ERROR_INVALID_PARAMETER (a head that is
// short or names a data area outside the buffers), ERROR_NOT_READY (the
// drive left the store).
BOOL PhysicalDriveIoControl(UINT64 u64Drive, DWORD dwIoControlCode, const void* lpInBuffer,
                            DWORD nInBufferSize, void* lpOutBuffer, DWORD nOutBufferSize,
                            DWORD* lpBytesReturned);
// The handle kind of opened physical drives; the tag is the drive number.
constexpr DWORD kPhysicalDriveHandle = 0x50485931;  // "PHY1"
