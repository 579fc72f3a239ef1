// Stand-in of the boot engine module ("Boot", object id 0x49000): every slot
// is journaled and answers its scripted code; the out values are the
// scripted ones (the image info defaults to a 64-bit WinPE image, type 2).
#include "BootEngineStandIn.h"

namespace {

CBootEngineState g_state;

class CBoot final : public CBootEngineObject<IBoot> {
public:
    CBoot() : CBootEngineObject(g_state) {}
    DWORD OpenImage(DWORD dwZero, const WCHAR* pImage, const WCHAR* pFolder) override {
        return m_state.Enter(4, {dwZero, A(pImage), A(pFolder)}, pImage);
    }
    DWORD BootOp5() override { return m_state.Enter(5, {}); }
    DWORD BootSlot6() override { return 778; }
    DWORD BootSlot7() override { return 778; }
    DWORD GetEntryParams(DWORD* pA, DWORD* pB) override {
        DWORD code = m_state.Enter(8, {A(pA), A(pB)});
        m_state.Out(8, 0, pA);
        m_state.Out(8, 1, pB);
        return code;
    }
    DWORD EnablePreOsEntry(DWORD a, DWORD b, DWORD z1, DWORD z2, DWORD two) override {
        return m_state.Enter(9, {a, b, z1, z2, two});
    }
    DWORD BootOp10(DWORD a, DWORD b, DWORD z) override { return m_state.Enter(10, {a, b, z}); }
    DWORD GetEntryFlag(DWORD* pFlag) override {
        DWORD code = m_state.Enter(11, {A(pFlag)});
        m_state.Out(11, 0, pFlag);
        return code;
    }
    DWORD BootSlot12() override { return 778; }
    DWORD BootSlot13() override { return 778; }
    DWORD BootSlot14() override { return 778; }
    DWORD GetImageInfo(DWORD* pType, DWORD* pBits) override {
        DWORD code = m_state.Enter(15, {A(pType), A(pBits)});
        if (pType) *pType = 2;
        if (pBits) *pBits = 64;
        m_state.Out(15, 0, pType);
        m_state.Out(15, 1, pBits);
        return code;
    }
    DWORD GetTargetPartitionInfo(const DWORD* pDevice, DWORD* pActive, DWORD* pFs) override {
        DWORD code = m_state.Enter(16, {pDevice ? *pDevice : 0xFFFFFFFFu, A(pActive), A(pFs)});
        m_state.Out(16, 0, pActive);
        m_state.Out(16, 1, pFs);
        return code;
    }
};

IBoot* Make() {
    return new (std::nothrow) CBoot;
}
CStandInCreator<IBoot, IBoot* (*)()> g_creator(QM_BOOT_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IBoot>(g_state, g_creator, QM_BOOT_OBJECT_ID, dwVersion, dwObjectId,
                                    ppOut);
}

extern "C" QM_API IBootEngineControl* BootControl() {
    return &g_state;
}
