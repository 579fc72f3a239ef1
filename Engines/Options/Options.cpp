// Stand-in of the options engine module ("Options", object id 0x2D000): the
// console's own settings. Every slot is journaled and answers its scripted
// code; slot 8 fills the common context with zeros and the agent port at
// byte 204: 6864, or out value 0 of slot 8 when one is scripted.
#include <cstring>

#include "BootEngineStandIn.h"
#include "ICommandPack.h"
#include "IManagementEngines.h"

namespace {

constexpr DWORD kDefaultAgentPort = 6864;

CBootEngineState g_state;

class COptions final : public CBootEngineObject<IOptions> {
public:
    COptions() : CBootEngineObject(g_state) {}
    DWORD OptionsSlot4() override { return 778; }
    DWORD OpenOptions(DWORD dwZero) override { return m_state.Enter(5, {dwZero}); }
    DWORD OptionsSlot6() override { return 778; }
    DWORD OptionsSlot7() override { return 778; }
    DWORD GetLocalContext(void* pContext) override {
        const DWORD code = m_state.Enter(8, {A(pContext)});
        if (!pContext) return 87;
        std::memset(pContext, 0, QM_COMMON_CONTEXT_SIZE);
        DWORD dwPort = kDefaultAgentPort;
        m_state.Out(8, 0, &dwPort);
        std::memcpy(static_cast<BYTE*>(pContext) + 204, &dwPort, sizeof dwPort);
        return code;
    }
};

IOptions* Make() {
    return new (std::nothrow) COptions;
}
CStandInCreator<IOptions, IOptions* (*)()> g_creator(QM_OPTIONS_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IOptions>(g_state, g_creator, QM_OPTIONS_OBJECT_ID, dwVersion,
                                       dwObjectId, ppOut);
}

extern "C" QM_API IBootEngineControl* OptionsControl() {
    return &g_state;
}
