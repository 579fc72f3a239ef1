// The drives that can take a boot medium (USB drives, optical drives) and
// what stands behind each on this machine. The back end publishes the drives
// of its machine model (number, media type, flags, name, whether the model
// disk of that number holds the system or boot partition); each drive is
// backed by a file, "drive<N>.img" in the devices folder (by default
// "devices" beside the host executable), or by a path a user mapped (a real
// device such as /dev/sdX). Writing refuses a model system disk, the device
// of the root file system, a device with a mounted partition and anything but
// a block device or a regular file, before anything is opened for writing.
// Safe for concurrent use: one lock guards the store; writes take no lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Module.h"
#include "QMTypes.h"
#include "ScopedFacts.h"

constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_UNKNOWN_BOOT_DRIVE = 15;  // the drive number is not known

struct BootMediaDriveFact {
    DWORD dwDevice = 0;
    BYTE cMediaType = 0;  // 0x10 USB drive, 0x20 optical drive
    WORD wFlags = 0;
    std::u16string name;
    bool bSystemDisk = false;  // the model disk of this number holds the system or boot partition
};

struct BootMediaDeviceFacts {
    std::vector<BootMediaDriveFact> drives;
    std::map<DWORD, std::string> mapped;  // drive number -> Linux path
    std::string folder;                   // empty: "<host folder>/devices"
    std::string mountInfo = "/proc/self/mountinfo";
};

QM_API BootMediaDeviceFacts GetBootMediaDeviceFacts();
QM_API void SetBootMediaDeviceFacts(const BootMediaDeviceFacts& facts);
using ScopedBootMediaDeviceFacts =
    ScopedFacts<BootMediaDeviceFacts, GetBootMediaDeviceFacts, SetBootMediaDeviceFacts>;
// Replaces the drives, keeping the mapped paths and the folder.
QM_API void SetBootMediaDrives(const std::vector<BootMediaDriveFact>& drives);
QM_API void MapBootMediaDevice(DWORD dwDevice, const std::string& path);

// The Linux path behind a drive the store knows; false for another number.
QM_API bool BootMediaDevicePath(DWORD dwDevice, std::string& path);
// 0 when the path may be written as a whole device; else the refusal's
// error code. Stats and reads only: nothing is opened for writing.
QM_API DWORD CheckBootMediaTarget(const std::string& path, bool bSystemDisk);

struct BootMediaWriteHooks {
    size_t cbChunk = 64 * 1024;
    // After each chunk written: the percent of the source written so far.
    std::function<void(DWORD dwPercent)> onProgress;
    // Asked before each chunk: true ends the write with 995.
    std::function<bool()> stopped;
};
// Copies the source file to the drive; 0, 15 for an unknown drive, the
// refusal's code, 2 for a missing source, 995 when stopped, or errno's
// Windows counterpart.
QM_API DWORD WriteBootMediaDrive(DWORD dwDevice, const std::string& source,
                                 const BootMediaWriteHooks& hooks);
// Copies the source to an ISO file (created or replaced): a folder or any
// other kind of file is refused (5).
QM_API DWORD WriteBootMediaFile(const std::string& target, const std::string& source,
                                const BootMediaWriteHooks& hooks);
