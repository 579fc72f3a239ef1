// Stand-in of the boot-server engine module ("SecondControlPxe", object id
// 0xA4000): GetServerAddress hands out the address of the deployment server
// this machine was booted from, or a scripted failure. Scripts through the
// export "SecondControlPxeControl".
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "ITransmit.h"
#include "StandIn.h"

namespace {

// Keeps one process-wide script state behind a mutex and lets short-lived, reference-counted
// objects answer from it. A caller asks QMCreateObject for the static creator, the creator makes
// an object holding one reference, and that object forwards its address query to the shared state.
// Script changes therefore reach objects that already exist, while absence is checked only when
// the creator is requested.
class CPxeState final : public ISecondControlPxeControl {
public:
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = false;
        m_server = "192.168.10.1";
        m_dwResult = 0;
    }
    void SetAbsent(bool bAbsent) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = bAbsent;
    }
    void SetServer(const char* pszAddress, DWORD dwResult) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_server = pszAddress ? pszAddress : "";
        m_dwResult = dwResult;
    }
    size_t ObjectsAlive() override { return m_nAlive.load(); }

    bool Absent() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bAbsent;
    }
    // A scripted failure code wins over the null check, so a null buffer gives 9 only while the
    // scripted result is 0.
    DWORD Answer(char* pszOut) {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_dwResult != 0) return m_dwResult;
        if (!pszOut) return 9;
        // The caller's buffer must hold DEPLOY_PXE_ADDRESS_CHARS bytes. A longer address is cut to
        // leave room for the terminator.
        const size_t n = std::min<size_t>(m_server.size(), DEPLOY_PXE_ADDRESS_CHARS - 1);
        std::memcpy(pszOut, m_server.data(), n);
        pszOut[n] = 0;
        return 0;
    }
    std::atomic<size_t> m_nAlive{0};

private:
    std::mutex m_lock;
    bool m_bAbsent = false;
    std::string m_server = "192.168.10.1";
    DWORD m_dwResult = 0;
};

CPxeState g_state;

class CSecondControlPxe final : public ISecondControlPxe {
public:
    CSecondControlPxe() { ++g_state.m_nAlive; }
    ~CSecondControlPxe() override { --g_state.m_nAlive; }
    DWORD Release() override {
        // The count starts at 1 for the creator's caller, so one Release without any AddRef
        // deletes the object.
        if (--m_refs == 0) delete this;
        return 0;
    }
    DWORD AddRef() override {
        ++m_refs;
        return 0;
    }
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }
    DWORD PxeSlot4() override { return 778; }
    DWORD PxeSlot5() override { return 778; }
    DWORD GetServerAddress(char* pszOut) override { return g_state.Answer(pszOut); }

private:
    std::atomic<int> m_refs{1};
};

ISecondControlPxe* Make() {
    return new (std::nothrow) CSecondControlPxe;
}
CStandInCreator<ISecondControlPxe, ISecondControlPxe* (*)()> g_creator(
    QM_SECOND_CONTROL_PXE_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    if (!ppOut) return 9;
    // Absence and a too new version are tested before the id, so they give 2 even for a wrong id.
    // On failure *ppOut is left untouched.
    if (g_state.Absent() || dwVersion > QM_FACTORY_VERSION) return 2;
    if (dwObjectId != QM_SECOND_CONTROL_PXE_OBJECT_ID) return 6;
    *ppOut = static_cast<IQmCreator*>(&g_creator);
    return 0;
}

extern "C" QM_API ISecondControlPxeControl* SecondControlPxeControl() {
    return &g_state;
}
