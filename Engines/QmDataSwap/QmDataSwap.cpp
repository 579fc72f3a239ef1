// Stand-in of the data-swap engine module ("QmDataSwap", object id 0x48000):
// it holds at most one pending task (its kind and bytes), set through the
// export "QmDataSwapSetPending" as the running system would have left it.
// FindData answers the module's protocol: 2 with no task, 0x26B with the
// size for a null or too small buffer, else the bytes and the kind. Scripts
// (through "QmDataSwapControl", slot 5): SetResult makes every call answer
// that code; out value 0 is the size reported to a null or short buffer,
// out value 1 the size reported with the bytes, out value 2 the code of the
// call that fills the buffer.
#include <cstring>
#include <mutex>
#include <vector>

#include "BootEngineStandIn.h"
#include "IPreOSEngines.h"

namespace {

constexpr DWORD kNoTask = 2;
constexpr DWORD kBufferTooSmall = 0x26B;

class CDataSwapState final : public CBootEngineState {
public:
    void Reset() override {
        CBootEngineState::Reset();
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_bPending = false;
        m_dwKind = 0;
        m_data.clear();
    }
    void SetPending(DWORD dwKind, const BYTE* pData, DWORD cbData) {
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_bPending = pData != nullptr;
        m_dwKind = dwKind;
        m_data.assign(pData, pData ? pData + cbData : pData);
    }
    bool Pending(DWORD& dwKind, std::vector<BYTE>& data) {
        std::lock_guard<std::mutex> g(m_pendingLock);
        dwKind = m_dwKind;
        data = m_data;
        return m_bPending;
    }

private:
    std::mutex m_pendingLock;
    bool m_bPending = false;
    DWORD m_dwKind = 0;
    std::vector<BYTE> m_data;
};

CDataSwapState g_state;

class CQmDataSwap final : public CBootEngineObject<IQmDataSwap> {
public:
    CQmDataSwap() : CBootEngineObject(g_state) {}
    DWORD DataSwapSlot4() override { return 778; }
    DWORD FindData(void* pBuffer, DWORD* pSize, DWORD* pKind) override {
        const DWORD dwRoom = pSize ? *pSize : 0;
        DWORD code = m_state.Enter(5, {A(pBuffer), dwRoom, A(pKind)});
        if (code != 0) return code;
        if (!pSize) return 87;
        DWORD dwKind = 0;
        std::vector<BYTE> data;
        if (!g_state.Pending(dwKind, data)) return kNoTask;
        DWORD dwSize = static_cast<DWORD>(data.size());
        if (!pBuffer || dwRoom < data.size()) {
            m_state.Out(5, 0, &dwSize);
            *pSize = dwSize;
            return kBufferTooSmall;
        }
        if (!data.empty()) std::memcpy(pBuffer, data.data(), data.size());
        m_state.Out(5, 1, &dwSize);
        *pSize = dwSize;
        if (pKind) *pKind = dwKind;
        m_state.Out(5, 2, &code);
        return code;
    }
};

IQmDataSwap* Make() {
    return new (std::nothrow) CQmDataSwap;
}
CStandInCreator<IQmDataSwap, IQmDataSwap* (*)()> g_creator(QM_DATASWAP_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IQmDataSwap>(g_state, g_creator, QM_DATASWAP_OBJECT_ID, dwVersion,
                                          dwObjectId, ppOut);
}

extern "C" QM_API IBootEngineControl* QmDataSwapControl() {
    return &g_state;
}

// The pending task (kind and a copy of the bytes); null data: none pending.
extern "C" QM_API void QmDataSwapSetPending(DWORD dwKind, const BYTE* pData, DWORD cbData) {
    g_state.SetPending(dwKind, pData, cbData);
}
