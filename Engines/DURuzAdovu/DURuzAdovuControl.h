// Test access to the stand-in of the product's network-drive library
// ("DURuzAdovu.dll"): what its exports "InstallDriver" and "LaunchiSCSIPanel"
// answer, and the calls they had. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IDURuzAdovuControl {
public:
    // Back to the default answers (InstallDriver 1 for a non-empty path, 0
    // for an empty one; LaunchiSCSIPanel 0) and no calls recorded.
    virtual void Reset() = 0;
    // Every later call answers `nAnswer`.
    virtual void SetInstallAnswer(int nAnswer) = 0;
    // The paths of the calls so far, in order, byte for byte.
    virtual std::vector<std::string> InstallCalls() = 0;
    // Every later LaunchiSCSIPanel call answers `dwAnswer` (0: opened).
    virtual void SetPanelAnswer(uint32_t dwAnswer) = 0;
    // The number of LaunchiSCSIPanel calls so far.
    virtual size_t PanelCalls() = 0;
    virtual ~IDURuzAdovuControl() = default;
};

// Exported by DURuzAdovu.so under this name.
typedef IDURuzAdovuControl* (*PFN_DURuzAdovuControl)();
