// Stand-in of the network manager library: "NetHaveNetServerToken" and
// "NetOpenNetworkOptimize" answer as scripted; the two token writes touch no
// token and record their calls.
#include <mutex>

#include "KRNetManager/KRNetManagerControl.h"
#include "Platform.h"

namespace {

// Answers two network queries from scripted flags and keeps a record of the calls, including the
// token writes. The C exports forward to one global object, and the control export returns that
// same object, so what a test sets is what the next call sees. One lock guards the flags and the
// records, which grow until Reset and are handed out as copies.
class CNetManagerScript final : public IKRNetManagerControl {
public:
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bServerToken = false;
        m_writes.clear();
        m_queries.clear();
        m_bOptimize = false;
        m_optimizeCalls = 0;
    }
    void SetNetworkOptimize(bool bOn) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bOptimize = bOn;
    }
    size_t NetworkOptimizeCalls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_optimizeCalls;
    }
    // Hiding acts on the lookup of the export and not on this object's state, so it takes no lock,
    // and a call through a pointer already resolved is still counted and answered.
    void HideNetworkOptimize() override { SetMissingExport(kModuleFile, kOptimizeExport); }
    void ShowNetworkOptimize() override { ClearMissingExports(); }

    int Optimize() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_optimizeCalls;
        return m_bOptimize ? 1 : 0;
    }
    void SetServerToken(bool bPresent) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bServerToken = bPresent;
    }
    std::vector<NetTokenWrite> TokenWrites() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_writes;
    }
    std::vector<uint8_t> TokenQueries() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_queries;
    }

    // The flag is only recorded, repeats included; the answer does not depend on it.
    int HaveServerToken(uint8_t cFlag) {
        std::lock_guard<std::mutex> g(m_lock);
        m_queries.push_back(cFlag);
        return m_bServerToken ? 1 : 0;
    }
    void Write(bool bAgent, const WCHAR* pRoot, const WCHAR* pUser, uint8_t cFlag) {
        // The conversion to UTF-8 runs before the lock is taken, so other threads wait only for
        // the append. A null root or user is stored as an empty string and cannot be told from an
        // empty one later.
        NetTokenWrite w{bAgent, pRoot ? WideToUtf8(pRoot) : std::string(),
                        pUser ? WideToUtf8(pUser) : std::string(), cFlag};
        std::lock_guard<std::mutex> g(m_lock);
        m_writes.push_back(std::move(w));
    }

private:
    std::mutex m_lock;
    bool m_bServerToken = false;
    std::vector<NetTokenWrite> m_writes;
    std::vector<uint8_t> m_queries;
    bool m_bOptimize = false;
    size_t m_optimizeCalls = 0;

    static constexpr const char* kModuleFile = "KRNetManager.so";
    // Must stay equal to the name of the export defined below, or hiding would miss it.
    static constexpr const char* kOptimizeExport = "NetOpenNetworkOptimize";
};

CNetManagerScript g_script;

}  // namespace

extern "C" QM_API int NetHaveNetServerToken(uint8_t cFlag) {
    return g_script.HaveServerToken(cFlag);
}

// The third argument is unnamed and goes nowhere, so no record can hold it.
extern "C" QM_API void NetWriteAccountAndImpersonateToken_Agent(const WCHAR* pRoot,
                                                                const WCHAR* pUser,
                                                                const WCHAR*, uint8_t cFlag) {
    g_script.Write(true, pRoot, pUser, cFlag);
}

extern "C" QM_API void NetWriteAccountAndImpersonateToken(const WCHAR* pRoot, const WCHAR* pUser,
                                                          const WCHAR*, uint8_t cFlag) {
    g_script.Write(false, pRoot, pUser, cFlag);
}

extern "C" QM_API int NetOpenNetworkOptimize() {
    return g_script.Optimize();
}

// The object is static and stays with the module: a caller must not delete it, although the
// interface has a public destructor.
extern "C" QM_API IKRNetManagerControl* KRNetManagerControl() {
    return &g_script;
}
