// Stand-in of the UEFI probe engine module ("EFIBoot", object id 0x9A000):
// RunInEFIMode answers the scripted code and writes the scripted byte
// (1: UEFI, the default).
#include "BootEngineStandIn.h"

namespace {

CBootEngineState g_state;

class CEFIBoot final : public CBootEngineObject<IEFIBoot> {
public:
    CEFIBoot() : CBootEngineObject(g_state) {}
    DWORD EfiSlot4() override { return 778; }
    DWORD EfiSlot5() override { return 778; }
    DWORD EfiSlot6() override { return 778; }
    DWORD EfiSlot7() override { return 778; }
    DWORD EfiSlot8() override { return 778; }
    DWORD EfiSlot9() override { return 778; }
    DWORD RunInEFIMode(BYTE* pUefi) override {
        DWORD code = m_state.Enter(10, {A(pUefi)});
        if (pUefi) {
            DWORD value = 1;
            m_state.Out(10, 0, &value);
            *pUefi = static_cast<BYTE>(value);
        }
        return code;
    }
};

IEFIBoot* Make() {
    return new (std::nothrow) CEFIBoot;
}
CStandInCreator<IEFIBoot, IEFIBoot* (*)()> g_creator(QM_EFIBOOT_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IEFIBoot>(g_state, g_creator, QM_EFIBOOT_OBJECT_ID, dwVersion,
                                       dwObjectId, ppOut);
}

extern "C" QM_API IBootEngineControl* EFIBootControl() {
    return &g_state;
}
