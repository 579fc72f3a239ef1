// Stand-in of the WinPE maker engine module ("PeMaker", object id 0x9D000):
// every slot is journaled with its scripted code and out values. A build
// reports the scripted percents through the progress callback, sends the
// scripted messages through the registered callback and writes the image it
// is named in the host folder (BootImageFormat.h): type 3 and the bits of
// the build unless scripted (out values 0 and 1 of slot 11), then the source
// and kind of the last SetSource, the driver folders and the Windows folder.
// A scripted failure writes nothing. CheckSource(1, kind) looks for the
// sources the rescue-package stand-in unpacked.
#include <filesystem>
#include <fstream>
#include <string>

#include "BootEngineStandIn.h"
#include "BootImageFormat.h"
#include "MachineFacts.h"

namespace {

CBootEngineState g_state;
constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kWriteFault = 29;

DWORD NativeBits() {
    SYSTEM_INFO si{};
    if (!GetNativeSystemInfo(&si)) return 32;
    return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? 32 : 64;
}

class CPeMaker final : public CBootEngineObject<IPeMaker> {
public:
    CPeMaker() : CBootEngineObject(g_state) {}
    DWORD RegisterCallback(PFN_ENGINE_CALLBACK pfn, void* lpContext) override {
        DWORD code = m_state.Enter(4, {A(reinterpret_cast<const void*>(pfn)), A(lpContext)});
        m_state.Register(this, pfn, lpContext);
        return code;
    }
    DWORD SetSource(DWORD dwUse, DWORD dwKind) override {
        DWORD code = m_state.Enter(5, {dwUse, dwKind});
        if (code == 0) {
            m_dwUse = dwUse;
            m_dwKind = dwKind;
            m_dwBuildBits = 0;
        }
        return code;
    }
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
        if (code == 0 && pBits) m_dwBuildBits = *pBits;
        return code;
    }
    DWORD CanGrabLocal(DWORD* pCan, DWORD* pBits) override {
        DWORD code = m_state.Enter(10, {A(pCan), A(pBits)});
        if (pCan) *pCan = 1;
        if (pBits) *pBits = 32;
        m_state.Out(10, 0, pCan);
        m_state.Out(10, 1, pBits);
        if (pBits) m_dwLocalBits = *pBits;
        return code;
    }
    DWORD BuildIso(const WCHAR* pName, const std::vector<std::u16string>* pList,
                   const WCHAR* pWindows, PFN_PEMAKER_PROGRESS pfnProgress,
                   void* lpContext) override {
        DWORD code = m_state.Enter(11, {A(pName), A(pList), A(pWindows), A(lpContext)}, pName);
        if (code != 0) return code;
        const std::string name = pName ? WideToUtf8(pName) : std::string();
        if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
            name == "..")
            return kInvalidParameter;
        for (DWORD percent : m_state.BuildPercents())
            if (pfnProgress) pfnProgress(lpContext, percent);
        m_state.RunExecute(this);
        BootImageHeader h;
        h.dwType = 3;
        h.dwBits = m_dwBuildBits ? m_dwBuildBits : m_dwUse ? NativeBits() : m_dwLocalBits;
        m_state.Out(11, 0, &h.dwType);
        m_state.Out(11, 1, &h.dwBits);
        h.source = m_dwUse ? "package" : "local";
        h.dwKind = m_dwKind;
        if (pList)
            for (const std::u16string& d : *pList) h.drivers.push_back(WideToUtf8(d));
        h.windows = pWindows ? WideToUtf8(pWindows) : "none";
        std::ofstream out(StandInInstallFolder() + "/" + name, std::ios::binary | std::ios::trunc);
        out << MakeBootImage(h);
        return out ? 0 : kWriteFault;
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

private:
    // The source of the last SetSource and the bits of the build to come.
    DWORD m_dwUse = 0;
    DWORD m_dwKind = 0;
    DWORD m_dwBuildBits = 0;
    DWORD m_dwLocalBits = 32;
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
