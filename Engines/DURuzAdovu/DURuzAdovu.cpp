// Stand-in of the product's network-drive library: its export
// "InstallDriver" installs nothing, "LaunchiSCSIPanel" opens no panel; each
// records its call and answers as the test has scripted it.
#include <mutex>

#include "DURuzAdovu/DURuzAdovuControl.h"
#include "QMTypes.h"

namespace {

class CInstallDriverScript final : public IDURuzAdovuControl {
public:
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bScripted = false;
        m_nAnswer = 0;
        m_calls.clear();
        m_dwPanelAnswer = 0;
        m_nPanelCalls = 0;
    }
    void SetInstallAnswer(int nAnswer) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bScripted = true;
        m_nAnswer = nAnswer;
    }
    std::vector<std::string> InstallCalls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }

    void SetPanelAnswer(uint32_t dwAnswer) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_dwPanelAnswer = dwAnswer;
    }
    size_t PanelCalls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_nPanelCalls;
    }

    uint32_t LaunchPanel() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_nPanelCalls;
        return m_dwPanelAnswer;
    }

    int Install(const char* pszPath) {
        std::lock_guard<std::mutex> g(m_lock);
        std::string path = pszPath ? pszPath : "";
        m_calls.push_back(path);
        if (m_bScripted) return m_nAnswer;
        return path.empty() ? 0 : 1;
    }

private:
    std::mutex m_lock;
    bool m_bScripted = false;
    int m_nAnswer = 0;
    std::vector<std::string> m_calls;
    uint32_t m_dwPanelAnswer = 0;
    size_t m_nPanelCalls = 0;
};

CInstallDriverScript g_script;

}  // namespace

extern "C" QM_API int InstallDriver(const char* pszDriverPath) {
    return g_script.Install(pszDriverPath);
}

extern "C" QM_API uint32_t LaunchiSCSIPanel() {
    return g_script.LaunchPanel();
}

extern "C" QM_API IDURuzAdovuControl* DURuzAdovuControl() {
    return &g_script;
}
