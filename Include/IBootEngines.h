// The four boot-media engine modules the rescue-media builder loads by name:
// "Boot" (IBoot: inspects a rescue image and keeps the pre-OS boot entry),
// "BootDriver" (IOperate: writes a medium), "PeMaker" (IPeMaker: builds the
// WinPE image) and "EFIBoot" (IEFIBoot: the UEFI probe). Every slot answers a
// result code (0 success). Objects are made through the module's creator and
// released through slot 0. BootDriver and PeMaker call their registered
// callback with a command packet while they work, on their own threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "IQMCommon.h"
#include "QueuedRequestHeader.h"

constexpr DWORD QM_BOOT_OBJECT_ID = 0x49000;
constexpr DWORD QM_BOOTDRIVER_OBJECT_ID = 0x45000;
constexpr DWORD QM_PEMAKER_OBJECT_ID = 0x9D000;
constexpr DWORD QM_EFIBOOT_OBJECT_ID = 0x9A000;

// The progress record of IOperate::GetProgress; the percent lies at 20.
constexpr size_t QM_BOOT_PROGRESS_SIZE = 600;
constexpr size_t QM_BOOT_PROGRESS_PERCENT_OFFSET = 20;

// An engine message: the command-packet header, a u32 code at 184 and a
// 1128-byte payload from 188.
constexpr size_t QM_ENGINE_MESSAGE_CODE_OFFSET = CMBK_HEADER_SIZE;
constexpr size_t QM_ENGINE_MESSAGE_PAYLOAD_OFFSET = CMBK_HEADER_SIZE + 4;
constexpr size_t QM_ENGINE_MESSAGE_PAYLOAD_SIZE = 1128;
constexpr size_t QM_ENGINE_MESSAGE_SIZE =
    QM_ENGINE_MESSAGE_PAYLOAD_OFFSET + QM_ENGINE_MESSAGE_PAYLOAD_SIZE;
static_assert(QM_ENGINE_MESSAGE_SIZE == 1316);

// callback(message, message size, value, value, context).
typedef DWORD (*PFN_ENGINE_CALLBACK)(const void* pMessage, DWORD dwSize, UINT64 u64Value,
                                     DWORD dwValue, void* lpContext);
// The maker's build progress: (context, percent).
typedef void (*PFN_PEMAKER_PROGRESS)(void* lpContext, DWORD dwPercent);

class QM_API IBoot : public IQMCommon {
public:
    virtual DWORD OpenImage(DWORD dwZero, const WCHAR* pImagePath,
                            const WCHAR* pHostFolder) = 0;                     // slot 4
    virtual DWORD BootOp5() = 0;                                               // slot 5
    virtual DWORD BootSlot6() = 0;                                             // slot 6, reserved
    virtual DWORD BootSlot7() = 0;                                             // slot 7, reserved
    virtual DWORD GetEntryParams(DWORD* pA, DWORD* pB) = 0;                    // slot 8
    virtual DWORD EnablePreOsEntry(DWORD dwA, DWORD dwB, DWORD dwZero1, DWORD dwZero2,
                                   DWORD dwTwo) = 0;                           // slot 9
    virtual DWORD BootOp10(DWORD dwA, DWORD dwB, DWORD dwZero) = 0;            // slot 10
    virtual DWORD GetEntryFlag(DWORD* pFlag) = 0;                              // slot 11
    virtual DWORD BootSlot12() = 0;                                            // slot 12, reserved
    virtual DWORD BootSlot13() = 0;                                            // slot 13, reserved
    virtual DWORD BootSlot14() = 0;                                            // slot 14, reserved
    virtual DWORD GetImageInfo(DWORD* pType, DWORD* pBits) = 0;                // slot 15
    virtual DWORD GetTargetPartitionInfo(const DWORD* pDeviceNumber, DWORD* pActive,
                                         DWORD* pFileSystem) = 0;              // slot 16
};

class QM_API IOperate : public IQMCommon {
public:
    virtual DWORD RegisterCallback(PFN_ENGINE_CALLBACK pfnCallback, void* lpContext) = 0;  // 4
    // slot 5: returns when the write ends (or Stop ends it).
    virtual DWORD Execute(const void* pCommandPacket, DWORD dwTotalSize) = 0;
    virtual DWORD GetProgress(void* pRecord600) = 0;  // slot 6
    virtual DWORD Stop(DWORD dwZero) = 0;             // slot 7
};

class QM_API IPeMaker : public IQMCommon {
public:
    virtual DWORD RegisterCallback(PFN_ENGINE_CALLBACK pfnCallback, void* lpContext) = 0;  // 4
    virtual DWORD SetSource(DWORD dwUsePackage, DWORD dwPeKind) = 0;           // slot 5
    virtual DWORD MakerSlot6() = 0;                                            // slot 6, reserved
    virtual DWORD CheckLocalTools() = 0;                                       // slot 7
    virtual DWORD GetToolKind(DWORD* pKind) = 0;                               // slot 8
    virtual DWORD GetUefiBuildBits(DWORD* pUnused, DWORD* pBits) = 0;          // slot 9
    virtual DWORD CanGrabLocal(DWORD* pCan, DWORD* pBits) = 0;                 // slot 10
    // slot 11: builds the image into the file of that name in the host
    // folder; the driver folders are the caller's copy, read during the call.
    virtual DWORD BuildIso(const WCHAR* pFileName, const std::vector<std::u16string>* pDriverList,
                           const WCHAR* pWindowsFolder, PFN_PEMAKER_PROGRESS pfnProgress,
                           void* lpContext) = 0;
    virtual DWORD MakerOp12() = 0;                                             // slot 12
    virtual DWORD MakerOp13() = 0;                                             // slot 13
    virtual DWORD MakerOp14(uintptr_t a, uintptr_t b, uintptr_t c) = 0;           // slot 14
    virtual DWORD CheckSource(DWORD dwUsePackage, DWORD dwPeKind) = 0;         // slot 15
};

class QM_API IEFIBoot : public IQMCommon {
public:
    virtual DWORD EfiSlot4() = 0;                 // slot 4, reserved
    virtual DWORD EfiSlot5() = 0;                 // slot 5, reserved
    virtual DWORD EfiSlot6() = 0;                 // slot 6, reserved
    virtual DWORD EfiSlot7() = 0;                 // slot 7, reserved
    virtual DWORD EfiSlot8() = 0;                 // slot 8, reserved
    virtual DWORD EfiSlot9() = 0;                 // slot 9, reserved
    virtual DWORD RunInEFIMode(BYTE* pUefi) = 0;  // slot 10
};
