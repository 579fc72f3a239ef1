// Stand-in of the usage-statistics module: "_SetInfoData" keeps every event
// it is given; the export "UsageMonControl" hands them to tests.
#include <mutex>

#include "usagemon/UsageMonControl.h"

namespace {

class CUsageMon : public IUsageMonControl {
public:
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.clear();
    }
    std::vector<UsageEvent> Events() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    void Add(UsageEvent e) {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back(std::move(e));
    }

private:
    std::mutex m_lock;
    std::vector<UsageEvent> m_events;
};

CUsageMon g_mon;

}  // namespace

extern "C" QM_API DWORD _SetInfoData(const WCHAR* pField, void* pZero, INT64 i64Value, BYTE cFlag,
                                     const WCHAR* pEvent) {
    g_mon.Add({pField ? pField : u"", reinterpret_cast<uintptr_t>(pZero), i64Value, cFlag,
               pEvent ? pEvent : u""});
    return 0;
}

extern "C" QM_API IUsageMonControl* UsageMonControl() {
    return &g_mon;
}
