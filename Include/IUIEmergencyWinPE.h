// IUIEmergencyWinPE: the feature object of object-type id 47, the
// rescue-media builder. The GUI hands it one settings record and the root
// object (slot 31), starts a run (IUICommon slot 7), polls its progress
// (slot 15, always answered later through the GUI callback), may cancel it
// (slot 9, on the caller's thread) and answers the notices (code 4110) and
// questions (code 31) the builder sends through the root object's back-end
// callback. The run and every progress pass are queued calls on the shared
// executor. Slots 47-51 are the common mixin's own virtuals, slot 52 the
// builder's task.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "IUICommon.h"

constexpr DWORD QM_WINPE_TYPE_ID = 47;
constexpr DWORD QM_PREOS_WIZARD_TYPE_ID = 52;
// Command codes of the builder's messages to the GUI.
constexpr DWORD QM_WINPE_NOTICE = 4110;
constexpr DWORD QM_WINPE_QUESTION = 31;
constexpr size_t QM_WINPE_DEST_CHARS = 260;
constexpr size_t QM_WINPE_PACKAGE_PATH_BYTES = 816;
constexpr size_t QM_PE_MESSAGE_TEXT_CHARS = 556;
// Media of the settings (offset 1344).
constexpr BYTE QM_WINPE_MEDIA_ISO = 0x00;
constexpr BYTE QM_WINPE_MEDIA_USB = 0x10;
constexpr BYTE QM_WINPE_MEDIA_OPTICAL = 0x20;

#pragma pack(push, 1)
// The GUI's settings of a run; the builder keeps a copy (slot 31).
struct _UI_WINPE_SETTINGS {
    DWORD dwPackageMode;                              // 0: download, 1: file at 524, 2: none
    WCHAR szDestination[QM_WINPE_DEST_CHARS];         // 4: ISO file or optical target
    char szPackagePath[QM_WINPE_PACKAGE_PATH_BYTES];  // 524: package file (mode 1)
    DWORD dwDeviceNumber;                             // 1340
    BYTE cMedia;                                      // 1344: QM_WINPE_MEDIA_*
    BYTE reserved[515];
};
// A notice or a question to the GUI.
struct _UI_PE_MESSAGE {
    DWORD dwReserved0;
    DWORD dwReserved4;
    DWORD dwFlags;  // 8: 2 on the one notice that asks for it
    DWORD dwReserved12;
    WCHAR szText[QM_PE_MESSAGE_TEXT_CHARS];  // 16
};
#pragma pack(pop)
static_assert(sizeof(_UI_WINPE_SETTINGS) == 1860);
static_assert(offsetof(_UI_WINPE_SETTINGS, szDestination) == 4);
static_assert(offsetof(_UI_WINPE_SETTINGS, szPackagePath) == 524);
static_assert(offsetof(_UI_WINPE_SETTINGS, dwDeviceNumber) == 1340);
static_assert(offsetof(_UI_WINPE_SETTINGS, cMedia) == 1344);
static_assert(sizeof(_UI_PE_MESSAGE) == 1128);
static_assert(offsetof(_UI_PE_MESSAGE, dwFlags) == 8);
static_assert(offsetof(_UI_PE_MESSAGE, szText) == 16);

class QM_API IUIEmergencyWinPE : public IUICommon {
public:
    static constexpr DWORD kTypeId = QM_WINPE_TYPE_ID;

    virtual DWORD IsExistRescueKit(DWORD* pCanBuild) = 0;                            // slot 29
    virtual DWORD CheckPackageName(const WCHAR* pFileName) = 0;                      // slot 30
    // slot 31: a null settings pointer changes nothing; null accounts or a
    // null root are ignored.
    virtual void SetParameters(void* pRoot, const _UI_WINPE_SETTINGS* pSettings,
                               const _UI_NET_ACCOUNT* pShareAccount,
                               const _UI_NET_ACCOUNT* pPackageAccount) = 0;
    virtual _UI_WINPE_SETTINGS* GetSettings() = 0;                                   // slot 32
    virtual DWORD GetOSKind() = 0;                                                   // slot 33
    virtual void CheckIsoImage(DWORD dwMatchBitness) = 0;                            // slot 34
    virtual DWORD IsRebuildNeeded(DWORD* pRebuild) = 0;                              // slot 35
    virtual void ForwardMakerOp13() = 0;                                             // slot 36
    virtual DWORD ForwardMakerOp12() = 0;                                            // slot 37
    virtual bool IsIsoTypeThree() = 0;                                               // slot 38
    virtual DWORD ForwardMakerOp14(uintptr_t a, uintptr_t b, uintptr_t c) = 0;       // slot 39
    virtual DWORD SetDriverMode(DWORD dwMode, std::vector<std::u16string> paths) = 0;  // slot 40
    // slot 41: after its task a run waits until a progress record was posted.
    virtual void SetWaitProgressReader(BYTE cWait) = 0;
    virtual HANDLE GetDoneEvent() = 0;                                               // slot 42
    virtual void SetU32Option(DWORD dwValue) = 0;                                    // slot 43
    virtual void AddDriverPath(BYTE cClearFirst, const WCHAR* pPath) = 0;            // slot 44
    virtual void SetExportMode(BYTE cExport) = 0;                                    // slot 45
    virtual bool HasDriverMode() = 0;                                                // slot 46
};
