// Stand-in of the media-writing engine module ("BootDriver", object id
// 0x45000): Execute sends the scripted messages through the registered
// callback and, when asked, blocks until Stop; GetProgress writes the
// scripted percent at offset 20 of its 600-byte record.
#include "BootEngineStandIn.h"

namespace {

CBootEngineState g_state;

class COperate final : public CBootEngineObject<IOperate> {
public:
    COperate() : CBootEngineObject(g_state) {}
    DWORD RegisterCallback(PFN_ENGINE_CALLBACK pfn, void* lpContext) override {
        DWORD code = m_state.Enter(4, {A(reinterpret_cast<const void*>(pfn)), A(lpContext)});
        m_state.Register(this, pfn, lpContext);
        return code;
    }
    DWORD Execute(const void* pPacket, DWORD dwTotal) override {
        DWORD code = m_state.Enter(5, {A(pPacket), dwTotal});
        m_state.RunExecute(this);
        return code;
    }
    DWORD GetProgress(void* pRecord) override {
        DWORD code = m_state.Enter(6, {A(pRecord)});
        if (pRecord) {
            DWORD percent = 0;
            std::memcpy(&percent, static_cast<BYTE*>(pRecord) + QM_BOOT_PROGRESS_PERCENT_OFFSET, 4);
            m_state.Out(6, 0, &percent);
            std::memcpy(static_cast<BYTE*>(pRecord) + QM_BOOT_PROGRESS_PERCENT_OFFSET, &percent, 4);
        }
        return code;
    }
    DWORD Stop(DWORD dwZero) override {
        DWORD code = m_state.Enter(7, {dwZero});
        m_state.Stop(this);
        return code;
    }
};

IOperate* Make() {
    return new (std::nothrow) COperate;
}
CStandInCreator<IOperate, IOperate* (*)()> g_creator(QM_BOOTDRIVER_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IOperate>(g_state, g_creator, QM_BOOTDRIVER_OBJECT_ID, dwVersion,
                                       dwObjectId, ppOut);
}

extern "C" QM_API IBootEngineControl* BootDriverControl() {
    return &g_state;
}
