// Test access to the stand-in of the product's network-drive library
// ("DURuzAdovu.dll"): what its export "InstallDriver" answers, and the paths
// it was called with. Safe to use from any thread.
#pragma once

#include <string>
#include <vector>

class IDURuzAdovuControl {
public:
    // Back to the default answer (1 for a non-empty path, 0 for an empty
    // one) and no calls recorded.
    virtual void Reset() = 0;
    // Every later call answers `nAnswer`.
    virtual void SetInstallAnswer(int nAnswer) = 0;
    // The paths of the calls so far, in order, byte for byte.
    virtual std::vector<std::string> InstallCalls() = 0;
    virtual ~IDURuzAdovuControl() = default;
};

// Exported by DURuzAdovu.so under this name.
typedef IDURuzAdovuControl* (*PFN_DURuzAdovuControl)();
