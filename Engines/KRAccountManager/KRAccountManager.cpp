// Stand-in of the account manager library ("KRAccountManager.dll"): its
// export "GetQMAccountInfo" hands out the account signed in on this console.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "IManagementEngines.h"
#include "KRAccountManager/KRAccountManagerControl.h"

namespace {

// Answers account queries from one scripted user name and password that a test can swap at run
// time. The export forwards to Get, which notes the rooms offered and then has Put fill the two
// buffers; the control export hands the test that same object. One lock guards the whole state, so
// a query gets the user name and password of one SetAccount, not a mix of two.
class CAccountState final : public IKRAccountManagerControl {
public:
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_user = u"admin";
        m_password = u"Console#Pass1";
        m_bTerminate = true;
        m_calls = 0;
        m_userRoom = m_passwordRoom = 0;
    }
    void SetAccount(const std::u16string& user, const std::u16string& password,
                    bool bTerminate) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_user = user;
        m_password = password;
        m_bTerminate = bTerminate;
    }
    size_t Calls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    void LastRooms(unsigned* pUser, unsigned* pPassword) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (pUser) *pUser = m_userRoom;
        if (pPassword) *pPassword = m_passwordRoom;
    }

    DWORD Get(WCHAR* pszUser, DWORD* pcchUser, WCHAR* pszPassword, DWORD* pcchPassword) {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_calls;
        // The rooms are noted before Put runs, because Put overwrites *pcch with the length
        // written. A null pointer counts as room 0.
        m_userRoom = pcchUser ? *pcchUser : 0;
        m_passwordRoom = pcchPassword ? *pcchPassword : 0;
        Put(pszUser, pcchUser, m_user);
        Put(pszPassword, pcchPassword, m_password);
        return 0;
    }

private:
    void Put(WCHAR* pBuffer, DWORD* pcch, const std::u16string& text) {
        // A missing buffer or a room of 0 skips this text alone; the call still counts and answers
        // 0. It also keeps *pcch - 1 below from wrapping.
        if (!pBuffer || !pcch || *pcch == 0) return;
        // The text repeats until the room is full: "admin" in 8 characters gives "adminadm", and
        // *pcch stays 8.
        if (!m_bTerminate) {
            // The whole room, no terminator: what a careless module might do.
            for (DWORD i = 0; i < *pcch; ++i) {
                const WCHAR c = text.empty() ? u'x' : text[i % text.size()];
                std::memcpy(pBuffer + i, &c, sizeof c);
            }
            return;
        }
        // One character is kept for the terminator, which the length handed back leaves out:
        // "admin" with room 6 fits whole and gives 5, with room 3 it becomes "ad" and gives 2.
        const size_t n = std::min<size_t>(text.size(), *pcch - 1);
        const WCHAR terminator = 0;
        std::memcpy(pBuffer, text.data(), n * sizeof(WCHAR));
        std::memcpy(pBuffer + n, &terminator, sizeof terminator);
        *pcch = static_cast<DWORD>(n);
    }

    std::mutex m_lock;
    std::u16string m_user = u"admin";
    std::u16string m_password = u"Console#Pass1";
    bool m_bTerminate = true;
    size_t m_calls = 0;
    unsigned m_userRoom = 0;
    unsigned m_passwordRoom = 0;
};

CAccountState g_state;

}  // namespace

extern "C" QM_API DWORD GetQMAccountInfo(WCHAR* pszUser, DWORD* pcchUser, WCHAR* pszPassword,
                                         DWORD* pcchPassword) {
    return g_state.Get(pszUser, pcchUser, pszPassword, pcchPassword);
}

extern "C" QM_API IKRAccountManagerControl* KRAccountManagerControl() {
    return &g_state;
}
