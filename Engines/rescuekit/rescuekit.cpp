// Stand-in of the rescue-package module: "rsk_stop_download" answers its
// scripted result; "RescueKitControl" hands the script to tests.
#include <atomic>

#include "rescuekit/RescueKitControl.h"

namespace {

class CRescueKit : public IRescueKitControl {
public:
    void Reset() override {
        m_nResult = 0;
        m_nStops = 0;
    }
    void SetStopResult(int nResult) override { m_nResult = nResult; }
    size_t StopCalls() override { return m_nStops.load(); }
    int Stop() {
        ++m_nStops;
        return m_nResult.load();
    }

private:
    std::atomic<int> m_nResult{0};
    std::atomic<size_t> m_nStops{0};
};

CRescueKit g_kit;

}  // namespace

extern "C" QM_API int rsk_stop_download() {
    return g_kit.Stop();
}

extern "C" QM_API IRescueKitControl* RescueKitControl() {
    return &g_kit;
}
