// Stand-in of the e-mail engine module ("EMail", object id 0x3E000): every
// slot is journaled with its arguments and answers its scripted code.
#include "BootEngineStandIn.h"
#include "IManagementEngines.h"

namespace {

CBootEngineState g_state;

class CEMail final : public CBootEngineObject<IEMail> {
public:
    CEMail() : CBootEngineObject(g_state) {}
    DWORD EMailSlot4() override { return 778; }
    DWORD EMailSlot5() override { return 778; }
    DWORD EMailSlot6() override { return 778; }
    DWORD EMailSlot7() override { return 778; }
    DWORD PrepareMail(void* pFirst) override { return m_state.Enter(8, {A(pFirst)}); }
    DWORD SendMail(void* pSecond, void* pThird, void* pFourth, DWORD dwZero) override {
        return m_state.Enter(9, {A(pSecond), A(pThird), A(pFourth), dwZero});
    }
};

IEMail* Make() {
    return new (std::nothrow) CEMail;
}
CStandInCreator<IEMail, IEMail* (*)()> g_creator(QM_EMAIL_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IEMail>(g_state, g_creator, QM_EMAIL_OBJECT_ID, dwVersion,
                                     dwObjectId, ppOut);
}

extern "C" QM_API IBootEngineControl* EMailControl() {
    return &g_state;
}
