// Stand-in of the FTP engine module ("Ftp", object id 0x3F000): slot 6 is
// journaled with a copy of its 1140-byte request and answers its scripted
// code. The request's secrets stay in the journal only.
#include "BootEngineStandIn.h"
#include "IManagementEngines.h"

namespace {

CBootEngineState g_state;

class CFtp final : public CBootEngineObject<IFtp> {
public:
    CFtp() : CBootEngineObject(g_state) {}
    DWORD FtpSlot4() override { return 778; }
    DWORD FtpSlot5() override { return 778; }
    DWORD RunRequest(const _QM_FTP_REQUEST* pRequest) override {
        const DWORD code = m_state.Enter(6, {A(pRequest)}, pRequest ? pRequest->szServer : nullptr,
                                         pRequest, pRequest ? sizeof *pRequest : 0);
        return pRequest ? code : 87;
    }
};

IFtp* Make() {
    return new (std::nothrow) CFtp;
}
CStandInCreator<IFtp, IFtp* (*)()> g_creator(QM_FTP_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IFtp>(g_state, g_creator, QM_FTP_OBJECT_ID, dwVersion, dwObjectId,
                                   ppOut);
}

extern "C" QM_API IBootEngineControl* FtpControl() {
    return &g_state;
}
