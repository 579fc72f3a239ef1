// Test access to the stand-in of the network manager library
// ("KRNetManager.dll"): whether a server token is present, the token
// writes it had (share root, user name and flag; never the password), and
// what "NetOpenNetworkOptimize" answers or whether it is hidden. Safe to use
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct NetTokenWrite {
    bool bAgent;           // NetWriteAccountAndImpersonateToken_Agent
    std::string shareRoot;  // UTF-8
    std::string userName;   // UTF-8
    uint8_t cFlag;
};

class IKRNetManagerControl {
public:
    // No server token, no calls recorded.
    virtual void Reset() = 0;
    // What NetHaveNetServerToken answers from now on.
    virtual void SetServerToken(bool bPresent) = 0;
    virtual std::vector<NetTokenWrite> TokenWrites() = 0;
    // The flags NetHaveNetServerToken was asked with, in order.
    virtual std::vector<uint8_t> TokenQueries() = 0;
    // What NetOpenNetworkOptimize answers from now on (false after Reset),
    // and how often it was called.
    virtual void SetNetworkOptimize(bool bOn) = 0;
    virtual size_t NetworkOptimizeCalls() = 0;
    // Makes GetProcAddress miss "NetOpenNetworkOptimize" in this module, as
    // in an older one that lacks it (a caller that resolved it already keeps
    // its pointer); Reset does not show it again, ShowNetworkOptimize does.
    virtual void HideNetworkOptimize() = 0;
    virtual void ShowNetworkOptimize() = 0;
    virtual ~IKRNetManagerControl() = default;
};

// Exported by KRNetManager.so under this name.
typedef IKRNetManagerControl* (*PFN_KRNetManagerControl)();
