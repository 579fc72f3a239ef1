// Stand-in of the usage-statistics wrapper: the 16 exports of the real
// module. CloudStatSendInfo keeps each event it is given and answers a
// scripted code; the other 15 answer 0 and do nothing. Nothing here ever
// opens a connection. A test leaves an export out with SetMissingExport.
#include <mutex>

#include "CloudStatWrap/CloudStatControl.h"

namespace {

// Records usage events in memory and answers a code the test chose. CloudStatSendInfo packs its
// arguments into an event and passes it to Add on the one shared g_stat, which stores it and
// returns the answer under the same lock. The test reaches that object through CloudStatControl,
// sets the answer and reads the events back.
class CCloudStat : public ICloudStatControl {
public:
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.clear();
        m_dwAnswer = 0;
    }
    std::vector<CloudStatEvent> Events() override {
        std::lock_guard<std::mutex> g(m_lock);
        // Returns a copy, so the caller can walk it while other threads go on adding events.
        return m_events;
    }
    void SetAnswer(DWORD dwCode) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_dwAnswer = dwCode;
    }
    DWORD Add(CloudStatEvent e) {
        std::lock_guard<std::mutex> g(m_lock);
        // The event is kept even when the scripted answer is a failure code, so a test can check
        // what was sent in both cases.
        m_events.push_back(std::move(e));
        return m_dwAnswer;
    }

private:
    std::mutex m_lock;
    std::vector<CloudStatEvent> m_events;
    DWORD m_dwAnswer = 0;
};

CCloudStat g_stat;

}  // namespace

extern "C" {

QM_API DWORD CloudStatSendInfo(BYTE cFlag, BYTE cSecond, const char* pszKey, const char* pszValue,
                               const char* pszCategory, const char* pszAction,
                               const char* pszActivity, const char* pszLabel,
                               const char* pszAttribute, const char* pszText,
                               const char* pszAppKey) {
    CloudStatEvent e{cFlag, cSecond, {}};
    // The order here is the order of CloudStatEvent::texts: pszKey is texts[0] and pszAppKey
    // texts[8]. A null pointer becomes an empty text, since a std::string cannot be built from
    // null; the two can't be told apart afterwards.
    for (const char* p : {pszKey, pszValue, pszCategory, pszAction, pszActivity, pszLabel,
                          pszAttribute, pszText, pszAppKey})
        e.texts.push_back(p ? p : "");
    return g_stat.Add(std::move(e));
}

// Defines one export that answers 0. It is used inside the extern "C" block, so the names stay
// unmangled and can be looked up as written.
#define CLOUDSTAT_IDLE_EXPORT(name) \
    QM_API DWORD name() {           \
        return 0;                   \
    }
CLOUDSTAT_IDLE_EXPORT(CloudStatOpenSession)
CLOUDSTAT_IDLE_EXPORT(CloudStatCloseSession)
CLOUDSTAT_IDLE_EXPORT(CloudStatAddParamToSessionA)
CLOUDSTAT_IDLE_EXPORT(CloudStatAddParamToSessionW)
CLOUDSTAT_IDLE_EXPORT(CloudStatEnableUserInfoCollect)
CLOUDSTAT_IDLE_EXPORT(CloudStatInstallConfigFilePath)
CLOUDSTAT_IDLE_EXPORT(CloudStatInstallInitUid)
CLOUDSTAT_IDLE_EXPORT(CloudStatUninstallStart)
CLOUDSTAT_IDLE_EXPORT(CloudStatUninstallEnd)
CLOUDSTAT_IDLE_EXPORT(CloudStatIsEnableUserInfoCollect)
CLOUDSTAT_IDLE_EXPORT(CloudStatEndCache)
CLOUDSTAT_IDLE_EXPORT(CloudStatGetUserUid)
CLOUDSTAT_IDLE_EXPORT(CloudStatStopProcess)
CLOUDSTAT_IDLE_EXPORT(CloudStatGetKeyValue)
CLOUDSTAT_IDLE_EXPORT(CloudStatSetKeyValue)

QM_API ICloudStatControl* CloudStatControl() {
    // Points to the module's static object: the caller must not delete it.
    return &g_stat;
}

}  // extern "C"
