// Stand-in of the WinPE maker engine module ("PeMaker", object id 0x9D000):
// every slot is journaled with its scripted code and out values; a build
// reports 50 percent through the progress callback and sends the scripted
// messages through the registered callback. CheckSource(1, kind) looks for
// the sources the rescue-package stand-in unpacked.
#include <filesystem>
#include <string>

#include "BootEngineStandIn.h"

namespace {

CBootEngineState g_state;

class CPeMaker final : public CBootEngineObject<IPeMaker> {
public:
    CPeMaker() : CBootEngineObject(g_state) {}
    DWORD RegisterCallback(PFN_ENGINE_CALLBACK pfn, void* lpContext) override {
        DWORD code = m_state.Enter(4, {A(reinterpret_cast<const void*>(pfn)), A(lpContext)});
        m_state.Register(this, pfn, lpContext);
        return code;
    }
    DWORD SetSource(DWORD dwUse, DWORD dwKind) override { return m_state.Enter(5, {dwUse, dwKind}); }
    DWORD MakerSlot6() override { return 778; }
    DWORD CheckLocalTools() override { return m_state.Enter(7, {}); }
    DWORD GetToolKind(DWORD* pKind) override {
        DWORD code = m_state.Enter(8, {A(pKind)});
        m_state.Out(8, 0, pKind);
        return code;
    }
    DWORD GetUefiBuildBits(DWORD* pUnused, DWORD* pBits) override {
        DWORD code = m_state.Enter(9, {A(pUnused), A(pBits)});
        m_state.Out(9, 0, pUnused);
        m_state.Out(9, 1, pBits);
        return code;
    }
    DWORD CanGrabLocal(DWORD* pCan, DWORD* pBits) override {
        DWORD code = m_state.Enter(10, {A(pCan), A(pBits)});
        if (pCan) *pCan = 1;
        if (pBits) *pBits = 32;
        m_state.Out(10, 0, pCan);
        m_state.Out(10, 1, pBits);
        return code;
    }
    DWORD BuildIso(const WCHAR* pName, const void* pList, const WCHAR* pWindows,
                   PFN_PEMAKER_PROGRESS pfnProgress, void* lpContext) override {
        DWORD code = m_state.Enter(11, {A(pName), A(pList), A(pWindows), A(lpContext)}, pName);
        if (pfnProgress) pfnProgress(lpContext, 50);
        m_state.RunExecute(this);
        return code;
    }
    DWORD MakerOp12() override { return m_state.Enter(12, {}); }
    DWORD MakerOp13() override { return m_state.Enter(13, {}); }
    DWORD MakerOp14(uintptr_t a, uintptr_t b, uintptr_t c) override {
        return m_state.Enter(14, {a, b, c});
    }
    // The package source (use 1) is there once the rescue-package module
    // unpacked a package of the kind; a scripted code answers instead.
    DWORD CheckSource(DWORD dwUse, DWORD dwKind) override {
        DWORD code = m_state.Enter(15, {dwUse, dwKind});
        if (dwUse != 1 || m_state.HasResult(15)) return code;
        std::error_code ec;
        const std::string sources =
            StandInInstallFolder() + "/WinPESource/" + std::to_string(dwKind) + "/sources";
        return std::filesystem::is_regular_file(sources, ec) ? 0 : 2;
    }
};

IPeMaker* Make() {
    return new (std::nothrow) CPeMaker;
}
CStandInCreator<IPeMaker, IPeMaker* (*)()> g_creator(QM_PEMAKER_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IPeMaker>(g_state, g_creator, QM_PEMAKER_OBJECT_ID, dwVersion,
                                       dwObjectId, ppOut);
}

extern "C" QM_API IBootEngineControl* PeMakerControl() {
    return &g_state;
}
