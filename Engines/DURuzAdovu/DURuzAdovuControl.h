// Test access to the stand-in of the product's network-drive library
// ("DURuzAdovu.dll"): what its exports "InstallDriver" and "LaunchiSCSIPanel"
// answer and the calls they had, and the model its network exports answer from
// (network drives, the network paths with the account each accepts, the
// adapters), with scripted failures and the calls made. Safe to use from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QMTypes.h"

// One mapped network drive of the model. A text left empty (nullopt) is
// reported as a null pointer.
struct NetDriveFact {
    int nDrive = 0;  // 0 is A
    std::optional<std::u16string> remotePath;
    std::optional<std::u16string> user;
    std::optional<std::u16string> password;
    UINT64 u64Bytes1 = 0;
    UINT64 u64Bytes2 = 0;
};

// A network path that can be mapped, with the one account it accepts (an
// empty user: any account).
struct NetPathFact {
    std::u16string path;
    std::u16string user;
    std::u16string password;
};

// One adapter of the model; addresses with the first octet in the most
// significant byte (the stand-in reports them in network byte order).
struct NetAdapterFact {
    std::u16string name;
    bool bAddressAuto = false;
    DWORD dwAddress = 0;
    DWORD dwMask = 0;
    DWORD dwGateway = 0;
    bool bDnsAuto = false;
    DWORD dwDns1 = 0;
    DWORD dwDns2 = 0;
    bool bZeroAddressAfterSet = false;  // reports address 0 once settings were applied
};

class IDURuzAdovuControl {
public:
    // Back to the embedded default model (one mapped drive N:, one adapter
    // with static settings, one automatic), the default answers
    // (InstallDriver 1 for a non-empty path, 0 for an empty one;
    // LaunchiSCSIPanel 0) and no calls recorded.
    virtual void Reset() = 0;
    // Every later call of "InstallDriver" answers `nAnswer`.
    virtual void SetInstallAnswer(int nAnswer) = 0;
    // The paths of the "InstallDriver" calls so far, in order, byte for byte.
    virtual std::vector<std::string> InstallCalls() = 0;
    // Every later LaunchiSCSIPanel call answers `dwAnswer` (0: opened).
    virtual void SetPanelAnswer(uint32_t dwAnswer) = 0;
    // The number of LaunchiSCSIPanel calls so far.
    virtual size_t PanelCalls() = 0;

    // The model.
    virtual void SetDrives(const std::vector<NetDriveFact>& drives) = 0;
    virtual std::vector<NetDriveFact> Drives() = 0;
    virtual void SetPaths(const std::vector<NetPathFact>& paths) = 0;
    virtual void SetAdapters(const std::vector<NetAdapterFact>& adapters) = 0;
    virtual std::vector<NetAdapterFact> Adapters() = 0;
    // Scripts: the export of that name answers `uCode` without acting (0
    // back to acting); the drive's inquiry number `nCall` (1 the first after
    // this call) fails; QueryNetworkAdaptersInfo reports this size.
    virtual void SetExportCode(const std::string& exportName, unsigned uCode) = 0;
    virtual void FailInquiry(int nDrive, int nCall) = 0;
    virtual void SetReturnedSize(std::optional<int> size) = 0;
    // The network calls so far, one line each: "map N \\nas\x user", "unmap
    // N", "set NAME flags 0x32 ...", "query 16240", "inquire N", "free".
    // Passwords are never recorded.
    virtual std::vector<std::string> NetworkCalls() = 0;
    virtual void ClearNetworkCalls() = 0;
    // The last _NETWORK_SET handed over, byte for byte (its name pointer
    // included).
    virtual std::vector<BYTE> LastNetworkSet() = 0;
    virtual ~IDURuzAdovuControl() = default;
};

// Exported by DURuzAdovu.so under this name.
typedef IDURuzAdovuControl* (*PFN_DURuzAdovuControl)();
